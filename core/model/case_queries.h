// The query conditions and orders that both case collections (Bazi and
// Liuyao) offer on the properties they share: objectId, createdAt, date,
// tags and summary. Each collection adds its own text conditions.
//
// Thread: any; values only.
#pragma once

#include "model/object_db.h"

#include <QDateTime>
#include <QString>

namespace qiwu {

// Text conditions match substrings; `cs` chooses whether letter case counts.
// An absent value never matches a condition on it.
struct CaseQueryFilter {
    static Filter objectIdEqualTo(const QString& objectId);  // exact, case included
    static Filter objectIdIsNull();
    static Filter objectIdIsNotNull();
    // lower <= value <= upper, both bounds included; a record without a date
    // (a bazi without birth moment, a liuyao cast on a month and day only)
    // never passes dateBetween.
    static Filter createdAtBetween(const QDateTime& lower, const QDateTime& upper);
    static Filter dateBetween(const QDateTime& lower, const QDateTime& upper);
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
template <class T>
struct CaseQuerySort {
    static Query<T>& sortByCreatedAt(Query<T>& q) { return q.sortBy(QStringLiteral("createdAt")); }
    static Query<T>& sortByCreatedAtDesc(Query<T>& q) {
        return q.sortBy(QStringLiteral("createdAt"), Qt::DescendingOrder);
    }
    static Query<T>& sortByDate(Query<T>& q) { return q.sortBy(QStringLiteral("date")); }
    static Query<T>& sortByDateDesc(Query<T>& q) { return q.sortBy(QStringLiteral("date"), Qt::DescendingOrder); }
    static Query<T>& thenByCreatedAt(Query<T>& q) { return q.thenBy(QStringLiteral("createdAt")); }
    static Query<T>& thenByCreatedAtDesc(Query<T>& q) {
        return q.thenBy(QStringLiteral("createdAt"), Qt::DescendingOrder);
    }
    static Query<T>& thenByDate(Query<T>& q) { return q.thenBy(QStringLiteral("date")); }
    static Query<T>& thenByDateDesc(Query<T>& q) { return q.thenBy(QStringLiteral("date"), Qt::DescendingOrder); }
};

}  // namespace qiwu
