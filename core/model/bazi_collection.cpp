#include "model/bazi_collection.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

// The tags are searched by element conditions rather than an index: the
// engine indexes single values, not text lists.
const CollectionSchema<Bazi>& baziSchema() {
    static const auto schema = CollectionSchema<Bazi>(u"Bazi"_s, &Bazi::id)
                                   .property(u"createdAt"_s, &Bazi::createdAt)
                                   .property(u"date"_s, &Bazi::date)
                                   .property(u"gender"_s, &Bazi::gender)
                                   .property(u"isLunar"_s, &Bazi::isLunar)
                                   .property(u"isSolar"_s, &Bazi::isSolar)
                                   .property(u"longitude"_s, &Bazi::longitude)
                                   .property(u"name"_s, &Bazi::name)
                                   .property(u"objectId"_s, &Bazi::objectId)
                                   .property(u"region"_s, &Bazi::region)
                                   .property(u"siZhu"_s, &Bazi::siZhu)
                                   .property(u"summary"_s, &Bazi::summary)
                                   .property(u"tags"_s, &Bazi::tags)
                                   .property(u"updatedAt"_s, &Bazi::updatedAt)
                                   .index(u"name"_s, u"name"_s)
                                   .index(u"date"_s, u"date"_s)
                                   .index(u"createdAt"_s, u"createdAt"_s)
                                   .index(u"siZhu"_s, u"siZhu"_s);
    return schema;
}

BaziCollection bazis(ObjectDatabase& db) { return db.collection(baziSchema()); }

Filter BaziQueryFilter::objectIdEqualTo(const QString& objectId) {
    return Filter::equalTo(u"objectId"_s, DbValue(objectId));
}
Filter BaziQueryFilter::objectIdIsNull() { return Filter::isNull(u"objectId"_s); }
Filter BaziQueryFilter::objectIdIsNotNull() { return Filter::isNotNull(u"objectId"_s); }

Filter BaziQueryFilter::createdAtBetween(const QDateTime& lower, const QDateTime& upper) {
    return Filter::between(u"createdAt"_s, DbValue(lower), DbValue(upper));
}
Filter BaziQueryFilter::dateBetween(const QDateTime& lower, const QDateTime& upper) {
    return Filter::between(u"date"_s, DbValue(lower), DbValue(upper));
}

Filter BaziQueryFilter::nameContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"name"_s, text, cs);
}
Filter BaziQueryFilter::siZhuContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::contains(u"siZhu"_s, text, cs);
}
Filter BaziQueryFilter::tagsElementContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::elementContains(u"tags"_s, text, cs);
}
Filter BaziQueryFilter::summaryContains(const QString& text) {
    return Filter::contains(u"summary"_s, text, Qt::CaseInsensitive);
}
Filter BaziQueryFilter::tagsElementEqualTo(const QString& text) {
    return Filter::elementEqualTo(u"tags"_s, text, Qt::CaseInsensitive);
}

Filter BaziQueryFilter::createdAtGreaterThan(const QDateTime& t) {
    return Filter::greaterOrEqual(u"createdAt"_s, DbValue(t));
}
Filter BaziQueryFilter::createdAtLessThan(const QDateTime& t) { return Filter::lessThan(u"createdAt"_s, DbValue(t)); }
Filter BaziQueryFilter::dateGreaterThan(const QDateTime& t) { return Filter::greaterOrEqual(u"date"_s, DbValue(t)); }
Filter BaziQueryFilter::dateLessThan(const QDateTime& t) { return Filter::lessThan(u"date"_s, DbValue(t)); }

Query<Bazi>& BaziQuerySort::sortByCreatedAt(Query<Bazi>& q) { return q.sortBy(u"createdAt"_s); }
Query<Bazi>& BaziQuerySort::sortByCreatedAtDesc(Query<Bazi>& q) {
    return q.sortBy(u"createdAt"_s, Qt::DescendingOrder);
}
Query<Bazi>& BaziQuerySort::sortByDate(Query<Bazi>& q) { return q.sortBy(u"date"_s); }
Query<Bazi>& BaziQuerySort::sortByDateDesc(Query<Bazi>& q) { return q.sortBy(u"date"_s, Qt::DescendingOrder); }
Query<Bazi>& BaziQuerySort::thenByCreatedAt(Query<Bazi>& q) { return q.thenBy(u"createdAt"_s); }
Query<Bazi>& BaziQuerySort::thenByCreatedAtDesc(Query<Bazi>& q) {
    return q.thenBy(u"createdAt"_s, Qt::DescendingOrder);
}
Query<Bazi>& BaziQuerySort::thenByDate(Query<Bazi>& q) { return q.thenBy(u"date"_s); }
Query<Bazi>& BaziQuerySort::thenByDateDesc(Query<Bazi>& q) { return q.thenBy(u"date"_s, Qt::DescendingOrder); }

}  // namespace qiwu
