/*
 * Reads a range of PDF page texts one at a time and feeds them to an asynchronous handler. The
 * stream opens the document, reads a page, delivers it and goes on to the next unless it was
 * paused. The consumer pauses it inside each page callback and resumes it once a checkpoint, the
 * handler and a second checkpoint have answered, so one page at a time is in work. Last page,
 * stop, failure and deadline all lead to the consumer's `finish`, which cancels the stream and
 * settles the caller's future. The flags have no lock and rely on callbacks arriving on one
 * thread.
 */
#include "service/local_pdf_text.h"

#include "service/diagnostics/diagnostic_log.h"
#include "service/library_errors.h"
#include "service/pdf_engine.h"
#include "utils/future_util.h"

#include <QObject>
#include <QPromise>

namespace qiwu::local_pdf_text {
namespace {

// A LibraryException passes through unchanged and an engine timeout is mapped, both without a log
// entry. Anything else is logged first, because textUnreadable does not carry the original cause.
std::exception_ptr asTextFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LibraryException&) {
        return error;
    } catch (const PdfEngineError& e) {
        // A page the engine gave up on after its deadline took too long to
        // read, as the whole reading would have.
        if (e.kind() == PdfEngineError::Kind::timedOut)
            return std::make_exception_ptr(LibraryException::textTimedOut());
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, error);
        return std::make_exception_ptr(LibraryException::textUnreadable());
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, error);
        return std::make_exception_ptr(LibraryException::textUnreadable());
    }
}

