/*
 * Prunes earlier exports, then writes a header and the re-encoded journal lines into one QSaveFile
 * that the helpers append to. A failed write or an unreadable journal returns early with an empty
 * path, and the uncommitted QSaveFile is discarded, so no partial export appears. Pruning runs
 * first, so a build that fails later may already have removed older exports.
 */
#include "service/diagnostics/diagnostic_export.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

#include "service/diagnostics/diagnostic_journal.h"
#include "utils/json_util.h"

namespace qiwu {
namespace {

constexpr qint64 kExportMaxAgeMicros = 24LL * 3600 * 1'000'000;
constexpr int kOlderExportsKept = 3;

QStringList exportFiles(const QString& folder) {
    static const QRegularExpression kName(QStringLiteral("^vek-diagnostics-[0-9]+\\.txt$"));
    return DiagnosticJournal::filesMatching(folder, kName);
}

bool writeLine(QSaveFile& file, const OrderedJson& value) {
    const QByteArray bytes = QByteArray::fromStdString(json_util::compactDump(value)) + '\n';
    // A short write and the -1 of an error both differ from the size and count as failure.
    return file.write(bytes) == bytes.size();
}

bool copyJournal(QSaveFile& out, const QString& path) {
    QFile in(path);
    // A journal that cannot be opened fails the whole export, whereas a line that does not parse
    // is only dropped.
    if (!in.open(QIODevice::ReadOnly)) return false;
    // Malformed UTF-8 becomes U+FFFD instead of failing the export.
    const QString text = QString::fromUtf8(in.readAll());
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : text.split(kLineBreak)) {
        if (line.isEmpty()) continue;
        const OrderedJson value = json_util::parseOrDiscard(line.toUtf8());
        if (value.is_discarded() || !value.is_object()) continue;
        const auto schema = value.find("schema");
        if (schema == value.end() || !schema->is_number() || *schema != 1) continue;
        if (!writeLine(out, value)) return false;
    }
    return true;
}

}  // namespace

QString buildDiagnosticExport(const QString& journalFolder, const QString& exportFolder,
                              const DiagnosticClock& clock) {
    if (!QDir().mkpath(exportFolder)) return {};
    // One reading serves the age limits, the file name and the header, so they agree.
    const qint64 now = clock.utcMicros();

    // Only files named like an export are ever deleted: the folder is the
    // caller's choice, and other files in it are not ours to remove.
    for (const QString& path : exportFiles(exportFolder)) {
        if (DiagnosticJournal::isOlderThan(path, kExportMaxAgeMicros, now)) QFile::remove(path);
    }
    const QStringList older = exportFiles(exportFolder);
    // Leaves room for the new file: of five exports, indexes 0 and 1 go and three stay. Removal
    // starts at the front, so the list's order decides which.
    for (qsizetype i = 0; i + kOlderExportsKept < older.size(); ++i) QFile::remove(older[i]);

    const QString path = QDir(exportFolder).filePath(QStringLiteral("vek-diagnostics-%1.txt").arg(now));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};

    OrderedJson header = OrderedJson::object();
    header["schema"] = 1;
    header["event"] = "export";
    header["time"] = DiagnosticJournal::lineTime(now).toStdString();
    if (!writeLine(out, header)) return {};

    for (const QString& journal : DiagnosticJournal::journalFiles(journalFolder)) {
        // Age is judged per file; the times of single lines are not checked.
        if (DiagnosticJournal::isOlderThan(journal, DiagnosticJournal::kMaxAgeMicros, now)) continue;
        if (!copyJournal(out, journal)) return {};
    }
    return out.commit() ? path : QString();
}

}  // namespace qiwu
