// SQLite plumbing of the object database: connections, the statement cache,
// the case-folding SQL function, and the conversion of property values to
// and from stored columns.
#include "model/object_db_internal.h"
#include "utils/json_util.h"

#include "model/object_db_search.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qiwu::object_db_detail {
namespace {

// A bound that triggers a sweep, not a hard limit: once the cache holds this many, prepare() drops
// the idle statements, but those in use stay and may carry it past the number.
constexpr qsizetype kMaxCachedStatements = 200;

// Connections report extended result codes, which keep the primary code in the low byte, so the
// mask comes first: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
// Without it such codes would all end up as Unknown.
DbError::Kind kindOf(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DbError::Kind::Busy;
    case SQLITE_CORRUPT: return DbError::Kind::Corrupt;
    case SQLITE_NOTADB: return DbError::Kind::NotADatabase;
    case SQLITE_FULL: return DbError::Kind::Full;
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG: return DbError::Kind::Constraint;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM: return DbError::Kind::Io;
    case SQLITE_SCHEMA: return DbError::Kind::Schema;
    case SQLITE_MISUSE: return DbError::Kind::Misuse;
    default: return DbError::Kind::Unknown;
    }
}

// Case folding for the "ignore case" conditions. SQLite's own lower() knows
// only ASCII, so Chinese-adjacent scripts (Latin with accents, Greek,
// full-width letters) would not match; QString::toCaseFolded folds them all.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL, so a missing value is not mistaken for an empty text in a comparison.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // The text is fetched before its length: fetching may convert the value to UTF-8, and the byte
    // count must be that of the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    bool ascii = true;
    for (int i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // Most values are ASCII or CJK; ASCII folding is a plain lower-casing.
        QByteArray out(text, n);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `out` is gone when the function
        // returns.
        sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
        return;
    }
    const QByteArray out = QString::fromUtf8(text, n).toCaseFolded().toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// Folds A to Z only. Every byte of a multi-byte UTF-8 character is 0x80 or above, so going byte by
// byte cannot damage one, and the length never changes.
void asciiLowerFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    QByteArray out(text, sqlite3_value_bytes(argv[0]));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

// Reads the connection's pause flag through the pointer given at registration, so a change of the
// flag shows at the next call without registering anew: 0 while paused, 1 otherwise.
void searchTriggersOnFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int(ctx, *static_cast<const bool*>(sqlite3_user_data(ctx)) ? 0 : 1);
}

// For a fault in the file's content, whereas throwMismatch reports a caller's value of the wrong
// type. Both pass code 0, as no SQLite call failed.
[[noreturn]] void throwCorrupt(const QString& collection, const QString& property) {
    throw DbError(DbError::Kind::Corrupt, 0,
                  "stored value of the wrong type in " + collection.toStdString() + "." + property.toStdString());
}

[[noreturn]] void throwMismatch(const QString& property) {
    throw DbError(DbError::Kind::Misuse, 0, "value does not fit property " + property.toStdString());
}

