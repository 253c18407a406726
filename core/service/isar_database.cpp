#include "service/isar_database.h"

#include <map>
#include <mutex>

#include "service/diagnostics/diagnostic_log.h"
#include "service/diagnostics/diagnostic_types.h"

namespace qiwu::isar_database {
namespace {

// Held for the whole of each opening: openings run one after another, and
// a request for a name that is being opened finds it open once it gets in.
std::mutex g_openingMutex;
std::map<QString, std::shared_ptr<ObjectDatabase>> g_open;  // guarded by g_openingMutex
bool g_closed = false;                                      // guarded by g_openingMutex

}  // namespace

std::shared_ptr<ObjectDatabase> openIsarDatabase(const SchemaList& schemas, const QString& directory,
                                                 const QString& name) {
    // The span covers the wait for earlier openings too: a slow start shows
    // up as one long opening, not as a gap.
    return DiagnosticLog::instance()->trace(
        DiagnosticOperation::databaseOpen,
        [&] {
            std::lock_guard lock(g_openingMutex);
            if (g_closed) throw DbError(DbError::Kind::Misuse, 0, "the databases are closed");
            if (auto it = g_open.find(name); it != g_open.end()) return it->second;
            // A failure leaves the table as it was, so it fails only this caller.
            auto db = ObjectDatabase::open(schemas, directory, name);
            g_open.emplace(name, db);
            return db;
        },
        {.database = diagnosticDatabaseFor(name)});
}

void stopBackgroundWork() {
    std::lock_guard lock(g_openingMutex);
    for (const auto& [name, db] : g_open) db->stopBackgroundWork();
}

void closeAll() {
    std::lock_guard lock(g_openingMutex);
    g_closed = true;
    for (const auto& [name, db] : g_open) db->close();
}

void forgetOpenDatabasesForTesting() {
    std::lock_guard lock(g_openingMutex);
    g_open.clear();
    g_closed = false;
}

}  // namespace qiwu::isar_database
