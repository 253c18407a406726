#include "model/object_db_file.h"

#include "model/object_db_internal.h"
#include "model/object_db_search.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <optional>

namespace qiwu::object_db_file {

QString filePath(const QString& directory, const QString& name) { return directory + u'/' + name + kExtension; }

bool isValidName(const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(u"..") || name.contains(u':'))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}
namespace {

// A read-only connection that takes the file as it lies: no locks, no log,
// no files left beside it.
class ImmutableConnection {
public:
    explicit ImmutableConnection(const QString& path) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        m_rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        // An integrity check may look into the search indexes, which needs
        // their tokenizer.
        if (m_rc == SQLITE_OK) {
            try {
                object_db_detail::registerSearchTokenizer(m_db);
            } catch (const DbError&) {
                m_rc = SQLITE_ERROR;
            }
        }
    }
    ~ImmutableConnection() { sqlite3_close_v2(m_db); }
    ImmutableConnection(const ImmutableConnection&) = delete;
    ImmutableConnection& operator=(const ImmutableConnection&) = delete;

    int openResult() const { return m_rc; }

    // Runs the SQL and hands each row to `row`; the SQLite result code.
    template <class F>
    int each(const QByteArray& sql, F&& row) const {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &stmt, nullptr);
        while (rc == SQLITE_OK) {
            const int step = sqlite3_step(stmt);
            if (step == SQLITE_ROW) {
                row(stmt);
            } else {
                rc = step == SQLITE_DONE ? SQLITE_OK : step;
                break;
            }
        }
        sqlite3_finalize(stmt);
        return rc;
    }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_OK;
};

std::optional<QString> textOf(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                             sqlite3_column_bytes(stmt, column));
}

FileCheck ofSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB: return FileCheck::notOurs;
    case SQLITE_CORRUPT: return FileCheck::damaged;
    default: return FileCheck::unreadable;
    }
}

struct SchemaObject {
    QString type;
    QString table;
    std::optional<QString> sql;
};

// Every schema object this program writes into a database of these
// collections, by name, except the collections' own tables, whose columns
// may have been added one opening at a time (see collectionTableIsOurs).
QHash<QString, SchemaObject> fixedObjects(const SchemaList& schemas) {
    using namespace object_db_detail;
    const QString meta = QString::fromLatin1(kMetaTable);
    QHash<QString, SchemaObject> objects;
    objects.insert(meta, {QStringLiteral("table"), meta, QString::fromUtf8(metaTableSql(false))});
    // The primary key of the version table, and the counter behind every
    // collection's AUTOINCREMENT id: SQLite's own, with fixed definitions.
    objects.insert(QStringLiteral("sqlite_autoindex_") + meta + QStringLiteral("_1"),
                   {QStringLiteral("index"), meta, std::nullopt});
    objects.insert(QStringLiteral("sqlite_sequence"), {QStringLiteral("table"), QStringLiteral("sqlite_sequence"),
                                                       QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)")});
    for (const CollectionSchemaBase* s : schemas) {
        for (const IndexDef& i : s->indexes())
            objects.insert(indexName(*s, i), {QStringLiteral("index"), s->name(), QString::fromUtf8(indexSql(*s, i, false))});
        // The search index's FTS5 table and its tables (its triggers live
        // only in the writer's connection, never in the file).
        for (const SearchIndexDef& i : s->searchIndexes()) {
            for (const SearchIndexObject& o : searchIndexObjects(*s, i))
                objects.insert(o.name, {QStringLiteral("table"), o.table, o.sql});
            // One a removal in steps had set aside when the file was saved
            // (its next opening empties it).
            for (const SearchIndexObject& o : setAsideSearchIndexObjects(*s, i))
                objects.insert(o.name, {QStringLiteral("table"), o.table, o.sql});
        }
        // The ids a removal in steps still had to remove (its next opening
        // finishes it).
        objects.insert(removalTableName(*s),
                       {QStringLiteral("table"), removalTableName(*s), QString::fromUtf8(removalTableSql(*s))});
    }
    return objects;
}

// A collection's table holds "id" first and then only the collection's own
// properties, each defined as this program defines it; a column with
// another type, a default, a constraint or a generated value is not ours.
bool collectionTableIsOurs(const ImmutableConnection& c, const CollectionSchemaBase& s, const QString& sql) {
    QStringList columns;
    const int rc = c.each("PRAGMA table_xinfo(" + object_db_detail::quoted(s.name()) + ")",
                          [&](sqlite3_stmt* stmt) { columns.append(textOf(stmt, 1).value_or(QString())); });
    if (rc != SQLITE_OK || columns.isEmpty() || columns.first() != QStringLiteral("id")) return false;
    columns.removeFirst();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const PropertyDef* p = s.findProperty(columns[i]);
        if (!p || columns[i] == QStringLiteral("id") || columns.indexOf(columns[i]) != i) return false;
    }
    return sql == QString::fromUtf8(object_db_detail::tableSql(s, columns));
}

}  // namespace

