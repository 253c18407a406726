// The search index as FTS5 sees it. A text is cut into the overlapping
// two-character pieces of each of its fields, plus the last character of
// each field on its own: "甲子日" gives 甲子, 子日, 日. A query of two or more
// characters is the phrase of its pieces at consecutive positions, which is
// exactly an occurrence of the query inside one field; a query of one
// character is a prefix query, matched by the pieces that start with it.
// Counting matches then costs an index lookup, not a scan of every record,
// which a two-character query (a pillar such as 甲子) needs; FTS5's own
// trigram tokenizer cannot answer queries shorter than three characters.
//
// Only ASCII letters are folded: the folding is then fixed for good, so an
// index written by one version is read and updated by every other, and
// whether a record matches never depends on the Unicode tables of the Qt
// library the program happens to run with.
#include "model/object_db_search.h"

#include <map>
#include <mutex>
#include <tuple>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::object_db_detail {
namespace {

constexpr const char* kTokenizerName = "qiwu_gram";
constexpr char kSeparatorByte = char(kSearchSeparator);

// Bytes of the UTF-8 character at text[i]; a byte that starts no valid
// character counts as a character of its own, so any input cuts the same way
// every time.
int charLength(const char* text, int n, int i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int len = 1;
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    if (i + len > n) return 1;
    for (int k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

struct Tokenizer {};

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
    *out = reinterpret_cast<Fts5Tokenizer*>(new Tokenizer);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer* t) { delete reinterpret_cast<Tokenizer*>(t); }

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int n,
             int (*xToken)(void*, int, const char*, int, int, int)) {
    std::string folded(text, size_t(std::max(n, 0)));
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;

    std::vector<int> starts;  // byte offsets of the characters of one field, then its end
    int i = 0;
    while (i <= n) {
        starts.clear();
        while (i < n && folded[size_t(i)] != kSeparatorByte) {
            starts.push_back(i);
            i += charLength(folded.data(), n, i);
        }
        const int count = int(starts.size());
        starts.push_back(i);
        for (int k = 0; k + 1 < count; ++k) {
            const int rc = xToken(ctx, 0, folded.data() + starts[size_t(k)], starts[size_t(k) + 2] - starts[size_t(k)],
                                starts[size_t(k)], starts[size_t(k) + 2]);
            if (rc != SQLITE_OK) return rc;
        }
        // A field's last character stands alone, so a one-character query
        // finds it too. A query of several characters is pieces only.
        if (count > 0 && (!query || count == 1)) {
            const int last = starts[size_t(count) - 1];
            const int rc = xToken(ctx, 0, folded.data() + last, i - last, last, i);
            if (rc != SQLITE_OK) return rc;
        }
        ++i;  // past the separator (or past the end)
    }
    return SQLITE_OK;
}

fts5_tokenizer g_tokenizer{&createTokenizer, &deleteTokenizer, &tokenize};

fts5_api* fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

// The indexed text of one row: every indexed field, and every text element
// of every indexed list, joined by the separator. `row` names the row in SQL
// ("new", "old" or the table).
QByteArray indexedText(const CollectionSchemaBase& schema, const SearchIndexDef& index, const QByteArray& row) {
    QByteArray sql;
    for (const QString& name : index.properties) {
        const PropertyDef* p = schema.findProperty(name);
        const QByteArray col = row + '.' + quoted(p->name);
        if (!sql.isEmpty()) sql += " || char(31) || ";
        if (p->type == PropertyType::TextList) {
            sql += "coalesce((SELECT group_concat(e.value, char(31)) FROM json_each(CASE WHEN json_valid(" + col +
                   ") THEN " + col + " END) AS e WHERE e.type = 'text'), '')";
        } else {
            sql += "coalesce(" + col + ", '')";
        }
    }
    return sql;
}

QByteArray createSql(const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    // The index keeps its own copy of the texts: removing a record's pieces
    // then reads them from that copy, so they always match what was added,
    // whoever changed the record in between.
    return "CREATE VIRTUAL TABLE " + quoted(searchTableName(schema, index)) +
           " USING fts5(text, columnsize=0, detail=full, tokenize='" + kTokenizerName + "')";
}

std::optional<QByteArray> storedSql(Connection& conn, const QString& name) {
    Statement st = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?");
    st.bindText(1, name.toUtf8());
    if (!st.step()) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    return QByteArray(text ? text : "");
}

QByteArray searchTriggerName(const QString& table, const char* event) {
    return "temp." + quoted(table + QString::fromLatin1(event));
}

bool searchTableExists(Connection& conn, const QString& name) { return storedSql(conn, name).has_value(); }

// The tables of the index set aside that hold its bulk, emptied row by row
// (its term list and settings stay small and go with the table), each with
// the condition of the rows that go: the copies of the texts, and the
// segments but the index's structure and averages (rows 10 and 1), which
// FTS5 reads as it opens the table to drop it.
QList<std::pair<QString, QByteArray>> setAsideBulkTables(const CollectionSchemaBase& schema,
                                                         const SearchIndexDef& index) {
    const QString name = setAsideSearchTableName(schema, index);
    return {{name + u"_content"_s, "1"}, {name + u"_data"_s, "rowid > 10"}};
}

// The tables of the index (as set aside, or not) as this SQLite library
// defines them, worked out once on a database in memory.
const std::vector<SearchIndexObject>& searchIndexTables(const CollectionSchemaBase& schema,
                                                        const SearchIndexDef& index, bool setAside) {
    static std::mutex mutex;
    static std::map<std::tuple<const CollectionSchemaBase*, QString, bool>, std::vector<SearchIndexObject>> cache;
    std::lock_guard lock(mutex);
    auto& objects = cache[{&schema, index.name, setAside}];
    if (!objects.empty()) return objects;
    Connection memory(u":memory:"_s, true);
    memory.exec(createSql(schema, index));
    if (setAside)
        memory.exec("ALTER TABLE " + quoted(searchTableName(schema, index)) + " RENAME TO " +
                    quoted(setAsideSearchTableName(schema, index)));
    Statement st = memory.prepare("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'table'");
    while (st.step()) {
        auto text = [&](int column) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), column)));
        };
        objects.push_back({text(0), text(1), text(2)});
    }
    return objects;
}

}  // namespace

