// The local qimen records (no screen shows them): the list of the qimen
// filter options (their two day ranges, ordered by creation time alone), its
// clearing, and the count of every record. The sync rebuilds both holders
// after each qimen run.
//
// Thread: UI thread, through the state container.
#pragma once

#include "model/qimen.h"
#include "providers/provider_container.h"

#include <QFuture>
#include <QList>

namespace qiwu {

class QimenList : public AsyncNotifier<QList<Qimen>> {
    Q_OBJECT
public:
    QFuture<QList<Qimen>> build(const Ref& ref) override;
    // Deletes every local qimen record in one traced write transaction, then
    // reads the list again; a failure becomes the list's error. Backend
    // records stay, so a later sync of a signed-in account brings them back.
    QFuture<void> clear();
};

inline const AsyncNotifierProvider<QimenList> qimenListProvider(HolderOptions{.name = "qimenListProvider"});

QFuture<int> qimenCount(const Ref& ref);

inline const FutureProvider<int> qimenCountProvider(
    &qimenCount, HolderOptions{.name = "qimenCountProvider", .lifetime = Lifetime::AutoDispose});

}  // namespace qiwu
