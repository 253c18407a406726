/*
 * Opens the memory database with the settings schema alone and builds over it a store bound to one
 * account scope, read only after both the sign-in state and the database have arrived.
 */
#include "providers/ai_memory_provider.h"

#include "model/setting.h"
#include "providers/auth_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "utils/app_paths.h"

#include <QPointer>

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

QFuture<std::shared_ptr<ObjectDatabase>> openAiMemoryDatabase(const Ref&) {
    static const SchemaList kSchemas{&settingSchema()};
    return QtFuture::makeReadyFuture(
        isar_database::openIsarDatabase(kSchemas, AppPaths::applicationSupportDir(), u"ai_memory"_s));
}

QFuture<std::shared_ptr<AiMemoryStore>> buildAiMemoryStore(const Ref& ref) {
    // The guard below keeps this pointer for as long as the store lives; QPointer turns null when
    // the container is destroyed, so the guard throws instead of following a dangling pointer.
    QPointer<ProviderContainer> container = ref.container();
    // Rebuilt with every change of account: the scope is captured once.
    QFuture<AuthState> auth = ref.watchFuture(authProvider);
    return ref.watchFuture(aiMemoryDatabaseProvider)
        .then(QtFuture::Launch::Sync,
              [auth](const std::shared_ptr<ObjectDatabase>& db) mutable {
                  // The sign-in value itself is dropped: this step only delays the scope lookup
                  // until it has loaded, and a failed load fails the store too.
                  return auth.then(QtFuture::Launch::Sync, [db](const AuthState&) { return db; });
              })
        .unwrap()
        .then(QtFuture::Launch::Sync, [ref, container](const std::shared_ptr<ObjectDatabase>& db) {
            const QString scope = container ? currentAccountScope(*container) : kLocalAccountScope.toString();
            auto guard = [ref, container, scope] {
                if (!ref.mounted() || !container || currentAccountScope(*container) != scope) {
                    throw AiRequestException(u"账号已切换，请重新打开记忆。"_s);
                }
            };
            return std::make_shared<AiMemoryStore>(db, scope, std::move(guard));
        });
}

}  // namespace qiwu