QByteArray textListJson(const QStringList& list) {
    nlohmann::json arr = nlohmann::json::array();
    for (const QString& s : list) arr.push_back(s.toStdString());
    const std::string text = arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace

// With a connection the message is that of its latest failed call, so this must run before another
// call on the connection replaces it. Without one, only the general text for the code is
// available.
void throwSqlite(int code, sqlite3* db, const char* context) {
    std::string detail = context;
    if (db) {
        detail += ": ";
        detail += sqlite3_errmsg(db);
    } else {
        detail += ": ";
        detail += sqlite3_errstr(code);
    }
    throw DbError(kindOf(code), code, detail);
}

QString foldCase(const QString& text) { return text.toCaseFolded(); }

QByteArray quoted(const QString& identifier) {
    // Identifiers come only from schemas, which admit [A-Za-z0-9_]; quoting
    // still keeps a keyword such as "order" or "key" a plain name.
    return '"' + identifier.toUtf8() + '"';
}

// ---- layout ----

namespace {

// Text lists are stored as JSON text; booleans, integers and date-times share INTEGER, so only the
// schema tells them apart when a value is read back.
const char* columnType(PropertyType type) {
    switch (type) {
    case PropertyType::Double: return "REAL";
    case PropertyType::Text:
    case PropertyType::TextList: return "TEXT";
    case PropertyType::Bool:
    case PropertyType::Int:
    case PropertyType::DateTime: break;
    }
    return "INTEGER";
}

}  // namespace

// ---- text lists ----

namespace {

// The elements of the array as the layer writes it: no white space, strings
// only, no escapes (control characters, quotation marks and backslashes are
// rare in tags and names). False at anything else, which the caller then
// gives to the JSON parser.
bool compactListTexts(QByteArrayView json, std::vector<QByteArrayView>& out) {
    // The views added to `out` point into `json` and last only as long as it does. After a false
    // return `out` may hold the elements found so far and must not be used.
    out.clear();
    const qsizetype n = json.size();
    if (n < 2 || json[0] != '[' || json[n - 1] != ']') return false;
    if (n == 2) return true;
    qsizetype i = 1;
    // For ["a","bc"], n is 10: the first pass takes one byte at 2 and ends on the comma at 4, the
    // second takes two bytes at 6 and ends on the bracket at 9, which is n - 1. A trailing comma
    // fails because the next pass finds no quotation mark.
    for (;;) {
        if (json[i] != '"') return false;
        const qsizetype start = ++i;
        while (i < n - 1 && json[i] != '"' && json[i] != '\\') ++i;
        // Stopping at a backslash means an escape, which a view of the raw bytes cannot decode;
        // the list is then left to the parser.
        if (i >= n - 1 || json[i] != '"') return false;
        out.push_back(json.sliced(start, i - start));
        ++i;  // past the closing quote
        if (i == n - 1) return true;
        if (json[i] != ',') return false;
        ++i;
    }
}

}  // namespace

QByteArray metaTableSql(bool ifNotExists) {
    return QByteArray("CREATE TABLE ") + (ifNotExists ? "IF NOT EXISTS " : "") + kMetaTable +
           " (collection TEXT PRIMARY KEY, version INTEGER NOT NULL)";
}

// No NOT NULL is added, since bindValue stores an absent value of any type as NULL.
QByteArray columnDefinition(const PropertyDef& p) { return quoted(p.name) + ' ' + columnType(p.type); }

// Every name in `propertyColumns` must be a property of the schema, as the lookup result is
// dereferenced unchecked. AUTOINCREMENT keeps the id of a deleted record from being given to a
// later one.
QByteArray tableSql(const CollectionSchemaBase& s, const QStringList& propertyColumns) {
    QByteArray sql = "CREATE TABLE " + quoted(s.name()) + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const QString& column : propertyColumns) sql += ", " + columnDefinition(*s.findProperty(column));
    return sql + ')';
}

// SQLite keeps index names in one namespace for the whole database, so the collection's name goes
// in front: two collections can each declare an index of the same name.
QString indexName(const CollectionSchemaBase& s, const IndexDef& i) { return s.name() + QStringLiteral("__") + i.name; }

// A unique index still admits many records without the property, since SQLite treats NULLs as
// different from each other.
QByteArray indexSql(const CollectionSchemaBase& s, const IndexDef& i, bool ifNotExists) {
    return QByteArray("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX " + (ifNotExists ? "IF NOT EXISTS " : "") +
           quoted(indexName(s, i)) + " ON " + quoted(s.name()) + " (" + quoted(i.property) + ")";
}

// Calls `fn` with each text in order and returns false if the JSON is not an array of strings. The
// views are valid only during the call. `fn` must not call this function again on the same thread:
// the element buffer is shared per thread to save allocations, and a nested call would clear it
// mid-loop.
bool forEachListText(QByteArrayView json, const std::function<void(QByteArrayView)>& fn) {
    thread_local std::vector<QByteArrayView> elements;
    if (compactListTexts(json, elements)) {
        for (QByteArrayView e : elements) fn(e);
        return true;
    }
    const auto parsed = json_util::parse(std::string_view(json.data(), size_t(json.size()))).value;
    if (!parsed.is_array()) return false;
    // All elements are checked before the first is handed out, so a list with one bad element
    // yields no texts at all instead of a partial result.
    for (const auto& e : parsed)
        if (!e.is_string()) return false;
    for (const auto& e : parsed) {
        const auto& text = e.get_ref<const std::string&>();
        fn(QByteArrayView(text.data(), qsizetype(text.size())));
    }
    return true;
}

// ---- Statement ----

Statement::~Statement() {
    if (!m_stmt) return;
    // The reset ends a read left halfway, which would otherwise keep its lock while the statement
    // sits in the cache. Both calls come before release(), which may finalize the statement.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_conn->release(m_stmt);
}

// True when a row is ready to read, false at the end; any other result throws, a busy database
// included.
bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwSqlite(rc, sqlite3_db_handle(m_stmt), "step");
}

