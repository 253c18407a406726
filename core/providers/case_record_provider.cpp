/*
 * Turns the database watch on one saved case into a stream that ends for good at the first missing
 * or different record. buildCaseRecord waits for the store, starts its watch and shares one
 * Following between the store continuation, the watch callbacks and the disposal; its two flags
 * decide whether a late callback may still emit. requireVisibleCase reads that stream's current
 * state and throws unless it holds a record.
 */
#include "providers/case_record_provider.h"

#include "service/case_edit_merge.h"

#include <QCoreApplication>
#include <QHashFunctions>
#include <QTimer>

namespace qiwu {
namespace {

// What one build of the holder keeps while its watch runs.
struct Following {
    CaseStorePointer store;  // kept for the watch's lifetime
    Watch watch;
    std::optional<CaseSnapshot> last;
    bool ended = false;     // none was delivered; nothing more follows
    bool disposed = false;  // the build is over
};

}  // namespace

size_t qHash(const SavedCaseKey& key, size_t seed) noexcept {
    // Hashes the pointer, not the future behind it, in step with the key's equality, so equal keys
    // get equal hashes.
    return qHashMulti(seed, key.id, static_cast<const void*>(key.store.get()), key.type);
}

void buildCaseRecord(const Ref& ref, Emitter<std::optional<CaseModel>> emitter, const SavedCaseKey& key) {
    auto following = std::make_shared<Following>();
    ref.onDispose([following] {
        following->disposed = true;
        following->watch.cancel();
    });
    // Copied out because the store may arrive after this call has returned, when the key reference
    // may no longer be valid.
    const QString type = key.type;
    const qint64 id = key.id;
    CaseStoreFuture store = *key.store;
    store.then(QtFuture::Launch::Sync, [following, emitter, type, id](const CaseStorePointer& store) {
                 if (following->disposed) return;
                 following->store = store;
                 following->watch = store->watchModel(
                     type, id,
                     [following, emitter](const std::optional<CaseModel>& record) {
                         if (following->ended || following->disposed) return;
                         const std::optional<CaseSnapshot> s =
                             record ? std::optional(CaseStore::snapshotOf(*record)) : std::nullopt;
                         // A record is compared with the one delivered just before it, not with
                         // the first; the first has nothing to match and passes.
                         if (s && (!following->last || CaseEditMerge::sameRecord(*following->last, *s))) {
                             following->last = s;
                             emitter.data(record);
                             return;
                         }
                         // Set before emitting, so a record that comes ahead of the deferred
                         // cancel stops at the check above.
                         following->ended = true;
                         emitter.data(std::nullopt);
                         // The watch is stopped once this delivery is over.
                         QTimer::singleShot(0, QCoreApplication::instance(), [following] { following->watch.cancel(); });
                     },
                     [following, emitter](const DbError& e) {
                         if (!following->ended && !following->disposed) emitter.error(std::make_exception_ptr(e));
                     });
             })
        .onFailed([following, emitter] {
            if (!following->disposed) emitter.error(std::current_exception());
        });
}

CaseModel requireVisibleCase(ProviderContainer& container, const SavedCaseKey& key) {
    const AsyncValue<std::optional<CaseModel>> state = container.read(caseRecordProvider(key));
    if (state.isLoading() || state.hasError() || !state.hasValue()) throw CaseStoreException::readFailed();
    if (!state.value()) throw CaseStoreException::visibleCaseGone();
    return *state.value();
}

}  // namespace qiwu
