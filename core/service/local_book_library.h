// The user's local PDF library: the one owner of the folder "pdf_library" in
// the application-support folder, its index file and each book's copy and
// cover. It keeps the book and category lists in memory, runs every
// operation strictly one after another in call order, commits each change by
// replacing the index in one rename, and tells its listeners after every
// load and every change.
//
// Thread: lives on the UI thread; every call is made there and every future
// completes there. The blocking work of an operation (files, digests, the PDF
// engine) runs on workers; the UI thread only checks arguments and swaps the
// committed lists in.
// Lifetime: `shared()` lives as long as the application object; tests make
// their own over a folder of their choice.
#pragma once

#include "model/library_book.h"
#include "service/library_errors.h"
#include "service/library_folder.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

class PdfDocument;

class LocalBookLibrary : public QObject {
    Q_OBJECT
public:
    // What the library needs from outside. The three run on a worker thread,
    // never on the UI thread, and may block.
    struct Collaborators {
        // The library folder's path (created by `load`).
        std::function<QString()> folderLocator;
        // The number of pages of the PDF at the path. Throws LibraryException:
        // noPages, unreadablePdf, pdfReadCutOff.
        std::function<int(const QString& path)> pageCounter;
        // The first page of the PDF at the path as a PNG whose longer side is
        // 256 pixels; empty when there is none.
        std::function<QByteArray(const QString& path)> firstPageRenderer;
        // Renames `from` over `to` in one step; false on failure. Tests make
        // it fail to interrupt a commit.
        library_folder::ReplaceFile replaceFile;
    };
    // The real ones: AppPaths' application-support folder + "/pdf_library",
    // and the process-wide PDF engine.
    static Collaborators defaultCollaborators();
    // The same, reading PDFs through `open` (an engine of the caller's).
    static Collaborators defaultCollaborators(const std::function<QFuture<std::shared_ptr<PdfDocument>>(const QString&)>& open);

    explicit LocalBookLibrary(Collaborators collaborators = defaultCollaborators(), QObject* parent = nullptr);
    ~LocalBookLibrary() override;

    // The application's library, made on first use.
    // Requires: the application object exists; UI thread.
    static LocalBookLibrary& shared();
    // The application's library if it has been made; null otherwise.
    static LocalBookLibrary* sharedIfMade();

    // The lists as last committed (at construction: no books; "六爻", "八字",
    // "其它").
    QList<LibraryBook> books() const { return m_books; }
    QStringList categories() const { return m_categories; }

    // Reads the index again and cleans the folder (leftover pending files,
    // copies and covers that no record names; other files stay). Fails with
    // LibraryException unknownFormat, LibraryDataError or LibraryFileError,
    // and then deletes nothing and keeps the lists.
    QFuture<void> load();

    // Copies the chosen file into the library after checking it: the name
    // (`displayName`, as the user sees it) must end with ".pdf" in any case,
    // the category must exist, the copy must carry "%PDF-" in its first 1024
    // bytes, differ from every book's bytes and open with at least one page.
    // The title is the name without ".pdf", trimmed ("未命名书籍" when
    // empty). A failure leaves no file behind. The chosen file is read once
    // and never changed.
    QFuture<LibraryBook> importPdf(const QString& displayName, const QString& path,
                                   const QString& category = library_folder::kDefaultCategory.toString());

    // Gives the book the category and the trimmed title. The title must be 1
    // to 120 characters when it differs from the book's current one.
    QFuture<void> editBook(const QString& id, const QString& category, const QString& title);
    // Adds a category at the end (no previous name) or renames one in place,
    // moving its books along.
    QFuture<void> saveCategory(const QString& name, const std::optional<QString>& previousName = std::nullopt);
    // Moves the category's books to "其它" and removes it; their files stay.
    QFuture<void> deleteCategory(const QString& name);
    // Removes the book's record, then its copy and cover. An unknown id does
    // nothing.
    QFuture<void> deleteBook(const QString& id);
    // Stores the reading position (clamped into the book's pages) and now as
    // the last-read time. An unknown id writes nothing.
    QFuture<void> saveProgress(const QString& id, int page);

    // The path of the book's copy, whether or not it exists.
    // Throws LibraryNotLoadedError before the first successful load.
    QString filePath(const LibraryBook& book) const;

    // The path of the book's cover, rendered from its first page on the first
    // request and kept; none when the library is not loaded, the book is not
    // in it, or no cover can be made (never a failure).
    QFuture<std::optional<QString>> coverFile(const LibraryBook& book);

    // Stops all further notifications and drops the listeners.
    void dispose();

    // For a program whose event loop has ended: runs every operation asked
    // for so far to its end before this returns, and each one asked for
    // later as it is asked for, so none is left undone when the process
    // ends. A cover not yet drawn is not drawn (none).
    void finish();

    bool isLoaded() const { return !m_folder.isEmpty(); }

Q_SIGNALS:
    // After every successful load and commit; connected slots run at once.
    void changed();

private:
    template <class T>
    QFuture<T> enqueue(std::function<QFuture<T>()> operation);
    void startNext();
    void runQueueToItsEnd();

    // Writes the index with `next` on a worker; once it is on disk the lists
    // become `next` and listeners hear of it.
    QFuture<void> commit(library_folder::Contents next, std::function<void()> afterCommitOnWorker = {});
    void adopt(library_folder::Contents next);
    library_folder::Contents contents() const { return {m_books, m_categories}; }
    void requireLoaded() const;

    Collaborators m_collaborators;
    QString m_folder;  // empty until a load succeeds
    QList<LibraryBook> m_books;
    QStringList m_categories;
    bool m_disposed = false;

    // The operation chain: one operation runs at a time, the rest wait here.
    std::deque<std::function<void()>> m_waiting;
    bool m_running = false;
    quint64 m_ended = 0;  // operations over so far
    bool m_finishing = false;
};

}  // namespace qiwu
