/*
 * Keeps a folder of imported PDF copies, their covers and an index of books and categories, and
 * works on them one operation at a time. An operation waits in a queue, checks its arguments
 * against the contents in memory when its turn comes, and builds a changed copy of those contents.
 * A worker writes that copy to the index, and only then does memory take it over and changed() go
 * out, so a failed write leaves memory as it was. load() has to come first, since it sets the
 * folder that commits and imports write to. Once finish() is called, the queue is driven by hand
 * instead of by the event loop.
 */
#include "service/local_book_library.h"

#include "service/diagnostics/diagnostic_log.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <source_location>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {
namespace {

namespace folder = library_folder;
using folder::Contents;

constexpr int kCoverLongSide = 256;
// Counted in UTF-16 units after trimming. It binds titles entered through editBook; a title taken
// from a file name at import may be longer.
constexpr qsizetype kMaxTitle = 120;
constexpr qsizetype kMaxCategoryName = 20;

// Source of new book ids. system_clock counts from the UTC epoch, so a change of time zone or
// daylight saving does not move it.
qint64 utcMicrosNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Failures the user has a sentence for are theirs; anything else goes to the
// diagnostics log by type, at the place that caught it, before the caller
// turns it into its fixed sentence.
void logUnexpected(const std::exception_ptr& error, std::source_location where = std::source_location::current()) {
    // An exception_ptr shows its type only by being rethrown, so `error` must not be null. The two
    // empty handlers drop the failures that need no log entry.
    try {
        std::rethrow_exception(error);
    } catch (const LibraryException&) {
    } catch (const LibraryNotLoadedError&) {
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, error, where);
    }
}

// Blocks on the engine's futures, so it belongs on a worker. Engine failures are logged here and
// leave as library exceptions, so the import needs no knowledge of the engine.
int countPages(const PdfEngine::Opener& open, const QString& path) {
    try {
        const std::shared_ptr<PdfDocument> doc = future_util::awaitResult(open(path));
        const int pages = doc->pageCount();
        // Closed before the copy is renamed: an open file cannot be renamed
        // everywhere.
        future_util::awaitResult(doc->close());
        if (pages < 1) throw LibraryException::noPages();
        return pages;
    } catch (const LibraryException&) {
        // Lets the noPages thrown above through; without this handler the last one would turn it
        // into unreadablePdf.
        throw;
    } catch (const PdfEngineError& e) {
        logUnexpected(std::current_exception());
        // A helper killed (its memory cap, the system) or given up on at its
        // deadline says nothing about the file: the next try gets a new one.
        if (e.kind() == PdfEngineError::Kind::crashed || e.kind() == PdfEngineError::Kind::timedOut)
            throw LibraryException::pdfReadCutOff();
        throw LibraryException::unreadablePdf();
    } catch (...) {
        logUnexpected(std::current_exception());
        throw LibraryException::unreadablePdf();
    }
}

// An empty result means that there is no cover to show: no pages, a page without a size, or an
// image that could not be drawn or encoded. Engine failures are thrown on to coverOnWorker, which
// logs them.
QByteArray renderFirstPage(const PdfEngine::Opener& open, const QString& path) {
    const std::shared_ptr<PdfDocument> doc = future_util::awaitResult(open(path));
    QByteArray png;
    if (doc->pageCount() >= 1) {
        const QSizeF points = future_util::awaitResult(doc->pageSize(0));
        const double longer = std::max(points.width(), points.height());
        if (longer > 0) {
            // A page of 600 x 800 points gives 256 / 800 = 0.32 and so 192 x 256 pixels. The lower
            // bound of 1 matters for extreme shapes: 2 x 2000 points would round to a width of 0,
            // which is no image.
            const double scale = kCoverLongSide / longer;
            // std::round takes halves away from zero.
            const QSize pixels(std::max(1, int(std::round(points.width() * scale))),
                               std::max(1, int(std::round(points.height() * scale))));
            const QImage image = future_util::awaitResult(doc->render(0, pixels));
            QBuffer buffer(&png);
            // Clears whatever a failed encoding has already written, so that a partial PNG is not
            // stored as a cover.
            if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) png.clear();
        }
    }
    future_util::awaitResult(doc->close());
    return png;
}

// Cuts off the four characters of ".pdf", so the name must end with it in either case; importPdf
// checks this first. A name such as " .pdf" leaves nothing after trimming and gets the fallback
// title.
QString bookTitleOf(const QString& displayName) {
    const QString title = displayName.chopped(4).trimmed();
    return title.isEmpty() ? u"未命名书籍"_s : title;
}

