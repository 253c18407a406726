// Internals of the object database shared by its .cpp files and tests: the
// SQLite connection with its statement cache, value binding and reading, and
// the compiler that turns a QuerySpec into SQL with bound parameters.
//
// Thread: a Connection is used by one thread at a time (the owner's mutex or
// the reader pool sees to that); the functions are pure.
#pragma once

#include "model/object_db.h"

#include <QByteArray>
#include <QHash>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace qiwu::object_db_detail {

// Throws the DbError of an SQLite result code, with the connection's message.
[[noreturn]] void throwSqlite(int code, sqlite3* db, const char* context);

// How long a connection waits for another process's lock on the file before
// its statement fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// Record ids as one JSON array ("[3,5,8]"): bound as a single parameter,
// json_each() lists them inside a statement prepared once however many
// there are.
template <class Ids>
QByteArray idArrayJson(const Ids& ids) {
    QByteArray list = "[";
    for (const qint64 id : ids) {
        if (list.size() > 1) list += ',';
        list += QByteArray::number(id);
    }
    return list + ']';
}

// The application id written into every file this program creates: "QIWU".
inline constexpr int kApplicationId = 0x51495755;

// Name of the SQL function that folds case with QString::toCaseFolded.
inline constexpr const char* kFoldFunction = "qiwu_fold";

// Name of the SQL function that lowers ASCII letters only, whatever the
// SQLite library's own lower() does (it may fold more when built with ICU).
inline constexpr const char* kAsciiLowerFunction = "qiwu_ascii_lower";

// Name of the SQL function that tells the search index triggers whether to
// act: 1, or 0 while the connection's page write keeps the index itself.
inline constexpr const char* kSearchTriggersOnFunction = "qiwu_search_triggers_on";

// Folds like the SQL function does, for values bound against it.
QString foldCase(const QString& text);

class Connection;

// A prepared statement borrowed from a connection's cache; reset on release.
class Statement {
public:
    Statement(Connection* conn, sqlite3_stmt* stmt) : m_conn(conn), m_stmt(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : m_conn(other.m_conn), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    ~Statement();

    sqlite3_stmt* get() const { return m_stmt; }
    // True while there is a row; throws DbError on failure.
    bool step();
    // Steps to the end, for statements without rows.
    void run();
    // Ready to run again, with no value bound.
    void reset();

    void bindNull(int index);
    void bindInt(int index, qint64 value);
    void bindText(int index, const QByteArray& utf8);

private:
    Connection* m_conn;
    sqlite3_stmt* m_stmt;
};

class Connection {
public:
    // Opens the file; `create` also creates it when missing. Throws DbError.
    Connection(const QString& path, bool create);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    // A cached prepared statement for this SQL text.
    Statement prepare(const QByteArray& sql);
    // Runs SQL that takes no parameters (pragmas, BEGIN, DDL). Throws DbError.
    void exec(const char* sql);
    void exec(const QByteArray& sql) { exec(sql.constData()); }
    // One integer of a single-row statement, such as a pragma.
    qint64 queryInt(const char* sql);

    // Ends a transaction that an error left open, ignoring further errors.
    void rollbackQuietly();

    // While paused, the search index triggers of this connection leave the
    // index alone: a page write fills it once for the whole page.
    void setSearchTriggersPaused(bool paused) { m_searchTriggersPaused = paused; }
    bool searchTriggersPaused() const { return m_searchTriggersPaused; }

private:
    friend class Statement;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;  // borrowed by a live Statement
    };
    void release(sqlite3_stmt* stmt);

    sqlite3* m_db = nullptr;
    QHash<QByteArray, Cached> m_cache;
    // Read by the SQL function kSearchTriggersOnFunction, which holds its address.
    bool m_searchTriggersPaused = false;
};

// Binds a value of a property of type `type`, converting as the stored
// format requires. Throws DbError (Misuse) when the value does not fit the
// type, (Constraint) when a date-time lies beyond the stored range.
void bindValue(Statement& stmt, int index, PropertyType type, const DbValue& value, const QString& property);

// Reads one column as a property of type `type`. Throws DbError (Corrupt)
// when the stored value has another type.
DbValue readValue(sqlite3_stmt* stmt, int column, PropertyType type, const QString& collection,
                  const QString& property);

QByteArray quoted(const QString& identifier);

// The layout this program writes, as SQLite keeps it in sqlite_master: what
// the opener creates, and what the check of a file before its import
// compares with (model/object_db_file.h).

// The table that keeps each collection's schema version.
inline constexpr const char* kMetaTable = "qiwu_schema";
// Its CREATE TABLE, as run (with IF NOT EXISTS) or as kept (without).
QByteArray metaTableSql(bool ifNotExists);
// "\"name\" TYPE" of a property's column.
QByteArray columnDefinition(const PropertyDef& p);
// The CREATE TABLE of a collection with these property columns after "id",
// in this order: a table made whole, or one that later openings widened
// column by column, reads exactly so.
// Requires: every column is a property of the schema.
QByteArray tableSql(const CollectionSchemaBase& s, const QStringList& propertyColumns);
// The CREATE [UNIQUE] INDEX of one of the collection's indexes.
QByteArray indexSql(const CollectionSchemaBase& s, const IndexDef& i, bool ifNotExists);
// The name of that index in the file.
QString indexName(const CollectionSchemaBase& s, const IndexDef& i);

// Hands each element of a stored text list (the JSON array of strings the
// layer writes) to fn as UTF-8, escapes resolved. The compact form the layer
// writes is read without a JSON parser; anything else goes through one.
// Returns false when the text is no JSON array of strings.
bool forEachListText(QByteArrayView json, const std::function<void(QByteArrayView utf8)>& fn);

// SQL of a query, with the values to bind in order (typed per property).
struct CompiledQuery {
    QByteArray where;    // "1" when there is no filter
    QByteArray orderBy;  // always ends with the id
    QByteArray limit;    // " LIMIT ? OFFSET ?" or empty
    // A complete count statement taking the same parameters as `where`,
    // when the filter allows a quicker count than a scan; else empty.
    QByteArray countSql;
    struct Param {
        PropertyType type;
        DbValue value;
        QString property;
        std::optional<QByteArray> raw;  // bytes bound as text as they are (prefix bounds)
    };
    std::vector<Param> params;  // for where, then limit and offset
};

// Throws DbError (Misuse) for unknown properties and conditions that do not
// fit a property's type. `hiddenIds`, a JSON array of ids, leaves those
// records out.
CompiledQuery compileQuery(const CollectionSchemaBase& schema, const QuerySpec& plan,
                           const QByteArray* hiddenIds = nullptr);

// Binds compiled parameters starting at index `first`.
void bindParams(Statement& stmt, const CompiledQuery& q, int first = 1);

// "SELECT id, p1, p2 ... FROM T" for the schema.
QByteArray selectColumns(const CollectionSchemaBase& schema);

}  // namespace qiwu::object_db_detail
