// Reads the server-sent events of one streamed model answer as they arrive
// and hands the data of each event on, with an idle limit that runs from the
// start and restarts with every event that carries generation: a stream that
// stalls (keep-alive comments or events such as Anthropic's "ping" alone
// included) ends with AiStreamIdle.
//
// Thread: the thread the response lives on (the UI thread).
// Lifetime: the reader keeps the response alive until the stream has ended
// or the reader is dropped; dropping it stops reading.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringDecoder>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "service/ai_transport.h"
#include "service/sse_parser.h"
#include "utils/timer_source.h"

namespace qiwu {

// No event arrived within the idle limit.
class AiStreamIdle : public std::runtime_error {
public:
    AiStreamIdle() : std::runtime_error("model stream idle past its limit") {}
};

// The body is not valid UTF-8 where strict reading was asked for.
class AiStreamEncodingError : public std::runtime_error {
public:
    AiStreamEncodingError() : std::runtime_error("model stream is not UTF-8") {}
};

class AiEventStream : public QObject {
    Q_OBJECT
public:
    // `onEvent` gets each event's data and tells whether the event carried
    // generation (only such an event restarts the idle limit); what it
    // throws ends the stream with that error. `strictUtf8` refuses a body
    // that is not valid UTF-8.
    AiEventStream(std::shared_ptr<AiHttpResponse> response, std::function<bool(const QByteArray& data)> onEvent,
                  std::chrono::milliseconds idleLimit, std::shared_ptr<TimerSource> timers, bool strictUtf8 = false);
    // Every event restarts the idle limit.
    AiEventStream(std::shared_ptr<AiHttpResponse> response, const std::function<void(const QByteArray& data)>& onEvent,
                  std::chrono::milliseconds idleLimit, std::shared_ptr<TimerSource> timers, bool strictUtf8 = false);
    ~AiEventStream() override;

    // Finishes when the body has ended and every event was handed on; fails
    // with the response's error (time-out, abort, network), AiStreamIdle,
    // AiStreamEncodingError or what `onEvent` threw.
    QFuture<void> done() { return m_promise.future(); }

private:
    void take();
    void end(std::exception_ptr error);
    void restartIdle();

    std::shared_ptr<AiHttpResponse> m_response;
    std::function<bool(const QByteArray&)> m_onEvent;
    std::chrono::milliseconds m_idleLimit;
    std::shared_ptr<TimerSource> m_timers;
    std::unique_ptr<TimerHandle> m_idle;
    SseParser m_parser;
    std::optional<QStringDecoder> m_utf8;
    std::exception_ptr m_eventError;
    QPromise<void> m_promise;
    bool m_ended = false;
};

}  // namespace qiwu
