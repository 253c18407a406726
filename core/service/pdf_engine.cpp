#include "service/pdf_engine.h"

#include "platform/child_process.h"
#include "service/pdf_engine_wire.h"
#include "service/pdf_helper.h"
#include "utils/future_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProcess>
#include <QPromise>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

namespace qiwu {
namespace pdf_engine_detail {

using pdf_engine_wire::Operation;
using pdf_engine_wire::Request;

// While a request runs, the worker looks this often whether the engine is
// ending, so that quitting never waits on a busy helper.
constexpr int kPollMs = 50;

QMutex g_programMutex;
QString g_defaultProgram;  // guarded by g_programMutex

QString helperProgram(const PdfEngine::Options& options) {
    if (!options.program.isEmpty()) return options.program;
    {
        QMutexLocker lock(&g_programMutex);
        if (!g_defaultProgram.isEmpty()) return g_defaultProgram;
    }
    return platform::programBeside(QString::fromLatin1(pdf_helper::kProgramName));
}

// The memory of the page images the helper sends. From the allocator, a
// page of a wide window (tens of megabytes) left as much behind in the
// program each time, split up by smaller allocations before the next page
// could reuse it. Here each image has a block of its own; when an image
// goes, its block is kept as the one spare that the next page of about the
// same size takes, and any other goes back to the system at once.
class PageBlocks {
public:
    // Never destroyed: an image may go after the program's statics.
    static PageBlocks& instance() {
        static PageBlocks* const blocks = new PageBlocks;
        return *blocks;
    }

    // A block of at least `bytes`, and its size; null when none can be had.
    std::pair<void*, qint64> take(qint64 bytes) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_spare && m_spareBytes >= bytes && m_spareBytes - m_spareBytes / 4 <= bytes)
                return {std::exchange(m_spare, nullptr), std::exchange(m_spareBytes, 0)};
        }
        return {platform::allocatePages(bytes), bytes};
    }

    void give(void* block, qint64 bytes) {
        void* freed = block;
        qint64 freedBytes = bytes;
        {
            QMutexLocker lock(&m_mutex);
            std::swap(freed, m_spare);
            std::swap(freedBytes, m_spareBytes);
        }
        platform::freePages(freed, freedBytes);
    }

private:
    QMutex m_mutex;
    void* m_spare = nullptr;  // guarded by m_mutex
    qint64 m_spareBytes = 0;
};

struct Core : std::enable_shared_from_this<Core> {
    PdfEngine::Options options;
    QThread thread;
    QObject* worker = nullptr;  // lives on `thread`; deleted by stop()

    QMutex mutex;
    bool stopped = false;  // guarded by mutex; once set, nothing more is posted
    std::atomic<bool> ending{false};

    // Touched on the worker only.
    std::unique_ptr<QProcess> helper;
    std::unordered_map<quint64, QString> documents;  // id → path
    quint64 lastId = 0;

    std::atomic<int> openCount{0};
    std::atomic<qint64> textsRead{0};
    std::atomic<qint64> helperPid{0};
    std::atomic<int> helpersStarted{0};

