// The process-wide diagnostics log: named events with small numbers, errors by
// type name and code location, and timed operations (spans). It records no
// user data: no message texts, case fields, file names, keys or setting values.
// Records travel as messages to the writer worker, which journals them.
//
// Thread: a log belongs to the UI thread (its QObject thread). Recording
// (`event`, `error`, `begin`, `trace`, `measure`, spans) may be called from any
// thread: records made elsewhere are queued to the log's thread, so the rate
// limit and the message order are kept there. `foreground`, `exportTo` and
// `dispose` must be called on the log's thread.
// Lifetime: `instance()` hands out shared ownership; a span keeps only a weak
// reference, so a span outliving its log records nothing.
#pragma once

#include <QDeadlineTimer>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <variant>

#include "service/diagnostics/diagnostic_clock.h"
#include "service/diagnostics/diagnostic_message.h"
#include "service/diagnostics/diagnostic_rate_limiter.h"
#include "service/diagnostics/diagnostic_safe_fields.h"
#include "service/diagnostics/diagnostic_types.h"
#include "service/diagnostics/diagnostic_writer_config.h"
#include "utils/json_types.h"

class QThread;

namespace qiwu {

class DiagnosticLog;

// An event's "value": numbers and booleans only, so no text can be recorded.
using DiagnosticValue = std::variant<bool, qint64, double>;

// Named optional values: `log->event(DiagnosticEvent::aiState, {.value = bits, .count = n})`.
struct DiagnosticEventFields {
    std::optional<DiagnosticValue> value{};
    std::optional<qint64> count{};
    std::optional<qint64> elapsedMs{};
};

// `log->begin(DiagnosticOperation::chatSave, {.database = DiagnosticDatabase::assistant, .count = n})`.
struct DiagnosticSpanFields {
    std::optional<DiagnosticDatabase> database{};
    std::optional<qint64> count{};
    std::optional<qint64> codeUnits{};
};

// One traced operation, from `DiagnosticLog::begin` to its first `finish`.
// Movable, not copyable; a moved-from span is inert. A span that is never
// finished leaves its "operation_start" without an end.
class DiagnosticSpan {
public:
    DiagnosticSpan() = default;
    DiagnosticSpan(DiagnosticSpan&& other) noexcept;
    DiagnosticSpan& operator=(DiagnosticSpan&& other) noexcept;
    DiagnosticSpan(const DiagnosticSpan&) = delete;
    DiagnosticSpan& operator=(const DiagnosticSpan&) = delete;

    qint64 id() const { return m_id; }

    // The first call records "operation_end"; later calls do nothing. With an
    // error, the record carries the error's type name and the given locations
    // (an empty stack gives an empty list), never the error's text.
    void finish(const std::exception_ptr& error = nullptr, const QList<DiagnosticCodeFrame>& stack = {});

    // Records "transaction_entered" with the time waited since the span began.
    void entered();

private:
    friend class DiagnosticLog;
    DiagnosticSpan(std::weak_ptr<DiagnosticLog> log, qint64 id, qint64 startMs);

    std::weak_ptr<DiagnosticLog> m_log;
    qint64 m_id = 0;
    qint64 m_startMs = 0;
    bool m_finished = true;
};

class DiagnosticLog : public QObject, public std::enable_shared_from_this<DiagnosticLog> {
    Q_OBJECT
public:
    ~DiagnosticLog() override;

    // The process-wide log; a disabled log until `AppDiagnostics::start`
    // installs an open one. Read it anew for every record.
    static std::shared_ptr<DiagnosticLog> instance();
    // Replaces the process-wide log; null puts a fresh disabled log in place.
    static void setInstance(std::shared_ptr<DiagnosticLog> log);

    // Starts a writer worker journaling into `config.folder` and returns the
    // enabled log once the worker has its journal. Blocks the calling thread for
    // at most 2 s: it runs once during start-up, before any window exists, and a
    // plain wait cannot re-enter the event loop as a nested loop would.
    // Throws DiagnosticError (unavailable: the journal could not start;
    // timedOut: no answer within 2 s); the half-started worker is ended.
    static std::shared_ptr<DiagnosticLog> open(const DiagnosticWriterConfig& config);

    // The two halves of `open`, so start-up can go on while the worker opens
    // its journal. `openPending` starts the worker and returns the log enabled
    // at once: what is recorded meanwhile queues behind the worker's start and
    // is journaled in order once it has its journal. `confirmOpen` then waits
    // for what is left of the 2 s and throws as `open` does, with the log
    // disabled and what it queued dropped; on a log that is not pending it
    // does nothing.
    static std::shared_ptr<DiagnosticLog> openPending(const DiagnosticWriterConfig& config);
    void confirmOpen();

    // A log on which every recording operation does nothing.
    static std::shared_ptr<DiagnosticLog> createDisabled(std::shared_ptr<const DiagnosticClock> clock = {});

    // Temporary folder + "/diagnostic_exports", where the settings page exports to.
    static QString defaultExportFolder();

    bool isEnabled() const { return m_enabled.load(); }

    void event(DiagnosticEvent event, const DiagnosticEventFields& fields = {});
    void event(DiagnosticEvent event, qint64 value) { this->event(event, DiagnosticEventFields{.value = value}); }

    // Records the error's safe type name and where it was caught.
    void error(DiagnosticErrorSource source, const std::exception_ptr& error,
               std::source_location where = std::source_location::current());
    void error(DiagnosticErrorSource source, const std::exception_ptr& error,
               const QList<DiagnosticCodeFrame>& stack);
    // For errors that are not C++ exceptions (Qt's messages): `typeName` goes
    // through the same identifier rule as an exception's type name.
    void error(DiagnosticErrorSource source, std::string_view typeName,
               const QList<DiagnosticCodeFrame>& stack);

