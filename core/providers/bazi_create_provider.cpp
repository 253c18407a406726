/*
 * Keeps one bazi record as state that is replaced, not edited: each field setter hands its fields
 * to change(), which copies the current record with them and sets the copy. The override functions
 * put in a variant whose build returns a given record instead of a new one.
 */
#include "providers/bazi_create_provider.h"

namespace qiwu {

BaziCreate::BaziCreate(Clock clock) : m_clock(std::move(clock)) {}

// Calling an empty std::function would throw, hence the test.
QDateTime BaziCreate::now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

Bazi BaziCreate::build(const Ref&) { return Bazi::create(now()); }

void BaziCreate::change(const Bazi::Changes& changes) { set(state().copyWith(changes)); }

void BaziCreate::setName(const QString& name) { change({.name = name}); }
void BaziCreate::setGender(int gender) { change({.gender = gender}); }
void BaziCreate::setIsSolar(bool isSolar) { change({.isSolar = isSolar}); }
// One change for both, so no state pairs the new region with the old longitude.
void BaziCreate::setRegion(const QString& region, double longitude) {
    change({.region = region, .longitude = longitude});
}
void BaziCreate::setLongitude(double longitude) { change({.longitude = longitude}); }
void BaziCreate::setDate(const QDateTime& date) { change({.date = date}); }
void BaziCreate::setDateAndLunar(const QDateTime& date, bool isLunar) {
    change({.date = date, .isLunar = isLunar});
}
void BaziCreate::setSiZhu(const QString& siZhu) { change({.siZhu = siZhu}); }
void BaziCreate::setSummary(const QString& summary) { change({.summary = summary}); }
void BaziCreate::replace(const Bazi& record) { set(record); }

ProviderOverride savedBaziCreateOverride(const Bazi& record) {
    // The factory holds its own copy, so the caller's record need not outlive this call.
    return baziCreateProvider.overrideWith([record] { return std::make_unique<SavedBaziCreate>(record); });
}

ProviderOverride chatBaziCreateOverride(const Bazi& record) {
    return baziCreateProvider.overrideWith([record] { return std::make_unique<ChatBaziCreate>(record); });
}

}  // namespace qiwu
