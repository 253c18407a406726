#include "service/database_backup.h"

#include "model/object_db_internal.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/app_paths.h"
#include "utils/atomic_file.h"
#include "utils/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <sqlite3.h>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::database_backup {
namespace {

Q_LOGGING_CATEGORY(lcBackup, "qiwu.backup")

const QString kExtension = u".isar"_s;
// The copy under test is a database of this name until it passes.
const QString kPendingSuffix = u".importing"_s;

QString databasePath(const QString& name) { return AppPaths::documentsDir() + u'/' + name + kExtension; }

// Removes a database file with the journal files SQLite may have left beside it.
void removeDatabaseFiles(const QString& path) {
    for (const QString& suffix : {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s}) QFile::remove(path + suffix);
}

class ReadOnlyConnection {
public:
    explicit ReadOnlyConnection(const QString& path) {
        // Immutable: the copy is ours alone and nothing writes it meanwhile,
        // so SQLite reads it without locks and leaves no files beside it.
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        m_rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    ~ReadOnlyConnection() { sqlite3_close_v2(m_db); }
    ReadOnlyConnection(const ReadOnlyConnection&) = delete;
    ReadOnlyConnection& operator=(const ReadOnlyConnection&) = delete;

    int openResult() const { return m_rc; }

    // The first column of the first row, as text; the SQLite result code of
    // a failure in `rc`.
    QString firstValue(const QByteArray& sql, int* rc, const QString& bind = {}) const {
        sqlite3_stmt* stmt = nullptr;
        *rc = sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &stmt, nullptr);
        QString value;
        if (*rc == SQLITE_OK) {
            if (!bind.isNull()) {
                const QByteArray utf8 = bind.toUtf8();
                sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
            *rc = sqlite3_step(stmt);
            if (*rc == SQLITE_ROW) {
                value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
                *rc = SQLITE_OK;
            } else if (*rc == SQLITE_DONE) {
                *rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        return value;
    }

private:
    sqlite3* m_db = nullptr;
    int m_rc = SQLITE_OK;
};

ImportOutcome outcomeOfSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB: return ImportOutcome::notACaseDatabase;
    case SQLITE_CORRUPT: return ImportOutcome::damaged;
    default: return ImportOutcome::failed;
    }
}

// What identifies a case database of this program without changing it: our
// application id, every case collection as a table, and pages that read
// whole. A database of ours without the case collections (the assistant's or
// the memory database) is no case database either.
ImportOutcome inspect(const QString& path) {
    ReadOnlyConnection c(path);
    if (c.openResult() != SQLITE_OK) return outcomeOfSqlite(c.openResult());
    int rc = SQLITE_OK;
    const QString appId = c.firstValue("PRAGMA application_id", &rc);
    if (rc != SQLITE_OK) return outcomeOfSqlite(rc);
    if (appId.toLongLong() != object_db_detail::kApplicationId) return ImportOutcome::notACaseDatabase;
    for (const CollectionSchemaBase* schema : caseCollectionSchemas()) {
        const QString tables =
            c.firstValue("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", &rc, schema->name());
        if (rc != SQLITE_OK) return outcomeOfSqlite(rc);
        if (tables.toLongLong() == 0) return ImportOutcome::notACaseDatabase;
    }
    const QString check = c.firstValue("PRAGMA quick_check(1)", &rc);
    if (rc != SQLITE_OK) return rc == SQLITE_NOTADB ? ImportOutcome::notACaseDatabase : ImportOutcome::damaged;
    return check == u"ok"_s ? ImportOutcome::imported : ImportOutcome::damaged;
}

ImportOutcome outcomeOfOpening(const DbError& e) {
    switch (e.kind()) {
    case DbError::Kind::NotADatabase:
    case DbError::Kind::Schema: return ImportOutcome::notACaseDatabase;
    case DbError::Kind::Corrupt:
    case DbError::Kind::Constraint: return ImportOutcome::damaged;
    default: return ImportOutcome::failed;
    }
}

// Opens the copy as the case database is opened, so a file that would only
// fail at its first real opening (a layout the collections cannot be fitted
// to, duplicate keys under a unique index) is refused now, while the current
// database is still in place. The copy is closed again before it is renamed.
ImportOutcome tryOpening(const QString& pendingName) {
    try {
        std::shared_ptr<ObjectDatabase> db =
            ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), pendingName);
        db.reset();
        return ImportOutcome::imported;
    } catch (const DbError& e) {
        qCInfo(lcBackup) << "imported file does not open:" << dbErrorKindName(e.kind());
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return outcomeOfOpening(e);
    }
}

// Copies a file so that the database may write the copy: a copy of a
// read-only file is read-only too.
bool copyWritable(const QString& from, const QString& to) {
    if (!QFile::copy(from, to)) return false;
    QFile::setPermissions(to, QFile::permissions(to) | QFile::WriteOwner | QFile::ReadOwner);
    return true;
}

