/*
 * Builds filter values for the properties the case collections share; nothing runs until a query
 * uses them. The property names are plain text and must match those registered in the schema.
 */
#include "model/case_queries.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

Filter CaseQueryFilter::objectIdEqualTo(const QString& objectId) {
    return Filter::equalTo(u"objectId"_s, DbValue(objectId));
}
Filter CaseQueryFilter::objectIdIsNull() { return Filter::isNull(u"objectId"_s); }
Filter CaseQueryFilter::objectIdIsNotNull() { return Filter::isNotNull(u"objectId"_s); }

Filter CaseQueryFilter::createdAtBetween(const QDateTime& lower, const QDateTime& upper) {
    return Filter::between(u"createdAt"_s, DbValue(lower), DbValue(upper));
}
Filter CaseQueryFilter::dateBetween(const QDateTime& lower, const QDateTime& upper) {
    return Filter::between(u"date"_s, DbValue(lower), DbValue(upper));
}

// A tag "work 2024" passes this for "work", but tagsElementEqualTo needs the whole tag.
Filter CaseQueryFilter::tagsElementContains(const QString& text, Qt::CaseSensitivity cs) {
    return Filter::elementContains(u"tags"_s, text, cs);
}
Filter CaseQueryFilter::summaryContains(const QString& text) {
    return Filter::contains(u"summary"_s, text, Qt::CaseInsensitive);
}
Filter CaseQueryFilter::tagsElementEqualTo(const QString& text) {
    return Filter::elementEqualTo(u"tags"_s, text, Qt::CaseInsensitive);
}

// The lower bound is inclusive and the upper one exclusive, so adjoining periods joined at t count
// a case at exactly t once. With createdAtBetween it would fall in both.
Filter CaseQueryFilter::createdAtGreaterThan(const QDateTime& t) {
    return Filter::greaterOrEqual(u"createdAt"_s, DbValue(t));
}
Filter CaseQueryFilter::createdAtLessThan(const QDateTime& t) { return Filter::lessThan(u"createdAt"_s, DbValue(t)); }
Filter CaseQueryFilter::dateGreaterThan(const QDateTime& t) { return Filter::greaterOrEqual(u"date"_s, DbValue(t)); }
Filter CaseQueryFilter::dateLessThan(const QDateTime& t) { return Filter::lessThan(u"date"_s, DbValue(t)); }

}  // namespace qiwu
