// The collection "Qimen" of the case database: its schema and the typed
// accessor. It is opened together with Liuyao, Bazi and Setting.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/object_db.h"
#include "model/qimen.h"

namespace qiwu {

// Properties createdAt, date, objectId, question, randomDate, summary, tags,
// updatedAt; non-unique indexes "date", "question", "createdAt" and "objectId". Every
// absent value reads as none.
const CollectionSchema<Qimen>& qimenSchema();

using QimenCollection = Collection<Qimen>;

// The Qimen collection of the open case database.
// Requires: `db` was opened with qimenSchema() (else DbError, Misuse).
QimenCollection qimens(ObjectDatabase& db);

}  // namespace qiwu
