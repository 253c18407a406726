// Following one saved case: the saved-case key a case page opens with, the
// stream state holder that delivers the stored record while it stays the
// same case, and the check a page makes before it saves or deletes.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/provider_container.h"
#include "service/case_editor_session.h"

#include <memory>
#include <optional>

namespace qiwu {

// The saved case a page shows: its record id and type ("bazi" or
// "liuyao"), and the future of the store the page reads and writes through.
// Two keys are equal when all three are; the store future by identity, so a
// key made with a refreshed store future is another key with its own watch.
struct SavedCaseKey {
    qint64 id = 0;
    std::shared_ptr<const CaseStoreFuture> store;
    QString type;

    // Requires: `store` is not null.
    static SavedCaseKey make(qint64 id, QString type, CaseStoreFuture store) {
        return {id, std::make_shared<const CaseStoreFuture>(std::move(store)), std::move(type)};
    }

    friend bool operator==(const SavedCaseKey&, const SavedCaseKey&) = default;
};

size_t qHash(const SavedCaseKey& key, size_t seed = 0) noexcept;

// Follows CaseStore::watchModel for the key's case: the stored record at
// once and after every change of it, as long as it is the same record (same
// backend id, else same creation time). The first time the case is gone or
// its id holds another record, the value becomes none and stays so: the
// watch has ended, and the same id made again later does not revive it. A
// failure of the store future or of the watch is the holder's error.
void buildCaseRecord(const Ref& ref, Emitter<std::optional<CaseModel>> emitter, const SavedCaseKey& key);

// Disposed when nothing watches it any more.
inline const StreamProviderFamily<std::optional<CaseModel>, SavedCaseKey> caseRecordProvider(
    &buildCaseRecord, HolderOptions{.name = "caseRecordProvider", .lifetime = Lifetime::AutoDispose});

// The record the page shows, read from caseRecordProvider(key) without
// watching it. Throws CaseStoreException "not_found"
// "原案例已删除或变更，请重新打开。" once the case is gone or replaced, and
// "read_failed" "暂时无法读取案例，请重试。" while it loads or after a failure.
CaseModel requireVisibleCase(ProviderContainer& container, const SavedCaseKey& key);

}  // namespace qiwu
