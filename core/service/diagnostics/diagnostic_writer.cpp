/*
 * Runs the journal and the UI watchdog from one thread's event loop, so no member needs a lock.
 * start() must come first and on the worker thread: it sets the thread mark, the time origin and
 * the journal. From then on messages and ticks share that journal, and a null journal turns them
 * into no-ops, both after a failed start and after stop.
 */
#include "service/diagnostics/diagnostic_writer.h"

#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include "service/diagnostics/diagnostic_export.h"
#include "service/diagnostics/diagnostic_journal.h"
#include "platform/diagnostic_platform.h"
#include "service/diagnostics/diagnostic_safe_fields.h"
#include "service/diagnostics/diagnostic_types.h"
#include "utils/json_util.h"

namespace qiwu {
namespace {

Q_LOGGING_CATEGORY(lcWriter, "qiwu.diagnostics")

thread_local bool t_isWriterThread = false;

OrderedJson eventRecord(const char* name) {
    OrderedJson record = OrderedJson::object();
    record["event"] = name;
    return record;
}

}  // namespace

DiagnosticWriter::DiagnosticWriter(DiagnosticWriterConfig config, std::shared_ptr<std::promise<bool>> handshake)
    : m_config(std::move(config)), m_handshake(std::move(handshake)) {}

DiagnosticWriter::~DiagnosticWriter() = default;

bool DiagnosticWriter::isWriterThread() { return t_isWriterThread; }

qint64 DiagnosticWriter::nowMs() const { return m_config.clock->monotonicMs() - m_originMs; }

void DiagnosticWriter::start() {
    t_isWriterThread = true;
    // nowMs() counts from here, so the zeros in the last-answer, last-tick and last-heartbeat
    // fields mean "at start" and the first tick sees no false lag.
    m_originMs = m_config.clock->monotonicMs();
    m_journal = DiagnosticJournal::create(m_config.folder, m_config.sizeLimit, m_config.fileLimit, m_config.clock);
    bool ok = false;
    if (m_journal) {
        OrderedJson first = eventRecord("session_start");
        first["previous_session_present"] = m_journal->hasPrevious();
        // The session counts as open only once this first record is written; a journal that cannot
        // take it is given up below.
        ok = m_journal->append(first);
    }
    if (!ok) {
        m_journal.reset();
        m_handshake->set_value(false);
        QThread::currentThread()->quit();
        return;
    }
    if (m_config.ticker) {
        // Blocking, so the firing thread knows the tick is done when fire() returns.
        connect(m_config.ticker, &DiagnosticTicker::tickRequested, this, &DiagnosticWriter::tick,
                Qt::BlockingQueuedConnection);
    } else {
        // Created here and not in the constructor, because a QTimer must be started on the thread
        // it lives on.
        m_timer = new QTimer(this);
        m_timer->setInterval(static_cast<int>(m_config.tickMs));
        connect(m_timer, &QTimer::timeout, this, &DiagnosticWriter::tick);
        m_timer->start();
    }
    // Set last, so whoever waits on the promise learns of success only when ticks are already
    // wired up.
    m_handshake->set_value(true);
}

void DiagnosticWriter::write(const OrderedJson& record) {
    if (!m_journal) return;
    QString failure;
    try {
        if (!m_journal->append(record)) failure = QStringLiteral("JournalWriteError");
    } catch (...) {
        failure = diagnostic_safe::errorType(std::current_exception());
    }
    if (!failure.isEmpty()) {
        // The record is lost; the journal goes on. The first loss of a run of
        // them goes to the console (never into the log: this thread's warnings
        // are not fed back to it) and into the journal once it writes again.
        if (m_lostRecords++ == 0) {
            m_firstLoss = failure;
            qCWarning(lcWriter).noquote() << "journal append failed:" << failure;
        }
        return;
    }
    if (m_lostRecords > 0) {
        // Three failed appends followed by a good one leave the good record first, then this note
        // with "count" 3 and the error type of the first failure.
        OrderedJson note = eventRecord("error");
        note["source"] = diagnosticName(DiagnosticErrorSource::platform);
        note["error_type"] = m_firstLoss.toStdString();
        note["locations"] = OrderedJson::array();
        note["count"] = m_lostRecords;
        // Reset before the append, so a note that fails is not tried again and the next loss
        // starts a new run.
        m_lostRecords = 0;
        try {
            m_journal->append(note);
        } catch (...) {
            // Written or not, the loss was reported on the console already.
        }
    }
}

void DiagnosticWriter::send(DiagnosticMessage::Kind kind, qint64 number, const QString& path) {
    DiagnosticMessage message;
    message.kind = kind;
    message.number = number;
    message.path = path;
    Q_EMIT messageToLog(message);
}

void DiagnosticWriter::receive(const DiagnosticMessage& message) {
    if (!m_journal) return;
    switch (message.kind) {
    case DiagnosticMessage::Kind::record: {
        const OrderedJson record = json_util::parseOrDiscard(message.record);
        if (!record.is_discarded() && record.is_object()) write(record);
        // Sent even when the record was malformed or lost. The log's limiter stops sending at 128
        // unacknowledged records, so each one withheld would take a place for good.
        send(DiagnosticMessage::Kind::ack);
        break;
    }
    case DiagnosticMessage::Kind::foreground: {
        m_foreground = message.flag;
        // Restarts the lag count, so time spent in the background is not charged to the UI thread.
        m_lastAnswerMs = nowMs();
        m_unresponsive = false;
        OrderedJson record = eventRecord("foreground");
        record["value"] = message.flag;
        write(record);
        break;
    }
    case DiagnosticMessage::Kind::pong:
        pong();
        break;
    case DiagnosticMessage::Kind::exportRequest: {
        QString path;
        try {
            path = buildDiagnosticExport(m_config.folder, message.path, *m_config.clock);
        } catch (...) {
            // An empty path tells the log that the export failed; the reply goes out either way,
            // so the request is not left open.
            path.clear();
        }
        send(DiagnosticMessage::Kind::reply, message.number, path);
        break;
    }
    case DiagnosticMessage::Kind::stop:
        finish();
        break;
    default:
        break;
    }
}

void DiagnosticWriter::tick() {
    if (!m_journal) return;
    const qint64 now = nowMs();
    // A gap this long between ticks means the worker itself was held up (the
    // computer slept); the UI thread is not to blame for it.
    if (now - m_lastTickMs > m_config.lagThresholdMs) {
        m_lastAnswerMs = now;
        m_unresponsive = false;
    }
    // Updated before the foreground test, so ticks in the background do not look like a gap later.
    m_lastTickMs = now;
    if (!m_foreground) return;

    const qint64 lag = now - m_lastAnswerMs;
    if (lag >= m_config.lagThresholdMs && !m_unresponsive) {
        // Keeps one stall to one record, however many ticks it lasts.
        m_unresponsive = true;
        OrderedJson record = eventRecord("ui_unresponsive");
        record["lag_ms"] = lag;
        write(record);
    }
    if (now - m_lastHeartbeatMs >= m_config.heartbeatMs) {
        m_lastHeartbeatMs = now;
        OrderedJson record = eventRecord("heartbeat");
        record["ui_lag_ms"] = lag;
        const qint64 rss = diagnostic_platform::residentMemoryBytes();
        // A negative reading means the memory size is not known and is written as null.
        record["rss_bytes"] = rss >= 0 ? OrderedJson(rss) : OrderedJson(nullptr);
        write(record);
    }
    // One ping at a time: a blocked UI thread finds a single ping waiting, not one for each tick
    // it missed.
    if (!m_pingOutstanding) {
        m_pingOutstanding = true;
        send(DiagnosticMessage::Kind::ping, now);
    }
}

void DiagnosticWriter::pong() {
    const qint64 now = nowMs();
    m_pingOutstanding = false;
    if (m_unresponsive) {
        OrderedJson record = eventRecord("ui_recovered");
        // Needs the previous answer time, so it comes before the update below: last answer at
        // 10000 and pong at 17000 give 7000.
        record["lag_ms"] = now - m_lastAnswerMs;
        write(record);
    }
    m_unresponsive = false;
    m_lastAnswerMs = now;
}

void DiagnosticWriter::finish() {
    if (m_timer) m_timer->stop();
    // A blocking tick sent to a thread whose event loop has ended would hang the ticker's thread.
    if (m_config.ticker) disconnect(m_config.ticker, nullptr, this, nullptr);
    // Messages queued before stop have been handled by now; later ones meet a null journal and
    // return.
    m_journal.reset();
    QThread::currentThread()->quit();
}

}  // namespace qiwu
