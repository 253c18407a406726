// The collection "Liuyao" of the case database: its schema, the typed
// accessor, and the query conditions and orders the case lists, the case
// search and the synchronisation run on it.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/liuyao.h"
#include "model/case_queries.h"
#include "model/object_db.h"

namespace qiwu {

// Properties bianGua, createdAt, date, editedAt, ganZhiDate, objectId, question,
// summary, tags, updatedAt, yaoList (line names), zhuaGua; non-unique
// indexes on date, question, zhuaGua, bianGua, tags (the whole list),
// createdAt and objectId; the search index "search" over question, zhuaGua,
// bianGua, summary and tags.
//
// Reading a stored record: absent question/zhuaGua read as the empty text,
// an absent createdAt as 1970-01-01 00:00 UTC (local time), every other
// absent field as none. A line list that holds a name which is no line
// type, or not six names, reads as a damaged record (Liuyao::damage()),
// never as some other hexagram; its names are kept as stored.
const CollectionSchema<Liuyao>& liuyaoSchema();

using LiuyaoCollection = Collection<Liuyao>;

// The Liuyao collection of the open case database.
// Requires: `db` was opened with liuyaoSchema() (else DbError, Misuse).
LiuyaoCollection liuyaos(ObjectDatabase& db);

// Query conditions: those of every case collection (case_queries.h) and
// the Liuyao collection's own text conditions.
struct LiuyaoQueryFilter : CaseQueryFilter {
    static Filter questionContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter zhuaGuaContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter bianGuaContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
};

using LiuyaoQuerySort = CaseQuerySort<Liuyao>;

}  // namespace qiwu
