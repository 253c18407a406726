// Filters and their translation into SQL. Property names are resolved
// against the schema and quoted; every value becomes a bound parameter, so
// nothing a user types can change what a statement does.
#include "model/object_db_query.h"

#include "model/object_db_internal.h"
#include "model/object_db_search.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

// Packs each condition into an immutable node, then walks the tree of nodes to write SQL text and
// the list of values for its question marks. The factories check nothing: names and types are
// tested when compileQuery runs a Compiler over the tree, so a wrong one throws there and not
// where the filter was made. The marks carry no numbers, so values must be pushed in the order
// their marks stand in the finished statement: filter, hidden ids, limit, offset. bindParams
// relies on that order and hands them over one after the other.
struct Filter::Node {
    enum class Op {
        Equal,
        Contains,
        StartsWith,
        Between,
        GreaterOrEqual,
        LessThan,
        IsNull,
        IsNotNull,
        ElementEqual,
        ElementContains,
        ListEmpty,
        ListNotEmpty,
        SearchMatches,
        AnyOf,
        AllOf,
    };
    Op op;
    // Holds the search index's name for SearchMatches and is empty for AnyOf and AllOf.
    QString property;
    DbValue a;
    // The upper bound of Between; for SearchMatches the strategy as a number, 1 for scan and 0 for
    // index.
    DbValue b;
    Qt::CaseSensitivity cs = Qt::CaseSensitive;
    // Filled for AnyOf and AllOf only.
    std::vector<Filter> children;
};

namespace {

using Op = Filter::Node::Op;

std::shared_ptr<const Filter::Node> makeNode(Op op, QString property, DbValue a = {}, DbValue b = {},
                                             Qt::CaseSensitivity cs = Qt::CaseSensitive,
                                             std::vector<Filter> children = {}) {
    // Fields are filled by position, so this list must follow the order of Node's fields; a and b
    // have the same type, and swapping them would still compile.
    return std::make_shared<const Filter::Node>(
        Filter::Node{op, std::move(property), std::move(a), std::move(b), cs, std::move(children)});
}

}  // namespace

// Filter's constructor is private; the factories below are its only makers.
#define QIWU_FILTER(...) Filter(makeNode(__VA_ARGS__))

Filter Filter::equalTo(QString property, DbValue value, Qt::CaseSensitivity cs) {
    return QIWU_FILTER(Op::Equal, std::move(property), std::move(value), {}, cs);
}
Filter Filter::contains(QString property, QString text, Qt::CaseSensitivity cs) {
    return QIWU_FILTER(Op::Contains, std::move(property), DbValue(std::move(text)), {}, cs);
}
// Takes no case option because the byte range that condition() builds for it can only compare
// exactly.
Filter Filter::startsWith(QString property, QString prefix) {
    return QIWU_FILTER(Op::StartsWith, std::move(property), DbValue(std::move(prefix)));
}
Filter Filter::between(QString property, DbValue lower, DbValue upper) {
    return QIWU_FILTER(Op::Between, std::move(property), std::move(lower), std::move(upper));
}
Filter Filter::greaterOrEqual(QString property, DbValue value) {
    return QIWU_FILTER(Op::GreaterOrEqual, std::move(property), std::move(value));
}
Filter Filter::lessThan(QString property, DbValue value) {
    return QIWU_FILTER(Op::LessThan, std::move(property), std::move(value));
}
Filter Filter::isNull(QString property) { return QIWU_FILTER(Op::IsNull, std::move(property)); }
Filter Filter::isNotNull(QString property) { return QIWU_FILTER(Op::IsNotNull, std::move(property)); }
Filter Filter::elementEqualTo(QString property, QString text, Qt::CaseSensitivity cs) {
    return QIWU_FILTER(Op::ElementEqual, std::move(property), DbValue(std::move(text)), {}, cs);
}
Filter Filter::elementContains(QString property, QString text, Qt::CaseSensitivity cs) {
    return QIWU_FILTER(Op::ElementContains, std::move(property), DbValue(std::move(text)), {}, cs);
}
Filter Filter::listIsEmpty(QString property) { return QIWU_FILTER(Op::ListEmpty, std::move(property)); }
Filter Filter::listIsNotEmpty(QString property) { return QIWU_FILTER(Op::ListNotEmpty, std::move(property)); }
Filter Filter::searchMatches(QString index, QString text, SearchStrategy strategy) {
    return QIWU_FILTER(Op::SearchMatches, std::move(index), DbValue(std::move(text)),
                       DbValue(qint64(strategy == SearchStrategy::scan ? 1 : 0)));
}
Filter Filter::anyOf(std::vector<Filter> alternatives) {
    return QIWU_FILTER(Op::AnyOf, QString(), {}, {}, Qt::CaseSensitive, std::move(alternatives));
}
Filter Filter::allOf(std::vector<Filter> conditions) {
    return QIWU_FILTER(Op::AllOf, QString(), {}, {}, Qt::CaseSensitive, std::move(conditions));
}