void registerSearchTokenizer(sqlite3* db) {
    fts5_api* api = fts5Api(db);
    if (!api || api->xCreateTokenizer(api, kTokenizerName, nullptr, &g_tokenizer, nullptr) != SQLITE_OK)
        throw DbError(DbError::Kind::Misuse, 0, "the SQLite library lacks full-text search (FTS5)");
}

std::optional<QByteArray> searchMatchExpression(const QString& text) {
    if (text.isEmpty() || !text.isValidUtf16()) return std::nullopt;
    for (QChar c : text)
        if (c.unicode() == 0 || c.unicode() == kSearchSeparator) return std::nullopt;
    QByteArray expr = text.toUtf8();
    expr.replace('"', "\"\"");
    expr = '"' + expr + '"';
    const bool oneCharacter = text.size() == 1 || (text.size() == 2 && text.front().isHighSurrogate());
    if (oneCharacter) expr += " *";
    return expr;
}

QString asciiLower(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() - 'A' + 'a');
    return out;
}

QString searchTableName(const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    return schema.name() + u"__"_s + index.name;
}

const std::vector<SearchIndexObject>& searchIndexObjects(const CollectionSchemaBase& schema,
                                                         const SearchIndexDef& index) {
    return searchIndexTables(schema, index, false);
}

QString setAsideSearchTableName(const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    return searchTableName(schema, index) + u"__leaving"_s;
}

const std::vector<SearchIndexObject>& setAsideSearchIndexObjects(const CollectionSchemaBase& schema,
                                                                 const SearchIndexDef& index) {
    return searchIndexTables(schema, index, true);
}

void setSearchIndexAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                         const QByteArray& leaving) {
    Q_ASSERT(!conn.searchTriggersPaused());
    const QString name = searchTableName(schema, index);
    const QByteArray table = quoted(name);
    dropSearchIndexSetAside(conn, schema, index);
    // The triggers name the table; renamed under them, they would follow it.
    for (const char* event : {"__insert", "__delete", "__update"})
        conn.exec("DROP TRIGGER IF EXISTS " + searchTriggerName(name, event));
    conn.exec("ALTER TABLE " + table + " RENAME TO " + quoted(setAsideSearchTableName(schema, index)));
    conn.exec(createSql(schema, index));
    Statement fill = conn.prepare("INSERT INTO " + table + "(rowid, text) SELECT t.\"id\", " +
                                  indexedText(schema, index, "t") + " FROM main." + quoted(schema.name()) +
                                  " AS t WHERE t.\"id\" NOT IN (SELECT value FROM json_each(?1))");
    fill.bindText(1, leaving);
    fill.run();
    conn.exec("INSERT INTO " + table + "(" + table + ") VALUES ('optimize')");
    createSearchTriggers(conn, schema, index);
}

bool emptySearchIndexSetAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                              const std::function<bool()>& enough) {
    const QString name = setAsideSearchTableName(schema, index);
    if (!searchTableExists(conn, name)) return true;
    for (const auto& [bulk, going] : setAsideBulkTables(schema, index)) {
        if (!searchTableExists(conn, bulk)) continue;
        const QByteArray table = quoted(bulk);
        for (;;) {
            std::vector<qint64> rows;
            {
                Statement some = conn.prepare("SELECT rowid FROM " + table + " WHERE " + going + " LIMIT 64");
                while (some.step()) rows.push_back(sqlite3_column_int64(some.get(), 0));
            }
            if (rows.empty()) break;
            Statement remove = conn.prepare("DELETE FROM " + table + " WHERE rowid = ?");
            for (qint64 row : rows) {
                remove.bindInt(1, row);
                remove.run();
                remove.reset();
                if (enough()) return false;
            }
        }
    }
    conn.exec("DROP TABLE " + quoted(name));
    return true;
}

bool searchIndexSetAsideExists(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    return searchTableExists(conn, setAsideSearchTableName(schema, index));
}

void dropSearchIndexSetAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    const QString name = setAsideSearchTableName(schema, index);
    if (searchTableExists(conn, name)) conn.exec("DROP TABLE " + quoted(name));
}

QString removalTableName(const CollectionSchemaBase& schema) { return schema.name() + u"__removal"_s; }

QByteArray removalTableSql(const CollectionSchemaBase& schema) {
    return "CREATE TABLE " + quoted(removalTableName(schema)) + " (\"id\" INTEGER PRIMARY KEY)";
}

void recordRemoval(Connection& conn, const CollectionSchemaBase& schema, const QByteArray& leaving) {
    if (!searchTableExists(conn, removalTableName(schema))) conn.exec(removalTableSql(schema));
    Statement keep = conn.prepare("INSERT OR IGNORE INTO " + quoted(removalTableName(schema)) +
                                  " (\"id\") SELECT value FROM json_each(?1)");
    keep.bindText(1, leaving);
    keep.run();
}

void forgetRemoval(Connection& conn, const CollectionSchemaBase& schema, const QByteArray& leaving) {
    const QString name = removalTableName(schema);
    if (!searchTableExists(conn, name)) return;
    Statement forget = conn.prepare("DELETE FROM " + quoted(name) + " WHERE \"id\" IN (SELECT value FROM json_each(?1))");
    forget.bindText(1, leaving);
    forget.run();
    if (conn.queryInt("SELECT count(*) FROM (SELECT 1 FROM " + quoted(name) + " LIMIT 1)") == 0)
        conn.exec("DROP TABLE " + quoted(name));
}

