// Synchronisation of the saved cases with the backend: the full two-way sync
// and the real-time subscriptions that trigger it. The backend client and the
// account are not part of this build yet, so both calls do nothing for now;
// their callers (start-up, the root view, the case lists) are already wired.
//
// Thread: UI thread.
#pragma once

#include <QFuture>
#include <optional>

namespace qiwu {

class ProviderContainer;

// The synchronised case types.
enum class SyncDataType { liuyao, bazi, qimen };

namespace data_sync {

// Synchronises `type`, or all three in the order liuyao, bazi, qimen. Never
// fails: a run that cannot go ahead (nobody signed in, a run of the type
// already going) does nothing. Completes when the run ends.
QFuture<void> syncData(std::optional<SyncDataType> type = std::nullopt);

// Subscribes to the backend's real-time changes of the type's collection,
// ending an earlier subscription of it; a burst of changes leads to one sync
// of the type 2 s after the last one. Returns at once.
void subscribeDataChange(ProviderContainer& container, SyncDataType type);

}  // namespace data_sync
}  // namespace qiwu
