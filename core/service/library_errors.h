// The errors of the user's book library and of the page text of its books.
// A LibraryException carries one final Simplified-Chinese sentence that the
// library page shows and the assistant's book tools pass on unchanged; every
// one of them is made by a factory below.
//
// Thread: plain values.
#pragma once

#include "model/library_book.h"

#include <QString>
#include <stdexcept>

namespace qiwu {

class LibraryException : public std::runtime_error {
public:
    enum class Kind {
        unknownFormat,           // the index's version is not one this program reads
        notPdfName,              // import: the name does not end with ".pdf"
        categoryMissing,         // the category is not in the list
        notPdfFile,              // import: no "%PDF-" in the first 1024 bytes
        duplicate,               // import: the same bytes are in the library (DuplicateBookException)
        noPages,                 // import: the PDF has no pages
        unreadablePdf,           // import: the engine cannot open the copy (damaged, password)
        pdfReadCutOff,           // import: the engine's helper died or ran past its deadline
        invalidTitle,            // edit: the title is empty or longer than 120
        invalidCategoryName,     // empty, longer than 20 or "全部"
        defaultCategoryRenamed,  // "其它" cannot be renamed
        categoryNameTaken,       // another category has the name
        defaultCategoryDeleted,  // "其它" cannot be deleted
        pageCountMismatch,       // page text: the PDF has fewer pages than asked for
        textUnreadable,          // page text: the engine failed
        textTimedOut,            // page text: the reading took more than 20 s
        notLocalFile,            // import from the page: the chosen file is not on this machine
        bookMissing,             // no book with that id in the library
        listBounds,              // a book list asked for fewer than 1 or more than 50, or from before 0
        sourceChanged,           // a source's digest is not the book's any more
        pageOutOfRange,          // a page outside the book
        fileMissing,             // the book's copy is not on disk
        readRange,               // a page read of more than three pages, or reversed
        searchBounds,            // a search's keyword, page span or hit limit out of bounds
    };

    LibraryException(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

    static LibraryException unknownFormat();
    static LibraryException notPdfName();
    static LibraryException categoryMissing();
    static LibraryException notPdfFile();
    static LibraryException noPages();
    static LibraryException unreadablePdf();
    static LibraryException pdfReadCutOff();
    static LibraryException invalidTitle();
    static LibraryException invalidCategoryName();
    static LibraryException defaultCategoryRenamed();
    static LibraryException categoryNameTaken();
    static LibraryException defaultCategoryDeleted();
    static LibraryException pageCountMismatch();
    static LibraryException textUnreadable();
    static LibraryException textTimedOut();
    static LibraryException notLocalFile();
    static LibraryException bookMissing();
    static LibraryException listBounds();
    static LibraryException sourceChanged();
    // "请输入 1–<pageCount> 之间的页码"
    static LibraryException pageOutOfRange(int pageCount);
    static LibraryException fileMissing();
    static LibraryException readRange();
    static LibraryException searchBounds();

private:
    Kind m_kind;
    QString m_message;
};

// "这份 PDF 已在书库中", with the book that already holds these bytes.
class DuplicateBookException : public LibraryException {
public:
    explicit DuplicateBookException(LibraryBook book);
    const LibraryBook& book() const { return m_book; }

private:
    LibraryBook m_book;
};

// An operation that needs a loaded library ran before any load succeeded.
// Not a LibraryException: the page shows its generic sentence for it.
class LibraryNotLoadedError : public std::logic_error {
public:
    LibraryNotLoadedError() : std::logic_error("library not loaded") {}
    static QString message();  // "书库尚未加载"
};

// A file operation of the library failed. Carries no path and no system text,
// only which step failed, so it may go to the diagnostics log; callers show
// their own fixed sentence for it.
class LibraryFileError : public std::runtime_error {
public:
    enum class Step { createFolder, read, write, flush, rename, copy, remove, list };
    explicit LibraryFileError(Step step);
    Step step() const { return m_step; }

private:
    Step m_step;
};

}  // namespace qiwu
