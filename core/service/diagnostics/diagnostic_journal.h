// The diagnostics journal: JSON-lines files "diag-<session>-<sequence>.jsonl"
// in one folder, one session per process start, rotated at a size limit and
// pruned by age (7 days) and count. Each line starts with "schema", "time" and
// "session", followed by the record's own keys.
//
// Thread: not thread-safe; owned and used by the writer worker only.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

#include "service/diagnostics/diagnostic_clock.h"
#include "utils/json_types.h"

class QRegularExpression;

namespace qiwu {

class DiagnosticJournal {
public:
    static constexpr qint64 kMaxAgeMicros = 7LL * 24 * 3600 * 1'000'000;

    // Makes the folder (with its parents), prunes what is too old or too many,
    // notes whether any earlier journal file is left and opens the session's
    // first file. Null when the folder or the file cannot be made.
    // Requires: sizeLimit > 0, fileLimit > 0.
    static std::unique_ptr<DiagnosticJournal> create(const QString& folder, qint64 sizeLimit, int fileLimit,
                                                     std::shared_ptr<const DiagnosticClock> clock);

    // Writes one line for the record and puts it on disk before returning.
    // Rotates first when the current file holds bytes and the line would take it
    // past the size limit, so a line longer than the limit still goes whole into
    // a fresh file. False when the line could not be written; it is then lost.
    bool append(const OrderedJson& record);

    // Whether a journal file of an earlier session survived the first pruning.
    bool hasPrevious() const { return m_hasPrevious; }
    const QString& sessionId() const { return m_sessionId; }
    QString currentFilePath() const { return m_file.fileName(); }

    // The journal files of the folder in ascending path order (sessions, then sequences).
    static QStringList journalFiles(const QString& folder);

    // The files of the folder whose names match `name`, in ascending path order.
    static QStringList filesMatching(const QString& folder, const QRegularExpression& name);

    // UTC ISO-8601 with milliseconds, microseconds appended when not zero, and "Z".
    static QString lineTime(qint64 utcMicros);

    // True when the file was last modified more than `maxAgeMicros` before `nowMicros`.
    static bool isOlderThan(const QString& path, qint64 maxAgeMicros, qint64 nowMicros);

private:
    DiagnosticJournal(QString folder, qint64 sizeLimit, int fileLimit, std::shared_ptr<const DiagnosticClock> clock);

    bool rotate();
    void prune(int reserve);

    const QString m_folder;
    const qint64 m_sizeLimit;
    const int m_fileLimit;
    const std::shared_ptr<const DiagnosticClock> m_clock;
    const QString m_sessionId;
    QFile m_file;
    qint64 m_size = 0;
    int m_nextSequence = 0;
    bool m_hasPrevious = false;
};

}  // namespace qiwu
