// The bazi case being entered or shown: the one record the birth form writes
// into field by field and the chart panel reads, changes and saves. A saved
// case's page and the assistant's chart pages give a child container an
// override of baziCreateProvider holding their own record, so their form and
// panel never touch the application-wide one.
//
// Thread: UI thread, through the state container.
#pragma once

#include <QDateTime>
#include <functional>

#include "model/bazi.h"
#include "providers/provider_container.h"

namespace qiwu {

class BaziCreate : public Notifier<Bazi> {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives the creation time of a new case (the system's local time
    // when empty).
    explicit BaziCreate(Clock clock = {});

    // A new case made now: gender 1, no date, both flags off, nothing else.
    Bazi build(const Ref& ref) override;

    // Each replaces the record with a copy in which the named fields changed.
    void setName(const QString& name);
    void setGender(int gender);
    void setIsSolar(bool isSolar);
    // The birthplace and its longitude, together.
    void setRegion(const QString& region, double longitude);
    void setLongitude(double longitude);
    void setDate(const QDateTime& date);
    // The birth moment as a Gregorian local time, and whether it was chosen
    // on the lunar calendar (false clears the flag).
    void setDateAndLunar(const QDateTime& date, bool isLunar);
    void setSiZhu(const QString& siZhu);
    void setSummary(const QString& summary);
    // The whole record, as after a merge with a newer stored version.
    void replace(const Bazi& record);

protected:
    QDateTime now() const;

private:
    void change(const Bazi::Changes& changes);

    Clock m_clock;
};

// The variant of a saved case's page: starts from the stored record.
class SavedBaziCreate : public BaziCreate {
    Q_OBJECT
public:
    explicit SavedBaziCreate(Bazi record) : m_record(std::move(record)) {}
    Bazi build(const Ref&) override { return m_record; }

private:
    Bazi m_record;
};

// The variant of the assistant's chart pages: starts from the record it was
// given (an unsaved chart, or a new record at the current time).
class ChatBaziCreate : public BaziCreate {
    Q_OBJECT
public:
    explicit ChatBaziCreate(Bazi record) : m_record(std::move(record)) {}
    Bazi build(const Ref&) override { return m_record; }

private:
    Bazi m_record;
};

// Kept for the whole run. The list page invalidates it before it opens the
// form for a new case, so every new case starts from a fresh record.
inline const NotifierProvider<BaziCreate> baziCreateProvider(HolderOptions{.name = "baziCreateProvider"});

// An override of baziCreateProvider for a child container: its pages start
// from `record` (a saved case's page).
ProviderOverride savedBaziCreateOverride(const Bazi& record);
// The same for the assistant's pages (ChatBaziCreate).
ProviderOverride chatBaziCreateOverride(const Bazi& record);

}  // namespace qiwu
