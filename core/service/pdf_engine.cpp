#include "service/pdf_engine.h"

#include "utils/future_util.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <QPromise>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>

namespace qiwu {
namespace pdf_engine_detail {

struct Core : std::enable_shared_from_this<Core> {
    QThread thread;
    QObject* worker = nullptr;  // lives on `thread`; deleted by stop()

    QMutex mutex;
    bool stopped = false;  // guarded by mutex; once set, nothing more is posted

    // Touched on the worker only.
    std::unordered_map<quint64, std::unique_ptr<QPdfDocument>> documents;
    quint64 lastId = 0;

    std::atomic<int> openCount{0};
    std::atomic<qint64> textsRead{0};

    Core() {
        thread.setObjectName(QStringLiteral("qiwu-pdf"));
        worker = new QObject;
        worker->moveToThread(&thread);
        thread.start();
    }

    // The owner stops the core before it lets go of it, so the last
    // reference never goes on the worker while the worker runs.
    ~Core() { stop(); }

    // Runs `job` on the worker after everything posted before it.
    template <class T>
    QFuture<T> call(std::function<T()> job) {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        auto run = [promise, job = std::move(job)]() mutable { future_util::fulfil(*promise, job); };
        QMutexLocker lock(&mutex);
        if (stopped) {
            lock.unlock();
            promise->setException(std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::stopped)));
            promise->finish();
            return future;
        }
        QMetaObject::invokeMethod(worker, std::move(run), Qt::QueuedConnection);
        return future;
    }

    QPdfDocument& document(quint64 id) {
        const auto it = documents.find(id);
        if (it == documents.end()) throw PdfEngineError(PdfEngineError::Kind::closed);
        return *it->second;
    }

    std::shared_ptr<PdfDocument> handle(quint64 id, int pages) {
        return std::shared_ptr<PdfDocument>(new PdfDocument(shared_from_this(), id, pages));
    }

    void stop() {
        {
            QMutexLocker lock(&mutex);
            if (stopped) return;
            stopped = true;
        }
        // What was posted before runs first; then the documents close on
        // their own thread.
        auto closeAll = [this] {
            documents.clear();
            openCount = 0;
        };
        if (QThread::currentThread() == &thread)
            closeAll();
        else
            QMetaObject::invokeMethod(worker, closeAll, Qt::BlockingQueuedConnection);
        thread.quit();
        if (QThread::currentThread() != &thread) thread.wait();
        delete worker;
        worker = nullptr;
    }
};

}  // namespace pdf_engine_detail

using pdf_engine_detail::Core;

namespace {

PdfEngineError::Kind kindOfLoadError(QPdfDocument::Error error) {
    switch (error) {
    case QPdfDocument::Error::FileNotFound: return PdfEngineError::Kind::fileNotFound;
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme: return PdfEngineError::Kind::passwordRequired;
    default: return PdfEngineError::Kind::unreadable;
    }
}

const char* kindName(PdfEngineError::Kind kind) {
    switch (kind) {
    case PdfEngineError::Kind::fileNotFound: return "pdf file not found";
    case PdfEngineError::Kind::passwordRequired: return "pdf needs a password";
    case PdfEngineError::Kind::unreadable: return "pdf unreadable";
    case PdfEngineError::Kind::pageOutOfRange: return "pdf page out of range";
    case PdfEngineError::Kind::renderFailed: return "pdf page not rendered";
    case PdfEngineError::Kind::closed: return "pdf document closed";
    case PdfEngineError::Kind::stopped: return "pdf engine stopped";
    }
    return "pdf engine error";
}

PdfEngine* g_shared = nullptr;  // made and ended on the application's thread

void endShared() {
    delete g_shared;
    g_shared = nullptr;
}

}  // namespace

PdfEngineError::PdfEngineError(Kind kind) : std::runtime_error(kindName(kind)), m_kind(kind) {}

PdfDocument::PdfDocument(std::shared_ptr<Core> core, quint64 id, int pageCount)
    : m_core(std::move(core)), m_id(id), m_pageCount(pageCount) {}

PdfDocument::~PdfDocument() {
    if (!m_closed) close();
}

namespace {

// Runs `read` on the worker with the document's page, once the page number
// is checked.
template <class T, class F>
QFuture<T> readPage(Core* core, quint64 id, int page, F read) {
    return core->call<T>([core, id, page, read = std::move(read)] {
        QPdfDocument& doc = core->document(id);
        if (page < 0 || page >= doc.pageCount()) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        return read(doc);
    });
}

}  // namespace

QFuture<QSizeF> PdfDocument::pageSize(int page) const {
    return readPage<QSizeF>(m_core.get(), m_id, page, [page](QPdfDocument& doc) { return doc.pagePointSize(page); });
}

QFuture<QList<QSizeF>> PdfDocument::pageSizes() const {
    Core* core = m_core.get();
    const quint64 id = m_id;
    return core->call<QList<QSizeF>>([core, id] {
        QPdfDocument& doc = core->document(id);
        QList<QSizeF> sizes;
        sizes.reserve(doc.pageCount());
        for (int page = 0; page < doc.pageCount(); ++page) sizes.append(doc.pagePointSize(page));
        return sizes;
    });
}

QFuture<QImage> PdfDocument::render(int page, QSize pixels) const {
    return readPage<QImage>(m_core.get(), m_id, page, [page, pixels](QPdfDocument& doc) {
        if (pixels.isEmpty()) throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        QImage drawn = doc.render(page, pixels);
        if (drawn.isNull()) throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        // The engine leaves the paper transparent; a page is read on white.
        // The white goes in under the drawing in place, so that a large page
        // is never held twice.
        QPainter painter(&drawn);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        painter.fillRect(drawn.rect(), Qt::white);
        painter.end();
        return std::move(drawn).convertToFormat(QImage::Format_RGB32);
    });
}

