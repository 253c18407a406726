// The opening of the case database (isarClient) and the state holder that
// keeps the open instance for the screens; which file it is and its
// collections are in service/case_database.h.
//
// Thread: any for the two functions, normally called on the UI thread;
// isarClientProvider is used on the UI thread, through a ProviderContainer.
#pragma once

#include "model/object_db.h"
#include "providers/provider_container.h"
#include "service/case_database.h"
#include "service/database_backup.h"

#include <QFuture>
#include <QString>
#include <memory>

namespace qiwu {

// Opens (or reuses) the case database in the documents folder under
// getCurrentDBName(), and writes "isar: <path>" to the debug category
// "qiwu.database", quiet unless switched on.
// Throws DbError when the opening fails.
std::shared_ptr<ObjectDatabase> isarClient();

QFuture<std::shared_ptr<ObjectDatabase>> buildIsarClient(const Ref& ref);

// The open case database, for every reader of it (colour mode, case lists,
// case store, sync, the assistant's tools). Kept alive for the whole run.
// The opening runs on the UI thread, as short database work does, so the
// value goes from nothing straight to the instance or to the opening's
// DbError; only the first build after openCaseDatabaseAhead takes that
// worker's opening instead and is loading until it lands. Invalidating it
// (the import of a database file, the retry after a failed opening) makes the
// next read run isarClient() again, which picks up a changed "dbname"; the
// instance held before is left open.
inline const FutureProvider<std::shared_ptr<ObjectDatabase>> isarClientProvider(&buildIsarClient,
                                                                                {.name = "isarClientProvider"});

// Starts isarClient() on a worker of the program's background pool, so the
// window is built
// while the case database opens. The next build of isarClientProvider in
// `container` takes this opening, with its instance or its DbError; later
// builds open on their own thread as before. Does nothing when `container`
// holds the case database already. Start-up calls it before the root view.
// Thread: UI thread, the container's.
void openCaseDatabaseAhead(ProviderContainer& container);

// Imports the file at `chosenPath` as the new case database
// (database_backup::importCaseDatabase, which copies and checks it on a
// worker) and, once it is imported, invalidates isarClientProvider of
// `container`, so every reader reopens on it. The future finishes on the
// container's thread, and is cancelled if the container goes first.
// Requires: called on the container's thread; one import at a time.
QFuture<database_backup::ImportResult> importCaseDatabase(ProviderContainer& container, const QString& chosenPath,
                                                          qint64 nowMs);

}  // namespace qiwu
