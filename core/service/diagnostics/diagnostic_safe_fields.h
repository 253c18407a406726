// The only ways a value from outside reaches a diagnostics record: type names of
// errors, code locations of this program and of Qt, and version texts, each
// reduced to a fixed character set so that no user text can slip through.
//
// Thread: any; all functions are pure apart from reading the build's source root.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <source_location>
#include <string_view>

namespace qiwu {

// One place in source code, as a compiler or Qt reports it. column 0 means unknown.
struct DiagnosticCodeFrame {
    QString file;
    int line = 0;
    int column = 0;

    static DiagnosticCodeFrame from(const std::source_location& where);
};

namespace diagnostic_safe {

// The run-time type name of the exception, reduced to a bare C++ identifier of
// 1 to 80 characters: the namespace and enclosing classes are dropped
// ("qiwu::DbError" gives "DbError"), and anything with template arguments or
// other punctuation, or a null pointer, gives "Error".
QString errorType(const std::exception_ptr& error);

// The same rule applied to a demangled type name.
QString errorTypeFromName(std::string_view demangledName);

// At most 16 location texts "path:line" or "path:line:column", innermost first.
// Kept: files of this repository (app/, bench/, core/, tests/, ui/, written
// relative to the repository root) and Qt's own sources (written "qt/" + the
// path below Qt's src/). Dropped: the diagnostics module itself, everything
// else, and locations whose path below the first folder is not 1 to 240
// characters of letters, digits, "_", "/" and "." before a C++ source extension.
QStringList codeLocations(const QList<DiagnosticCodeFrame>& frames);

// The text when it is 1 to 64 characters of letters, digits, ".", "+", "_" and
// "-", else "unknown".
QString versionText(QStringView text);

// The first run of digits with up to three further "." digit groups, or none.
std::optional<QString> osVersion(QStringView text);

}  // namespace diagnostic_safe
}  // namespace qiwu
