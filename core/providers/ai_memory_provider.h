// The long-term memory of the assistant as the state container holds it: the
// memory database "ai_memory", opened once, and the memory store of the
// signed-in account (or of "local"), rebuilt when the account changes.
//
// Thread: UI thread, through the state container.
#pragma once

#include <QFuture>
#include <memory>

#include "model/object_db.h"
#include "providers/provider_container.h"
#include "service/ai_memory_store.h"

namespace qiwu {

// Opens (or reuses) "ai_memory" in the application-support folder with the
// Setting collection alone. Kept alive; a failed opening is this holder's
// error and invalidating it opens again.
QFuture<std::shared_ptr<ObjectDatabase>> openAiMemoryDatabase(const Ref& ref);
inline const FutureProvider<std::shared_ptr<ObjectDatabase>> aiMemoryDatabaseProvider(
    &openAiMemoryDatabase, HolderOptions{.name = "aiMemoryDatabaseProvider"});

// The store of the current account scope. Its guard fails with
// "账号已切换，请重新打开记忆。" once this build of the holder has ended or the
// account scope is no longer the store's.
QFuture<std::shared_ptr<AiMemoryStore>> buildAiMemoryStore(const Ref& ref);
inline const FutureProvider<std::shared_ptr<AiMemoryStore>> aiMemoryStoreProvider(
    &buildAiMemoryStore, HolderOptions{.name = "aiMemoryStoreProvider"});

}  // namespace qiwu
