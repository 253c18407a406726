// The tab "书库": the books of the user's PDF library with a title search and
// category chips, each book a row with its cover, category, pages, size and
// reading position; PDF files imported one after another; a book opened in
// the reader where it was left; books edited and deleted; categories added,
// renamed and deleted in a sheet.
//
// Thread: UI thread. The library and the dialog service must outlive the
// page; the reader it opens goes on the navigator it lives in. Answers that
// arrive after the page has gone are dropped.
#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "model/library_book.h"
#include "utils/async_task.h"

class QHBoxLayout;
class QLabel;
class QMimeData;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace qiwu {
class LocalBookLibrary;
}

namespace qiwu::ui {

class Chip;
class FileDialogService;
class FloatingActionButton;
class IconButton;
class OutlinedTextField;
class StatusView;

namespace book_library {
// The size of a book: "1.0 MB" from 1048576 bytes on, else whole kilobytes
// rounded up ("1024 KB", "1 KB").
QString sizeText(qint64 bytes);
// The files of a drag that the library can take: the local ones whose name
// ends with ".pdf" (any letter case), in their order.
QList<QUrl> droppablePdfs(const QMimeData* data);
class BookRow;
}  // namespace book_library

class BookLibraryPage : public QWidget {
    Q_OBJECT
public:
    // Loads the library at once.
    BookLibraryPage(LocalBookLibrary& library, FileDialogService& dialogs, QWidget* parent = nullptr);
    // The process's shared library with the platform's file dialogs: the
    // page as the tab and every other opener show it.
    explicit BookLibraryPage(QWidget* parent = nullptr);
    ~BookLibraryPage() override;

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool isOpening() const { return m_opening; }
    std::optional<QString> categoryFilter() const { return m_filter; }
    QString importStatus() const { return m_importStatus; }
    // The books the list shows, in its order.
    QList<LibraryBook> shownBooks() const;

    // Loads the library again (the error view's "重试").
    void reload();
    // Asks for PDF files and imports them one after another into the
    // category of the filter ("其它" for all), then reports the outcome.
    // Does nothing while an import runs. Finishes when the import is over
    // (after its result dialog was closed). PDF files dropped on the page go
    // through the same import without the dialog.
    QFuture<void> importBooks();
    // Opens the book in the reader, unless another is being opened or an
    // import runs; tells the user when its copy is missing.
    void openBook(const LibraryBook& book);
    void setCategoryFilter(const std::optional<QString>& category);

    QLineEdit* searchEdit() const;
    FloatingActionButton* importButton() const { return m_import; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The files dropped, or none to ask for them.
    async::Task<void> importTask(QList<QUrl> dropped);
    bool canTakeDrop(const QMimeData* data) const;
    void refresh();
    void refreshChips();
    void setBusy(bool busy);
    void setImportStatus(const QString& status);
    void showMessage(const QString& text);
    void runAction(QFuture<void> action, std::function<void()> onDone = {});
    void editBook(const LibraryBook& book);
    void deleteBook(const LibraryBook& book);
    void openCategorySheet();
    void editCategory(const std::optional<QString>& previousName);
    void deleteCategory(const QString& name);
    void placeImportButton();
    void guardBackWhileBusy();

    LocalBookLibrary& m_library;
    FileDialogService& m_dialogs;

    bool m_loading = true;
    std::optional<QString> m_loadError;
    bool m_busy = false;
    bool m_opening = false;
    std::optional<QString> m_filter;
    QString m_importStatus;
    int m_backGuard = 0;  // the local history entry that refuses Back while busy

    IconButton* m_categoriesButton;
    QStackedWidget* m_body;
    StatusView* m_errorView;
    OutlinedTextField* m_search;
    IconButton* m_clearSearch;
    QHBoxLayout* m_chipRow;
    QStackedWidget* m_listStack;
    QVBoxLayout* m_rows;
    StatusView* m_empty = nullptr;
    QWidget* m_emptyHolder;
    QLabel* m_statusLine;
    FloatingActionButton* m_import;
    QHash<QString, book_library::BookRow*> m_bookRows;  // by book id
    QStringList m_chipCategories;                        // the categories the chips show
    QList<std::pair<Chip*, std::optional<QString>>> m_chips;
};

}  // namespace qiwu::ui
