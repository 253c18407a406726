// The collection "Bazi" of the case database: its schema, the typed
// accessor, and the query conditions and orders the bazi list, the case
// search and the synchronisation run on it.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/bazi.h"
#include "model/object_db.h"

namespace qiwu {

// Properties createdAt, date, gender, isLunar, isSolar, longitude, name,
// objectId, region, siZhu, summary, tags, updatedAt; non-unique indexes on
// name, date, createdAt and siZhu; the search index "search" over name,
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

// Query conditions. Text conditions match substrings; `cs` chooses whether
// letter case counts. An absent value never matches a condition on it.
struct BaziQueryFilter {
    static Filter objectIdEqualTo(const QString& objectId);  // exact, case included
    static Filter objectIdIsNull();
    static Filter objectIdIsNotNull();
    // lower <= value <= upper, both bounds included; a record without a
    // birth moment never passes dateBetween.
    static Filter createdAtBetween(const QDateTime& lower, const QDateTime& upper);
    static Filter dateBetween(const QDateTime& lower, const QDateTime& upper);
    static Filter nameContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter siZhuContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // Some tag contains the text.
    static Filter tagsElementContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter summaryContains(const QString& text);     // ignoring case
    static Filter tagsElementEqualTo(const QString& text);  // some tag equals it, ignoring case
    static Filter createdAtGreaterThan(const QDateTime& t);  // createdAt >= t
    static Filter createdAtLessThan(const QDateTime& t);     // createdAt < t
    static Filter dateGreaterThan(const QDateTime& t);       // date >= t
    static Filter dateLessThan(const QDateTime& t);          // date < t
};

// Orders: sortBy… starts the order, thenBy… adds a second key. An absent
// date sorts before every present one ascending, after them descending.
struct BaziQuerySort {
    static Query<Bazi>& sortByCreatedAt(Query<Bazi>& q);
    static Query<Bazi>& sortByCreatedAtDesc(Query<Bazi>& q);
    static Query<Bazi>& sortByDate(Query<Bazi>& q);
    static Query<Bazi>& sortByDateDesc(Query<Bazi>& q);
    static Query<Bazi>& thenByCreatedAt(Query<Bazi>& q);
    static Query<Bazi>& thenByCreatedAtDesc(Query<Bazi>& q);
    static Query<Bazi>& thenByDate(Query<Bazi>& q);
    static Query<Bazi>& thenByDateDesc(Query<Bazi>& q);
};

}  // namespace qiwu
