/*
 * Turns exception types, source locations and version strings into short texts of known
 * characters. Type names and paths are first cut down and then matched against a pattern, and what
 * fails is replaced by a fixed word or left out. Paths are tried as this repository's own first
 * and as Qt's second.
 */
#include "service/diagnostics/diagnostic_safe_fields.h"

#include <QRegularExpression>
#include <algorithm>
#include <typeinfo>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#include <cstdlib>
#define QIWU_HAVE_CXXABI 1
#endif

namespace qiwu {
namespace {

constexpr int kMaxLocations = 16;
constexpr qsizetype kMaxPathLength = 240;
constexpr qsizetype kMaxTypeNameLength = 80;

// Must equal this file's path below the repository root. If the file moves and this does not,
// sourceRoot() turns empty and absolute paths of our own files are no longer recognized.
const char kOwnFile[] = "core/service/diagnostics/diagnostic_safe_fields.cpp";

// The repository root as this build's compiler saw it, with a trailing "/";
// empty when sources were compiled with relative paths.
QString sourceRoot() {
    static const QString root = [] {
        QString file = QString::fromUtf8(__FILE__).replace(u'\\', u'/');
        const QString own = QString::fromLatin1(kOwnFile);
        // "/work/qiwu/core/service/diagnostics/diagnostic_safe_fields.cpp" gives "/work/qiwu/"; a
        // __FILE__ that is already relative leaves nothing in front and gives an empty root.
        return file.endsWith(own) ? file.left(file.size() - own.size()) : QString();
    }();
    return root;
}

bool isOwnTopLevel(QStringView relative) {
    static const char* const kDirs[] = {"app/", "bench/", "core/", "tests/", "ui/"};
    for (const char* dir : kDirs) {
        if (relative.startsWith(QLatin1String(dir))) return true;
    }
    return false;
}

// Qt's sources sit below a folder such as "qtbase" or "qt6-base-6.4.2", in src/.
std::optional<QString> toolkitPath(const QString& path) {
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (!parts[i].startsWith(QLatin1String("qt"), Qt::CaseInsensitive)) continue;
        for (qsizetype j = i + 1; j + 1 < parts.size(); ++j) {
            // "/b/qt6-base-6.4.2/src/corelib/io/qfile.cpp" becomes "qt/corelib/io/qfile.cpp". The
            // loop bound ensures that something follows "src".
            if (parts[j] == QLatin1String("src")) return QStringLiteral("qt/") + parts.mid(j + 1).join(u'/');
        }
    }
    return std::nullopt;
}

std::optional<QString> relativeLocationPath(QString file) {
    file.replace(u'\\', u'/');
    const QString root = sourceRoot();
    QString relative;
    if (!root.isEmpty() && file.startsWith(root)) {
        // The root ends in "/", so the rest starts with the top-level folder, as isOwnTopLevel
        // expects.
        relative = file.mid(root.size());
    } else if (!file.startsWith(u'/') && !file.startsWith(u'.') && !file.contains(u':')) {
        relative = file;  // compiled with paths relative to the repository root
    }
    if (!relative.isEmpty() && isOwnTopLevel(relative)) {
        // Returns at once, so that a diagnostics file is not tried as a Qt path below.
        if (relative.startsWith(QLatin1String("core/service/diagnostics/"))) return std::nullopt;
        return relative;
    }
    return toolkitPath(file);
}

bool isSafePath(const QString& path) {
    // The first folder may hold no dot, and hyphens are not accepted anywhere, so
    // "core/my-file.cpp" is dropped. The length limit covers only the part between the first "/"
    // and the extension.
    static const QRegularExpression kPattern(
        QStringLiteral("^[A-Za-z0-9_]+/[A-Za-z0-9_/.]{1,%1}\\.(cpp|cc|cxx|h|hpp|mm)$").arg(kMaxPathLength));
    return kPattern.match(path).hasMatch();
}

#ifdef QIWU_HAVE_CXXABI
std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that cannot be demangled is passed on raw. The buffer comes from malloc, hence the
    // free, which also accepts null.
    std::string result = (status == 0 && out) ? std::string(out) : std::string(name);
    std::free(out);
    return result;
}
#else
std::string demangle(const char* name) {
    std::string result(name);
    // Some compilers put the class key into the name. Left in place, the space in "class DbError"
    // would fail the identifier check and the type would be lost as "Error".
    for (const char* prefix : {"class ", "struct "}) {
        const std::string p(prefix);
        if (result.rfind(p, 0) == 0) result.erase(0, p.size());
    }
    return result;
}
#endif

}  // namespace

