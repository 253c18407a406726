#include "model/case_list_query.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::case_list_query {
namespace {

template <class T>
Query<T>& applyRanges(Query<T>& query, const FilterOptionModel& options) {
    if (options.dateRange) query.where(withinDays(u"date"_s, *options.dateRange));
    if (options.createdAtRange) query.where(withinDays(u"createdAt"_s, *options.createdAtRange));
    return query;
}

// A text found, letter case counting, in one of the fields or one element of
// the list.
Filter anyContains(const QStringList& fields, const QString& list, const QString& text) {
    std::vector<Filter> any;
    for (const QString& field : fields) any.push_back(Filter::contains(field, text));
    any.push_back(Filter::elementContains(list, text));
    return Filter::anyOf(std::move(any));
}

// What no row of a list shows or searches: the notes, which may be long,
// and the edit times.
template <class T>
Query<T>& omitUnshown(Query<T>& query) {
    return query.omitting({u"summary"_s, u"editedAt"_s});
}

template <class T>
Query<T>& applyOrder(Query<T>& query, const FilterOptionModel& o) {
    const Qt::SortOrder date = o.sortByDateDesc ? Qt::DescendingOrder : Qt::AscendingOrder;
    const Qt::SortOrder created = o.sortByCreatedAtDesc ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (o.sortByDateFirst) return query.sortBy(u"date"_s, date).thenBy(u"createdAt"_s, created);
    return query.sortBy(u"createdAt"_s, created).thenBy(u"date"_s, date);
}

}  // namespace

Filter withinDays(const QString& property, const DateRange& range) {
    // The end of the last day is the start of the next (exclusive): a case at
    // 23:59:59.5 on the last day is on that day too.
    const QDateTime after = range.end.date().addDays(1).startOfDay(Qt::LocalTime);
    return Filter::greaterOrEqual(property, DbValue(range.start)) && Filter::lessThan(property, DbValue(after));
}

Query<Bazi>& applyToBazis(Query<Bazi>& query, const FilterOptionModel& options, const QString& search) {
    applyRanges(query, options);
    if (!search.isEmpty()) query.where(anyContains({u"siZhu"_s, u"name"_s}, u"tags"_s, search));
    return applyOrder(omitUnshown(query), options);
}

Query<Liuyao>& applyToLiuyaos(Query<Liuyao>& query, const FilterOptionModel& options, const QString& search) {
    applyRanges(query, options);
    if (!search.isEmpty()) query.where(anyContains({u"zhuaGua"_s, u"bianGua"_s, u"question"_s}, u"tags"_s, search));
    return applyOrder(omitUnshown(query), options);
}

Query<Qimen>& applyToQimens(Query<Qimen>& query, const FilterOptionModel& options) {
    applyRanges(query, options);
    return query.sortBy(u"createdAt"_s, options.sortByCreatedAtDesc ? Qt::DescendingOrder : Qt::AscendingOrder);
}

}  // namespace qiwu::case_list_query
