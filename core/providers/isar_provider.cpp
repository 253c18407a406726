#include "providers/isar_provider.h"

#include "service/case_store.h"
#include "service/isar_database.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <QLoggingCategory>
#include <QPointer>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

// Quiet unless switched on (QT_LOGGING_RULES="qiwu.database.debug=true").
Q_LOGGING_CATEGORY(lcDatabase, "qiwu.database", QtWarningMsg)

// The start-up's opening on a worker, until the build in its container takes
// it. UI thread only.
struct CaseDatabaseAhead {
    QPointer<ProviderContainer> container;
    QFuture<std::shared_ptr<ObjectDatabase>> future;
};

CaseDatabaseAhead& caseDatabaseAhead() {
    static CaseDatabaseAhead ahead;
    return ahead;
}

}  // namespace

std::shared_ptr<ObjectDatabase> isarClient() {
    auto db = isar_database::openIsarDatabase(caseCollectionSchemas(), AppPaths::documentsDir(), getCurrentDBName());
    // Made here, on the opening's worker at start, rather than by the first
    // case page, whose one-row write would wait behind a sync's page.
    try {
        CaseStore::ensureDatabaseId(*db);
    } catch (const DbError&) {
        // Its traced write has journaled the failure. The database serves
        // all the same; the first case page then makes the id.
    }
    qCDebug(lcDatabase).noquote() << u"isar: "_s + db->path();
    return db;
}

void openCaseDatabaseAhead(ProviderContainer& container) {
    if (container.exists(isarClientProvider)) return;
    caseDatabaseAhead() = {&container, future_util::runOnWorker(&isarClient)};
}

QFuture<std::shared_ptr<ObjectDatabase>> buildIsarClient(const Ref& ref) {
    // Taken once: a later build (an import, a retry) opens afresh and so
    // reads the current "dbname".
    CaseDatabaseAhead& ahead = caseDatabaseAhead();
    if (ahead.future.isValid() && ahead.container && ahead.container == ref.container())
        return std::exchange(ahead, {}).future;
    return QtFuture::makeReadyFuture(isarClient());
}

QFuture<database_backup::ImportResult> importCaseDatabase(ProviderContainer& container, const QString& chosenPath,
                                                          qint64 nowMs) {
    return future_util::then(&container, database_backup::importCaseDatabase(chosenPath, nowMs),
                             [&container](const database_backup::ImportResult& result) {
                                 if (result.imported()) container.invalidate(isarClientProvider);
                                 return result;
                             });
}

}  // namespace qiwu