// A database that another copy of the program has open (or left without a
// clean close) keeps its latest commits in the write-ahead log beside it. The
// log is copied with the file and folded into the copy, so the import holds
// every commit and the checks below see the whole database. A log that does
// not belong to the file is ignored by SQLite; a file that is no database is
// left for the checks to refuse.
bool copyWithLog(const QString& chosenPath, const QString& pendingPath) {
    if (!copyWritable(chosenPath, pendingPath)) return false;
    const QString log = chosenPath + u"-wal"_s;
    if (!QFileInfo::exists(log)) return true;
    if (!copyWritable(log, pendingPath + u"-wal"_s)) return false;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(pendingPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    // A log that could not be folded in would leave an older database
    // behind, unless the file is no database at all, which the checks refuse.
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_NOTADB) return false;
    // Closing the last connection removes a folded log; one that is left
    // belongs to no database here and must not follow the copy.
    QFile::remove(pendingPath + u"-wal"_s);
    QFile::remove(pendingPath + u"-shm"_s);
    return true;
}

ImportResult result(ImportOutcome outcome, QString name = {}) {
    return {outcome, std::move(name), importMessage(outcome)};
}

}  // namespace

Backup takeBackup(const ObjectDatabase& db) { return {db.name() + kExtension, db.exportBytes()}; }

SaveOutcome saveBackup(const Backup& backup, const QString& path) {
    // Every database this program has open runs in WAL mode and so has both
    // files beside it; so has any live SQLite database of another program.
    if (QFileInfo::exists(path + u"-wal"_s) || QFileInfo::exists(path + u"-shm"_s)) return SaveOutcome::targetInUse;
    try {
        writeFileAtomically(path, backup.bytes);
    } catch (const FileWriteError&) {
        qCWarning(lcBackup) << "writing the backup failed";
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return SaveOutcome::failed;
    }
    return SaveOutcome::saved;
}

QString saveMessage(SaveOutcome outcome) {
    switch (outcome) {
    case SaveOutcome::saved: return {};
    case SaveOutcome::targetInUse: return u"所选文件是正在使用的数据库，不能覆盖，请另选位置。"_s;
    case SaveOutcome::failed: break;
    }
    return u"数据备份失败，请重试。"_s;
}

QString importMessage(ImportOutcome outcome) {
    switch (outcome) {
    case ImportOutcome::imported: return u"导入成功"_s;
    case ImportOutcome::wrongFileType: return u"请选择.isar格式的文件"_s;
    case ImportOutcome::notACaseDatabase: return u"所选文件不是有效的案例数据库，未导入。"_s;
    case ImportOutcome::damaged: return u"所选文件已损坏，未导入。"_s;
    case ImportOutcome::failed: break;
    }
    return u"导入失败，请重试。"_s;
}

ImportResult importCaseDatabase(ProviderContainer& container, const QString& chosenPath, qint64 nowMs) {
    if (!chosenPath.endsWith(kExtension)) return result(ImportOutcome::wrongFileType);

    // The time names the file; a name already taken (a second import within
    // the same millisecond, a clock set back) takes the next free number
    // rather than overwriting a database.
    qint64 stamp = nowMs;
    while (QFileInfo::exists(databasePath(QString::number(stamp))) ||
           QFileInfo::exists(databasePath(QString::number(stamp) + kPendingSuffix)))
        ++stamp;
    const QString name = QString::number(stamp);
    const QString pendingName = name + kPendingSuffix;
    const QString pendingPath = databasePath(pendingName);
    const QString finalPath = databasePath(name);

    if (!copyWithLog(chosenPath, pendingPath)) {
        qCWarning(lcBackup) << "copying the chosen file failed";
        removeDatabaseFiles(pendingPath);
        return result(ImportOutcome::failed);
    }

    ImportOutcome outcome = inspect(pendingPath);
    if (outcome == ImportOutcome::imported) outcome = tryOpening(pendingName);
    if (outcome != ImportOutcome::imported) {
        removeDatabaseFiles(pendingPath);
        return result(outcome);
    }

    // The closed copy has no journal files left; only the file itself moves.
    if (!QFile::rename(pendingPath, finalPath)) {
        qCWarning(lcBackup) << "renaming the imported file failed";
        removeDatabaseFiles(pendingPath);
        return result(ImportOutcome::failed);
    }
    if (!Preferences::instance().setString(u"dbname"_s, name)) {
        qCWarning(lcBackup) << "remembering the imported database failed";
        removeDatabaseFiles(finalPath);
        return result(ImportOutcome::failed);
    }
    container.invalidate(isarClientProvider);
    return result(ImportOutcome::imported, name);
}

}  // namespace qiwu::database_backup