struct Loaded {
    QString folder;
    Contents contents;
};

struct Imported {
    LibraryBook book;
    Contents contents;
};

// All that an import needs, held by value so that the worker does not touch the library object.
// `current` stays accurate while the job runs, because the queue starts no other operation until
// this one has ended.
struct ImportJob {
    QString folder;
    QString displayName;
    QString path;
    QString category;
    Contents current;
    LocalBookLibrary::Collaborators collaborators;
};

// Every step of an import after the checks of its arguments; runs on a
// worker. Leaves neither the pending nor the final copy behind on failure.
Imported importOnWorker(const ImportJob& job) {
    const QString id = folder::makeBookId(utcMicrosNow());
    // The copy is checked under its pending name and gets its final name only after passing, so a
    // file that is still being copied or checked does not look like a finished book.
    const QString pending = folder::pathIn(job.folder, folder::copyPendingName(id));
    const QString final = folder::pathIn(job.folder, folder::copyName(id));
    try {
        folder::copyStreamed(job.path, pending);
        // Size, header, digest and page count are all read from the copy, so they describe the
        // bytes that are kept even if the user's file changes meanwhile.
        const qint64 size = QFileInfo(pending).size();
        if (!folder::hasPdfHeader(pending)) throw LibraryException::notPdfFile();
        const QString digest = folder::sha256OfFile(pending);
        // Equal digests make two files the same book, whatever their names or categories. This
        // comes before the page count, so a duplicate is refused without opening the PDF.
        for (const LibraryBook& book : job.current.books)
            if (book.digest == digest) throw DuplicateBookException(book);
        const int pages = job.collaborators.pageCounter(pending);
        // The default counter throws for this itself; the check covers another collaborator that
        // returns 0. saveProgress relies on a count of at least 1.
        if (pages < 1) throw LibraryException::noPages();
        // A plain rename never replaces a file that is already there.
        if (!QFile::rename(pending, final)) throw LibraryFileError(LibraryFileError::Step::rename);

        LibraryBook book;
        book.id = id;
        book.title = bookTitleOf(job.displayName);
        book.category = job.category;
        book.pageCount = pages;
        book.byteSize = size;
        book.digest = digest;
        book.importedAt = LocalDateTime::now();
        book.currentPage = 1;

        Contents next = job.current;
        next.books << book;
        // Written after the rename, so the index does not name a copy that is not yet in place.
        folder::writeIndex(job.folder, next, job.collaborators.replaceFile);
        folder::removeIfExists(pending);
        return {book, next};
    } catch (...) {
        folder::removeIfExists(pending);
        folder::removeIfExists(final);
        throw;
    }
}

// Returns the cover's path, drawing the cover first if needed, or nullopt when there is none.
// Failures are logged and not thrown, so the caller's future still succeeds.
std::optional<QString> coverOnWorker(const QString& copy, const QString& cover, const QString& pending,
                                     const LocalBookLibrary::Collaborators& collaborators) {
    std::optional<QString> result;
    try {
        const QFileInfo existing(cover);
        // A cover file of zero bytes counts as missing and is drawn again.
        if (existing.exists() && existing.size() > 0) {
            result = cover;
        } else {
            const QByteArray png = collaborators.firstPageRenderer(copy);
            if (!png.isEmpty()) {
                folder::writeFileFlushed(pending, png);
                if (!collaborators.replaceFile(pending, cover))
                    throw LibraryFileError(LibraryFileError::Step::rename);
                result = cover;
            }
        }
    } catch (...) {
        // A book without a cover shows its placeholder; the reason is ours.
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        result.reset();
    }
    // Reached on success and failure alike, so a half-written pending file does not stay behind.
    QFile::remove(pending);
    return result;
}

}  // namespace

LocalBookLibrary::Collaborators LocalBookLibrary::defaultCollaborators() {
    return defaultCollaborators(PdfEngine::shared().opener());
}

LocalBookLibrary::Collaborators LocalBookLibrary::defaultCollaborators(const PdfEngine::Opener& open) {
    Collaborators c;
    // Called by load() on its worker, so the folder is looked up then and not when the library is
    // made.
    c.folderLocator = [] { return folder::pathIn(AppPaths::applicationSupportDir(), folder::kFolderName); };
    c.pageCounter = [open](const QString& path) { return countPages(open, path); };
    c.firstPageRenderer = [open](const QString& path) { return renderFirstPage(open, path); };
    c.replaceFile = folder::replaceFile;
    return c;
}

