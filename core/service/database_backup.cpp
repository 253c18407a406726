#include "service/database_backup.h"

#include "model/object_db_file.h"
#include "service/case_database.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/app_paths.h"
#include "utils/atomic_file.h"
#include "utils/future_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::database_backup {
namespace {

Q_LOGGING_CATEGORY(lcBackup, "qiwu.backup")

const QString kExtension = object_db_file::kExtension;
// The copy under test is a database of this name until it passes.
const QString kPendingSuffix = u".importing"_s;
// A database file, and the journal files SQLite may leave beside it.
const QString kDatabaseFileSuffixes[] = {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s};

// Removes a database file with the journal files SQLite may have left beside it.
void removeDatabaseFiles(const QString& path) {
    for (const QString& suffix : kDatabaseFileSuffixes) QFile::remove(path + suffix);
}

// The lock an import holds while its copy under test exists: "<T>.importing.lock"
// beside "<T>.importing.isar". The system lets go of it when the process
// ends however it ends, so a copy without a held lock is one that no import
// will finish or remove.
std::unique_ptr<QLockFile> importLock(const QString& documents, const QString& name) {
    return std::make_unique<QLockFile>(documents + u'/' + name + kPendingSuffix + u".lock"_s);
}

// Only a regular file (or a link to one) is read: a pipe named x.isar would
// block the copy forever and a device would never end. A file that is gone
// is left for the copy to fail on.
bool isSomethingElse(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isFile();
}

// Copies a file's bytes into `to`, which the import reserved. The copy is
// the program's own file, writable whatever the source's permissions.
bool copyInto(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) return false;
    }
    return in.error() == QFileDevice::NoError && out.flush();
}

// A database that another copy of the program has open (or left without a
// clean close) keeps its latest commits in the write-ahead log beside it. The
// log is copied with the file and folded into the copy, so the import holds
// every commit and the checks see the whole database.
ImportOutcome copyWithLog(const QString& chosenPath, const QString& pendingPath) {
    const QString log = chosenPath + u"-wal"_s;
    const bool hasLog = QFileInfo::exists(log);
    if (isSomethingElse(chosenPath) || (hasLog && isSomethingElse(log))) return ImportOutcome::notAFile;
    if (!copyInto(chosenPath, pendingPath)) return ImportOutcome::failed;
    if (hasLog && !copyInto(log, pendingPath + u"-wal"_s)) return ImportOutcome::failed;
    return object_db_file::foldWriteAheadLog(pendingPath) ? ImportOutcome::imported : ImportOutcome::failed;
}

ImportOutcome outcomeOfCheck(object_db_file::FileCheck check) {
    switch (check) {
    case object_db_file::FileCheck::ok: return ImportOutcome::imported;
    case object_db_file::FileCheck::notOurs:
    case object_db_file::FileCheck::foreign: return ImportOutcome::notACaseDatabase;
    case object_db_file::FileCheck::damaged: return ImportOutcome::damaged;
    case object_db_file::FileCheck::unreadable: break;
    }
    return ImportOutcome::failed;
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
// database is still in place; then reads every record of every collection
// through the record readers, so that no list or case of it fails later.
// The copy is closed for good before it is renamed: the opening may have
// left work on a worker (a removal a cut-off run left in the file, an index
// it set aside), which stops with the close after its current step and is
// left to the opening of the imported database; written through the old
// name after the rename, it would damage the file the program opens.
ImportOutcome tryOpening(const QString& documents, const QString& pendingName) {
    std::shared_ptr<ObjectDatabase> db;
    try {
        db = ObjectDatabase::open(caseCollectionSchemas(), documents, pendingName);
        const auto closing = qScopeGuard([&] { db->close(); });
        db->verifyRecords();
        // The search index of a file from elsewhere is made anew from its
        // cases rather than trusted.
        db->rebuildSearchIndexes();
        return ImportOutcome::imported;
    } catch (const DbError& e) {
        qCInfo(lcBackup) << "imported file does not open whole:" << dbErrorKindName(e.kind());
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return outcomeOfOpening(e);
    }
}

// The worker's part: the copy and every check, on the copy only, and the
// switch of "dbname" to a copy that passes. Anything else is removed again.
ImportOutcome copyCheckAndAdopt(const QString& chosenPath, const QString& documents, const QString& name) {
    const QString pendingName = name + kPendingSuffix;
    const QString pendingPath = object_db_file::filePath(documents, pendingName);
    const QString finalPath = object_db_file::filePath(documents, name);
    ImportOutcome outcome = copyWithLog(chosenPath, pendingPath);
    if (outcome == ImportOutcome::failed) qCWarning(lcBackup) << "copying the chosen file failed";
    if (outcome == ImportOutcome::imported)
        outcome = outcomeOfCheck(object_db_file::checkFile(pendingPath, caseCollectionSchemas()));
    if (outcome == ImportOutcome::imported) outcome = tryOpening(documents, pendingName);
    if (outcome != ImportOutcome::imported) {
        removeDatabaseFiles(pendingPath);
        return outcome;
    }
    // The closed copy has no journal files left; only the file itself moves.
    if (!QFile::rename(pendingPath, finalPath)) {
        qCWarning(lcBackup) << "renaming the imported file failed";
        removeDatabaseFiles(pendingPath);
        return ImportOutcome::failed;
    }
    if (!setCurrentDBName(name)) {
        qCWarning(lcBackup) << "remembering the imported database failed";
        removeDatabaseFiles(finalPath);
        return ImportOutcome::failed;
    }
    return ImportOutcome::imported;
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
    case ImportOutcome::notAFile: return u"所选项目不是普通文件，未导入。"_s;
    case ImportOutcome::notACaseDatabase: return u"所选文件不是有效的案例数据库，未导入。"_s;
    case ImportOutcome::damaged: return u"所选文件已损坏，未导入。"_s;
    case ImportOutcome::failed: break;
    }
    return u"导入失败，请重试。"_s;
}

