/*
 * Appends diagnostics records as JSON lines to numbered files in one folder and keeps that folder
 * within its age and count limits. `create` cleans the folder, notes what is left and opens the
 * first file; after that `append` builds each line, moves to a new file through `rotate` when
 * needed and flushes before it reports success. Both share the open file and its running byte
 * count, and a closed file tells the next append to open a fresh one.
 */
#include "service/diagnostics/diagnostic_journal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "platform/diagnostic_platform.h"
#include "utils/json_util.h"
#include "utils/time_text.h"

namespace qiwu {

// `m_sessionId` reads the clock through the member because the parameter has been moved from by
// then; this relies on `m_clock` being declared before `m_sessionId`.
DiagnosticJournal::DiagnosticJournal(QString folder, qint64 sizeLimit, int fileLimit,
                                     std::shared_ptr<const DiagnosticClock> clock)
    : m_folder(std::move(folder)),
      m_sizeLimit(sizeLimit),
      m_fileLimit(fileLimit),
      m_clock(std::move(clock)),
      m_sessionId(QString::number(m_clock->utcMicros())) {}

std::unique_ptr<DiagnosticJournal> DiagnosticJournal::create(const QString& folder, qint64 sizeLimit, int fileLimit,
                                                             std::shared_ptr<const DiagnosticClock> clock) {
    if (!clock) clock = DiagnosticClock::system();
    std::unique_ptr<DiagnosticJournal> journal(new DiagnosticJournal(folder, sizeLimit, fileLimit, std::move(clock)));
    if (!QDir().mkpath(folder)) return nullptr;
    journal->prune(0);
    // Asked after pruning and before `rotate`, whose new file would otherwise count as a previous
    // one.
    journal->m_hasPrevious = !journalFiles(folder).isEmpty();
    if (!journal->rotate()) return nullptr;
    return journal;
}

QStringList DiagnosticJournal::journalFiles(const QString& folder) {
    static const QRegularExpression kName(QStringLiteral("^diag-[0-9]+-[0-9]+\\.jsonl$"));
    return filesMatching(folder, kName);
}

QStringList DiagnosticJournal::filesMatching(const QString& folder, const QRegularExpression& name) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.match(entry).hasMatch()) paths.append(dir.filePath(entry));
    }
    // Pruning deletes from the front of this list, so path order has to follow age; the
    // zero-padded sequence puts file 00010 behind 00009.
    std::sort(paths.begin(), paths.end());
    return paths;
}

QString DiagnosticJournal::lineTime(qint64 utcMicros) { return time_text::utcTextFromMicros(utcMicros); }

bool DiagnosticJournal::isOlderThan(const QString& path, qint64 maxAgeMicros, qint64 nowMicros) {
    const QDateTime modified = QFileInfo(path).lastModified();
    // A file whose time cannot be read counts as not old, so its age does not remove it.
    if (!modified.isValid()) return false;
    return modified.toMSecsSinceEpoch() * 1000 < nowMicros - maxAgeMicros;
}

void DiagnosticJournal::prune(int reserve) {
    const qint64 now = m_clock->utcMicros();
    for (const QString& path : journalFiles(m_folder)) {
        if (isOlderThan(path, kMaxAgeMicros, now)) QFile::remove(path);
    }
    const QStringList left = journalFiles(m_folder);
    const qsizetype n = left.size();
    // With 5 files left, a limit of 5 and a reserve of 1, the excess is 1 and the first file goes;
    // with 3 files it is -1, raised to 0. The cap at n keeps the loop inside the list.
    const qsizetype excess = std::max<qsizetype>(0, std::min<qsizetype>(n, n + reserve - m_fileLimit));
    for (qsizetype i = 0; i < excess; ++i) QFile::remove(left[i]);
}

bool DiagnosticJournal::rotate() {
    m_file.close();
    prune(1);
    const QString name = QStringLiteral("diag-%1-%2.jsonl")
                             .arg(m_sessionId)
                             .arg(m_nextSequence, 5, 10, QLatin1Char('0'));
    // Raised even if the open below fails, so the next attempt uses a new name.
    ++m_nextSequence;
    m_size = 0;
    m_file.setFileName(QDir(m_folder).filePath(name));
    // Append, not truncate: a name that already exists (a clock set back to
    // the very same microsecond) must not cost an earlier session its lines.
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

bool DiagnosticJournal::append(const OrderedJson& record) {
    OrderedJson line = OrderedJson::object();
    line["schema"] = 1;
    line["time"] = lineTime(m_clock->utcMicros()).toStdString();
    line["session"] = m_sessionId.toStdString();
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.key() == "schema" || it.key() == "time" || it.key() == "session") continue;
            line[it.key()] = it.value();
        }
    }
    const QByteArray bytes = QByteArray::fromStdString(json_util::compactDump(line)) + '\n';

    // A file that failed earlier (its folder was removed, the disk was full) is
    // replaced by a fresh one rather than failing every later record too.
    const bool full = m_size > 0 && m_size + bytes.size() > m_sizeLimit;
    // With a limit of 100 and 90 bytes held, a 10-byte line still fits and an 11-byte line
    // rotates.
    if ((full || !m_file.isOpen()) && !rotate()) return false;

    const qint64 written = m_file.write(bytes);
    if (written > 0) m_size += written;
    if (written != bytes.size() || !diagnostic_platform::flushToDisk(m_file)) {
        // Closing makes the next append rotate, so a line cut short is not continued by a later
        // record.
        m_file.close();
        return false;
    }
    return true;
}

}  // namespace qiwu