QFuture<QString> PdfDocument::pageText(int page) const {
    Core* core = m_core.get();
    return readPage<QString>(core, m_id, page, [core, page](QPdfDocument& doc) {
        QString text = doc.getAllText(page).text();
        ++core->textsRead;
        return text;
    });
}

namespace {

QList<PdfOutlineNode> outlineBelow(const QPdfBookmarkModel& model, const QModelIndex& parent) {
    QList<PdfOutlineNode> nodes;
    const int rows = model.rowCount(parent);
    nodes.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        PdfOutlineNode node;
        node.title = index.data(int(QPdfBookmarkModel::Role::Title)).toString();
        const QVariant page = index.data(int(QPdfBookmarkModel::Role::Page));
        node.page = page.isValid() ? page.toInt() : -1;
        node.children = outlineBelow(model, index);
        nodes.append(std::move(node));
    }
    return nodes;
}

// The engine reports one rectangle per character; a highlight reads better
// as one band per line, so characters that share a line are joined.
QList<QRectF> lineFragments(const QList<QRectF>& glyphs) {
    QList<QRectF> fragments;
    for (const QRectF& glyph : glyphs) {
        if (!fragments.isEmpty()) {
            QRectF& last = fragments.last();
            const double overlap = std::min(last.bottom(), glyph.bottom()) - std::max(last.top(), glyph.top());
            const bool sameLine = overlap > 0.5 * std::min(last.height(), glyph.height());
            if (sameLine && glyph.left() >= last.left() - 0.5 * glyph.width()) {
                last = last.united(glyph);
                continue;
            }
        }
        fragments.append(glyph);
    }
    return fragments;
}

}  // namespace

QFuture<QList<PdfOutlineNode>> PdfDocument::outline() const {
    Core* core = m_core.get();
    const quint64 id = m_id;
    return core->call<QList<PdfOutlineNode>>([core, id] {
        QPdfBookmarkModel model(nullptr);
        model.setDocument(&core->document(id));
        return outlineBelow(model, QModelIndex());
    });
}

QFuture<QList<PdfTextMatch>> PdfDocument::findText(int page, const QString& text) const {
    return readPage<QList<PdfTextMatch>>(m_core.get(), m_id, page, [page, text](QPdfDocument& doc) {
        QList<PdfTextMatch> matches;
        if (text.isEmpty()) return matches;
        // A model made and dropped within this call: it searches the one page
        // asked for and never gets to search the rest on its own timer.
        QPdfSearchModel model(nullptr);
        model.setDocument(&doc);
        model.setSearchString(text);
        for (const QPdfLink& link : model.resultsOnPage(page)) {
            PdfTextMatch match;
            match.page = page;
            match.fragments = lineFragments(link.rectangles());
            for (const QRectF& fragment : std::as_const(match.fragments)) match.bounds |= fragment;
            if (!match.fragments.isEmpty()) matches.append(std::move(match));
        }
        return matches;
    });
}

QFuture<void> PdfDocument::close() {
    Core* core = m_core.get();
    const quint64 id = m_id;
    if (m_closed)
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::closed)));
    m_closed = true;
    return core->call<void>([core, id] {
        if (core->documents.erase(id) > 0) --core->openCount;
    });
}

PdfEngine::PdfEngine() : m_core(std::make_shared<Core>()) {}

PdfEngine::~PdfEngine() { m_core->stop(); }

PdfEngine& PdfEngine::shared() {
    if (!g_shared) {
        g_shared = new PdfEngine;
        qAddPostRoutine(endShared);
    }
    return *g_shared;
}

namespace {

QFuture<std::shared_ptr<PdfDocument>> openIn(const std::weak_ptr<Core>& weak, const QString& path) {
    const std::shared_ptr<Core> core = weak.lock();
    if (!core)
        return QtFuture::makeExceptionalFuture<std::shared_ptr<PdfDocument>>(
            std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::stopped)));
    return core->call<std::shared_ptr<PdfDocument>>([weak, path] {
        // The engine's owner holds the core until this job has run.
        const std::shared_ptr<Core> core = weak.lock();
        if (!core) throw PdfEngineError(PdfEngineError::Kind::stopped);
        auto doc = std::make_unique<QPdfDocument>(nullptr);
        const QPdfDocument::Error error = doc->load(path);
        if (error != QPdfDocument::Error::None) throw PdfEngineError(kindOfLoadError(error));
        // A local file loads at once; anything else is no document to read.
        if (doc->status() != QPdfDocument::Status::Ready) throw PdfEngineError(PdfEngineError::Kind::unreadable);
        const quint64 id = ++core->lastId;
        const int pages = doc->pageCount();
        core->documents.emplace(id, std::move(doc));
        ++core->openCount;
        return core->handle(id, pages);
    });
}

}  // namespace

QFuture<std::shared_ptr<PdfDocument>> PdfEngine::open(const QString& path) { return openIn(m_core, path); }

PdfEngine::Opener PdfEngine::opener() const {
    return [weak = std::weak_ptr<Core>(m_core)](const QString& path) { return openIn(weak, path); };
}

int PdfEngine::openDocumentCount() const { return m_core->openCount.load(); }

qint64 PdfEngine::pageTextsRead() const { return m_core->textsRead.load(); }

}  // namespace qiwu
