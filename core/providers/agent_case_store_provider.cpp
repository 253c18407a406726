#include "providers/agent_case_store_provider.h"

#include "providers/isar_provider.h"
#include "service/ai_request_exception.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

QString currentAccountScope() { return kLocalAccountScope.toString(); }

QFuture<std::shared_ptr<CaseStore>> buildAgentCaseStore(const Ref& ref) {
    QPointer<ProviderContainer> container = ref.container();
    return ref.watchFuture(isarClientProvider)
        .then(QtFuture::Launch::Sync, [container](const std::shared_ptr<ObjectDatabase>& db) {
            const QString account = currentAccountScope();
            // Compared by address only: holding the instance here would keep a
            // replaced database open for as long as an old store lives.
            const ObjectDatabase* madeFor = db.get();
            auto ensureCurrent = [container, madeFor, account] {
                bool current = false;
                if (container) {
                    const AsyncValue<std::shared_ptr<ObjectDatabase>> now = container->read(isarClientProvider);
                    current = now.hasValue() && !now.hasError() && now.value().get() == madeFor &&
                              currentAccountScope() == account;
                }
                if (!current) throw AiRequestException(u"账号或数据库已切换，请重新打开案例。"_s);
            };
            // The push of the outbox to the backend hooks in here once there
            // is a signed-in account to push for; "local" rows never leave.
            return std::make_shared<CaseStore>(db, account, std::move(ensureCurrent));
        });
}

}  // namespace qiwu