// Steps to the end and discards any rows, for statements run for their effect.
void Statement::run() {
    while (step()) {
    }
}

// Makes the statement ready for another run. Bindings do not survive, and a parameter not bound
// again counts as NULL.
void Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

void Statement::bindNull(int index) { sqlite3_bind_null(m_stmt, index); }

void Statement::bindInt(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }

// Parameter indexes start at 1, as in SQLite. The bytes are copied, so the caller's array may go
// before the step; an empty array is stored as empty text, not as NULL.
void Statement::bindText(int index, const QByteArray& utf8) {
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// ---- Connection ----

Connection::Connection(const QString& path, bool create) {
    // NOMUTEX leaves out SQLite's own locking, so a connection must not be used by two threads at
    // once. Without `create`, a missing file is an error instead of a new empty database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; the message has to be read
        // from it before it is closed.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DbError(kindOf(rc), rc, "open: " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A lock held by another connection is waited for up to this long before a call fails as Busy.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The default 2 MiB cache turns a date-range scan of a large case list
    // into one file read per row; the cache only grows as pages are read.
    sqlite3_exec(m_db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(m_db, kFoldFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, foldFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(m_db, kAsciiLowerFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, asciiLowerFunction, nullptr, nullptr, nullptr);
    // Not deterministic: its answer changes between statements of one connection.
    sqlite3_create_function_v2(m_db, kSearchTriggersOnFunction, 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                               &m_searchTriggersPaused, searchTriggersOnFunction, nullptr, nullptr, nullptr);
    // The destructor does not run for an object whose constructor throws, so the handle is closed
    // here.
    try {
        registerSearchTokenizer(m_db);
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

// Statement objects refer back to their connection and must be destroyed before it.
Connection::~Connection() {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) sqlite3_finalize(it.value().stmt);
    sqlite3_close_v2(m_db);
}

// The cache key is the exact SQL text, so values should be bound rather than written into it. The
// result is marked in use until the Statement's destructor gives it back through release().
Statement Connection::prepare(const QByteArray& sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end() && !it->inUse) {
        it->inUse = true;
        return Statement(this, it->stmt);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr);
    if (rc != SQLITE_OK) throwSqlite(rc, m_db, "prepare");
    if (it == m_cache.end()) {
        // With 200 cached and 3 in use, 197 are finalized and the new one becomes the fourth.
        // Statements in use are skipped because a live Statement still points to them.
        if (m_cache.size() >= kMaxCachedStatements) {
            for (auto c = m_cache.begin(); c != m_cache.end();) {
                if (c->inUse) {
                    ++c;
                } else {
                    sqlite3_finalize(c->stmt);
                    c = m_cache.erase(c);
                }
            }
        }
        m_cache.insert(sql, Cached{stmt, true});
    }
    // A statement of the same text already stepping stays cached; this
    // second one is finalized when released.
    return Statement(this, stmt);
}

// Looks for the handle, not the text, since two statements of the same text can be alive. One that
// is not in the cache is the uncached second copy and ends here.
void Connection::release(sqlite3_stmt* stmt) {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->stmt == stmt) {
            it->inUse = false;
            return;
        }
    }
    sqlite3_finalize(stmt);
}

void Connection::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message can be freed unread: throwSqlite takes it from the connection.
        sqlite3_free(err);
        throwSqlite(rc, m_db, "exec");
    }
}

// Prepares outside the cache and reads the first column of the first row. No row, NULL and a
// stored 0 all give 0, so callers cannot tell them apart.
qint64 Connection::queryInt(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throwSqlite(rc, m_db, "prepare");
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Finalized before throwing to avoid a leak; the connection still carries the failed
        // step's error for throwSqlite.
        sqlite3_finalize(stmt);
        throwSqlite(rc, m_db, "query");
    }
    const qint64 value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return value;
}

