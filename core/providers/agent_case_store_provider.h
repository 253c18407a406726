// The case store of the current case database and account: the store that
// chart panels, saved-case pages, the chat and the agent's tools change saved
// cases through.
//
// Thread: UI thread, through the state container; the store's hooks read the
// container, so the store is used on that thread too.
#pragma once

#include "providers/pocketbase_provider.h"
#include "providers/provider_container.h"
#include "service/case_store.h"

#include <QFuture>
#include <memory>

namespace qiwu {

// Whether `database` is still the container's case database and
// `accountScope` still its account scope; false once the container is gone.
bool isCurrentCaseContext(ProviderContainer* container, const ObjectDatabase* database, const QString& accountScope);

// Builds the store over the case database of isarClientProvider, the backend
// client and the account of authProvider (rebuilt when any is replaced),
// with the signed-in user's id as its account scope, or "local" while nobody
// is signed in. Each build has its own push of the outbox (AgentCaseSync):
// one starts at once, and one after every committed change of the store.
// Its ensureCurrent fails with the AiRequestException
// "账号或数据库已切换，请重新打开案例。" once the container's current case
// database or account scope differs from the store's, or the container is gone.
QFuture<std::shared_ptr<CaseStore>> buildAgentCaseStore(const Ref& ref);

// Kept alive; a failed opening of the case database is this holder's error.
inline const FutureProvider<std::shared_ptr<CaseStore>> agentCaseStoreProvider(
    &buildAgentCaseStore, HolderOptions{.name = "agentCaseStoreProvider"});

// Keeps agentCaseStoreProvider built while `context` lives, rebuilt as soon
// as the account or the database changes. Each build pushes what waits in
// the outbox, so a change that a quit cut off or that found no backend goes
// out at start and after every sign-in (as soon as the backend answers),
// not only once a page, the assistant or another change first asks for the
// store.
// Requires: `context` lives on the container's thread.
void keepOutboxPushed(ProviderContainer& container, QObject* context);

}  // namespace qiwu
