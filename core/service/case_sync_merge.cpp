#include "service/case_sync_merge.h"

#include "service/case_edit_merge.h"
#include "service/case_edit_times.h"
#include "utils/json_util.h"

#include <algorithm>

namespace qiwu {

namespace {

void copyGroup(const CaseFieldGroup& group, const CaseSnapshot& from, CaseSnapshot& into) {
    for (const QString& key : group) into[key.toStdString()] = json_util::valueAt(from, key);
}

}  // namespace

SettledCase settleCaseEdits(const std::optional<CaseSnapshot>& base, const CaseModel& mine, const CaseModel& theirs) {
    const CaseSnapshot mineSnapshot = CaseStore::snapshotOf(mine);
    const CaseSnapshot theirSnapshot = CaseStore::snapshotOf(theirs);
    const CaseEditTimes mineTimes = CaseEditTimes::of(mine);
    const CaseEditTimes theirTimes = CaseEditTimes::of(theirs);

    // The backend keeps no edit time later than its record's update; this
    // device's own edit, stamped a little after the write that carried it,
    // is known there by that time.
    const std::optional<QDateTime> theirUpdated = std::visit([](const auto& r) { return r.updatedAt; }, theirs);
    auto asTheBackendHolds = [&](qint64 at) {
        return theirUpdated && theirUpdated->isValid() ? std::min(at, theirUpdated->toMSecsSinceEpoch()) : at;
    };

    CaseSnapshot result = theirSnapshot;
    CaseEditTimes times = theirTimes;
    SettledCase settled;
    for (const CaseFieldGroup& group : CaseEditMerge::fieldGroups(theirSnapshot)) {
        const QString name = editGroupName(group);
        const GroupEdit mineEdit = mineTimes.group(name);
        const GroupEdit theirEdit = theirTimes.group(name);
        const OrderedJson mineValues = groupValues(group, mineSnapshot);
        const OrderedJson theirValues = groupValues(group, theirSnapshot);
        if (CaseEditMerge::equal(mineValues, theirValues)) {
            // One value on both sides: this device's edit, when that is what
            // the backend holds, stays its own.
            GroupEdit kept = theirEdit;
            kept.own = mineEdit.own && asTheBackendHolds(mineEdit.at) == theirEdit.at;
            times.set(name, kept);
            continue;
        }
        const std::optional<OrderedJson> baseValues =
            base ? std::optional<OrderedJson>(groupValues(group, *base)) : std::nullopt;
        const bool mineChanged = !baseValues || !CaseEditMerge::equal(mineValues, *baseValues);
        const bool theirsChanged = !baseValues || !CaseEditMerge::equal(theirValues, *baseValues);
        EditSide side = EditSide::theirs;
        if (mineChanged && !theirsChanged)
            side = EditSide::mine;
        else if (mineChanged && theirsChanged)
            side = newerEdit(mineEdit.at, mineValues, theirEdit.at, theirValues);

        if (side == EditSide::mine) {
            copyGroup(group, mineSnapshot, result);
            GroupEdit won = mineEdit;
            // Both changed the group since a known base: the other edit was
            // made without sight of this one, and its device is to learn
            // that it gave way.
            if (baseValues && theirsChanged) won.replaced << theirEdit.at << theirEdit.replaced;
            times.set(name, won);
            continue;
        }
        // The backend's value stands. This device loses an edit when it
        // changed the group too, or when its own edit, sent earlier, was
        // replaced on the backend by one made elsewhere at the same time.
        const bool mineLost = (baseValues && mineChanged) ||
                              (mineEdit.own && theirEdit.replaced.contains(mineEdit.at));
        if (mineLost) settled.lost.append(group);
    }
    if (!settled.lost.isEmpty()) {
        settled.restorable = result;
        for (const CaseFieldGroup& group : settled.lost) copyGroup(group, mineSnapshot, settled.restorable);
    }
    settled.record = withEditTimes(CaseStore::modelFromSnapshot(result), times);
    return settled;
}

}  // namespace qiwu
