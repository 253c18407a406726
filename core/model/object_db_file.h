// Checks of a database file that nothing has open, before it is taken into
// use: whether it is one of this program's databases holding the given
// collections, whether it is whole, and whether it holds anything else. The
// import of a database file the user chose runs them on its own copy. Also
// the naming rule every database file of the program follows.
//
// Thread: any; each call uses a connection of its own and shares nothing.
#pragma once

#include "model/object_db.h"

#include <QString>

namespace qiwu::object_db_file {

// The extension of every database file: "<folder>/<name>.isar".
inline constexpr QLatin1StringView kExtension(".isar");

// "<directory>/<name>.isar"
QString filePath(const QString& directory, const QString& name);

// Whether `name` may name a database file: not empty, no folder separator,
// no "..", no drive colon and no control character, so that it never
// reaches out of its folder.
bool isValidName(const QString& name);

enum class FileCheck {
    ok,
    notOurs,     // no SQLite file, another program's, or without one of the collections
    foreign,     // ours, but also holding a schema object the collections do not define:
                 // a trigger, a view, another table or index, or one of ours defined otherwise
    damaged,     // ours, but not whole: its size is not its pages, or the integrity check fails
    unreadable,  // the file cannot be opened or read
};

// Reads the file without changing it and without locks.
// Requires: nothing writes the file meanwhile; any write-ahead log beside it
// has been folded in (foldWriteAheadLog).
FileCheck checkFile(const QString& path, const SchemaList& schemas);

// Folds the write-ahead log "<path>-wal" lying beside the file into it, so
// that the file alone holds every commit, and removes the log files. True
// when there is no log, when it was folded in, and when the file is no
// database at all (checkFile refuses that); false when a log could not be
// folded in.
// Requires: nothing else has the file open.
bool foldWriteAheadLog(const QString& path);

}  // namespace qiwu::object_db_file