QFuture<ImportResult> importCaseDatabase(const QString& chosenPath, qint64 nowMs) {
    if (!chosenPath.endsWith(kExtension)) return QtFuture::makeReadyFuture(result(ImportOutcome::wrongFileType));

    // The time names the file; a name already taken (a second import within
    // the same millisecond, a clock set back) takes the next free number
    // rather than overwriting a database. The name is reserved here, before
    // the worker starts, by creating the copy's file, and held by its lock,
    // taken first so that no copy of a running import is ever seen without.
    const QString documents = AppPaths::documentsDir();
    const auto pathOf = [&documents](const QString& name) { return object_db_file::filePath(documents, name); };
    std::shared_ptr<QLockFile> lock;
    QString name;
    for (qint64 stamp = nowMs; !lock; ++stamp) {
        name = QString::number(stamp);
        if (QFileInfo::exists(pathOf(name))) continue;
        std::unique_ptr<QLockFile> candidate = importLock(documents, name);
        if (!candidate->tryLock(0)) {
            // Held by an import under way elsewhere; any other failure
            // would fail for the next name too.
            if (candidate->error() == QLockFile::LockFailedError) continue;
            qCWarning(lcBackup) << "locking the imported file's name failed";
            return QtFuture::makeReadyFuture(result(ImportOutcome::failed));
        }
        // A copy without a live lock is a leftover for the next start.
        if (QFileInfo::exists(pathOf(name)) || QFileInfo::exists(pathOf(name + kPendingSuffix))) continue;
        lock = std::move(candidate);
    }
    if (QFile reserved(pathOf(name + kPendingSuffix)); !reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcBackup) << "reserving the imported file's name failed";
        return QtFuture::makeReadyFuture(result(ImportOutcome::failed));
    }
    return future_util::runOnWorker([chosenPath, documents, name, lock] {
        const ImportOutcome outcome = copyCheckAndAdopt(chosenPath, documents, name);
        // The copy is renamed or removed by now.
        lock->unlock();
        return result(outcome, outcome == ImportOutcome::imported ? name : QString());
    });
}

void removeLeftoverImports() {
    const QString documents = AppPaths::documentsDir();
    static const QRegularExpression kLeftover(uR"(^(\d+)\.importing(?:\.isar(?:-wal|-shm|-journal)?|\.lock)$)"_s);
    // The user's own documents lie here too: only names the import makes
    // are looked at, and a link is never followed.
    QSet<QString> names;
    const QFileInfoList entries = QDir(documents).entryInfoList({u"*.importing*"_s}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries)
        if (const QRegularExpressionMatch m = kLeftover.match(entry.fileName()); m.hasMatch()) names.insert(m.captured(1));
    qint64 files = 0;
    qint64 bytes = 0;
    for (const QString& name : std::as_const(names)) {
        // A lock whose process is gone is taken over; one that is held
        // belongs to an import still under way.
        const std::unique_ptr<QLockFile> lock = importLock(documents, name);
        if (!lock->tryLock(0)) continue;
        const QString copy = object_db_file::filePath(documents, name + kPendingSuffix);
        for (const QString& suffix : kDatabaseFileSuffixes) {
            const QFileInfo file(copy + suffix);
            if (!file.isFile() || file.isSymLink()) continue;
            const qint64 size = file.size();
            if (QFile::remove(file.filePath())) {
                ++files;
                bytes += size;
            } else {
                qCWarning(lcBackup) << "removing a leftover of an import failed";
            }
        }
    }
    if (files > 0)
        DiagnosticLog::instance()->event(DiagnosticEvent::importLeftoverRemoved, {.value = bytes, .count = files});
}

}  // namespace qiwu::database_backup