    explicit Core(PdfEngine::Options engineOptions) : options(std::move(engineOptions)) {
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
        auto run = [this, promise, job = std::move(job)]() mutable {
            if (ending) {
                promise->setException(std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::stopped)));
                promise->finish();
                return;
            }
            future_util::fulfil(*promise, job);
        };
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

    const QString& pathOf(quint64 id) const {
        const auto it = documents.find(id);
        if (it == documents.end()) throw PdfEngineError(PdfEngineError::Kind::closed);
        return it->second;
    }

    std::shared_ptr<PdfDocument> handle(quint64 id, int pages) {
        return std::shared_ptr<PdfDocument>(new PdfDocument(shared_from_this(), id, pages));
    }

    // Kills the helper at once; the next request starts another.
    void killHelper() {
        if (!helper) return;
        helperPid = 0;
        helper->kill();
        helper->waitForFinished(1000);
        helper.reset();
    }

    void startHelper(const QDeadlineTimer& deadline) {
        // A look at the helper's end first: one that ended while idle (its
        // memory cap, a kill from outside) is replaced before the request
        // instead of failing it.
        if (helper && helper->state() == QProcess::Running && !helper->waitForFinished(0)) return;
        killHelper();
        helper = std::make_unique<QProcess>();
        helper->setProgram(helperProgram(options));
        helper->setArguments({QString::fromLatin1(pdf_helper::kFlag), QString::number(options.memoryLimitBytes)});
        // Its warnings go where the program's own go; its output is ours.
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper->start();
        if (!helper->waitForStarted(int(std::max<qint64>(1, deadline.remainingTime())))) {
            killHelper();
            throw PdfEngineError(PdfEngineError::Kind::crashed);
        }
        helperPid = helper->processId();
        ++helpersStarted;
    }

    // Waits until the helper has `bytes` to read, killing it when the
    // deadline passes, when it ended, or when the engine is ending.
    void awaitBytes(qint64 bytes, const QDeadlineTimer& deadline) {
        while (helper->bytesAvailable() < bytes) {
            if (ending) {
                killHelper();
                throw PdfEngineError(PdfEngineError::Kind::stopped);
            }
            if (helper->state() != QProcess::Running) {
                killHelper();
                throw PdfEngineError(PdfEngineError::Kind::crashed);
            }
            if (deadline.hasExpired()) {
                killHelper();
                throw PdfEngineError(PdfEngineError::Kind::timedOut);
            }
            helper->waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, kPollMs)));
        }
    }

    // Sends one request and gives the size of its reply once the reply's
    // first bytes are on their way.
    quint32 send(const Request& request, const QDeadlineTimer& deadline) {
        QByteArray payload;
        {
            QDataStream out(&payload, QIODevice::WriteOnly);
            pdf_engine_wire::stream(out);
            out << request;
        }
        startHelper(deadline);
        helper->write(pdf_engine_wire::framed(payload));
        awaitBytes(4, deadline);
        char header[4];
        helper->read(header, 4);
        const quint32 size = pdf_engine_wire::frameLength(header);
        if (size < 1 || size > pdf_engine_wire::kMaxFrameBytes) {
            killHelper();
            throw PdfEngineError(PdfEngineError::Kind::crashed);
        }
        return size;
    }

    [[noreturn]] static void throwStatus(quint8 status) {
        const int kind = status - 1;
        if (kind < 0 || kind > int(PdfEngineError::Kind::crashed)) throw PdfEngineError(PdfEngineError::Kind::crashed);
        throw PdfEngineError(PdfEngineError::Kind(kind));
    }

    // Sends one request and gives its whole reply, the status byte (checked
    // here) in front of the result.
    QByteArray exchange(const Request& request) {
        const QDeadlineTimer deadline(options.deadline);
        const quint32 size = send(request, deadline);
        awaitBytes(size, deadline);
        QByteArray reply = helper->read(size);
        const quint8 status = quint8(reply.at(0));
        if (status != 0) throwStatus(status);
        return reply;
    }

    // A rendered page, read from the helper straight into the image's own
    // memory: the page of a wide window is tens of megabytes, and each copy
    // of it cost more than drawing it.
    QImage askImage(quint64 id, qint32 page, QSize pixels) {
        const QDeadlineTimer deadline(options.deadline);
        const quint32 size = send(Request{Operation::render, id, pathOf(id), page, pixels, {}}, deadline);
        awaitBytes(1, deadline);
        char status = 0;
        helper->read(&status, 1);
        if (status != 0) {
            awaitBytes(size - 1, deadline);
            helper->read(size - 1);
            throwStatus(quint8(status));
        }
        // Width and height, then the rows one after another.
        constexpr quint32 kSizes = 8;
        if (size < 1 + kSizes) {
            killHelper();
            throw PdfEngineError(PdfEngineError::Kind::crashed);
        }
        awaitBytes(kSizes, deadline);
        QDataStream in(helper->read(kSizes));
        pdf_engine_wire::stream(in);
        qint32 width = 0;
        qint32 height = 0;
        in >> width >> height;
        // Anything but the size announced leaves the channel out of step.
        if (width <= 0 || height <= 0 || qint64(width) * height > (qint64(1) << 28) ||
            qint64(size) != 1 + kSizes + qint64(width) * height * 4) {
            killHelper();
            throw PdfEngineError(PdfEngineError::Kind::crashed);
        }
        struct Block {
            void* address;
            qint64 bytes;
        };
        const auto [memory, blockBytes] = PageBlocks::instance().take(qint64(width) * height * 4);
        if (!memory) {
            killHelper();
            throw PdfEngineError(PdfEngineError::Kind::renderFailed);
        }
        QImage image(
            static_cast<uchar*>(memory), width, height, qsizetype(width) * 4, QImage::Format_RGB32,
            [](void* info) {
                const auto* block = static_cast<Block*>(info);
                PageBlocks::instance().give(block->address, block->bytes);
                delete block;
            },
            new Block{memory, blockBytes});
        char* to = reinterpret_cast<char*>(image.bits());
        qint64 left = qint64(width) * height * 4;
        while (left > 0) {
            awaitBytes(1, deadline);
            const qint64 read = helper->read(to, std::min(left, helper->bytesAvailable()));
            if (read <= 0) {
                killHelper();
                throw PdfEngineError(PdfEngineError::Kind::crashed);
            }
            to += read;
            left -= read;
        }
        return image;
    }

    // A request about document `id`, and its result read with `read`.
    template <class T, class F>
    T ask(Operation operation, quint64 id, F read, qint32 page = 0, QSize pixels = {}, QString text = {},
          qint32 count = 0) {
        const QByteArray result = exchange(Request{operation, id, pathOf(id), page, pixels, std::move(text), count});
        QDataStream in(result);
        pdf_engine_wire::stream(in);
        in.skipRawData(1);  // the status, read by exchange()
        T value = read(in);
        if (in.status() != QDataStream::Ok) throw PdfEngineError(PdfEngineError::Kind::crashed);
        return value;
    }

    void stop() {
        {
            QMutexLocker lock(&mutex);
            if (stopped) return;
            stopped = true;
        }
        // A request in flight sees this within kPollMs and kills the helper;
        // those posted behind it fail at once.
        ending = true;
        auto closeAll = [this] {
            killHelper();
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
using pdf_engine_wire::Operation;

namespace {

PdfEngine* g_shared = nullptr;  // made and ended on the application's thread

void endShared() {
    delete g_shared;
    g_shared = nullptr;
}

// Runs `read` on the worker with a request about one page, once the page
// number is checked against the count the document opened with.
template <class T, class F>
QFuture<T> askPage(Core* core, quint64 id, int pageCount, Operation operation, int page, F read, QSize pixels = {},
                   QString text = {}) {
    return core->call<T>([core, id, pageCount, operation, page, read = std::move(read), pixels, text] {
        core->pathOf(id);
        if (page < 0 || page >= pageCount) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        return core->ask<T>(operation, id, read, page, pixels, text);
    });
}

}  // namespace

PdfDocument::PdfDocument(std::shared_ptr<Core> core, quint64 id, int pageCount)
    : m_core(std::move(core)), m_id(id), m_pageCount(pageCount) {}

PdfDocument::~PdfDocument() {
    if (!m_closed) close();
}

QFuture<QSizeF> PdfDocument::pageSize(int page) const {
    return askPage<QSizeF>(m_core.get(), m_id, m_pageCount, Operation::pageSize, page, [](QDataStream& in) {
        QSizeF size;
        in >> size;
        return size;
    });
}

QFuture<QList<QSizeF>> PdfDocument::pageSizes() const { return pageSizes(0, m_pageCount); }

QFuture<QList<QSizeF>> PdfDocument::pageSizes(int first, int count) const {
    Core* core = m_core.get();
    const quint64 id = m_id;
    const int pages = m_pageCount;
    return core->call<QList<QSizeF>>([core, id, first, count, pages] {
        core->pathOf(id);
        if (first < 0 || first > pages || count < 0) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        QList<QSizeF> sizes = core->ask<QList<QSizeF>>(
            Operation::pageSizes, id,
            [](QDataStream& in) {
                QList<QSizeF> read;
                in >> read;
                return read;
            },
            first, {}, {}, count);
        // A helper that answers with another number of pages is out of step.
        if (sizes.size() != std::min(count, pages - first)) throw PdfEngineError(PdfEngineError::Kind::crashed);
        return sizes;
    });
}

QFuture<QImage> PdfDocument::render(int page, QSize pixels) const {
    if (pixels.isEmpty())
        return QtFuture::makeExceptionalFuture<QImage>(
            std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::renderFailed)));
    Core* core = m_core.get();
    return core->call<QImage>([core, id = m_id, pageCount = m_pageCount, page, pixels] {
        core->pathOf(id);
        if (page < 0 || page >= pageCount) throw PdfEngineError(PdfEngineError::Kind::pageOutOfRange);
        return core->askImage(id, page, pixels);
    });
}

