// Test fixture: SQLite's own integrity check of a database file, read apart
// from the program's object layer.
#pragma once

#include <QString>

namespace qiwu::test {

// "ok" for a whole file, else SQLite's first complaint; empty when the file
// does not open. A log left beside the file is taken in first, as the next
// opening would.
QString integrityOf(const QString& path);

}  // namespace qiwu::test