// The initial categories stand until load() finishes, and remain if it finds no index to read.
LocalBookLibrary::LocalBookLibrary(Collaborators collaborators, QObject* parent)
    : QObject(parent), m_collaborators(std::move(collaborators)), m_categories(folder::initialCategories()) {}

LocalBookLibrary::~LocalBookLibrary() = default;

namespace {

// A QPointer turns null when the library is destroyed, so neither accessor below hands out a
// dangling pointer.
QPointer<LocalBookLibrary>& sharedLibrarySlot() {
    static QPointer<LocalBookLibrary> instance;
    return instance;
}

}  // namespace

// Made on first use and owned by the application object, which deletes it. The check and the
// creation take no lock, so call this on the application's thread.
LocalBookLibrary& LocalBookLibrary::shared() {
    QPointer<LocalBookLibrary>& instance = sharedLibrarySlot();
    if (!instance) instance = new LocalBookLibrary(defaultCollaborators(), QCoreApplication::instance());
    return *instance;
}

LocalBookLibrary* LocalBookLibrary::sharedIfMade() { return sharedLibrarySlot().data(); }

// Returns a future at once and runs the operation when those queued before it have ended, or
// within this call if the queue is idle. Checks on books, categories or the folder belong inside
// the operation: made before queueing, they could miss a change still waiting ahead.
template <class T>
QFuture<T> LocalBookLibrary::enqueue(std::function<QFuture<T>()> operation) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> result = promise->future();
    m_waiting.push_back([this, operation = std::move(operation), promise] {
        QFuture<T> running;
        try {
            running = operation();
        } catch (...) {
            // A refusal thrown while the operation starts becomes a failed future, so it takes the
            // same path to the log, the caller and the next operation as a failure on the worker.
            running = QtFuture::makeExceptionalFuture<T>(std::current_exception());
        }
        future_util::whenFinished(this, running, [this, promise](const QFuture<T>& done) {
            try {
                // The future has already finished, so this does not block; it rethrows a stored
                // exception for the log. The copy is there because waitForFinished() is not const.
                QFuture<T>(done).waitForFinished();
            } catch (...) {
                logUnexpected(std::current_exception());
            }
            // Settled while m_running is still true, so an operation queued by a continuation of
            // this result only joins the queue, and the startNext() below gets things moving
            // again.
            future_util::settle(*promise, done);
            // A failed operation never holds up the ones behind it.
            m_running = false;
            // Counts failures as well as successes; runQueueToItsEnd compares it before and after
            // a pass to see whether anything ended.
            ++m_ended;
            startNext();
        });
    });
    if (!m_running) startNext();
    if (m_finishing) runQueueToItsEnd();
    return result;
}

void LocalBookLibrary::startNext() {
    if (m_running || m_waiting.empty()) return;
    // The flag is set and the entry removed before the call, since the operation may queue another
    // while it starts.
    m_running = true;
    std::function<void()> next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next();
}

void LocalBookLibrary::finish() {
    m_finishing = true;
    runQueueToItsEnd();
}

void LocalBookLibrary::runQueueToItsEnd() {
    // No event loop runs any more, so what an operation does back on this
    // thread (its continuations on this object, then the watcher that ends
    // it and starts the next) is delivered here, each time its work on the
    // pool is over. That takes an operation a pass or two; one that has not
    // ended after a few waits on something else, and is left rather than
    // holding the quit for ever.
    constexpr int kPassesWithoutEnd = 4;
    // Passes in a row without an end. Any operation that ends sets it back to 0, so a long queue
    // is not cut short while it keeps advancing.
    int passes = 0;
    while (m_running && passes < kPassesWithoutEnd) {
        const quint64 ended = m_ended;
        // The pool is emptied first, because the work there posts the events that the next lines
        // deliver.
        worker_pools::background().waitForDone();
        QCoreApplication::sendPostedEvents(this, 0);
        const QObjectList watchers = children();
        for (QObject* watcher : watchers) QCoreApplication::sendPostedEvents(watcher, 0);
        passes = m_ended == ended ? passes + 1 : 0;
    }
    if (m_running) qWarning("book library: an operation did not end before the program did");
}

// Within an operation the throw becomes a failed future through enqueue; filePath() passes it
// straight to its caller.
void LocalBookLibrary::requireLoaded() const {
    if (!isLoaded()) throw LibraryNotLoadedError();
}