QFuture<QString> PdfDocument::pageText(int page) const {
    Core* core = m_core.get();
    return askPage<QString>(core, m_id, m_pageCount, Operation::pageText, page, [core](QDataStream& in) {
        QString text;
        in >> text;
        ++core->textsRead;
        return text;
    });
}

QFuture<QList<PdfOutlineNode>> PdfDocument::outline() const {
    Core* core = m_core.get();
    const quint64 id = m_id;
    return core->call<QList<PdfOutlineNode>>([core, id] {
        return core->ask<QList<PdfOutlineNode>>(Operation::outline, id,
                                                [](QDataStream& in) { return pdf_engine_wire::readOutline(in); });
    });
}

QFuture<QList<PdfTextMatch>> PdfDocument::findText(int page, const QString& text) const {
    return askPage<QList<PdfTextMatch>>(
        m_core.get(), m_id, m_pageCount, Operation::findText, page,
        [](QDataStream& in) {
            QList<PdfTextMatch> matches;
            in >> matches;
            return matches;
        },
        {}, text);
}

QFuture<QList<PdfLink>> PdfDocument::links(int page) const {
    const int pages = m_pageCount;
    return askPage<QList<PdfLink>>(m_core.get(), m_id, m_pageCount, Operation::links, page, [pages](QDataStream& in) {
        QList<PdfLink> links;
        in >> links;
        // A link to a page the document does not have leads nowhere.
        for (PdfLink& link : links)
            if (link.page >= pages) link.page = -1;
        links.removeIf([](const PdfLink& link) { return link.page < 0 && link.uri.isEmpty(); });
        return links;
    });
}

