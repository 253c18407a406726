#include "providers/ai_memory_provider.h"

#include "model/setting.h"
#include "providers/agent_case_store_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "utils/app_paths.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

QFuture<std::shared_ptr<ObjectDatabase>> openAiMemoryDatabase(const Ref&) {
    static const SchemaList kSchemas{&settingSchema()};
    return QtFuture::makeReadyFuture(
        isar_database::openIsarDatabase(kSchemas, AppPaths::applicationSupportDir(), u"ai_memory"_s));
}

QFuture<std::shared_ptr<AiMemoryStore>> buildAiMemoryStore(const Ref& ref) {
    return ref.watchFuture(aiMemoryDatabaseProvider)
        .then(QtFuture::Launch::Sync, [ref](const std::shared_ptr<ObjectDatabase>& db) {
            const QString scope = currentAccountScope();
            auto guard = [ref, scope] {
                if (!ref.mounted() || currentAccountScope() != scope) {
                    throw AiRequestException(u"账号已切换，请重新打开记忆。"_s);
                }
            };
            return std::make_shared<AiMemoryStore>(db, scope, std::move(guard));
        });
}

}  // namespace qiwu