void Connection::rollbackQuietly() {
    // Some errors make SQLite roll back by itself, after which ROLLBACK would fail; autocommit
    // being on shows that no transaction is open. A failure here is ignored so that it cannot hide
    // the error being handled.
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- values ----

void bindValue(Statement& stmt, int index, PropertyType type, const DbValue& value, const QString& property) {
    if (value.isNull()) {
        stmt.bindNull(index);
        return;
    }
    // The value must hold the type the property declares, except that a real property also takes
    // an integer. Anything else breaks out to throwMismatch.
    switch (type) {
    case PropertyType::Bool:
        if (auto b = value.getIf<bool>()) return stmt.bindInt(index, *b ? 1 : 0);
        break;
    case PropertyType::Int:
        if (auto n = value.getIf<qint64>()) return stmt.bindInt(index, *n);
        break;
    case PropertyType::Double:
        if (auto x = value.getIf<double>()) {
            // NaN means "absent" for reals; SQLite would store it as NULL anyway.
            if (std::isnan(*x)) return stmt.bindNull(index);
            sqlite3_bind_double(stmt.get(), index, *x);
            return;
        }
        if (auto n = value.getIf<qint64>()) {
            sqlite3_bind_double(stmt.get(), index, double(*n));
            return;
        }
        break;
    case PropertyType::Text:
        if (auto s = value.getIf<QString>()) return stmt.bindText(index, s->toUtf8());
        break;
    case PropertyType::TextList:
        if (auto l = value.getIf<QStringList>()) return stmt.bindText(index, textListJson(*l));
        break;
    case PropertyType::DateTime:
        if (auto t = value.getIf<QDateTime>()) {
            // An invalid date-time is stored as NULL and therefore reads back as a null value.
            if (!t->isValid()) return stmt.bindNull(index);
            const qint64 ms = t->toMSecsSinceEpoch();
            // Date-times are stored as microseconds since 1970, so 1500 ms becomes 1500000. The
            // check comes before the multiplication because signed overflow is undefined: the
            // largest millisecond value allowed, 9223372036854775, still fits after multiplying by
            // 1000.
            constexpr qint64 kMaxMs = std::numeric_limits<qint64>::max() / 1000;
            if (ms > kMaxMs || ms < -kMaxMs)
                throw DbError(DbError::Kind::Constraint, 0, "date-time out of range in " + property.toStdString());
            return stmt.bindInt(index, ms * 1000);
        }
        break;
    }
    throwMismatch(property);
}

DbValue readValue(sqlite3_stmt* stmt, int column, PropertyType type, const QString& collection,
                  const QString& property) {
    // The stored type is read before any value, as SQLite's column functions convert silently: a
    // text in an integer column would come back as a number instead of being reported as corrupt.
    const int stored = sqlite3_column_type(stmt, column);
    if (stored == SQLITE_NULL) return DbValue();
    switch (type) {
    case PropertyType::Bool:
        if (stored != SQLITE_INTEGER) break;
        return DbValue(sqlite3_column_int64(stmt, column) != 0);
    case PropertyType::Int:
        if (stored != SQLITE_INTEGER) break;
        return DbValue(qint64(sqlite3_column_int64(stmt, column)));
    case PropertyType::Double:
        // An integer is accepted for a real, as bindValue accepts one.
        if (stored != SQLITE_FLOAT && stored != SQLITE_INTEGER) break;
        return DbValue(sqlite3_column_double(stmt, column));
    case PropertyType::Text: {
        if (stored != SQLITE_TEXT) break;
        // The pointer belongs to the statement and is valid only until it steps on or is reset;
        // fromUtf8 makes the copy that the value keeps.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        return DbValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case PropertyType::TextList: {
        if (stored != SQLITE_TEXT) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        QStringList list;
        if (!forEachListText(QByteArrayView(text, sqlite3_column_bytes(stmt, column)),
                             [&](QByteArrayView e) { list.push_back(QString::fromUtf8(e)); }))
            break;
        return DbValue(list);
    }
    case PropertyType::DateTime: {
        if (stored != SQLITE_INTEGER) break;
        // For -1500, the division gives -1 and the remainder is -500, so one more is subtracted
        // and the result is -2 ms. For 1500 the remainder is positive and the result is 1 ms.
        const qint64 us = sqlite3_column_int64(stmt, column);
        // Floor, not truncation: a moment before 1970 must not move forward.
        const qint64 ms = us / 1000 - ((us % 1000) < 0 ? 1 : 0);
        // The file holds only the moment, not a time zone, so a date-time written in another zone
        // comes back as the same moment in local time.
        return DbValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
    }
    }
    throwCorrupt(collection, property);
}

}  // namespace qiwu::object_db_detail
