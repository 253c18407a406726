// The collection "Bazi" of the case database: its schema, the typed
// accessor, and the query conditions and orders the bazi list, the case
// search and the synchronisation run on it.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/bazi.h"
#include "model/case_queries.h"
#include "model/object_db.h"

namespace qiwu {

// Properties createdAt, date, editedAt, gender, isLunar, isSolar, longitude, name,
// objectId, region, siZhu, summary, tags, updatedAt; non-unique indexes on
// name, date, createdAt, siZhu and objectId; the search index "search" over name,
// siZhu, summary and tags. Date-times are stored as UTC and read back
// as local time.
//
// Reading a stored record: an absent longitude (or one that is no finite
// number) and every other absent optional field read as none, never as 0 or
// the empty text; an absent gender (or one beyond the integer range) reads as
// the smallest integer and an absent createdAt as 1970-01-01 00:00 UTC (local
// time). A value of the wrong type fails the read with DbError (Corrupt).
const CollectionSchema<Bazi>& baziSchema();

using BaziCollection = Collection<Bazi>;

// The Bazi collection of the open case database.
// Requires: `db` was opened with baziSchema() (else DbError, Misuse).
BaziCollection bazis(ObjectDatabase& db);

// Query conditions: those of every case collection (case_queries.h) and
// the Bazi collection's own text conditions.
struct BaziQueryFilter : CaseQueryFilter {
    static Filter nameContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter siZhuContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
};

using BaziQuerySort = CaseQuerySort<Bazi>;

}  // namespace qiwu