DiagnosticCodeFrame DiagnosticCodeFrame::from(const std::source_location& where) {
    // The column is set to 0, so these frames are written as "path:line" even where the compiler
    // knows the column.
    return {QString::fromUtf8(where.file_name()), static_cast<int>(where.line()), 0};
}

namespace diagnostic_safe {

QString errorTypeFromName(std::string_view name) {
    // Tested before the qualifier is cut, because "Box<int>::Fail" would otherwise pass as plain
    // "Fail".
    if (name.find('<') != std::string_view::npos) return QStringLiteral("Error");
    const auto qualifier = name.rfind("::");
    if (qualifier != std::string_view::npos) name = name.substr(qualifier + 2);
    // The first character takes one of the 80 places, so up to 79 may follow.
    static const QRegularExpression kIdentifier(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,%1}$").arg(kMaxTypeNameLength - 1));
    const QString candidate = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return kIdentifier.match(candidate).hasMatch() ? candidate : QStringLiteral("Error");
}

QString errorType(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("Error");
    try {
        // An exception_ptr does not reveal its type, so the exception is thrown again and caught
        // here; nothing leaves this function.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference gives the dynamic type, so a derived exception is named by its
        // own class and not as std::exception.
        return errorTypeFromName(demangle(typeid(e).name()));
    } catch (...) {
#ifdef QIWU_HAVE_CXXABI
        // Reached for thrown values outside std::exception: `throw 5` gives "int".
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return errorTypeFromName(demangle(type->name()));
#endif
    }
    return QStringLiteral("Error");
}

QStringList codeLocations(const QList<DiagnosticCodeFrame>& frames) {
    QStringList out;
    for (const DiagnosticCodeFrame& frame : frames) {
        // Counts accepted texts, so skipped frames do not use up the limit.
        if (out.size() >= kMaxLocations) break;
        if (frame.line <= 0 || frame.file.isEmpty()) continue;
        const std::optional<QString> path = relativeLocationPath(frame.file);
        if (!path || !isSafePath(*path)) continue;
        QString text = *path + u':' + QString::number(frame.line);
        if (frame.column > 0) text += u':' + QString::number(frame.column);
        out.append(text);
    }
    return out;
}

QString versionText(QStringView text) {
    // Checked by hand: the build record is written at every start, and a
    // regular expression is compiled on its first use.
    auto safe = [](QChar c) {
        // Plain ASCII ranges on purpose: QChar's own letter and digit tests would also accept
        // other scripts.
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'.' ||
               u == u'+' || u == u'_' || u == u'-';
    };
    // The empty test is needed because all_of is true for an empty range.
    const bool ok = !text.isEmpty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), safe);
    return ok ? text.toString() : QStringLiteral("unknown");
}

std::optional<QString> osVersion(QStringView text) {
    // The first run of digits, with at most three ".digits" groups after it.
    auto digit = [&text](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    qsizetype start = 0;
    while (start < text.size() && !digit(start)) ++start;
    if (start == text.size()) return std::nullopt;
    qsizetype end = start;
    while (digit(end)) ++end;
    for (int group = 0; group < 3 && end < text.size() && text[end] == u'.' && digit(end + 1); ++group) {
        end += 1;
        while (digit(end)) ++end;
    }
    return text.mid(start, end - start).toString();
}

}  // namespace diagnostic_safe
}  // namespace qiwu
