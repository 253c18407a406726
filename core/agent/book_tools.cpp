/*
 * Answers an agent's requests on the local PDF library: listing, looking up and editing books,
 * reading pages and searching their text. Lookups go through loaded(), which shares one library
 * load, and resolve(), which turns an id into a copy of the book. Reads and searches run as
 * coroutines that validate pages with prepareOpen(), stream page text from the loader, do the text
 * work on a worker and collect sources in a shared Gathered. The object has to be owned by a
 * shared_ptr, since several methods call shared_from_this().
 */
#include "agent/book_tools.h"

#include <QFileInfo>
#include <algorithm>

#include "service/diagnostics/diagnostic_log.h"
#include "service/library_errors.h"
#include "service/local_book_library.h"
#include "utils/async_task.h"
#include "utils/future_util.h"
#include "utils/js_pattern.h"
#include "utils/json_util.h"
#include "utils/script_space.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toStd;

namespace {

constexpr qsizetype kExcerptBefore = 100;
constexpr qsizetype kExcerptAfter = 400;
const QString kEllipsis = u"…"_s;
const QString kPageOrderNote = u"页码为 PDF 实际页序，可能与书内印刷页码不同"_s;

template <class T>
QFuture<T> libraryFailure(const LibraryException& error) {
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(error));
}

