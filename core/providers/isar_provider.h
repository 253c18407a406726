// The case database: which file it is (getCurrentDBName), the collections it
// is opened with, and its opening (isarClient). The state holder that keeps
// the open instance for the screens lives here too.
//
// Thread: any; both functions are normally called on the UI thread.
#pragma once

#include "model/object_db.h"

#include <QString>
#include <memory>

namespace qiwu {

// The collections of the case database, in order: Liuyao, Bazi, Setting, Qimen.
const SchemaList& caseCollectionSchemas();

// The name of the case database: the preference "dbname" when it is a plain
// file name and "<documents>/<dbname>.isar" is a file now; else "default".
// Never changes the preference.
QString getCurrentDBName();

// Opens (or reuses) the case database in the documents folder under
// getCurrentDBName(), and writes "isar: <path>" to the debug log.
// Throws DbError when the opening fails.
std::shared_ptr<ObjectDatabase> isarClient();

// isarClientProvider: the kept-alive state holder of the open case database
// (loading, the instance, or the opening's error; invalidated by an import
// of a database file) is declared here with the application's state container.

}  // namespace qiwu
