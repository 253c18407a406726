// Backup of the case database to a file of the user's choice, and the import
// of such a file as the new case database. A backup is one consistent image
// of the live database (commits still in its write-ahead log included). An
// imported file is copied into the documents folder under a temporary name
// and checked there first: only a regular file that opens as one of this
// program's case databases, whole, holding nothing but its collections and
// with every record readable, becomes "<millis>.isar" and the current case
// database; anything else is removed again and nothing switches. An import
// holds a lock beside its copy while it runs; a copy whose import was cut off
// by a kill, a crash or a power loss holds none, and the next start removes it.
//
// Thread: the backup runs on the UI thread (one short database read). The
// import copies and checks the file on a worker thread, which may take a
// while for a large or slow file; the removal of leftovers runs on a worker.
#pragma once

#include "model/object_db.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

namespace qiwu {

namespace database_backup {

struct Backup {
    QString suggestedFileName;  // the database's name followed by ".isar"
    QByteArray bytes;           // the whole database as one file
};

// One consistent image of `db` as the bytes of a database file, named after
// the database. Throws DbError.
Backup takeBackup(const ObjectDatabase& db);

enum class SaveOutcome {
    saved,
    targetInUse,  // the chosen file is a database in use (it has a "-wal" or "-shm" beside it)
    failed,       // the file could not be written
};

// Writes the backup to the path the user chose, replacing what is there only
// once the whole file is written. A file that is a live database is never
// overwritten: its open connections and its write-ahead log would go on
// with the old file, and commits made after the backup would be lost.
SaveOutcome saveBackup(const Backup& backup, const QString& path);

// The snack bar's sentence for an outcome other than saved (which says nothing).
QString saveMessage(SaveOutcome outcome);

enum class ImportOutcome {
    imported,
    wrongFileType,     // the name does not end with ".isar" (case-sensitive)
    notAFile,          // a folder, a pipe, a device: nothing that can be copied whole
    notACaseDatabase,  // no SQLite file, another program's, without the case collections,
                       // or holding schema objects the case collections do not define
    damaged,           // one of ours, but it cannot be read whole: cut short, failing
                       // the integrity check, or with a record that does not read back
    failed,            // copying, renaming or remembering it failed
};

struct ImportResult {
    ImportOutcome outcome = ImportOutcome::failed;
    QString databaseName;  // the new case database's name; set when imported
    QString message;       // the one sentence the snack bar shows

    bool imported() const { return outcome == ImportOutcome::imported; }
};

// The snack bar's sentence for an outcome.
QString importMessage(ImportOutcome outcome);

// Imports the file at `chosenPath` as the new case database. On success the
// copy is "<documents>/<T>.isar", where T is `nowMs` in decimal (or the next
// free number when that file exists already) and the preference "dbname" is
// T; the caller switches its readers over (providers/isar_provider.h does).
// On any other outcome the documents folder and "dbname" are as they were.
// The name is reserved on the calling thread; the copy, its checks and the
// switch of "dbname" run on a worker, where the future finishes.
// Requires: one import at a time.
QFuture<ImportResult> importCaseDatabase(const QString& chosenPath, qint64 nowMs);

// Removes from the documents folder the copies (with the journal files
// beside them) and locks of imports that ended without finishing, and
// journals how many files and bytes went. A copy whose import still runs, in
// this process or in another copy of the program, is held by its lock and
// stays. Only files named as the import names them are touched.
void removeLeftoverImports();

}  // namespace database_backup
}  // namespace qiwu
