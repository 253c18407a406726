// The PDF engine: Qt PDF (PDFium inside) and qpdf behind the few calls the
// book library, its page text and the reader need. The documents are read in
// a helper process, the program `qiwu-pdf` (service/pdf_helper; only it
// links those libraries), one per engine, started at the first
// call and kept for the next ones; one worker thread of the engine speaks to
// it over its standard input and output, one request at a time. Each request
// has a deadline: a helper past it, or one that crashed or ran out of its
// memory cap, is killed, the request fails with `timedOut` or `crashed`, and
// the next request starts a new helper, which opens the documents still open
// again as they are asked for. Callers get futures and never touch the
// engine's objects.
//
// Thread: every call may be made from any thread; its work runs on the
// engine's worker in call order, and its future completes there.
// Lifetime: destroying the PdfEngine kills the helper without waiting for
// it, closes every document and fails later calls with `stopped`, also those
// through PdfDocument handles and openers that outlive it.
#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace qiwu {

namespace pdf_engine_detail {
struct Core;
}

class PdfEngineError : public std::runtime_error {
public:
    enum class Kind {
        fileNotFound,      // no file at the path, or it cannot be opened for reading
        passwordRequired,  // the document is locked
        unreadable,        // damaged, truncated or not a PDF
        pageOutOfRange,
        renderFailed,
        closed,            // the document was closed
        stopped,           // the engine has ended
        timedOut,          // the request ran past its deadline; the helper was killed
        crashed,           // the helper ended (crashed, out of memory) or could not start
    };
    explicit PdfEngineError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// One entry of a document's outline (its table of contents).
struct PdfOutlineNode {
    QString title;
    int page = -1;  // from 0; -1 when the entry leads nowhere
    QList<PdfOutlineNode> children;

    friend bool operator==(const PdfOutlineNode&, const PdfOutlineNode&) = default;
};

// One occurrence of a searched text on a page. Rectangles are in points with
// the origin at the page's top-left corner: one fragment per line the
// occurrence runs over, in reading order, and their union as bounds.
struct PdfTextMatch {
    int page = 0;  // from 0
    QList<QRectF> fragments;
    QRectF bounds;
};

// A link area on a page: in points from the page's top-left corner, leading
// to a page of the same document (from 0) or, with `page` -1, to a web
// address.
struct PdfLink {
    QRectF area;
    int page = -1;
    QString uri;

    friend bool operator==(const PdfLink&, const PdfLink&) = default;
};

// An open document. Pages are numbered from 0 here.
class PdfDocument {
public:
    ~PdfDocument();  // closes the document unless close() already did
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const { return m_pageCount; }

    // Size of the page in points (1/72 inch).
    QFuture<QSizeF> pageSize(int page) const;
    // The sizes of all pages, in page order, in one call.
    QFuture<QList<QSizeF>> pageSizes() const;
    // The sizes of `count` pages from `first` on, in page order, in one call;
    // fewer where the document ends first. Fails with pageOutOfRange when
    // first lies outside the document or count is below 0.
    QFuture<QList<QSizeF>> pageSizes(int first, int count) const;
    // The whole page scaled into an image of `pixels`, on white paper.
    // Requires: pixels is not empty.
    QFuture<QImage> render(int page, QSize pixels) const;
    // The page's text layer in reading order; empty when it has none.
    QFuture<QString> pageText(int page) const;
    // The document's outline, top-level entries first; empty when it has none.
    QFuture<QList<PdfOutlineNode>> outline() const;
    // Every occurrence of `text` on the page, taken literally and ignoring
    // letter case, left to right without overlaps; none for an empty text or
    // a page without a text layer.
    QFuture<QList<PdfTextMatch>> findText(int page, const QString& text) const;
    // The page's links to its own document's pages and to web addresses.
    QFuture<QList<PdfLink>> links(int page) const;
    // Closes the document; completes once it is closed on the worker (and its
    // file no longer held open). Calls after this fail with `closed`.
    QFuture<void> close();

private:
    friend struct pdf_engine_detail::Core;
    PdfDocument(std::shared_ptr<pdf_engine_detail::Core> core, quint64 id, int pageCount);

    std::shared_ptr<pdf_engine_detail::Core> m_core;
    quint64 m_id;
    int m_pageCount;
    bool m_closed = false;
};

class PdfEngine {
public:
    struct Options {
        // How long one request may take, the helper's start included. The
        // page-text reading of the assistant has 20 s for all its pages; a
        // request of one page stays well under that, so that a file that
        // stalls the helper holds the covers, the reader and the imports
        // behind it for no longer.
        std::chrono::milliseconds deadline{15'000};
        // The helper's address space (where the platform can cap it): a
        // page drawn at the reader's largest size takes 64 MB.
        qint64 memoryLimitBytes = qint64(1) << 30;
        // The helper's program; empty for the default one
        // (setDefaultHelperProgram).
        QString program;
    };

    explicit PdfEngine(Options options);
    PdfEngine();   // starts the worker thread "qiwu-pdf"; the helper starts with the first call
    ~PdfEngine();  // kills the helper, closes every document, ends the worker
    PdfEngine(const PdfEngine&) = delete;
    PdfEngine& operator=(const PdfEngine&) = delete;

    // The process-wide engine, made on first use and ended with the
    // application object. Requires: a QCoreApplication exists.
    static PdfEngine& shared();

    // The helper program of engines whose options name none: `qiwu-pdf`
    // beside this program unless set here (the test and bench programs,
    // which live elsewhere in the build tree, name the one built with them).
    static void setDefaultHelperProgram(const QString& path);

    // Opens the PDF at `path` (read-only; the file is never changed).
    // Fails with PdfEngineError: fileNotFound, passwordRequired, unreadable.
    QFuture<std::shared_ptr<PdfDocument>> open(const QString& path);

    // `open` as a value that may be kept and called from any thread, also
    // after the engine has ended (it then fails with `stopped`).
    using Opener = std::function<QFuture<std::shared_ptr<PdfDocument>>(const QString& path)>;
    Opener opener() const;

    // A QObject that lives on the engine's thread until the engine has
    // ended: the context of steps that are to run there as soon as one of
    // the engine's futures finishes, without waiting for the thread that asked
    // (future_util::then). Null once the engine has ended.
    QObject* threadContext() const;

    // Documents open right now, and page texts read since the engine started.
    int openDocumentCount() const;
    qint64 pageTextsRead() const;
    // The helper's process id while one runs, else 0; and how many helpers
    // were started so far.
    qint64 helperProcessId() const;
    int helpersStarted() const;

private:
    std::shared_ptr<pdf_engine_detail::Core> m_core;
};

}  // namespace qiwu
