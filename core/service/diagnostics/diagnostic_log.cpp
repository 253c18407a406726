/*
 * Turns events, errors and timed operations into JSON records and passes them as messages to a
 * writer on its own thread. Recording calls build a record and hand it to `emitRecord`, which
 * moves it to the log's thread, applies the rate limit and sends it on; answers come back through
 * `receiveFromWriter`. `openPending` sets up the thread and enables the log, `confirmOpen` settles
 * whether the writer started, and `shutDown` ends both. The enabled flag and the number counter
 * are atomic because recording may happen on other threads, while the limiter and the pending
 * exports belong to the log's thread.
 */
#include "service/diagnostics/diagnostic_log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <future>

#include "service/diagnostics/diagnostic_writer.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

namespace qiwu {
namespace {

// Counted from `openPending`, so work done before `confirmOpen` uses up part of it.
constexpr auto kHandshakeTimeout = std::chrono::milliseconds(2000);
constexpr int kExportTimeoutMs = 10000;
// How long `dispose` waits for the writer to drain its queue before leaving
// the thread to end on its own.
constexpr int kStopWaitMs = 3000;

// Never destroyed: Qt may log (and so reach the log) during static destruction.
struct InstanceSlot {
    QMutex mutex;
    std::shared_ptr<DiagnosticLog> log;  // guarded by mutex
};

InstanceSlot& instanceSlot() {
    static auto* slot = new InstanceSlot;
    return *slot;
}

OrderedJson toJson(const DiagnosticValue& value) {
    return std::visit([](auto v) { return OrderedJson(v); }, value);
}

OrderedJson toJson(const QStringList& texts) {
    OrderedJson out = OrderedJson::array();
    for (const QString& text : texts) out.push_back(text.toStdString());
    return out;
}

// Gives the caller a future that has already failed, so a refused export is handled the same way
// as one that fails later. `start` must come before the exception is set and `finish` after it.
QFuture<QString> failedFuture(DiagnosticError::Kind kind) {
    QPromise<QString> promise;
    QFuture<QString> future = promise.future();
    promise.start();
    promise.setException(std::make_exception_ptr(DiagnosticError(kind)));
    promise.finish();
    return future;
}

}  // namespace

// ---- DiagnosticSpan ----

DiagnosticSpan::DiagnosticSpan(std::weak_ptr<DiagnosticLog> log, qint64 id, qint64 startMs)
    : m_log(std::move(log)), m_id(id), m_startMs(startMs), m_finished(false) {}

DiagnosticSpan::DiagnosticSpan(DiagnosticSpan&& other) noexcept
    : m_log(std::move(other.m_log)), m_id(other.m_id), m_startMs(other.m_startMs), m_finished(other.m_finished) {
    // Marking the source finished keeps one operation from getting two end records; its emptied
    // weak pointer silences `entered` as well.
    other.m_finished = true;
}

DiagnosticSpan& DiagnosticSpan::operator=(DiagnosticSpan&& other) noexcept {
    // Self-assignment would otherwise mark the span finished and lose its end record. An
    // unfinished span that is overwritten gets no end record.
    if (this != &other) {
        m_log = std::move(other.m_log);
        m_id = other.m_id;
        m_startMs = other.m_startMs;
        m_finished = other.m_finished;
        other.m_finished = true;
    }
    return *this;
}

void DiagnosticSpan::finish(const std::exception_ptr& error, const QList<DiagnosticCodeFrame>& stack) {
    if (m_finished) return;
    // Set before the log is looked up, so a call made while the log is gone or disabled also uses
    // up the span.
    m_finished = true;
    const std::shared_ptr<DiagnosticLog> log = m_log.lock();
    if (!log || !log->isEnabled()) return;
    OrderedJson record = OrderedJson::object();
    record["event"] = "operation_end";
    record["id"] = m_id;
    // Both times count from the same log's origin, so their difference is the duration: begun at
    // 120 and finished at 170 gives 50.
    record["elapsed_ms"] = log->nowMs() - m_startMs;
    record["ok"] = !error;
    if (error) {
        record["error_type"] = diagnostic_safe::errorType(error).toStdString();
        record["locations"] = toJson(diagnostic_safe::codeLocations(stack));
    }
    log->emitRecord(std::move(record));
}

void DiagnosticSpan::entered() {
    const std::shared_ptr<DiagnosticLog> log = m_log.lock();
    if (!log || !log->isEnabled()) return;
    OrderedJson record = OrderedJson::object();
    record["event"] = "transaction_entered";
    record["id"] = m_id;
    record["wait_ms"] = log->nowMs() - m_startMs;
    log->emitRecord(std::move(record));
}

// ---- DiagnosticLog ----

DiagnosticLog::DiagnosticLog(std::shared_ptr<const DiagnosticClock> clock)
    : m_clock(clock ? std::move(clock) : DiagnosticClock::system()), m_originMs(m_clock->monotonicMs()) {
    // A log first asked for on a worker thread must still live on the UI thread,
    // where its acknowledgements and replies arrive.
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

DiagnosticLog::~DiagnosticLog() { dispose(); }

std::shared_ptr<DiagnosticLog> DiagnosticLog::makeShared(std::shared_ptr<const DiagnosticClock> clock) {
    // The last owner may be a worker thread (a span finished there); a QObject
    // is deleted on its own thread.
    return std::shared_ptr<DiagnosticLog>(new DiagnosticLog(std::move(clock)), [](DiagnosticLog* log) {
        // Without an application object no event loop can be counted on to carry out
        // `deleteLater`, so the log is deleted directly.
        if (log->thread() == QThread::currentThread() || !QCoreApplication::instance())
            delete log;
        else
            log->deleteLater();
    });
}

std::shared_ptr<DiagnosticLog> DiagnosticLog::createDisabled(std::shared_ptr<const DiagnosticClock> clock) {
    return makeShared(std::move(clock));
}

std::shared_ptr<DiagnosticLog> DiagnosticLog::instance() {
    InstanceSlot& slot = instanceSlot();
    {
        QMutexLocker lock(&slot.mutex);
        if (slot.log) return slot.log;
    }
    // Built outside the lock, so two threads may each make one. The second check keeps whichever
    // was installed first, and the loser is destroyed after the lock is released because `fresh`
    // was declared before it.
    std::shared_ptr<DiagnosticLog> fresh = createDisabled();
    QMutexLocker lock(&slot.mutex);
    if (!slot.log) slot.log = std::move(fresh);
    return slot.log;
}

void DiagnosticLog::setInstance(std::shared_ptr<DiagnosticLog> log) {
    if (!log) log = createDisabled();
    std::shared_ptr<DiagnosticLog> previous;
    {
        QMutexLocker lock(&instanceSlot().mutex);
        previous = std::exchange(instanceSlot().log, std::move(log));
    }
    // `previous` is released here, outside the lock: its destructor may wait
    // for its writer.
}

std::shared_ptr<DiagnosticLog> DiagnosticLog::open(const DiagnosticWriterConfig& config) {
    std::shared_ptr<DiagnosticLog> log = openPending(config);
    log->confirmOpen();
    return log;
}

std::shared_ptr<DiagnosticLog> DiagnosticLog::openPending(const DiagnosticWriterConfig& config) {
    DiagnosticWriterConfig effective = config;
    // Filled in before the log and the writer are made, so both get the same clock.
    if (!effective.clock) effective.clock = DiagnosticClock::system();
    std::shared_ptr<DiagnosticLog> log = makeShared(effective.clock);

    auto handshake = std::make_shared<std::promise<bool>>();
    log->m_started = handshake->get_future();
    log->m_startDeadline = QDeadlineTimer(kHandshakeTimeout);

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("qiwu-diagnostics"));
    auto* writer = new DiagnosticWriter(effective, handshake);
    // From here the writer's slots run on the worker thread, so signals between it and the log are
    // delivered through the receiving thread's event queue.
    writer->moveToThread(thread);
    connect(thread, &QThread::finished, writer, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(log.get(), &DiagnosticLog::messageToWriter, writer, &DiagnosticWriter::receive);
    log->m_fromWriter = connect(writer, &DiagnosticWriter::messageToLog, log.get(), &DiagnosticLog::receiveFromWriter);
    log->m_writerThread = thread;
    // Queued before the thread runs, so the writer starts inside its own event
    // loop, ahead of every record sent to it.
    QMetaObject::invokeMethod(writer, &DiagnosticWriter::start, Qt::QueuedConnection);
    thread->start();
    log->m_enabled = true;
    return log;
}

void DiagnosticLog::confirmOpen() {
    if (!m_started) return;
    // Taken out first, so a second call returns at once whether this one succeeds or throws.
    std::future<bool> started = std::move(*m_started);
    m_started.reset();
    // If start-up has used 1500 ms since `openPending`, 500 ms are left. Past the deadline the
    // wait is 0, which still accepts an answer that is already there.
    const auto left = std::chrono::milliseconds(std::max<qint64>(0, m_startDeadline.remainingTime()));
    if (started.wait_for(left) != std::future_status::ready) {
        // A worker this slow is stuck in the file system; waiting longer for it
        // would only hold up start-up. It ends on its own when it can.
        shutDown(false);
        throw DiagnosticError(DiagnosticError::Kind::timedOut);
    }
    if (!started.get()) {
        // The writer has answered, so unlike the time-out above this can wait for its thread to
        // end.
        dispose();
        throw DiagnosticError(DiagnosticError::Kind::unavailable);
    }
}

QString DiagnosticLog::defaultExportFolder() {
    return AppPaths::temporaryDir() + QStringLiteral("/diagnostic_exports");
}

qint64 DiagnosticLog::nowMs() const { return m_clock->monotonicMs() - m_originMs; }

void DiagnosticLog::event(DiagnosticEvent event, const DiagnosticEventFields& fields) {
    if (!isEnabled()) return;
    OrderedJson record = OrderedJson::object();
    record["event"] = diagnosticName(event);
    if (fields.value) record["value"] = toJson(*fields.value);
    if (fields.count) record["count"] = *fields.count;
    if (fields.elapsedMs) record["elapsed_ms"] = *fields.elapsedMs;
    emitRecord(std::move(record));
}

void DiagnosticLog::error(DiagnosticErrorSource source, const std::exception_ptr& error, std::source_location where) {
    if (!isEnabled()) return;
    this->error(source, error, QList<DiagnosticCodeFrame>{DiagnosticCodeFrame::from(where)});
}

void DiagnosticLog::error(DiagnosticErrorSource source, const std::exception_ptr& error,
                          const QList<DiagnosticCodeFrame>& stack) {
    if (!isEnabled()) return;
    recordError(source, diagnostic_safe::errorType(error), diagnostic_safe::codeLocations(stack));
}

void DiagnosticLog::error(DiagnosticErrorSource source, std::string_view typeName,
                          const QList<DiagnosticCodeFrame>& stack) {
    if (!isEnabled()) return;
    recordError(source, diagnostic_safe::errorTypeFromName(typeName), diagnostic_safe::codeLocations(stack));
}

void DiagnosticLog::recordError(DiagnosticErrorSource source, const QString& errorType, const QStringList& locations) {
    OrderedJson record = OrderedJson::object();
    record["event"] = "error";
    record["source"] = diagnosticName(source);
    record["error_type"] = errorType.toStdString();
    record["locations"] = toJson(locations);
    emitRecord(std::move(record));
}

DiagnosticSpan DiagnosticLog::begin(DiagnosticOperation operation, const DiagnosticSpanFields& fields,
                                    std::source_location where) {
    // Taken even while the log is disabled, so each span gets its own id; exports draw from the
    // same counter and cannot share a number with a span.
    const qint64 id = ++m_counter;
    if (isEnabled()) {
        OrderedJson record = OrderedJson::object();
        record["event"] = "operation_start";
        record["id"] = id;
        record["operation"] = diagnosticName(operation);
        record["locations"] = toJson(diagnostic_safe::codeLocations({DiagnosticCodeFrame::from(where)}));
        if (fields.database) record["database"] = diagnosticName(*fields.database);
        if (fields.count) record["count"] = *fields.count;
        if (fields.codeUnits) record["code_units"] = *fields.codeUnits;
        emitRecord(std::move(record));
    }
    // The start time is read after the start record is handed over, so building that record is not
    // counted. The weak reference needs a log owned by a shared pointer, which `makeShared`
    // provides.
    return DiagnosticSpan(weak_from_this(), id, nowMs());
}

void DiagnosticLog::foreground(bool inForeground) {
    if (!isEnabled()) return;
    DiagnosticMessage message;
    message.kind = DiagnosticMessage::Kind::foreground;
    message.flag = inForeground;
    Q_EMIT messageToWriter(message);
}

void DiagnosticLog::metadata(const QString& version, const QString& buildNumber) {
    if (!isEnabled()) return;
    OrderedJson record = OrderedJson::object();
    record["event"] = "build";
    record["version"] = diagnostic_safe::versionText(version).toStdString();
    record["build"] = diagnostic_safe::versionText(buildNumber).toStdString();
    // The system this process really runs on ("debian", "windows", "macos"...).
    record["os"] = diagnostic_safe::versionText(QSysInfo::productType()).toStdString();
    const std::optional<QString> osVersion =
        diagnostic_safe::osVersion(QSysInfo::productVersion() + u' ' + QSysInfo::kernelVersion());
    // The key is written even when no version text comes back, with null as its value.
    record["os_version"] = osVersion ? OrderedJson(osVersion->toStdString()) : OrderedJson(nullptr);
    record["runtime"] = diagnostic_safe::versionText(QStringLiteral("Qt") + QString::fromLatin1(qVersion())).toStdString();
    emitRecord(std::move(record));
}

void DiagnosticLog::emitRecord(OrderedJson record) {
    // Checked again after the hop below, so a record still queued when the log is disabled is
    // dropped.
    if (!isEnabled()) return;
    if (QThread::currentThread() != thread()) {
        // Passing `this` as the context ties the queued call to the log: if the log is deleted
        // first, Qt discards the call. Running the whole method again leaves one path through the
        // limiter.
        QMetaObject::invokeMethod(
            this, [this, record = std::move(record)]() mutable { emitRecord(std::move(record)); },
            Qt::QueuedConnection);
        return;
    }
    // The two parts are handled separately, so one decision may send a report, the record, both or
    // neither. The report goes first and bypasses the limiter.
    const DiagnosticRateLimiter::Decision decision = m_limiter.admit(nowMs());
    if (decision.report) {
        OrderedJson report = OrderedJson::object();
        report["event"] = "rate_limited";
        report["count"] = *decision.report;
        sendRecord(report);
    }
    if (decision.send) sendRecord(record);
}

void DiagnosticLog::sendRecord(const OrderedJson& record) {
    DiagnosticMessage message;
    message.kind = DiagnosticMessage::Kind::record;
    // Turned into bytes here, so the message carries plain text and no JSON object is shared
    // between threads.
    message.record = QByteArray::fromStdString(json_util::compactDump(record));
    Q_EMIT messageToWriter(message);
}

void DiagnosticLog::receiveFromWriter(const DiagnosticMessage& message) {
    switch (message.kind) {
    case DiagnosticMessage::Kind::ping:
        // This slot runs in the log's event loop, so a pong with the same number shows that the
        // loop is turning; while the thread is blocked, no pong goes out.
        if (isEnabled()) {
            DiagnosticMessage pong;
            pong.kind = DiagnosticMessage::Kind::pong;
            pong.number = message.number;
            Q_EMIT messageToWriter(pong);
        }
        break;
    case DiagnosticMessage::Kind::ack:
        m_limiter.acknowledged();
        break;
    case DiagnosticMessage::Kind::reply: {
        const auto it = m_pendingExports.find(message.number);
        if (it == m_pendingExports.end()) break;  // answered after its time-out
        const std::shared_ptr<QPromise<QString>> promise = it->second;
        // Removed before the promise is completed, since a continuation may run at once and call
        // back into the log; the local pointer keeps the promise alive.
        m_pendingExports.erase(it);
        if (message.path.isEmpty()) {
            promise->setException(std::make_exception_ptr(DiagnosticError(DiagnosticError::Kind::exportFailed)));
        } else {
            promise->addResult(message.path);
        }
        promise->finish();
        break;
    }
    default:
        break;
    }
}

QFuture<QString> DiagnosticLog::exportTo(const QString& folder) {
    if (!isEnabled()) return failedFuture(DiagnosticError::Kind::unavailable);
    const qint64 number = ++m_counter;
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    // Registered before the request goes out, so a receiver that answers within the emit still
    // finds it.
    m_pendingExports.emplace(number, promise);

    DiagnosticMessage message;
    message.kind = DiagnosticMessage::Kind::exportRequest;
    message.number = number;
    message.path = folder;
    Q_EMIT messageToWriter(message);

    // The timer is not cancelled when a reply arrives; `failPending` then finds no entry for the
    // number and does nothing. With `this` as context, the timer does not fire once the log is
    // gone.
    QTimer::singleShot(kExportTimeoutMs, this, [this, number] { failPending(number, DiagnosticError::Kind::timedOut); });
    return future;
}

void DiagnosticLog::failPending(qint64 number, DiagnosticError::Kind kind) {
    const auto it = m_pendingExports.find(number);
    if (it == m_pendingExports.end()) return;
    const std::shared_ptr<QPromise<QString>> promise = it->second;
    m_pendingExports.erase(it);
    promise->setException(std::make_exception_ptr(DiagnosticError(kind)));
    promise->finish();
}

void DiagnosticLog::dispose() { shutDown(true); }

void DiagnosticLog::shutDown(bool waitForWriter) {
    // Cleared first, so other threads stop recording before the writer is told to end.
    m_enabled = false;
    // The pointer is null for a log that had no writer, after an earlier shutdown, or once the
    // thread object has deleted itself; then only the outgoing connections are cut.
    if (m_writerThread) {
        // The stop message queues behind every record already sent, so the
        // writer journals them before it ends.
        DiagnosticMessage stop;
        stop.kind = DiagnosticMessage::Kind::stop;
        Q_EMIT messageToWriter(stop);
        // This cuts off later emits; messages already posted to the writer, the stop among them,
        // are still delivered.
        disconnect(this, &DiagnosticLog::messageToWriter, nullptr, nullptr);
        disconnect(m_fromWriter);
        QThread* thread = m_writerThread;
        m_writerThread = nullptr;
        // A writer stuck in the file system is left to end on its own; the
        // thread deletes itself when it finishes.
        if (waitForWriter && thread->wait(QDeadlineTimer(kStopWaitMs))) delete thread;
    } else {
        disconnect(this, &DiagnosticLog::messageToWriter, nullptr, nullptr);
    }
    std::vector<qint64> numbers;
    // The numbers are copied first because `failPending` erases from the map being walked.
    for (const auto& entry : m_pendingExports) numbers.push_back(entry.first);
    for (qint64 number : numbers) failPending(number, DiagnosticError::Kind::exportFailed);
}

}  // namespace qiwu