// An empty checkpoint counts as passed. One that throws before returning its future is turned into
// a failed future, so the awaiting task sees both kinds of failure the same way.
QFuture<void> checked(const BookTools::Checkpoint& checkpoint) {
    if (!checkpoint) return QtFuture::makeReadyFuture();
    try {
        return checkpoint();
    } catch (...) {
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
}

OrderedJson bookSource(const LibraryBook& book, int page, const QString& text) {
    OrderedJson source = OrderedJson::object();
    source["bookId"] = toStd(book.id);
    source["title"] = toStd(book.title);
    source["digest"] = toStd(book.digest);
    source["page"] = page;
    source["text"] = toStd(text);
    return source;
}

// One page read for the model: its text trimmed and cut to 4,000 characters.
struct PageCut {
    QString text;
    bool cut = false;
};

PageCut cutPage(const QString& pageText) {
    PageCut page{script_space::trimmed(pageText)};
    // A page exactly at the limit stays whole; a longer one ends up one character over it, because
    // the ellipsis is added after the cut.
    if (page.text.size() > BookTools::kMaxPageCharacters) {
        page.text = page.text.left(BookTools::kMaxPageCharacters) + kEllipsis;
        page.cut = true;
    }
    return page;
}

// hasText is kept apart from excerpt so that a page without extractable text can be told from one
// that merely lacks the query.
struct Found {
    bool hasText = false;
    std::optional<QString> excerpt;
};

// What one read or one search collects page by page.
struct Gathered {
    OrderedJson sources = OrderedJson::array();
    bool truncated = false;
    bool anyText = false;
    qint64 searchedThrough = 0;
};

// The arguments are taken by value because the coroutine can still be suspended after its caller's
// references are gone. The result is true for each page, as a read has no hit limit.
async::Task<bool> readOnePage(std::shared_ptr<Gathered> gathered, LibraryBook book, PdfPageText page) {
    const QFuture<PageCut> cutting = future_util::runOnWorker([text = page.text] { return cutPage(text); });
    const PageCut cut = co_await async::wait(cutting);
    if (!cut.text.isEmpty()) gathered->sources.push_back(bookSource(book, page.number, cut.text));
    if (cut.cut) gathered->truncated = true;
    co_return true;
}

// Adds at most one source per page, from the first match in it, and returns false once limit
// sources are gathered. With limit 3 and the third hit on page 12, searchedThrough is 12 and a
// search can resume at page 13.
async::Task<bool> searchOnePage(std::shared_ptr<Gathered> gathered, LibraryBook book, QString query, qint64 limit,
                                PdfPageText page) {
    gathered->searchedThrough = page.number;
    const QFuture<Found> finding = future_util::runOnWorker([text = page.text, query] {
        const QString searchable = BookTools::searchableText(text);
        return Found{!searchable.isEmpty(), BookTools::excerpt(searchable, query)};
    });
    const Found found = co_await async::wait(finding);
    if (found.hasText) gathered->anyText = true;
    if (found.excerpt) gathered->sources.push_back(bookSource(book, page.number, *found.excerpt));
    co_return qint64(gathered->sources.size()) < limit;
}

async::Task<LibraryBook> resolveBook(std::shared_ptr<BookTools> self, QString bookId) {
    const QFuture<LibraryBook> resolving = self->resolve(bookId);
    co_return co_await async::wait(resolving);
}

// self keeps the BookTools alive while the task is suspended. The checkpoint is asked before the
// library work and again after the last page, and a failure at either point ends the task without
// a result.
async::Task<OrderedJson> readTask(std::shared_ptr<BookTools> self, BookTools::TextLoader loader,
                                  std::shared_ptr<TimerSource> timers, QString bookId, BookTools::Checkpoint checkpoint,
                                  qint64 startPage, qint64 endPage) {
    const QFuture<void> before = checked(checkpoint);
    co_await async::wait(before);
    // Both ends are checked against the book's page count before text is loaded; the casts to int
    // below rely on that.
    const QFuture<OrderedJson> startOpens = self->prepareOpen(bookId, startPage);
    co_await async::wait(startOpens);
    const QFuture<OrderedJson> endOpens = self->prepareOpen(bookId, endPage);
    co_await async::wait(endOpens);
    const LibraryBook book = co_await resolveBook(self, bookId);

    auto gathered = std::make_shared<Gathered>();
    const auto stream = loader(self->library().filePath(book), int(startPage), int(endPage));
    const QFuture<void> consumed = local_pdf_text::consumePdfText(
        stream,
        [gathered, book](const PdfPageText& page) { return async::startTask(readOnePage(gathered, book, page)); },
        checkpoint ? checkpoint : BookTools::Checkpoint([] { return QtFuture::makeReadyFuture(); }), timers);
    co_await async::wait(consumed);
    const QFuture<void> after = checked(checkpoint);
    co_await async::wait(after);

    OrderedJson result = OrderedJson::object();
    result["bookId"] = toStd(book.id);
    result["title"] = toStd(book.title);
    result["sources"] = gathered->sources;
    result["truncated"] = gathered->truncated;
    if (gathered->sources.empty()) {
        result["message"] = "所选页面没有可提取的文字，请打开 PDF 查阅，扫描件暂不支持文字检索";
    } else if (gathered->truncated) {
        result["message"] = "部分页面文字过长，已节选；完整内容请打开 PDF 查阅";
    } else {
        result["message"] = toStd(kPageOrderNote);
    }
    co_return result;
}

async::Task<OrderedJson> searchTask(std::shared_ptr<BookTools> self, BookTools::TextLoader loader,
                                    std::shared_ptr<TimerSource> timers, QString bookId,
                                    BookTools::Checkpoint checkpoint, QString query, qint64 startPage,
                                    qint64 maxPages, qint64 limit) {
    const QFuture<void> before = checked(checkpoint);
    co_await async::wait(before);
    const QFuture<OrderedJson> opens = self->prepareOpen(bookId, startPage);
    co_await async::wait(opens);
    const LibraryBook book = co_await resolveBook(self, bookId);
    // Starting at page 95 with maxPages 20 in a book of 100 pages gives 114, cut to 100. The sum
    // comes after prepareOpen() has bounded startPage, which also implies at least one page, as
    // std::clamp needs ordered bounds.
    const qint64 lastPage = std::clamp<qint64>(startPage + maxPages - 1, 1, book.pageCount);

    auto gathered = std::make_shared<Gathered>();
    // One before the start, so that if no page arrives nextPage is startPage again.
    gathered->searchedThrough = startPage - 1;
    const auto stream = loader(self->library().filePath(book), int(startPage), int(lastPage));
    const QFuture<void> consumed = local_pdf_text::consumePdfText(
        stream,
        [gathered, book, query, limit](const PdfPageText& page) {
            return async::startTask(searchOnePage(gathered, book, query, limit, page));
        },
        checkpoint ? checkpoint : BookTools::Checkpoint([] { return QtFuture::makeReadyFuture(); }), timers);
    co_await async::wait(consumed);
    const QFuture<void> after = checked(checkpoint);
    co_await async::wait(after);

    OrderedJson result = OrderedJson::object();
    result["bookId"] = toStd(book.id);
    result["title"] = toStd(book.title);
    result["query"] = toStd(query);
    result["sources"] = gathered->sources;
    result["searchedFrom"] = startPage;
    result["searchedThrough"] = gathered->searchedThrough;
    result["pageCount"] = book.pageCount;
    if (gathered->searchedThrough < book.pageCount) result["nextPage"] = gathered->searchedThrough + 1;
    if (!gathered->anyText) {
        result["message"] = "本次检索范围没有可提取的文字，扫描件暂不支持文字检索";
    } else if (!gathered->sources.empty()) {
        result["message"] = toStd(kPageOrderNote);
    } else {
        result["message"] = "本次检索范围未找到该关键词，可换词或继续检索";
    }
    co_return result;
}

}  // namespace

