// The case store of the current case database and account: the store that
// chart panels, saved-case pages, the chat and the agent's tools change saved
// cases through.
//
// Thread: UI thread, through the state container; the store's hooks read the
// container, so the store is used on that thread too.
#pragma once

#include "providers/provider_container.h"
#include "service/case_store.h"

#include <QFuture>
#include <memory>

namespace qiwu {

// The account scope of receipts, outbox rows and tombstones while nobody is
// signed in; rows of this scope are never pushed to the backend.
inline constexpr QStringView kLocalAccountScope = u"local";

// The account scope of the signed-in backend user, else "local". There is no
// sign-in yet, so this is always "local".
QString currentAccountScope();

// Builds the store over the case database of isarClientProvider (rebuilt
// when that is replaced). Its ensureCurrent fails with the AiRequestException
// "账号或数据库已切换，请重新打开案例。" once the container's current case
// database or account scope differs from the store's, or the container is gone.
QFuture<std::shared_ptr<CaseStore>> buildAgentCaseStore(const Ref& ref);

// Kept alive; a failed opening of the case database is this holder's error.
inline const FutureProvider<std::shared_ptr<CaseStore>> agentCaseStoreProvider(
    &buildAgentCaseStore, HolderOptions{.name = "agentCaseStoreProvider"});

}  // namespace qiwu
