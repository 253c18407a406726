// When the case sync runs: the syncing flags of the three case types
// (syncStateProvider), the driver syncData that reads the account, the
// backend client and the case database from the state container and runs
// the types in the order liuyao, bazi, qimen, and the real-time
// subscriptions whose events start a sync of their type 2 s after the last
// event of a burst, and which catch every subscribed type up once when the
// live channel comes back after it was down: from where the type's last run
// left it (data_sync::catchUpType), with a full run only when that cannot
// tell what changed. A type whose last run found no backend (a start while
// it was out of reach) runs as soon as the backend is back.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/provider_container.h"
#include "service/data_sync.h"

#include <QFuture>
#include <QHash>
#include <chrono>
#include <optional>

namespace qiwu {

struct SyncStateData {
    QHash<SyncDataType, bool> syncing;  // a missing entry is false

    bool isSyncing(SyncDataType type) const { return syncing.value(type, false); }
    SyncStateData copyWith(QHash<SyncDataType, bool> map) const { return SyncStateData{std::move(map)}; }
    friend bool operator==(const SyncStateData&, const SyncStateData&) = default;
};

class SyncState : public Notifier<SyncStateData> {
    Q_OBJECT
public:
    SyncStateData build(const Ref&) override { return {}; }
    void startSync(SyncDataType type) { setFlag(type, true); }
    void endSync(SyncDataType type) { setFlag(type, false); }
    bool isSyncing(SyncDataType type) const { return state().isSyncing(type); }

private:
    void setFlag(SyncDataType type, bool on) {
        QHash<SyncDataType, bool> map = state().syncing;
        map[type] = on;
        set(state().copyWith(std::move(map)));
    }
};

inline const NotifierProvider<SyncState> syncStateProvider(HolderOptions{.name = "syncStateProvider"});

namespace data_sync {

// One run for `type`, or for all three types. Does nothing while nobody is
// signed in. While that type, or with no type any type, is syncing, the run
// going on may have read the backend before what this request was made for:
// the request is refused (a debug line) and remembered, and once the busy
// run ends one more runs (only one however many requests came meanwhile; a
// request for all types waits until no type syncs, then one run of all types
// answers it). A request that came before the busy run of an all-types run
// reached its type is answered by that run. A type whose run fails leaves
// the types after it to run all the same, unless a call got no answer at
// all: then the backend is out of reach and no further type waits for it.
// Completes when the run that answers the request ends (each request's
// future its own, so that every continuation runs); failures inside it are
// logged and swallowed. Fails only when the account, the client or the case
// database cannot be had (the flags it set are cleared first).
QFuture<void> syncData(ProviderContainer& container, std::optional<SyncDataType> type = std::nullopt);

// syncData for `type`, as a pull-to-refresh asks for it: true unless the
// run that answered the request reached no backend (it ended for want of
// any answer: a backend out of reach, refusing connections or frozen for
// the stall limit). True too when no run went (nobody signed in, or the
// account, the client or the case database could not be had). Never fails.
QFuture<bool> refreshData(ProviderContainer& container, SyncDataType type);

// Subscribes to every change of the type's backend collection, replacing an
// earlier subscription of that type (the channel sends what the calls of one
// event-loop turn leave, so a replacement alone sends nothing); each event
// restarts the type's timer, whose expiry runs syncData for the type.
// Returns once requested. The backend client submits the topics again when
// the account changes. Each connection of the live channel after its first,
// and its first when streams before it found no backend, catches every
// subscribed type up once, since the backend does not replay what it sent
// meanwhile: a catch-up from the point the type's last run of this account
// and database reached, or a full run without one or when the catch-up
// cannot settle it; a type whose first run has not begun is left to that
// run. A type whose last run ended for want of any answer (the start's sync
// while the backend was out of reach) owes that run: any accepted
// connection runs it, and so does the end of such a run whose calls went out
// before the channel's current connection was accepted. A type syncing at
// that moment catches up once more after that run, as any request refused
// while its type syncs is answered (syncData).
void subscribeDataChange(ProviderContainer& container, SyncDataType type);

// The debounce time of real-time events (2 s; tests shorten it).
void setChangeDebounce(ProviderContainer& container, std::chrono::milliseconds delay);

}  // namespace data_sync
}  // namespace qiwu
