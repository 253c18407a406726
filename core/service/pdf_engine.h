// The PDF engine: Qt PDF (PDFium inside) behind the few calls the book
// library, its page text and the reader need. Every document lives on one
// worker thread of the engine and is opened, read and closed there only;
// callers get futures and never touch the engine's objects.
//
// Thread: every call may be made from any thread; its work runs on the
// engine's worker in call order, and its future completes there.
// Lifetime: destroying the PdfEngine closes every document and fails later
// calls with `stopped`, also those through PdfDocument handles and openers
// that outlive it.
#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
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
    PdfEngine();   // starts the worker thread "qiwu-pdf"
    ~PdfEngine();  // closes every document, ends the worker
    PdfEngine(const PdfEngine&) = delete;
    PdfEngine& operator=(const PdfEngine&) = delete;

    // The process-wide engine, made on first use and ended with the
    // application object. Requires: a QCoreApplication exists.
    static PdfEngine& shared();

    // Opens the PDF at `path` (read-only; the file is never changed).
    // Fails with PdfEngineError: fileNotFound, passwordRequired, unreadable.
    QFuture<std::shared_ptr<PdfDocument>> open(const QString& path);

    // `open` as a value that may be kept and called from any thread, also
    // after the engine has ended (it then fails with `stopped`).
    using Opener = std::function<QFuture<std::shared_ptr<PdfDocument>>(const QString& path)>;
    Opener opener() const;

    // Documents open right now, and page texts read since the engine started.
    int openDocumentCount() const;
    qint64 pageTextsRead() const;

private:
    std::shared_ptr<pdf_engine_detail::Core> m_core;
};

}  // namespace qiwu
