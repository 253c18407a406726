/*
 * Turns the body of a streamed response into parsed events and one future that reports how the
 * stream ended. Bytes go from the response through `take` into the parser, which calls `onEvent`.
 * Every way of stopping, be it a finished body, a bad byte, a throwing callback or the idle timer,
 * meets in `end`. The `m_ended` flag makes sure the promise is completed once.
 */
#include "service/ai_event_stream.h"

namespace qiwu {

AiEventStream::AiEventStream(std::shared_ptr<AiHttpResponse> response,
                             std::function<bool(const QByteArray& data)> onEvent, std::chrono::milliseconds idleLimit,
                             std::shared_ptr<TimerSource> timers, bool strictUtf8)
    : m_response(std::move(response)),
      m_onEvent(std::move(onEvent)),
      m_idleLimit(idleLimit),
      m_timers(timers ? std::move(timers) : TimerSource::system()),
      m_parser([this](const QByteArray& data) {
          // One feed can hold several events; those after a failed one are not handed on.
          if (m_eventError) return;
          try {
              if (m_onEvent(data)) restartIdle();
          } catch (...) {
              // The exception is parked so that it does not unwind through the parser; `take` ends
              // the stream with it once the feed returns.
              m_eventError = std::current_exception();
          }
      }) {
    m_promise.start();
    if (strictUtf8) m_utf8.emplace(QStringDecoder::Utf8);
    AiHttpResponse* r = m_response.get();
    connect(r, &AiHttpResponse::readyRead, this, &AiEventStream::take);
    connect(r, &AiHttpResponse::finished, this, [this] {
        // The last bytes may still be unread when the response finishes. Reading them can itself
        // end the stream, hence the check that follows.
        take();
        if (m_ended) return;
        end(m_response->error());
    });
    restartIdle();
    // A body that already ended (or began) before we listened is read on the
    // next turn of the event loop, like one that arrives later.
    QMetaObject::invokeMethod(
        this,
        [this] {
            take();
            if (!m_ended && m_response->isFinished()) end(m_response->error());
        },
        Qt::QueuedConnection);
}

AiEventStream::AiEventStream(std::shared_ptr<AiHttpResponse> response,
                             const std::function<void(const QByteArray& data)>& onEvent,
                             std::chrono::milliseconds idleLimit, std::shared_ptr<TimerSource> timers, bool strictUtf8)
    : AiEventStream(
          std::move(response),
          std::function<bool(const QByteArray&)>([onEvent](const QByteArray& data) {
              onEvent(data);
              return true;
          }),
          idleLimit, std::move(timers), strictUtf8) {}

AiEventStream::~AiEventStream() {
    m_idle.reset();
    if (!m_ended) {
        m_ended = true;
        // Whoever waits on `done` gets an abort error instead of a future that stays open.
        m_promise.setException(std::make_exception_ptr(AiHttpError(AiHttpError::Kind::aborted)));
        m_promise.finish();
    }
}

void AiEventStream::take() {
    if (m_ended) return;
    const QByteArray bytes = m_response->read();
    if (bytes.isEmpty()) return;
    // The decoder keeps its state between calls, so a character split across two reads is not an
    // error. Its text is discarded, since the parser works on the raw bytes.
    if (m_utf8) {
        (void)m_utf8->decode(bytes);
        if (m_utf8->hasError()) return end(std::make_exception_ptr(AiStreamEncodingError()));
    }
    m_parser.feed(bytes);
    if (m_eventError) end(m_eventError);
}

void AiEventStream::restartIdle() {
    if (m_ended) return;
    m_idle = m_timers->start(int(m_idleLimit.count()), false, [this] {
        end(std::make_exception_ptr(AiStreamIdle()));
    });
}

void AiEventStream::end(std::exception_ptr error) {
    if (m_ended) return;
    // Set before anything else so that a nested call returns at once.
    m_ended = true;
    m_idle.reset();
    disconnect(m_response.get(), nullptr, this, nullptr);
    if (error)
        m_promise.setException(error);
    m_promise.finish();
    // Let go of the body (a stream ended early is aborted with it), but not
    // from inside the response's own signal.
    QMetaObject::invokeMethod(this, [keep = std::move(m_response)] {}, Qt::QueuedConnection);
}

}  // namespace qiwu