#undef QIWU_FILTER

namespace object_db_detail {
namespace {

// Because this never returns, callers may use a pointer right after the check that calls it.
[[noreturn]] void misuse(const std::string& what, const QString& property) {
    throw DbError(DbError::Kind::Misuse, 0, what + " " + property.toStdString());
}

// The smallest byte string above every string that starts with `prefix`,
// or empty when there is none. UTF-8 never holds 0xFF, so for valid text
// this is the prefix with its last byte raised by one; comparing under the
// BINARY collation (memcmp) then gives a case-sensitive prefix range that
// the column's index can serve.
QByteArray prefixUpperBound(QByteArray prefix) {
    while (!prefix.isEmpty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.chop(1);
    if (prefix.isEmpty()) return {};
    // "ab" (61 62) gives "ac" (61 63), so the range takes in "ab" and "abz" but not "ac". A last
    // byte of BF becomes C0, which is no longer valid UTF-8: C2 BF gives C2 C0. The bounds are
    // therefore passed on as bytes and not as a QString.
    prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// True when folding cannot change whether `text` is found: every code point
// is caseless and never the result of folding another one (CJK ideographs
// and punctuation, ASCII digits and symbols). Such a search skips the fold
// of every stored value; most searches here are Chinese.
bool foldingIsIdentity(const QString& text) {
    // Going by code points joins surrogate pairs, without which the ranges from 0x20000 up could
    // not be tested.
    for (char32_t c : QStringView(text).toUcs4()) {
        if (c < 0x80) {
            // Setting bit 0x20 maps A-Z onto a-z and no other ASCII character into that range: '@'
            // (40) becomes 60, just below 'a', and '[' (5B) becomes 7B, just above 'z'.
            if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return false;
            continue;
        }
        // The gaps FF21-FF3A and FF41-FF5A are the fullwidth Latin letters, which do have case. A
        // caseless character left out of these ranges only costs a needless fold; a cased one let
        // in would lose matches.
        const bool caseless = (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
                              (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                              (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF20) ||
                              (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) ||
                              (c >= 0x20000 && c <= 0x3FFFF);
        if (!caseless) return false;
    }
    return true;
}

// True when `text` appears unchanged inside the JSON of a list that holds
// it: nothing in it is escaped by the writer (quote, backslash, controls).
bool jsonVerbatim(const QString& text) {
    for (QChar c : text)
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20) return false;
    return true;
}

class Compiler {
public:
    Compiler(const CollectionSchemaBase& schema, CompiledQuery& out)
        : m_schema(schema), m_out(out), m_table(quoted(schema.name())) {}

    // Appends one condition to `sql` and its values to m_out.params, calling itself for groups.
    // The first switch deals with the nodes that have no property; the second can then rely on a
    // resolved column.
    void condition(const Filter::Node& n, QByteArray& sql) {
        switch (n.op) {
        case Op::AnyOf:
        case Op::AllOf: {
            // An empty pair of parentheses is not valid SQL, so an empty group becomes a constant:
            // no alternative holds (0), or no condition fails (1).
            if (n.children.empty()) {
                sql += n.op == Op::AnyOf ? "0" : "1";
                return;
            }
            // AND binds tighter than OR in SQL. allOf of anyOf(A, B) and C must read ((A OR B) AND
            // C); without the inner parentheses it would mean A OR (B AND C).
            sql += '(';
            bool first = true;
            for (const Filter& child : n.children) {
                if (!first) sql += n.op == Op::AnyOf ? " OR " : " AND ";
                first = false;
                condition(*child.node(), sql);
            }
            sql += ')';
            return;
        }
        // Must leave before the property lookup below, since this node's `property` names an index
        // and would be rejected as an unknown property.
        case Op::SearchMatches: searchCondition(n, sql); return;
        default: break;
        }

        const PropertyDef& p = property(n.property);
        // The table name in front keeps a property called "value" or "key" apart from the columns
        // of the same name that json_each brings into the subqueries.
        const QByteArray col = m_table + '.' + quoted(p.name);
        const QString* needle = n.a.getIf<QString>();
        // A value that is not text leaves `needle` null, so `fold` can be true for a number; Equal
        // therefore checks the column type as well before it folds.
        const bool fold = n.cs == Qt::CaseInsensitive && !(needle && foldingIsIdentity(*needle));
        switch (n.op) {
        case Op::Equal:
            // In SQL "= NULL" is never true, so an absent value needs IS NULL. This comes before
            // the scalar check, which lets it work on text lists too.
            if (n.a.isNull()) {
                sql += col + " IS NULL";
                return;
            }
            requireScalar(p);
            if (p.type == PropertyType::Text && fold) {
                // Both sides are folded. A plain index on the column cannot serve a comparison on
                // a function of it, which is why the unfolded form is used whenever it gives the
                // same result.
                sql += QByteArray(kFoldFunction) + '(' + col + ") = ?";
                textParam(p, foldCase(text(n.a, p)));
            } else {
                sql += col + " = ?";
                param(p, n.a);
            }
            return;
        case Op::Contains:
            requireType(p, PropertyType::Text);
            if (fold) {
                sql += "instr(" + QByteArray(kFoldFunction) + '(' + col + "), ?) > 0";
                textParam(p, foldCase(text(n.a, p)));
            } else {
                // Unlike LIKE, instr takes % and _ in the text literally.
                sql += "instr(" + col + ", ?) > 0";
                textParam(p, text(n.a, p));
            }
            return;
        case Op::StartsWith: {
            requireType(p, PropertyType::Text);
            const QByteArray lower = text(n.a, p).toUtf8();
            const QByteArray upper = prefixUpperBound(lower);
            // For UTF-8 text this happens only with an empty prefix, and every present text starts
            // with that.
            if (upper.isEmpty()) {
                sql += col + " IS NOT NULL";
                return;
            }
            sql += '(' + col + " >= ? AND " + col + " < ?)";
            rawParam(p, lower);
            rawParam(p, upper);
            return;
        }
        case Op::Between:
            requireScalar(p);
            // A NULL bound would make the comparison NULL and silently match no row, so it is
            // reported instead. A lower bound above the upper one is accepted and matches nothing.
            requireValue(n.a, p);
            requireValue(n.b, p);
            sql += col + " BETWEEN ? AND ?";
            param(p, n.a);
            param(p, n.b);
            return;
        case Op::GreaterOrEqual:
        case Op::LessThan:
            requireScalar(p);
            requireValue(n.a, p);
            sql += col + (n.op == Op::GreaterOrEqual ? " >= ?" : " < ?");
            param(p, n.a);
            return;
        case Op::IsNull: sql += col + " IS NULL"; return;
        case Op::IsNotNull: sql += col + " IS NOT NULL"; return;
        case Op::ElementEqual:
        case Op::ElementContains: {
            requireType(p, PropertyType::TextList);
            const QString t = fold ? foldCase(text(n.a, p)) : text(n.a, p);
            const QByteArray value = fold ? QByteArray(kFoldFunction) + "(e.value)" : QByteArray("e.value");
            // Walking a list's JSON for every row is the costly part; a
            // substring test on the stored text first rules out most rows.
            const bool prefilter = jsonVerbatim(t);
            // A text such as a"b is stored as a\"b, so the substring test would wrongly rule its
            // row out; such texts go straight to the element walk.
            if (prefilter) {
                const QByteArray whole = fold ? QByteArray(kFoldFunction) + '(' + col + ')' : col;
                sql += "(instr(" + whole + ", ?) > 0 AND ";
                // For equality the quotes are part of the test: "ab" rules out ["abc"] at once. A
                // hit proves nothing yet, since a comma is also found between the elements of
                // ["a","b"], so EXISTS still decides.
                textParam(p, n.op == Op::ElementEqual ? u'"' + t + u'"' : t);
            }
            // A damaged list (not JSON) simply matches nothing here; reading
            // that record reports it.
            sql += "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + col + ") THEN " + col +
                   " END) AS e WHERE ";
            sql += n.op == Op::ElementEqual ? value + " = ?)" : "instr(" + value + ", ?) > 0)";
            if (prefilter) sql += ')';
            // The same text is bound a second time for the mark inside EXISTS, which stands after
            // the one of the substring test.
            textParam(p, t);
            return;
        }
        case Op::ListEmpty:
        case Op::ListNotEmpty:
            requireType(p, PropertyType::TextList);
            // CASE without ELSE yields NULL for an absent or damaged list. The length is then NULL
            // too, and neither "= 0" nor "> 0" holds, so such a row is neither empty nor
            // non-empty.
            sql += "json_array_length(CASE WHEN json_valid(" + col + ") THEN " + col + " END)";
            sql += n.op == Op::ListEmpty ? " = 0" : " > 0";
            return;
        case Op::SearchMatches:
        case Op::AnyOf:
        case Op::AllOf: break;
        }
    }

    // Tries in turn the answers that need no lookup, the index, and a scan of the index's
    // properties.
    void searchCondition(const Filter::Node& n, QByteArray& sql) {
        const SearchIndexDef* index = m_schema.findSearchIndex(n.property);
        if (!index) misuse("no search index in " + m_schema.name().toStdString() + ":", n.property);
        const QString* text = n.a.getIf<QString>();
        if (!text || text->isEmpty()) {
            sql += '1';
            return;
        }
        // Stored texts hold whole characters only (a lone surrogate is
        // written as U+FFFD), so half a character occurs nowhere.
        if (!text->isValidUtf16()) {
            sql += '0';
            return;
        }
        const bool scan = n.b.getIf<qint64>() && *n.b.getIf<qint64>() == 1;
        // No expression comes back for a text holding a NUL or the separator character; such a
        // search falls through to the scan even when the index was asked for.
        if (const std::optional<QByteArray> expr = scan ? std::nullopt : searchMatchExpression(*text)) {
            const QByteArray table = quoted(searchTableName(m_schema, *index));
            // The rowid of an index entry is the id of its record, so the matches can be compared
            // with the collection's ids directly.
            sql += m_table + ".\"id\" IN (SELECT rowid FROM " + table + " WHERE " + table + " MATCH ?)";
            // The expression travels in `raw`, while the scan below pushes ordinary text.
            // compileQuery tells from this which way a search was answered.
            m_out.params.push_back(CompiledQuery::Param{PropertyType::Text, DbValue(), index->name, *expr});
            return;
        }
        // What the index cannot answer is scanned, folded the same way.
        const QString needle = asciiLower(*text);
        sql += '(';
        bool first = true;
        for (const QString& name : index->properties) {
            const PropertyDef& p = property(name);
            const QByteArray col = m_table + '.' + quoted(p.name);
            if (!first) sql += " OR ";
            first = false;
            if (p.type == PropertyType::TextList) {
                // Only text elements count, as in the indexed text, so both strategies find the
                // same records. Each element is tested alone, so a match cannot run from one
                // element into the next.
                sql += "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + col + ") THEN " + col +
                       " END) AS e WHERE e.type = 'text' AND instr(" + kAsciiLowerFunction + "(e.value), ?) > 0)";
            } else {
                sql += "instr(" + QByteArray(kAsciiLowerFunction) + '(' + col + "), ?) > 0";
            }
            // One copy for each property, as each has its own mark: an index over three properties
            // pushes the needle three times.
            textParam(p, needle);
        }
        sql += ')';
    }

    // Writes no question marks, so it may run at any point without upsetting the order of the
    // parameters.
    QByteArray orderBy(const std::vector<SortKey>& keys) {
        QByteArray sql = " ORDER BY ";
        bool hasId = false;
        for (const SortKey& k : keys) {
            const PropertyDef& p = property(k.property);
            if (p.type == PropertyType::TextList) misuse("cannot sort by text list", p.name);
            sql += m_table + '.' + quoted(p.name) + (k.order == Qt::DescendingOrder ? " DESC, " : " ASC, ");
            if (p.name == u"id"_s) hasId = true;
        }
        // Ids are unique, so a key on id already settles every tie and only the trailing ", " has
        // to go. Otherwise id is added last; without it, tied rows could change places between two
        // pages of one query.
        if (hasId) {
            sql.chop(2);
        } else {
            sql += m_table + ".\"id\" ASC";
        }
        return sql;
    }

private:
    const PropertyDef& property(const QString& name) {
        const PropertyDef* p = m_schema.findProperty(name);
        if (!p) misuse("unknown property in " + m_schema.name().toStdString() + ":", name);
        return *p;
    }
    static void requireType(const PropertyDef& p, PropertyType type) {
        if (p.type != type) misuse("condition does not fit the type of", p.name);
    }
    static void requireScalar(const PropertyDef& p) {
        if (p.type == PropertyType::TextList) misuse("condition does not fit the type of", p.name);
    }
    static void requireValue(const DbValue& v, const PropertyDef& p) {
        if (v.isNull()) misuse("comparison with an absent value on", p.name);
    }
    // An absent value is refused here as well, since it holds no string.
    static QString text(const DbValue& v, const PropertyDef& p) {
        const QString* s = v.getIf<QString>();
        if (!s) misuse("text condition without text on", p.name);
        return *s;
    }
    void param(const PropertyDef& p, const DbValue& v) {
        m_out.params.push_back(CompiledQuery::Param{p.type, v, p.name, std::nullopt});
    }
    // Always marked as Text, whatever the column: the text sought in a list's elements is a plain
    // string, which the list's own type would misdescribe.
    void textParam(const PropertyDef& p, QString s) {
        m_out.params.push_back(CompiledQuery::Param{PropertyType::Text, DbValue(std::move(s)), p.name, std::nullopt});
    }
    void rawParam(const PropertyDef& p, QByteArray bytes) {
        m_out.params.push_back(CompiledQuery::Param{PropertyType::Text, DbValue(), p.name, std::move(bytes)});
    }

    const CollectionSchemaBase& m_schema;
    CompiledQuery& m_out;
    QByteArray m_table;
};

}  // namespace

namespace {

// The search condition a filter consists of alone, if it does.
const Filter::Node* soleSearch(const Filter::Node& n) {
    if (n.op == Op::SearchMatches) return &n;
    // Unwraps nested allOf groups of one condition, which mean the same as that condition. Any
    // other shape gives null and is counted in the ordinary way.
    if (n.op == Op::AllOf && n.children.size() == 1) return soleSearch(*n.children.front().node());
    return nullptr;
}

}  // namespace

// `hiddenIds` is a JSON array of record ids to leave out, or null when there are none. Throws
// DbError when the filter or a sort key does not fit the schema.
CompiledQuery compileQuery(const CollectionSchemaBase& schema, const QuerySpec& plan, const QByteArray* hiddenIds) {
    CompiledQuery out;
    Compiler compiler(schema, out);
    if (plan.filter) {
        compiler.condition(*plan.filter->node(), out.where);
        // A count of a search alone is the count of its index entries: the
        // index holds exactly the collection's records.
        const Filter::Node* search = soleSearch(*plan.filter->node());
        // A single raw parameter shows that the index answered the search. A scan pushes none that
        // is raw, and an empty text pushes none at all, so neither gets the shortcut. The index
        // exists here, because condition() would have thrown otherwise.
        if (search && out.params.size() == 1 && out.params.front().raw) {
            const SearchIndexDef* index = schema.findSearchIndex(search->property);
            const QByteArray table = quoted(searchTableName(schema, *index));
            out.countSql = "SELECT count(*) FROM " + table + " WHERE " + table + " MATCH ?";
        }
    } else {
        out.where = "1";
    }
    if (hiddenIds) {
        // The index still counts records of a removal in steps.
        out.where = '(' + out.where + ") AND " + quoted(schema.name()) +
                    ".\"id\" NOT IN (SELECT value FROM json_each(?))";
        // One parameter carries all the ids, so the SQL text stays the same however many there
        // are.
        out.params.push_back(CompiledQuery::Param{PropertyType::Text, DbValue(), u"id"_s, *hiddenIds});
        out.countSql.clear();
    }
    out.orderBy = compiler.orderBy(plan.sort);
    const qint64 offset = std::max<qint64>(0, plan.offset);
    // SQLite has no OFFSET without LIMIT, so an offset alone also takes this branch.
    if (plan.limit || offset > 0) {
        out.limit = " LIMIT ? OFFSET ?";
        // A negative limit must be raised to 0 because SQLite reads it as no limit: -5 would
        // return every row instead of none.
        const qint64 limit = plan.limit ? std::max<qint64>(0, *plan.limit) : -1;  // -1: no limit
        out.params.push_back(CompiledQuery::Param{PropertyType::Int, DbValue(limit), u"limit"_s, std::nullopt});
        out.params.push_back(CompiledQuery::Param{PropertyType::Int, DbValue(offset), u"offset"_s, std::nullopt});
    }
    return out;
}

// `first` is the number of the first mark to fill, counted from 1 as in SQLite. With first = 1, a
// between filter and a limit, the lower bound is 1, the upper 2, the limit 3 and the offset 4.
void bindParams(Statement& stmt, const CompiledQuery& q, int first) {
    int index = first;
    for (const CompiledQuery::Param& p : q.params) {
        if (p.raw) {
            stmt.bindText(index++, *p.raw);
        } else {
            bindValue(stmt, index++, p.type, p.value, p.property);
        }
    }
}

// The id is column 0 and the properties follow in schema order from column 1. The table gets no
// alias, because the conditions and sort keys refer to it by its own name.
QByteArray selectColumns(const CollectionSchemaBase& schema) {
    const QByteArray table = quoted(schema.name());
    QByteArray sql = "SELECT " + table + ".\"id\"";
    for (const PropertyDef& p : schema.properties()) sql += ", " + table + '.' + quoted(p.name);
    sql += " FROM " + table;
    return sql;
}

}  // namespace object_db_detail
}  // namespace qiwu