FileCheck checkFile(const QString& path, const SchemaList& schemas) {
    ImmutableConnection c(path);
    if (c.openResult() != SQLITE_OK) return ofSqlite(c.openResult());

    qint64 applicationId = 0;
    int rc = c.each("PRAGMA application_id", [&](sqlite3_stmt* s) { applicationId = sqlite3_column_int64(s, 0); });
    if (rc != SQLITE_OK) return ofSqlite(rc);
    if (applicationId != object_db_detail::kApplicationId) return FileCheck::notOurs;

    QList<SchemaObject> tables;
    QHash<QString, SchemaObject> objects;
    rc = c.each("SELECT type, name, tbl_name, sql FROM sqlite_master", [&](sqlite3_stmt* s) {
        objects.insert(textOf(s, 1).value_or(QString()),
                       {textOf(s, 0).value_or(QString()), textOf(s, 2).value_or(QString()), textOf(s, 3)});
    });
    if (rc != SQLITE_OK) return ofSqlite(rc);
    for (const CollectionSchemaBase* s : schemas) {
        const auto it = objects.constFind(s->name());
        if (it == objects.cend() || it->type != QStringLiteral("table")) return FileCheck::notOurs;
    }

    // SQLite reads the pages a file lacks as zeros: a file cut short by a
    // few bytes passes the integrity check with a damaged last page.
    qint64 pageCount = 0;
    qint64 pageSize = 0;
    rc = c.each("PRAGMA page_count", [&](sqlite3_stmt* s) { pageCount = sqlite3_column_int64(s, 0); });
    if (rc == SQLITE_OK) rc = c.each("PRAGMA page_size", [&](sqlite3_stmt* s) { pageSize = sqlite3_column_int64(s, 0); });
    if (rc != SQLITE_OK) return ofSqlite(rc);
    if (QFileInfo(path).size() != pageCount * pageSize) return FileCheck::damaged;

    std::optional<QString> integrity;
    rc = c.each("PRAGMA integrity_check(1)", [&](sqlite3_stmt* s) {
        if (!integrity) integrity = textOf(s, 0);
    });
    if (rc != SQLITE_OK) return (rc & 0xff) == SQLITE_NOTADB ? FileCheck::notOurs : FileCheck::damaged;
    if (integrity != QStringLiteral("ok")) return FileCheck::damaged;

    // Anything the collections do not define could act on its own: a
    // trigger that deletes the cases at the first write, a view or an index
    // under one of our names that changes what a query finds.
    const QHash<QString, SchemaObject> fixed = fixedObjects(schemas);
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto known = fixed.constFind(it.key());
        if (known != fixed.cend()) {
            if (known->type != it->type || known->table != it->table || known->sql != it->sql) return FileCheck::foreign;
            continue;
        }
        const auto schema = std::find_if(schemas.begin(), schemas.end(),
                                         [&](const CollectionSchemaBase* s) { return s->name() == it.key(); });
        if (schema == schemas.end() || it->type != QStringLiteral("table") || it->table != it.key() || !it->sql ||
            !collectionTableIsOurs(c, **schema, *it->sql))
            return FileCheck::foreign;
    }
    return FileCheck::ok;
}

bool foldWriteAheadLog(const QString& path) {
    const QString log = path + QStringLiteral("-wal");
    if (!QFileInfo::exists(log)) return true;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    // A log that could not be folded in would leave an older database
    // behind, unless the file is no database at all, which checkFile refuses.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_NOTADB) return false;
    // Closing the last connection removes a folded log; one that is left
    // belongs to no database here.
    QFile::remove(log);
    QFile::remove(path + QStringLiteral("-shm"));
    return true;
}

}  // namespace qiwu::object_db_file
