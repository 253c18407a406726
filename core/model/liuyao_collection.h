// The collection "Liuyao" of the case database: its schema, the typed
// accessor, and the query conditions and orders the case lists, the case
// search and the synchronisation run on it.
//
// Thread: as ObjectDatabase. Writes go inside the database's write transaction.
#pragma once

#include "model/liuyao.h"
#include "model/object_db.h"

namespace qiwu {

// Properties bianGua, createdAt, date, ganZhiDate, objectId, question,
// summary, tags, updatedAt, yaoList (line names), zhuaGua; non-unique
// indexes on date, question, zhuaGua, bianGua, tags (the whole list) and createdAt;
// the search index "search" over question, zhuaGua, bianGua, summary and tags.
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

// Query conditions. Text conditions match substrings; `cs` chooses whether
// letter case counts. An absent value never matches a condition on it.
struct LiuyaoQueryFilter {
    static Filter objectIdEqualTo(const QString& objectId);  // exact, case included
    static Filter objectIdIsNull();
    static Filter objectIdIsNotNull();
    // lower <= date <= upper; a record cast on a month and day only never matches.
    static Filter dateBetween(const QDateTime& lower, const QDateTime& upper);
    static Filter createdAtBetween(const QDateTime& lower, const QDateTime& upper);
    static Filter questionContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter zhuaGuaContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter bianGuaContains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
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
struct LiuyaoQuerySort {
    static Query<Liuyao>& sortByCreatedAt(Query<Liuyao>& q);
    static Query<Liuyao>& sortByCreatedAtDesc(Query<Liuyao>& q);
    static Query<Liuyao>& sortByDate(Query<Liuyao>& q);
    static Query<Liuyao>& sortByDateDesc(Query<Liuyao>& q);
    static Query<Liuyao>& thenByCreatedAt(Query<Liuyao>& q);
    static Query<Liuyao>& thenByCreatedAtDesc(Query<Liuyao>& q);
    static Query<Liuyao>& thenByDate(Query<Liuyao>& q);
    static Query<Liuyao>& thenByDateDesc(Query<Liuyao>& q);
};

}  // namespace qiwu
