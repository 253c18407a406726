// Query conditions and orders over one collection, independent of the record
// type. Properties are named as in the collection's schema ("id" included);
// the names are checked against the schema when the query runs, and every
// value is bound as an SQL parameter, never spliced into the SQL text.
//
// Thread: any; filters are immutable values that share their nodes.
#pragma once

#include "model/object_db_value.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace qiwu {

// How a search condition is answered: from the search index, at a cost
// that grows with the number of matches, or by testing each record the
// query reads, at a cost that grows with the records read. The second suits
// a query that stops after one page, newest first, when most records match.
// Both give the same records.
enum class SearchStrategy { index, scan };

class Filter {
public:
    struct Node;  // defined in object_db_query.cpp

    // Text equality may ignore case; other types ignore `cs`. Comparing with
    // an absent value is the same as isNull.
    static Filter equalTo(QString property, DbValue value, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // The text occurs anywhere in the property's text. Ignoring case folds
    // both sides fully (Unicode case folding, not only ASCII).
    static Filter contains(QString property, QString text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // The property's text starts with `prefix`, case included.
    static Filter startsWith(QString property, QString prefix);
    // lower <= value <= upper, both bounds included.
    static Filter between(QString property, DbValue lower, DbValue upper);
    static Filter greaterOrEqual(QString property, DbValue value);
    static Filter lessThan(QString property, DbValue value);
    static Filter isNull(QString property);
    static Filter isNotNull(QString property);

    // Text lists: some element equals / contains the text. An absent list
    // never matches.
    static Filter elementEqualTo(QString property, QString text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    static Filter elementContains(QString property, QString text, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // A present list with no element / with at least one element.
    static Filter listIsEmpty(QString property);
    static Filter listIsNotEmpty(QString property);

    // Some text of the collection's search index `index` (a text property,
    // or an element of a text-list property, that the index lists) contains
    // `text`, ASCII letters compared without case and every other character
    // exactly. An empty text matches every record, one holding half a
    // character (a lone surrogate) none. Answered from the index,
    // so it costs little however many records there are.
    static Filter searchMatches(QString index, QString text, SearchStrategy strategy = SearchStrategy::index);

    // Groups. An empty anyOf matches nothing, an empty allOf everything.
    static Filter anyOf(std::vector<Filter> alternatives);
    static Filter allOf(std::vector<Filter> conditions);
    friend Filter operator||(const Filter& a, const Filter& b) { return anyOf({a, b}); }
    friend Filter operator&&(const Filter& a, const Filter& b) { return allOf({a, b}); }

    const std::shared_ptr<const Node>& node() const { return m_node; }

private:
    explicit Filter(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

struct SortKey {
    QString property;
    Qt::SortOrder order = Qt::AscendingOrder;
};

// What a query asks for. Absent values sort first in ascending order and
// last in descending order; records that tie on every key come in id order,
// and a query without sort keys returns records in id order.
struct QuerySpec {
    std::optional<Filter> filter;
    std::vector<SortKey> sort;
    qint64 offset = 0;             // negative counts as 0
    std::optional<qint64> limit;   // negative counts as 0
    // Properties the records are read without: they keep the value a new
    // record has, and their stored values are not read.
    QStringList omitted;
};

}  // namespace qiwu
