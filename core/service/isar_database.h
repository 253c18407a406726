// The one opener of local databases. Openings run strictly one at a time
// across the process, and a database that is already open is handed out
// again by name, whatever folder and schemas the caller asks for.
//
// Thread: any; a process-wide mutex orders the openings, so a second request
// for a name that is being opened waits and then gets the same instance.
// Lifetime: opened databases stay open until the quit road closes them all
// (closeAll).
#pragma once

#include "model/object_db.h"

#include <QString>
#include <memory>

namespace qiwu::isar_database {

// The open database called `name`, opening "<directory>/<name>.isar" with
// `schemas` when no database of that name is open yet. A failed opening
// throws DbError to this caller only; nothing is kept, so a later call tries
// afresh.
// Requires: not called from inside an upgrade step of another opening.
std::shared_ptr<ObjectDatabase> openIsarDatabase(const SchemaList& schemas, const QString& directory,
                                                 const QString& name);

// Ends the background work of every database opened here after its current
// step (ObjectDatabase::stopBackgroundWork): the removals and emptying
// their openings or a sign-in started go on at the next opening. The quit
// calls it before it waits for the workers, so it waits for a step, not
// for the whole of that work.
void stopBackgroundWork();

// Closes every database opened here (ObjectDatabase::close: the last
// connection of each file folds its log into it and removes it), so the
// next start has no log to read again. Openings asked for afterwards fail
// with DbError (Misuse), as does every use of the closed instances.
// Requires: no worker uses a database any more (the end of the quit road).
void closeAll();

// Forgets every opened instance (their owners keep them alive), so that a
// test can start from an empty table of open databases, and openings work
// again after closeAll. Tests only.
void forgetOpenDatabasesForTesting();

}  // namespace qiwu::isar_database