// Null means success. Requires a finished future, since the wait would otherwise block the event
// loop. A future cancelled without an exception throws nothing here, so it is turned into
// FutureAbandoned; else an abandoned checkpoint would count as passed.
std::exception_ptr failureOf(const QFuture<void>& done) {
    try {
        QFuture<void>(done).waitForFinished();
        if (done.isCanceled()) throw FutureAbandoned();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Deleted on its thread's event loop, never in the middle of its own callback.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Reads one page per engine call and asks for the next only when the last
// one has been handed over and nobody paused or cancelled meanwhile; so a
// pause or a cancel takes effect between two pages.
class LocalPdfTextStream : public QObject, public PdfPageTextStream {
public:
    LocalPdfTextStream(PdfEngine::Opener open, QString path, int first, int last)
        : m_open(std::move(open)), m_path(std::move(path)), m_next(first), m_last(last) {}

    void listen(Listener listener) override {
        Q_ASSERT(!m_listening);
        m_listening = true;
        m_listener = std::move(listener);
        if (m_next > m_last) {
            // Queued, because onDone must not run inside listen. For pages 5 to 4 the file is
            // never opened.
            QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection);
            return;
        }
        future_util::whenFinished(this, m_open(m_path), [this](const QFuture<std::shared_ptr<PdfDocument>>& done) {
            opened(done);
        });
    }

    // A page already being read is still delivered; the flag only keeps `readNext` from asking for
    // another.
    void pause() override { m_paused = true; }

    void resume() override {
        m_paused = false;
        // Before the document is open nothing needs queuing, as `opened` calls `readNext` itself.
        // Resuming twice is harmless: `m_reading` stops a second read of the same page.
        if (m_document) QMetaObject::invokeMethod(this, [this] { readNext(); }, Qt::QueuedConnection);
    }

    void cancel() override {
        m_cancelled = true;
        release();
    }

private:
    bool stopped() const { return m_cancelled || m_over; }

    void opened(const QFuture<std::shared_ptr<PdfDocument>>& done) {
        std::shared_ptr<PdfDocument> document;
        try {
            document = future_util::awaitResult(QFuture<std::shared_ptr<PdfDocument>>(done));
        } catch (...) {
            if (!stopped()) fail(asTextFailure(std::current_exception()));
            return;
        }
        // A cancel during the opening found no `m_document` to release, so the document that
        // arrives late is closed here.
        if (stopped()) {
            document->close();
            return;
        }
        m_document = std::move(document);
        // Checked before the first read: pages 8 to 12 of a 10-page document fail at once, without
        // delivering 8 to 10.
        if (m_document->pageCount() < m_last) {
            fail(std::make_exception_ptr(LibraryException::pageCountMismatch()));
            return;
        }
        readNext();
    }

    void readNext() {
        if (stopped() || m_paused || m_reading || !m_document) return;
        if (m_next > m_last) {
            end();
            return;
        }
        m_reading = true;
        // `m_next` counts from 1 and the engine from 0: for page 3 this asks for index 2, delivers
        // number 3 and leaves `m_next` at 4.
        future_util::whenFinished(this, m_document->pageText(m_next - 1), [this](const QFuture<QString>& done) {
            m_reading = false;
            if (stopped()) return;
            QString text;
            try {
                text = future_util::awaitResult(QFuture<QString>(done));
            } catch (...) {
                fail(asTextFailure(std::current_exception()));
                return;
            }
            const PdfPageText page{m_next++, std::move(text)};
            if (m_listener.onPage) m_listener.onPage(page);
            // If the listener paused inside onPage, this returns at once and the reading continues
            // from `resume`; if it cancelled, `stopped` ends it.
            readNext();
        });
    }

    void release() {
        if (m_document) m_document->close();
        m_document.reset();
    }

    void end() {
        if (stopped()) return;
        // Set before the callback, so that whatever the listener calls from onDone finds the
        // stream already over and its document released.
        m_over = true;
        release();
        if (m_listener.onDone) m_listener.onDone();
    }

    void fail(std::exception_ptr error) {
        if (stopped()) return;
        m_over = true;
        release();
        if (m_listener.onError) m_listener.onError(error);
    }

    PdfEngine::Opener m_open;
    QString m_path;
    int m_next;
    const int m_last;
    Listener m_listener;
    std::shared_ptr<PdfDocument> m_document;  // open while the reader runs
    bool m_listening = false;
    bool m_paused = false;
    bool m_cancelled = false;
    bool m_reading = false;  // a page is being read on the engine
    bool m_over = false;     // ended or failed
};

// One call of consumePdfText, from the call until it finishes; then it lets
// go of itself.
class Consumption : public QObject {
public:
    Consumption(std::shared_ptr<PdfPageTextStream> stream, PageHandler handler, Checkpoint checkpoint)
        : m_stream(std::move(stream)), m_handler(std::move(handler)), m_checkpoint(std::move(checkpoint)) {
        m_promise.start();
    }

    QFuture<void> start(TimerSource& timers) {
        QFuture<void> future = m_promise.future();
        // The callbacks hold a bare `this`. That holds up because `finish` cancels the stream,
        // after which none of them is called, before this object is deleted.
        m_stream->listen({
            .onPage = [this](const PdfPageText& page) { pageStep(page); },
            .onError = [this](std::exception_ptr error) { finish(std::move(error)); },
            .onDone = [this] { finish(nullptr); },
        });
        m_deadline = timers.start(kDeadlineMs, false, [this] {
            finish(std::make_exception_ptr(LibraryException::textTimedOut()));
        });
        m_ticks = timers.start(kCheckpointIntervalMs, true, [this] { timedCheck(); });
        return future;
    }

private:
    // Calls `then` with the checkpoint's failure, or null when it passed.
    template <class F>
    void awaitCheckpoint(F then) {
        QFuture<void> check;
        try {
            // A checkpoint that throws directly becomes a failed future, so both kinds of failure
            // reach `then` by the same path.
            check = m_checkpoint();
        } catch (...) {
            check = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        future_util::whenFinished(this, check, [then = std::move(then)](const QFuture<void>& done) mutable {
            then(failureOf(done));
        });
    }

    void timedCheck() {
        // A tick is skipped while an earlier timed check is unanswered: with a check lasting 250
        // ms, the next two ticks start nothing. The checks around a page ignore this flag and may
        // overlap a timed one.
        if (m_checking || m_finished) return;
        m_checking = true;
        awaitCheckpoint([this](std::exception_ptr failure) {
            m_checking = false;
            if (failure) finish(std::move(failure));
        });
    }

    void pageStep(const PdfPageText& page) {
        // Must come before anything asynchronous: the stream tries to read on as soon as this
        // callback returns.
        m_stream->pause();
        awaitCheckpoint([this, page](std::exception_ptr failure) {
            if (failure) return finish(std::move(failure));
            // The deadline or a timed check may have finished the call during the wait; the
            // handler must not get a page after that.
            if (m_finished) return;
            QFuture<bool> answer;
            try {
                answer = m_handler(page);
            } catch (...) {
                return finish(std::current_exception());
            }
            future_util::whenFinished(this, answer, [this](const QFuture<bool>& done) {
                bool goOn = false;
                try {
                    goOn = future_util::awaitResult(QFuture<bool>(done));
                } catch (...) {
                    return finish(std::current_exception());
                }
                // Awaited even when the handler said stop, so a failing checkpoint wins over a
                // normal end.
                awaitCheckpoint([this, goOn](std::exception_ptr failure) {
                    if (failure) return finish(std::move(failure));
                    if (m_finished) return;
                    if (goOn)
                        m_stream->resume();
                    else
                        finish(nullptr);
                });
            });
        });
    }

    // Happens once; later calls do nothing.
    void finish(std::exception_ptr failure) {
        if (m_finished) return;
        // Set first, so the earliest outcome wins and anything `cancel` sets off cannot settle the
        // promise twice.
        m_finished = true;
        m_deadline.reset();
        m_ticks.reset();
        try {
            // A failure to cancel is only logged; the caller still gets the actual outcome.
            m_stream->cancel();
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
        if (failure) m_promise.setException(failure);
        m_promise.finish();
        // Answers still on their way (a handler past the deadline) are dropped
        // with this object.
        deleteLater();
    }

    std::shared_ptr<PdfPageTextStream> m_stream;
    PageHandler m_handler;
    Checkpoint m_checkpoint;
    QPromise<void> m_promise;
    std::unique_ptr<TimerHandle> m_deadline;
    std::unique_ptr<TimerHandle> m_ticks;
    bool m_checking = false;  // a timed check is running
    bool m_finished = false;
};

}  // namespace

std::shared_ptr<PdfPageTextStream> loadLocalPdfText(PdfEngine::Opener open, const QString& path, int firstPage,
                                                    int lastPage) {
    // Built as a pointer to the concrete class because the deleter needs a QObject, which
    // PdfPageTextStream is not; the deleter survives the conversion to the returned type.
    return std::shared_ptr<LocalPdfTextStream>(new LocalPdfTextStream(std::move(open), path, firstPage, lastPage),
                                               DeleteLater());
}

std::shared_ptr<PdfPageTextStream> loadLocalPdfText(const QString& path, int firstPage, int lastPage) {
    return loadLocalPdfText(PdfEngine::shared().opener(), path, firstPage, lastPage);
}

QFuture<void> consumePdfText(std::shared_ptr<PdfPageTextStream> stream, PageHandler handler, Checkpoint checkpoint,
                             std::shared_ptr<TimerSource> timers) {
    // Nobody else owns this object: `finish` schedules its deletion, at the latest when the
    // deadline fires.
    auto* consumption = new Consumption(std::move(stream), std::move(handler), std::move(checkpoint));
    return consumption->start(*timers);
}

}  // namespace qiwu::local_pdf_text
