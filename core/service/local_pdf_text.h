// The text of a PDF's pages for the assistant: a stream that reads a range of
// pages one at a time on the PDF engine's worker, reading on only while its
// listener wants more, and a consumer that hands the pages to a handler one
// by one under an overall limit of 20 s and a liveness check every 100 ms.
//
// Thread: a stream is listened to, paused, resumed and cancelled on one
// thread with an event loop (the UI thread), where its callbacks arrive;
// consumePdfText runs there too. The engine works on its own worker.
#pragma once

#include "service/pdf_engine.h"
#include "utils/timer_source.h"

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace qiwu {

// The text of one page: `number` in the PDF's own page order from 1, `text`
// empty for a page without a text layer (a scanned page).
struct PdfPageText {
    int number = 0;
    QString text;
    friend bool operator==(const PdfPageText&, const PdfPageText&) = default;
};

// A stream of page texts with one listener. Callbacks never run inside
// listen, pause, resume or cancel; after an error, the end or a cancel no
// callback follows.
class PdfPageTextStream {
public:
    struct Listener {
        std::function<void(const PdfPageText&)> onPage;
        std::function<void(std::exception_ptr)> onError;
        std::function<void()> onDone;
    };

    virtual ~PdfPageTextStream() = default;
    // Starts the stream. Requires: called once.
    virtual void listen(Listener listener) = 0;
    // While paused no further page is read.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops the reading at its next step and releases the document.
    virtual void cancel() = 0;
};

namespace local_pdf_text {

inline constexpr int kDeadlineMs = 20'000;
inline constexpr int kCheckpointIntervalMs = 100;

// Pages `firstPage` to `lastPage` of the PDF at `path`, in order. Nothing is
// opened before somebody listens. Fails once with LibraryException:
// pageCountMismatch (before any page) when the document has fewer pages than
// `lastPage`, textUnreadable for any failure of the engine. A first page
// above the last gives an empty stream.
// Requires: firstPage >= 1.
std::shared_ptr<PdfPageTextStream> loadLocalPdfText(const QString& path, int firstPage, int lastPage);
// The same on a given engine.
std::shared_ptr<PdfPageTextStream> loadLocalPdfText(PdfEngine::Opener open, const QString& path, int firstPage,
                                                    int lastPage);

// Answers true to go on with the next page, false to stop.
using PageHandler = std::function<QFuture<bool>(const PdfPageText&)>;
// Completes while the caller's work may go on; fails to end it (a stopped
// task). May be called again while an earlier call is still running.
using Checkpoint = std::function<QFuture<void>()>;

// Hands the stream's pages to `handler` one at a time, with the checkpoint
// awaited before and after each page and every 100 ms. Completes at the end
// of the stream or when the handler says stop; fails with the stream's
// failure, the handler's or the checkpoint's, or with LibraryException
// textTimedOut 20 s after the call (a handler still running then is not
// waited for). Finishing cancels the stream.
QFuture<void> consumePdfText(std::shared_ptr<PdfPageTextStream> stream, PageHandler handler, Checkpoint checkpoint,
                             std::shared_ptr<TimerSource> timers = TimerSource::system());

}  // namespace local_pdf_text
}  // namespace qiwu
