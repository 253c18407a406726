// Writing a whole file that the user chose in a save dialog (a backup, a
// diagnostics export): the bytes go to a temporary file beside the target,
// which replaces the target only once everything is on disk, so a failed
// write never leaves a half-written file under the chosen name.
//
// Thread: any.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace qiwu {

// The file could not be written; nothing was left at the path. The text is
// for the diagnostics log's type name only and never shown.
class FileWriteError : public std::runtime_error {
public:
    FileWriteError() : std::runtime_error("file write failed") {}
};

// Writes `bytes` to `path`, replacing any file there. Throws FileWriteError.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace qiwu