QList<qint64> finishCutRemoval(Connection& conn, const CollectionSchemaBase& schema) {
    const QString name = removalTableName(schema);
    if (!searchTableExists(conn, name)) return {};
    const QByteArray list = quoted(name);
    const QByteArray table = "main." + quoted(schema.name());
    // Rows the search index was made anew without (a step had set the old
    // one aside) go now, with no index work: the triggers come later. Rows
    // it still holds are in step with it, and are removed with it in steps
    // after the opening. An index that is to be made anew anyway (missing,
    // or of another definition) is made from what stays: every listed row
    // goes now.
    bool inStep = !schema.searchIndexes().empty();
    for (const SearchIndexDef& index : schema.searchIndexes())
        inStep = inStep && storedSql(conn, searchTableName(schema, index)) == createSql(schema, index);
    if (inStep) {
        const QByteArray content = quoted(searchTableName(schema, schema.searchIndexes().front()) + u"_content"_s);
        conn.exec("DELETE FROM " + table + " WHERE \"id\" IN (SELECT r.\"id\" FROM " + list +
                  " AS r WHERE NOT EXISTS (SELECT 1 FROM " + content + " AS c WHERE c.\"id\" = r.\"id\"))");
    } else {
        conn.exec("DELETE FROM " + table + " WHERE \"id\" IN (SELECT \"id\" FROM " + list + ")");
    }
    // Listed ids whose rows are gone (now, or before the cut) are done with.
    conn.exec("DELETE FROM " + list + " WHERE \"id\" NOT IN (SELECT \"id\" FROM " + table + ")");
    QList<qint64> leaving;
    {
        Statement rest = conn.prepare("SELECT \"id\" FROM " + list + " ORDER BY \"id\"");
        while (rest.step()) leaving.push_back(sqlite3_column_int64(rest.get(), 0));
    }
    if (leaving.isEmpty()) conn.exec("DROP TABLE " + list);
    return leaving;
}

void ensureSearchIndex(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                       bool rebuild) {
    const QByteArray table = quoted(searchTableName(schema, index));
    const QByteArray collection = quoted(schema.name());
    const QByteArray create = createSql(schema, index);
    if (!rebuild && storedSql(conn, searchTableName(schema, index)) == create) {
        // A program without the triggers (another tool, an older copy) may
        // have added or removed records; the index is then made anew.
        if (conn.queryInt("SELECT count(*) FROM " + table) == conn.queryInt("SELECT count(*) FROM " + collection))
            return;
    }
    conn.exec("DROP TABLE IF EXISTS " + table);
    conn.exec(create);
    conn.exec("INSERT INTO " + table + "(rowid, text) SELECT t.\"id\", " + indexedText(schema, index, "t") + " FROM " +
              collection + " AS t");
    // One merged segment after a bulk fill reads faster than the many small
    // ones the fill leaves behind.
    conn.exec("INSERT INTO " + table + "(" + table + ") VALUES ('optimize')");
}

void createSearchTriggers(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index) {
    const QString name = searchTableName(schema, index);
    const QByteArray table = quoted(name);
    const QByteArray collection = "main." + quoted(schema.name());
    const QByteArray add =
        "INSERT INTO " + table + "(rowid, text) VALUES (new.\"id\", " + indexedText(schema, index, "new") + ");";
    const QByteArray remove = "DELETE FROM " + table + " WHERE rowid = old.\"id\";";
    const QByteArray when = QByteArray(" WHEN ") + kSearchTriggersOnFunction + "() BEGIN ";
    conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS " + quoted(name + u"__insert"_s) + " AFTER INSERT ON " + collection +
              when + add + " END");
    conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS " + quoted(name + u"__delete"_s) + " AFTER DELETE ON " + collection +
              when + remove + " END");
    conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS " + quoted(name + u"__update"_s) + " AFTER UPDATE ON " + collection +
              when + remove + ' ' + add + " END");
}

void refreshSearchEntries(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                          const std::vector<qint64>& ids) {
    Q_ASSERT(!conn.searchTriggersPaused());
    if (ids.empty()) return;
    const QByteArray list = idArrayJson(ids);
    // The ids travel as one JSON array, so each statement is prepared once
    // and runs once per page; FTS5 looks each rowid of the list up.
    const QByteArray table = quoted(searchTableName(schema, index));
    const QByteArray ofList = " IN (SELECT value FROM json_each(?1))";
    Statement remove = conn.prepare("DELETE FROM " + table + " WHERE rowid" + ofList);
    remove.bindText(1, list);
    remove.run();
    Statement add = conn.prepare("INSERT INTO " + table + "(rowid, text) SELECT t.\"id\", " +
                                 indexedText(schema, index, "t") + " FROM main." + quoted(schema.name()) +
                                 " AS t WHERE t.\"id\"" + ofList);
    add.bindText(1, list);
    add.run();
}

}  // namespace qiwu::object_db_detail
