#include "providers/isar_provider.h"

#include "service/isar_database.h"
#include "utils/app_paths.h"

#include <QLoggingCategory>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Quiet unless switched on (QT_LOGGING_RULES="qiwu.database.debug=true").
Q_LOGGING_CATEGORY(lcDatabase, "qiwu.database", QtWarningMsg)

}  // namespace

std::shared_ptr<ObjectDatabase> isarClient() {
    auto db = isar_database::openIsarDatabase(caseCollectionSchemas(), AppPaths::documentsDir(), getCurrentDBName());
    qCDebug(lcDatabase).noquote() << u"isar: "_s + db->path();
    return db;
}

QFuture<database_backup::ImportResult> importCaseDatabase(ProviderContainer& container, const QString& chosenPath,
                                                          qint64 nowMs) {
    return database_backup::importCaseDatabase(chosenPath, nowMs)
        .then(&container, [&container](const database_backup::ImportResult& result) {
            if (result.imported()) container.invalidate(isarClientProvider);
            return result;
        });
}

}  // namespace qiwu
