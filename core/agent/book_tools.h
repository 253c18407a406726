// The assistant's view of the user's local PDF library: it lists and filters
// the books, gives and changes a book's metadata, checks that a page of a
// book can be opened, reads the text of up to three consecutive pages and
// searches a keyword over a run of pages. The text comes from the PDF page
// text stream; each page is cut into its excerpt on a worker. Only the
// excerpts leave this class; no file is uploaded.
//
// Page numbers are positions in the PDF (from 1), not the printed numbers.
// Failures are LibraryException with one Chinese sentence; the library's and
// the text stream's own errors pass through unchanged.
//
// Thread: the UI thread (the library's thread); every future completes there.
// Lifetime: owned by a std::shared_ptr (made with std::make_shared); running
// operations keep it alive. The library must outlive it.
#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "model/library_book.h"
#include "service/local_pdf_text.h"
#include "utils/json_types.h"
#include "utils/timer_source.h"

namespace qiwu {

class LocalBookLibrary;

class BookTools : public std::enable_shared_from_this<BookTools> {
public:
    // The stream of the texts of pages `first` to `last` of the PDF at `path`.
    using TextLoader = std::function<std::shared_ptr<PdfPageTextStream>(const QString& path, int first, int last)>;
    // The task's binding and stop check, awaited around the reading.
    using Checkpoint = local_pdf_text::Checkpoint;

    static constexpr int kMaxReadPages = 3;
    static constexpr int kMaxPageCharacters = 4000;
    static constexpr int kMaxSearchPages = 80;
    static constexpr int kMaxSearchHits = 6;
    static constexpr int kMaxQuery = 120;

    explicit BookTools(LocalBookLibrary& library, TextLoader loader = {},
                       std::shared_ptr<TimerSource> timers = TimerSource::system());

    LocalBookLibrary& library() const { return *m_library; }

    // The book with that id; "该书籍不存在或已删除" when there is none.
    QFuture<LibraryBook> resolve(const QString& bookId);
    // {"bookId", "title", "category", "pageCount", "currentPage"}.
    QFuture<OrderedJson> get(const QString& bookId);
    // The books whose title holds `query` (ignoring case) and whose category
    // is `category`, `limit` (1–50) of them from `offset` in library order:
    // {"books", "total", "categories", "nextOffset" (when more follow)}.
    QFuture<OrderedJson> list(const std::optional<QString>& query = std::nullopt,
                              const std::optional<QString>& category = std::nullopt, qint64 limit = 20,
                              qint64 offset = 0);
    // Changes the title and the category (absent: kept) and gives the
    // metadata after the change.
    QFuture<OrderedJson> update(const QString& bookId, const std::optional<QString>& title,
                                const std::optional<QString>& category);
    // Checks that the book opens at `page` (default: its reading page) and
    // still is the PDF of `digest`: {"bookId", "title", "page", "pageCount",
    // "digest"}.
    QFuture<OrderedJson> prepareOpen(const QString& bookId, const std::optional<qint64>& page = std::nullopt,
                                     const std::optional<QString>& digest = std::nullopt);
    // The texts of pages `startPage` to `endPage` (default the start page;
    // at most three pages), each cut to 4,000 characters: {"bookId",
    // "title", "sources", "truncated", "message"}.
    QFuture<OrderedJson> readPages(const QString& bookId, Checkpoint checkpoint, qint64 startPage,
                                   const std::optional<qint64>& endPage = std::nullopt);
    // The first occurrence of `query` on each page from `startPage` over at
    // most `maxPages` pages, until `limit` pages had one: {"bookId", "title",
    // "query", "sources", "searchedFrom", "searchedThrough", "pageCount",
    // "nextPage" (when pages remain), "message"}.
    QFuture<OrderedJson> search(const QString& bookId, Checkpoint checkpoint, const QString& query, qint64 startPage,
                                qint64 maxPages, qint64 limit);

    // ---- the cutting of one page, on a worker -----------------------------

    // The page text with lines broken inside Chinese text joined and white
    // space runs made one blank, trimmed.
    static QString searchableText(const QString& pageText);
    // About 500 characters around the first occurrence of `query` (ignoring
    // case) in a searchable text, with "…" where it was cut; none without one.
    static std::optional<QString> excerpt(const QString& searchable, const QString& query);

    // The metadata map of a book.
    static OrderedJson metadata(const LibraryBook& book);

private:
    QFuture<void> loaded();

    LocalBookLibrary* m_library;
    TextLoader m_loader;
    std::shared_ptr<TimerSource> m_timers;
    std::optional<QFuture<void>> m_load;
};

}  // namespace qiwu