// The library is kept as a plain pointer and must outlive this object. An empty loader is replaced
// by the local PDF reader, so the tasks can call m_loader without testing it.
BookTools::BookTools(LocalBookLibrary& library, TextLoader loader, std::shared_ptr<TimerSource> timers)
    : m_library(&library), m_loader(std::move(loader)), m_timers(std::move(timers)) {
    if (!m_loader) {
        m_loader = [](const QString& path, int first, int last) {
            return local_pdf_text::loadLocalPdfText(path, first, last);
        };
    }
}

OrderedJson BookTools::metadata(const LibraryBook& book) {
    OrderedJson map = OrderedJson::object();
    map["bookId"] = toStd(book.id);
    map["title"] = toStd(book.title);
    map["category"] = toStd(book.category);
    map["pageCount"] = book.pageCount;
    map["currentPage"] = book.currentPage;
    return map;
}

// The first call starts the load and later calls get the same future, whether it is pending or
// done, so simultaneous requests cause one load.
QFuture<void> BookTools::loaded() {
    if (!m_load) {
        const QFuture<void> load = m_library->load();
        m_load = load;
        // A failed load is forgotten, so the next call loads again.
        std::weak_ptr<BookTools> weak = weak_from_this();
        future_util::whenFinished(m_library, load, [weak](QFuture<void> done) {
            try {
                done.waitForFinished();
                // Only success leaves m_load in place; a cancelled load and a thrown error both
                // reach the reset, but just the error is logged.
                if (!done.isCanceled()) return;
            } catch (...) {
                DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            }
            if (auto self = weak.lock()) self->m_load.reset();
        });
    }
    return *m_load;
}

// The continuation runs in the library's thread, as m_library is its context object, so the book
// list is read there. The result is a copy that does not follow later edits, and an unknown id
// fails the future with bookMissing().
QFuture<LibraryBook> BookTools::resolve(const QString& bookId) {
    return loaded().then(m_library, [library = m_library, bookId] {
        const QList<LibraryBook> books = library->books();
        const auto book =
            std::find_if(books.cbegin(), books.cend(), [&](const LibraryBook& b) { return b.id == bookId; });
        if (book == books.cend()) throw LibraryException::bookMissing();
        return *book;
    });
}

QFuture<OrderedJson> BookTools::get(const QString& bookId) {
    return resolve(bookId).then(QtFuture::Launch::Sync, [](const LibraryBook& book) { return metadata(book); });
}

QFuture<OrderedJson> BookTools::list(const std::optional<QString>& query, const std::optional<QString>& category,
                                     qint64 limit, qint64 offset) {
    if (limit < 1 || limit > 50 || offset < 0) return libraryFailure<OrderedJson>(LibraryException::listBounds());
    // A missing or blank query ends up empty and filters nothing. The category is not treated so:
    // a given empty string matches just the books whose category is empty.
    const QString wanted = script_space::trimmed(query.value_or(QString())).toLower();
    return loaded().then(m_library, [library = m_library, wanted, category, limit, offset] {
        QList<LibraryBook> matching;
        for (const LibraryBook& book : library->books()) {
            if (!wanted.isEmpty() && !book.title.toLower().contains(wanted)) continue;
            if (category && book.category != *category) continue;
            matching << book;
        }
        OrderedJson books = OrderedJson::array();
        // With 45 matches, limit 20 and offset 20 this yields indexes 20 to 39 and nextOffset 40;
        // offset 40 yields the last five and no nextOffset. An offset past the end gives an empty
        // list, with total still 45.
        for (qint64 i = offset; i < matching.size() && i < offset + limit; ++i) books.push_back(metadata(matching[i]));
        OrderedJson result = OrderedJson::object();
        result["books"] = std::move(books);
        result["total"] = matching.size();
        OrderedJson categories = OrderedJson::array();
        for (const QString& name : library->categories()) categories.push_back(toStd(name));
        result["categories"] = std::move(categories);
        if (offset + limit < matching.size()) result["nextOffset"] = offset + limit;
        return result;
    });
}

QFuture<OrderedJson> BookTools::update(const QString& bookId, const std::optional<QString>& title,
                                       const std::optional<QString>& category) {
    std::shared_ptr<BookTools> self = shared_from_this();
    // Each unwrap() flattens a future within a future, so get() starts only after the edit has
    // finished, and a failed edit skips it. get() resolves the id again instead of reusing the
    // copy read before the edit.
    return resolve(bookId)
        .then(m_library,
              [self, title, category](const LibraryBook& book) {
                  return self->library().editBook(book.id, category.value_or(book.category),
                                                  title.value_or(book.title));
              })
        .unwrap()
        .then(m_library, [self, bookId] { return self->get(bookId); })
        .unwrap();
}

