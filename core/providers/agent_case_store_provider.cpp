#include "providers/agent_case_store_provider.h"

#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "service/ai_request_exception.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

QFuture<std::shared_ptr<CaseStore>> buildAgentCaseStore(const Ref& ref) {
    QPointer<ProviderContainer> container = ref.container();
    // Rebuilt with every change of account: the scope is captured once.
    QFuture<AuthState> auth = ref.watchFuture(authProvider);
    return ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync,
              [auth](const std::shared_ptr<ObjectDatabase>& db) mutable {
                  return auth.then([db](const AuthState&) { return db; });
              })
        .unwrap()
        .then(QtFuture::Launch::Sync, [container](const std::shared_ptr<ObjectDatabase>& db) {
            const QString account = container ? currentAccountScope(*container) : kLocalAccountScope.toString();
            // Compared by address only: holding the instance here would keep a
            // replaced database open for as long as an old store lives.
            const ObjectDatabase* madeFor = db.get();
            auto ensureCurrent = [container, madeFor, account] {
                bool current = false;
                if (container) {
                    const AsyncValue<std::shared_ptr<ObjectDatabase>> now = container->read(isarClientProvider);
                    current = now.hasValue() && !now.hasError() && now.value().get() == madeFor &&
                              currentAccountScope(*container) == account;
                }
                if (!current) throw AiRequestException(u"账号或数据库已切换，请重新打开案例。"_s);
            };
            // The push of the outbox to the backend hooks in here (onChanged);
            // until then rows wait in the outbox, and rows of the scope
            // "local" are taken on by the full sync after a sign-in.
            return std::make_shared<CaseStore>(db, account, std::move(ensureCurrent));
        });
}

}  // namespace qiwu