void LocalBookLibrary::adopt(Contents next) {
    m_books = std::move(next.books);
    m_categories = std::move(next.categories);
    // After dispose() memory still follows the index, but nothing is announced.
    if (!m_disposed) Q_EMIT changed();
}

// `next` must be the complete new contents, since it replaces both index and memory. The optional
// step runs on the worker once the index is written, so it may do what must not happen if the
// write fails.
QFuture<void> LocalBookLibrary::commit(Contents next, std::function<void()> afterCommitOnWorker) {
    requireLoaded();
    const QString folder = m_folder;
    const library_folder::ReplaceFile replace = m_collaborators.replaceFile;
    const QFuture<void> written =
        future_util::runOnWorker([folder, next, replace, after = std::move(afterCommitOnWorker)] {
            folder::writeIndex(folder, next, replace);
            if (after) after();
        });
    return future_util::then(this, written, [this, next] { adopt(next); });
}

QFuture<void> LocalBookLibrary::load() {
    return enqueue<void>([this]() -> QFuture<void> {
        const auto locate = m_collaborators.folderLocator;
        const Contents current = contents();
        const QFuture<Loaded> reading = future_util::runOnWorker([locate, current] {
            const QString path = locate();
            folder::ensureFolder(path);
            // A failed read ends the load here, before anything is deleted.
            const Contents contents = folder::readIndex(path).value_or(current);
            folder::clean(path, contents.books);
            return Loaded{path, contents};
        });
        return future_util::then(this, reading, [this](const Loaded& loaded) {
            // Set only after the reading succeeded, so a failed load leaves the folder and
            // contents as they were and can be tried again.
            m_folder = loaded.folder;
            adopt(loaded.contents);
        });
    });
}

QFuture<LibraryBook> LocalBookLibrary::importPdf(const QString& displayName, const QString& path,
                                                 const QString& category) {
    return enqueue<LibraryBook>([this, displayName, path, category]() -> QFuture<LibraryBook> {
        requireLoaded();
        // Tests the display name and not the path, because the title is made from it.
        if (!displayName.toLower().endsWith(u".pdf"_s)) throw LibraryException::notPdfName();
        if (!m_categories.contains(category)) throw LibraryException::categoryMissing();
        const ImportJob job{m_folder, displayName, path, category, contents(), m_collaborators};
        const QFuture<Imported> importing = future_util::runOnWorker([job] { return importOnWorker(job); });
        // The worker has already written the index, so the contents are adopted without another
        // commit.
        return future_util::then(this, importing, [this](const Imported& imported) {
            adopt(imported.contents);
            return imported.book;
        });
    });
}

QFuture<void> LocalBookLibrary::editBook(const QString& id, const QString& category, const QString& title) {
    return enqueue<void>([this, id, category, title]() -> QFuture<void> {
        const QString trimmed = title.trimmed();
        const auto book = std::find_if(m_books.cbegin(), m_books.cend(), [&](const LibraryBook& b) { return b.id == id; });
        // A title kept from a long file name may stay as it is while the
        // category changes; only a new title must fit.
        const bool titleChanges = book == m_books.cend() || book->title != trimmed;
        // A 150-character title from an import passes if unchanged, while shortening it to 130 is
        // refused.
        if (titleChanges && (trimmed.isEmpty() || trimmed.size() > kMaxTitle)) throw LibraryException::invalidTitle();
        if (!m_categories.contains(category)) throw LibraryException::categoryMissing();
        Contents next = contents();
        for (LibraryBook& b : next.books)
            if (b.id == id) b = b.copyWith({.title = trimmed, .category = category});
        return commit(std::move(next));
    });
}

QFuture<void> LocalBookLibrary::saveCategory(const QString& name, const std::optional<QString>& previousName) {
    return enqueue<void>([this, name, previousName]() -> QFuture<void> {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > kMaxCategoryName || trimmed == folder::kAllCategories)
            throw LibraryException::invalidCategoryName();
        if (previousName && *previousName == folder::kDefaultCategory) throw LibraryException::defaultCategoryRenamed();
        // Giving a category its present name again is allowed; a name held by another one is not.
        if (m_categories.contains(trimmed) && (!previousName || trimmed != *previousName))
            throw LibraryException::categoryNameTaken();
        Contents next = contents();
        if (!previousName) {
            next.categories << trimmed;
        } else {
            // Replacing the entry in place keeps the category's position in the list.
            const qsizetype at = next.categories.indexOf(*previousName);
            if (at < 0) throw LibraryException::categoryMissing();
            next.categories[at] = trimmed;
            // Books refer to their category by name, so they change in the same commit; otherwise
            // they would point to a name no longer listed.
            for (LibraryBook& b : next.books)
                if (b.category == *previousName) b.category = trimmed;
        }
        return commit(std::move(next));
    });
}

