// The case database as a file: the collections it is opened with, which file
// in the documents folder is the current one, and the preference "dbname"
// that names it. Opening it and the state holder over it live in
// providers/isar_provider.h.
//
// Thread: any; normally called on the UI thread.
#pragma once

#include "model/object_db.h"

#include <QString>

namespace qiwu {

// The collections of the case database, in order: Liuyao, Bazi, Setting, Qimen.
const SchemaList& caseCollectionSchemas();

// The name of the case database: the preference "dbname" when it is a valid
// database name and "<documents>/<dbname>.isar" is a file now; else "default".
// Never changes the preference.
QString getCurrentDBName();

// Makes `name` the case database of the next opening: writes the preference
// "dbname". False when the preference could not be written.
bool setCurrentDBName(const QString& name);

}  // namespace qiwu
