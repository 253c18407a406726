// When each field group of a saved case (the units the merge of case edits
// compares, case_edit_merge.h) was last edited, on the server's clock, and
// the rule that decides between two edits of one group. A case carries its
// times in its record (`editedAt`, JSON text) and in its backend record (the
// JSON field "editedAt"), in one form:
//   {"<group>": {"at": ms, "replaced": [ms, …], "own": true}, …}
// where a group goes by its first key, "at" is milliseconds since the epoch
// on the server's clock, "replaced" lists the edits made elsewhere meanwhile
// that this one won over, and "own" marks an edit made on this device (kept
// here, never sent). The times are no part of a case's snapshot, so content
// versions and stored receipts do not change with them.
//
// Thread: plain values; any thread.
#pragma once

#include "service/case_store.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qiwu {

// One group's last edit.
struct GroupEdit {
    qint64 at = 0;
    // The "at" of edits made elsewhere at the same time that this edit, or
    // one before it, won over: their devices learn from it that their edit
    // gave way. The newest kCaseEditReplacedLimit are kept.
    QList<qint64> replaced;
    bool own = false;

    friend bool operator==(const GroupEdit&, const GroupEdit&) = default;
};

inline constexpr qsizetype kCaseEditReplacedLimit = 8;

class CaseEditTimes {
public:
    // The times a record carries, every group of its type filled: a group it
    // has no time for (it was stored before times were kept, or its text does
    // not read) takes the record's update time, else its creation time.
    static CaseEditTimes of(const CaseModel& record);
    // A backend record's "editedAt" for a case of `type` ("bazi", else
    // liuyao); a group without a time takes `updatedMs`, the record's
    // "updated". Anything but an object counts as no times at all. A time
    // later than `updatedMs` counts as `updatedMs`: the write that carried
    // the edit came after it.
    static CaseEditTimes fromRemote(const OrderedJson& editedAt, QStringView type, qint64 updatedMs);

    // Whether the record holds times of its own (else they are the record's
    // update or creation time).
    static bool isKept(const CaseModel& record);

    GroupEdit group(const QString& name) const { return m_groups.value(name); }
    void set(const QString& name, GroupEdit edit);
    // Every time later than `ms` becomes `ms`; what the edits replaced stays.
    void noLaterThan(qint64 ms);

    // The record's text (with "own") and the backend's value (without).
    QString toStored() const;
    OrderedJson toRemote() const;

    friend bool operator==(const CaseEditTimes&, const CaseEditTimes&) = default;

private:
    // Keyed by group name; a QMap, so both forms list groups in one order.
    QMap<QString, GroupEdit> m_groups;
};

// The name a field group goes by in the times: its first key.
QString editGroupName(const QStringList& group);

// The record with these times.
CaseModel withEditTimes(CaseModel record, const CaseEditTimes& times);

// The record as this device keeps it once a backend write carried it at
// `updatedMs` (the write's "updated"): its times no later than that, as
// every device reads them from the backend (CaseEditTimes::fromRemote). An
// edit stamped after the write that carried it (the device's reading of the
// server's clock a little ahead) is then known here by the time the other
// devices know it by, and so found again among the edits a newer one
// replaced. A record without times of its own stays as it is.
CaseModel withEditTimesNoLaterThan(CaseModel record, qint64 updatedMs);

// The backend body of a case record: its toJson and, when it keeps times of
// its own, "editedAt".
OrderedJson backendBody(const CaseModel& record);

// The times of a case this device changed from `before` (none for a new
// case) to `after` at `nowMs` on the server's clock: every group whose value
// changed is stamped `nowMs` and own, keeping the "replaced" of the edit it
// follows; every other group keeps its time.
CaseEditTimes stampEdit(const std::optional<CaseModel>& before, const CaseSnapshot& after, qint64 nowMs);

// The rule for a field group changed on both sides to different values: the
// later edit wins, both times on the server's clock, so the edit made last
// stands whichever device reaches the server first. At the same millisecond
// the group's values decide (the larger canonical JSON text of the list of
// its normalised values), so every device picks the same side.
enum class EditSide { mine, theirs };
EditSide newerEdit(qint64 mineAt, const OrderedJson& mineValues, qint64 theirsAt, const OrderedJson& theirsValues);

// A group's normalised values, in the group's key order, as the merge
// compares them and the rule breaks ties with them.
OrderedJson groupValues(const QStringList& group, const CaseSnapshot& snapshot);

}  // namespace qiwu