QFuture<void> PdfDocument::close() {
    Core* core = m_core.get();
    const quint64 id = m_id;
    if (m_closed)
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::closed)));
    m_closed = true;
    return core->call<void>([core, id] {
        const auto it = core->documents.find(id);
        if (it == core->documents.end()) return;
        const QString path = it->second;
        core->documents.erase(it);
        --core->openCount;
        // A helper started after the document was opened never held it; a
        // close is never worth starting one for.
        if (core->helper && core->helper->state() == QProcess::Running) {
            try {
                core->exchange(pdf_engine_wire::Request{Operation::close, id, path, 0, {}, {}});
            } catch (const PdfEngineError&) {
                // A helper that ended took the document with it.
            }
        }
    });
}

PdfEngine::PdfEngine(Options options) : m_core(std::make_shared<Core>(std::move(options))) {}

PdfEngine::PdfEngine() : PdfEngine(Options{}) {}

PdfEngine::~PdfEngine() { m_core->stop(); }

PdfEngine& PdfEngine::shared() {
    if (!g_shared) {
        g_shared = new PdfEngine;
        qAddPostRoutine(endShared);
    }
    return *g_shared;
}

void PdfEngine::setDefaultHelperProgram(const QString& path) {
    QMutexLocker lock(&pdf_engine_detail::g_programMutex);
    pdf_engine_detail::g_defaultProgram = path;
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
        const quint64 id = ++core->lastId;
        core->documents.emplace(id, path);
        qint32 pages = 0;
        try {
            pages = core->ask<qint32>(Operation::open, id, [](QDataStream& in) {
                qint32 count = 0;
                in >> count;
                return count;
            });
        } catch (...) {
            core->documents.erase(id);
            throw;
        }
        ++core->openCount;
        return core->handle(id, pages);
    });
}

}  // namespace

QFuture<std::shared_ptr<PdfDocument>> PdfEngine::open(const QString& path) { return openIn(m_core, path); }

PdfEngine::Opener PdfEngine::opener() const {
    return [weak = std::weak_ptr<Core>(m_core)](const QString& path) { return openIn(weak, path); };
}

QObject* PdfEngine::threadContext() const { return m_core->worker; }

int PdfEngine::openDocumentCount() const { return m_core->openCount.load(); }

qint64 PdfEngine::pageTextsRead() const { return m_core->textsRead.load(); }

qint64 PdfEngine::helperProcessId() const { return m_core->helperPid.load(); }

int PdfEngine::helpersStarted() const { return m_core->helpersStarted.load(); }

}  // namespace qiwu