// Validates a target without opening it and describes it for the caller. A changed digest is
// reported before a bad page number, and the file is looked for last. Without a digest that
// comparison is skipped, and without a page the book's current page is range-checked instead.
QFuture<OrderedJson> BookTools::prepareOpen(const QString& bookId, const std::optional<qint64>& page,
                                            const std::optional<QString>& digest) {
    return resolve(bookId).then(m_library, [library = m_library, page, digest](const LibraryBook& book) {
        if (digest && *digest != book.digest) throw LibraryException::sourceChanged();
        const qint64 at = page.value_or(book.currentPage);
        if (at < 1 || at > book.pageCount) throw LibraryException::pageOutOfRange(book.pageCount);
        if (!QFileInfo::exists(library->filePath(book))) throw LibraryException::fileMissing();
        OrderedJson target = OrderedJson::object();
        target["bookId"] = toStd(book.id);
        target["title"] = toStd(book.title);
        target["page"] = at;
        target["pageCount"] = book.pageCount;
        target["digest"] = toStd(book.digest);
        return target;
    });
}

QFuture<OrderedJson> BookTools::readPages(const QString& bookId, Checkpoint checkpoint, qint64 startPage,
                                          const std::optional<qint64>& endPage) {
    const qint64 end = endPage.value_or(startPage);
    // The range is inclusive, hence the minus one: with a maximum of 5, start 10 would permit ends
    // 10 to 14. Whether the pages exist is checked later, in readTask().
    if (end < startPage || end > startPage + (kMaxReadPages - 1))
        return libraryFailure<OrderedJson>(LibraryException::readRange());
    return async::startTask(
        readTask(shared_from_this(), m_loader, m_timers, bookId, std::move(checkpoint), startPage, end));
}

QFuture<OrderedJson> BookTools::search(const QString& bookId, Checkpoint checkpoint, const QString& query,
                                       qint64 startPage, qint64 maxPages, qint64 limit) {
    // Trimming comes first, so a blank query is refused and the length limit applies to the
    // trimmed text. startPage is left to prepareOpen().
    const QString wanted = script_space::trimmed(query);
    if (wanted.isEmpty() || wanted.size() > kMaxQuery || maxPages < 1 || maxPages > kMaxSearchPages || limit < 1 ||
        limit > kMaxSearchHits)
        return libraryFailure<OrderedJson>(LibraryException::searchBounds());
    return async::startTask(searchTask(shared_from_this(), m_loader, m_timers, bookId, std::move(checkpoint), wanted,
                                       startPage, maxPages, limit));
}

// Line breaks between two Chinese characters are removed before the remaining whitespace runs
// become single spaces; the other way round, each break would already be a space. 天 and 干 on two
// lines give 天干, while foo and bar give "foo bar". The lookahead leaves the second character
// unconsumed, so it can also begin the next match.
QString BookTools::searchableText(const QString& pageText) {
    // PDF text layers break lines inside a Chinese sentence; the break is no
    // word boundary there, so a phrase across it must still be found.
    static const JsPattern kBrokenLine(u"([\\u3400-\\u9FFF])[ \\t]*[\\r\\n]+[ \\t]*(?=[\\u3400-\\u9FFF])"_s, u"g");
    static const JsPattern kSpaceRun(u"\\s+"_s, u"g");
    return script_space::trimmed(kSpaceRun.replace(kBrokenLine.replace(pageText, u"$1"), u" "));
}

std::optional<QString> BookTools::excerpt(const QString& searchable, const QString& query) {
    const QString lowered = searchable.toLower();
    const qsizetype at = lowered.indexOf(query.toLower());
    // indexOf() finds an empty query at 0, so emptiness needs its own test.
    if (at < 0 || query.isEmpty()) return std::nullopt;
    // Lower-casing keeps the length for nearly every script; where it does
    // not, the excerpt is taken from the lowered text so the positions hold.
    const QString& text = lowered.size() == searchable.size() ? searchable : lowered;
    // In a text of 1000 characters with a two-character query at 300, the excerpt runs from 200 to
    // 702 and gets an ellipsis at both ends; with the query at 30 it starts at 0 and has none in
    // front.
    const qsizetype from = std::max<qsizetype>(0, at - kExcerptBefore);
    const qsizetype to = std::min<qsizetype>(text.size(), at + query.toLower().size() + kExcerptAfter);
    QString cut = text.mid(from, to - from);
    if (from > 0) cut.prepend(kEllipsis);
    if (to < text.size()) cut.append(kEllipsis);
    return cut;
}

}  // namespace qiwu
