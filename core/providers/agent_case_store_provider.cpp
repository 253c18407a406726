#include "providers/agent_case_store_provider.h"

#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/agent_case_sync.h"
#include "service/ai_request_exception.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {


bool isCurrentCaseContext(ProviderContainer* container, const ObjectDatabase* database, const QString& accountScope) {
    if (!container) return false;
    const AsyncValue<std::shared_ptr<ObjectDatabase>> now = container->read(isarClientProvider);
    return now.hasValue() && !now.hasError() && now.value().get() == database &&
           currentAccountScope(*container) == accountScope;
}

namespace {

async::Task<std::shared_ptr<CaseStore>> makeStore(QPointer<ProviderContainer> container,
                                                  QFuture<std::shared_ptr<ObjectDatabase>> database,
                                                  QFuture<AuthState> auth,
                                                  QFuture<std::shared_ptr<PbClient>> backend) {
    const std::shared_ptr<ObjectDatabase> db = co_await async::wait(database);
    co_await async::wait(auth);
    const std::shared_ptr<PbClient> client = co_await async::wait(backend);
    const QString account = accountScopeOf(client->authStore());
    // Compared by address only: holding the instance here would keep a
    // replaced database open for as long as an old store lives.
    const ObjectDatabase* madeFor = db.get();
    auto current = [container, madeFor, account] { return isCurrentCaseContext(container, madeFor, account); };
    auto sync = std::make_shared<AgentCaseSync>(db, client, account, current);
    // Pushes start from the event loop, never inside the caller (a build of
    // this holder, a committed change): neither waits for the backend, and
    // the outcome is the push's own business.
    auto startPush = [sync] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [sync] { sync->flush(); }, Qt::QueuedConnection);
    };
    // What waits from before (a failed push, changes made under this account
    // before a restart or while another account was signed in) goes out now.
    startPush();
    auto ensureCurrent = [current] {
        if (!current()) throw AiRequestException(u"账号或数据库已切换，请重新打开案例。"_s);
    };
    auto onChanged = [startPush](const OrderedJson&) { startPush(); };
    // Edits are stamped on the server's clock as this device knows it, so
    // that a device whose own clock is off neither wins nor loses for it.
    auto editClock = [client] { return client->serverClock().nowMs(); };
    co_return std::make_shared<CaseStore>(db, account, std::move(ensureCurrent), std::move(onChanged),
                                          std::move(editClock));
}

}  // namespace

void keepOutboxPushed(ProviderContainer& container, QObject* context) {
    // Only watched: a build starts its push by itself.
    container.watch(agentCaseStoreProvider, context, [](const AsyncValue<std::shared_ptr<CaseStore>>&) {});
}

QFuture<std::shared_ptr<CaseStore>> buildAgentCaseStore(const Ref& ref) {
    // Rebuilt with every change of account, database or backend client: the
    // account scope is captured once per build.
    QFuture<AuthState> auth = ref.watchFuture(authProvider);
    QFuture<std::shared_ptr<PbClient>> client = ref.watchFuture(pbClientProvider);
    QFuture<std::shared_ptr<ObjectDatabase>> database = ref.watchFuture(isarClientProvider);
    return async::startTask(makeStore(QPointer<ProviderContainer>(ref.container()), database, auth, client));
}

}  // namespace qiwu