    // Records "operation_start" with the caller's code location and returns the
    // span whose clock starts now.
    DiagnosticSpan begin(DiagnosticOperation operation, const DiagnosticSpanFields& fields = {},
                         std::source_location where = std::source_location::current());

    // Runs `action` inside a span. A plain result finishes the span at once; a
    // QFuture result finishes it when the future completes (on whichever thread
    // completes it). A failure finishes the span with the error's type name and
    // this call's location, then propagates the very same exception.
    template <class F>
    std::invoke_result_t<F&> trace(DiagnosticOperation operation, F&& action,
                                   const DiagnosticSpanFields& fields = {},
                                   std::source_location where = std::source_location::current());

    // The synchronous form with a required count and no database.
    template <class F>
    std::invoke_result_t<F&> measure(DiagnosticOperation operation, F&& action, qint64 count,
                                     std::source_location where = std::source_location::current()) {
        return trace(operation, std::forward<F>(action), DiagnosticSpanFields{.count = count}, where);
    }

    // Tells the writer whether the application is in the foreground; not a record.
    void foreground(bool inForeground);

    // Records the "build" record: the application's version and build number
    // (each "unknown" unless 1 to 64 safe characters), the operating system's
    // name and version, and the Qt version.
    void metadata(const QString& version, const QString& buildNumber);

    // Asks the writer for an export file in `folder` and resolves with its path.
    // Fails with DiagnosticError: unavailable (no writer), exportFailed (the
    // writer could not build it, or the log was disposed), timedOut (no answer
    // within 10 s; a later answer is ignored).
    QFuture<QString> exportTo(const QString& folder);

    // Disables the log: lets the writer finish what is queued and end, waits a
    // bounded time for it, and fails every pending export with exportFailed.
    void dispose();

Q_SIGNALS:
    // To the writer (or a stand-in sink). Connected queued to the worker.
    void messageToWriter(const qiwu::DiagnosticMessage& message);

public Q_SLOTS:
    // From the writer: pings, acknowledgements and export replies.
    void receiveFromWriter(const qiwu::DiagnosticMessage& message);

private:
    friend class DiagnosticSpan;
    friend class DiagnosticMemorySink;

    explicit DiagnosticLog(std::shared_ptr<const DiagnosticClock> clock);
    static std::shared_ptr<DiagnosticLog> makeShared(std::shared_ptr<const DiagnosticClock> clock);

    qint64 nowMs() const;
    void emitRecord(OrderedJson record);
    void sendRecord(const OrderedJson& record);
    void recordError(DiagnosticErrorSource source, const QString& errorType, const QStringList& locations);
    void failPending(qint64 number, DiagnosticError::Kind kind);
    void shutDown(bool waitForWriter);

    std::shared_ptr<const DiagnosticClock> m_clock;
    const qint64 m_originMs;
    std::atomic<bool> m_enabled{false};
    // Numbers spans and export requests; the first number handed out is 1.
    std::atomic<qint64> m_counter{0};

    // Touched on the log's thread only.
    DiagnosticRateLimiter m_limiter;
    std::map<qint64, std::shared_ptr<QPromise<QString>>> m_pendingExports;
    QPointer<QThread> m_writerThread;
    QMetaObject::Connection m_fromWriter;
    // The worker's answer whether it has its journal, until confirmOpen takes it.
    std::optional<std::future<bool>> m_started;
    QDeadlineTimer m_startDeadline;
};

namespace diagnostic_detail {

template <class T>
struct FutureValue {
    static constexpr bool isFuture = false;
};
template <class T>
struct FutureValue<QFuture<T>> {
    static constexpr bool isFuture = true;
    using Type = T;
};

template <class T>
QFuture<T> finishWhenDone(DiagnosticSpan span, QFuture<T> future, QList<DiagnosticCodeFrame> stack) {
    auto shared = std::make_shared<DiagnosticSpan>(std::move(span));
    return future.then(QtFuture::Launch::Sync, [shared, stack](QFuture<T> done) -> T {
        try {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();  // rethrows the action's exception
                shared->finish();
            } else {
                T value = done.result();
                shared->finish();
                return value;
            }
        } catch (...) {
            shared->finish(std::current_exception(), stack);
            throw;
        }
    });
}

}  // namespace diagnostic_detail

template <class F>
std::invoke_result_t<F&> DiagnosticLog::trace(DiagnosticOperation operation, F&& action,
                                              const DiagnosticSpanFields& fields, std::source_location where) {
    using Result = std::invoke_result_t<F&>;
    DiagnosticSpan span = begin(operation, fields, where);
    const QList<DiagnosticCodeFrame> stack{DiagnosticCodeFrame::from(where)};
    if constexpr (diagnostic_detail::FutureValue<Result>::isFuture) {
        Result future;
        try {
            future = std::invoke(action);
        } catch (...) {
            span.finish(std::current_exception(), stack);
            throw;
        }
        return diagnostic_detail::finishWhenDone(std::move(span), std::move(future), stack);
    } else {
        try {
            if constexpr (std::is_void_v<Result>) {
                std::invoke(action);
                span.finish();
            } else {
                Result&& result = std::invoke(action);
                span.finish();
                return std::forward<Result>(result);
            }
        } catch (...) {
            span.finish(std::current_exception(), stack);
            throw;
        }
    }
}

}  // namespace qiwu