QFuture<void> LocalBookLibrary::deleteCategory(const QString& name) {
    return enqueue<void>([this, name]() -> QFuture<void> {
        if (name == folder::kDefaultCategory) throw LibraryException::defaultCategoryDeleted();
        Contents next = contents();
        // Books outlive their category by moving to the default one, which is why that one cannot
        // be deleted.
        for (LibraryBook& b : next.books)
            if (b.category == name) b.category = folder::kDefaultCategory.toString();
        next.categories.removeAll(name);
        return commit(std::move(next));
    });
}

QFuture<void> LocalBookLibrary::deleteBook(const QString& id) {
    return enqueue<void>([this, id]() -> QFuture<void> {
        const auto book = std::find_if(m_books.cbegin(), m_books.cend(), [&](const LibraryBook& b) { return b.id == id; });
        // Deleting a book that is already gone succeeds without a write.
        if (book == m_books.cend()) return QtFuture::makeReadyFuture();
        const QString copy = filePath(*book);
        const QString cover = folder::pathIn(m_folder, folder::coverName(id));
        Contents next = contents();
        next.books.removeIf([&](const LibraryBook& b) { return b.id == id; });
        // The record goes first: a failed commit keeps the book whole, and a
        // copy or cover that cannot be removed now is cleaned at the next load.
        return commit(std::move(next), [copy, cover] {
            // A failed removal is logged and not thrown: the record has already left the index, so
            // the deletion stands, and the cover is still tried after the copy.
            for (const QString& file : {copy, cover})
                if (!folder::removeIfExists(file))
                    DiagnosticLog::instance()->error(
                        DiagnosticErrorSource::platform,
                        std::make_exception_ptr(LibraryFileError(LibraryFileError::Step::remove)));
        });
    });
}

QFuture<void> LocalBookLibrary::saveProgress(const QString& id, int page) {
    return enqueue<void>([this, id, page]() -> QFuture<void> {
        const auto book = std::find_if(m_books.cbegin(), m_books.cend(), [&](const LibraryBook& b) { return b.id == id; });
        if (book == m_books.cend()) return QtFuture::makeReadyFuture();
        const LocalDateTime now = LocalDateTime::now();
        Contents next = contents();
        // The page is held within the book: of 320 pages, 0 becomes 1 and 500 becomes 320. The
        // time of reading is renewed even when the page stays the same.
        for (LibraryBook& b : next.books)
            if (b.id == id) b = b.copyWith({.currentPage = std::clamp(page, 1, b.pageCount), .lastReadAt = now});
        return commit(std::move(next));
    });
}

// Builds the path from the id alone and does not check that the file is there.
QString LocalBookLibrary::filePath(const LibraryBook& book) const {
    requireLoaded();
    return folder::pathIn(m_folder, folder::copyName(book.id));
}

// Goes through the queue so that the book cannot be deleted while its cover is being drawn, which
// would leave a cover without a book.
QFuture<std::optional<QString>> LocalBookLibrary::coverFile(const LibraryBook& book) {
    return enqueue<std::optional<QString>>([this, book]() -> QFuture<std::optional<QString>> {
        const bool known = std::any_of(m_books.cbegin(), m_books.cend(), [&](const LibraryBook& b) { return b.id == book.id; });
        // Nobody is left to show a cover drawn while the program ends; it is
        // drawn when next asked for.
        if (!isLoaded() || !known || m_finishing) return QtFuture::makeReadyFuture(std::optional<QString>());
        const QString copy = filePath(book);
        const QString cover = folder::pathIn(m_folder, folder::coverName(book.id));
        const QString pending = folder::pathIn(m_folder, folder::coverPendingName(book.id));
        const Collaborators collaborators = m_collaborators;
        return future_util::runOnWorker(
            [copy, cover, pending, collaborators] { return coverOnWorker(copy, cover, pending, collaborators); });
    });
}

// disconnect() drops the present listeners, and the flag keeps adopt() from reaching later ones.
// Queued operations still run and are saved.
void LocalBookLibrary::dispose() {
    m_disposed = true;
    disconnect(this, &LocalBookLibrary::changed, nullptr, nullptr);
}

}  // namespace qiwu
