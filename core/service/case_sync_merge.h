// How this device's version of a case and the backend's are settled when
// both may have changed, the same way by the push of the outbox
// (agent_case_sync.h) and by the full sync (data_sync.h), so that every
// device ends with the same case: field groups (case_edit_merge.h) changed on
// one side only are taken from that side; a group changed on both sides to
// different values goes to the newer edit (newerEdit, case_edit_times.h).
// Where this device's edit gives way, its version is kept to be brought back
// (sync_notice.h).
//
// Thread: plain values; any thread.
#pragma once

#include "service/case_store.h"

#include <QList>
#include <QStringList>
#include <nlohmann/json.hpp>  // SettledCase holds a snapshot by value
#include <optional>

namespace qiwu {

struct SettledCase {
    // The backend's record (its id, times and every key outside the groups)
    // with this device's values in the groups where they stand, and the
    // edit times of the result.
    CaseModel record;
    // The groups where an edit made on this device gave way: to a newer edit
    // of the same group, or, found only now, to one made elsewhere at the
    // same time that already replaced it on the backend.
    QList<QStringList> lost;
    // The settled case with this device's values back in the lost groups:
    // what undoing the settlement restores. Set when `lost` is not empty.
    CaseSnapshot restorable;
};

// Settles `mine` (this device's record) against `theirs` (the backend's,
// as a local record with mine's id and creation time). `base` is the version
// both started from when it is known (the outbox's "before"): a group then
// counts as changed on a side when it differs from the base. Without a base,
// every group that differs is decided by the rule alone.
SettledCase settleCaseEdits(const std::optional<CaseSnapshot>& base, const CaseModel& mine, const CaseModel& theirs);

}  // namespace qiwu
