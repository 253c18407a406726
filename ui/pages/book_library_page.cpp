/*
 * Shows the stored books as a list that can be searched and filtered by category, and starts the
 * actions on them. State lives in a few members: loading, load error, busy, import status, filter
 * and the search text; refresh turns them and the library's data into what the widgets show.
 * Actions open a dialog, wait for its route to finish and hand the answer to the library, whose
 * changed signal leads back to refresh. Importing is a coroutine that holds the page busy, which
 * locks the other actions and guards against going back until it ends.
 */
#include "pages/book_library_page.h"

#include <QAccessible>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/app_bar.h"
#include "components/book_cover.h"
#include "components/centred_box.h"
#include "components/chip.h"
#include "components/circular_progress_indicator.h"
#include "components/elided_text.h"
#include "components/file_dialog_service.h"
#include "components/floating_action_button.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/page_content_width.h"
#include "components/snack_bar.h"
#include "components/state_layer.h"
#include "components/status_view.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/book_library_dialogs.h"
#include "pages/pdf_reader_page.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/library_errors.h"
#include "service/library_folder.h"
#include "service/local_book_library.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace book_library {

// From 1 MiB up the size has one decimal, below that it is whole KB rounded up, so a file that is
// not empty never reads as 0 KB. For example 1572864 bytes give "1.5 MB", 1500 bytes give "2 KB"
// and 1 byte gives "1 KB".
QString sizeText(qint64 bytes) {
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes >= kMiB) return QString::number(double(bytes) / kMiB, 'f', 1) + u" MB"_s;
    return QString::number(qint64(std::ceil(double(bytes) / 1024))) + u" KB"_s;
}

// Goes by the file name alone, in any letter case, and does not look into the file. Null data,
// data without addresses and remote addresses give an empty list, which callers read as "nothing
// for us". In a mixed drop the PDF files are kept and the rest is left out.
QList<QUrl> droppablePdfs(const QMimeData* data) {
    QList<QUrl> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(u".pdf"_s, Qt::CaseInsensitive)) files.append(url);
    return files;
}

// One book in the list: cover, title, category · pages · size, the reading
// position, and the menu of the book. A click opens the book.
class BookRow : public StateLayer<QAbstractButton> {
public:
    // Filled by position where a row is made, so the order of the members matters. An empty
    // function makes its entry do nothing.
    struct Actions {
        std::function<void(const LibraryBook&)> open;
        std::function<void(const LibraryBook&)> edit;
        std::function<void(const LibraryBook&)> remove;
    };

    BookRow(const LibraryBook& book, LocalBookLibrary& library, Actions actions)
        : m_book(book), m_actions(std::move(actions)) {
        setObjectName(u"bookRow"_s);
        // A long title wraps instead of widening the row.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const Theme& theme = Theme::current();
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceMd, metrics::kSpaceXs, metrics::kSpaceMd);
        layout->setSpacing(metrics::kSpaceLg);
        m_cover = new BookCover(book, library, this);
        // The cover and the title let the mouse through, so a click on them reaches the row, which
        // is the button.
        m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_cover, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        m_title = new ElidedText(QString(), this);
        m_title->setObjectName(u"bookTitle"_s);
        m_title->setFont(theme.font(TextRole::titleMedium));
        m_title->setMaxLines(2);
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->addWidget(m_title);
        m_meta = new QLabel(this);
        m_meta->setObjectName(u"bookMeta"_s);
        m_meta->setTextFormat(Qt::PlainText);  // the category is the user's own name
        m_meta->setFont(theme.font(TextRole::bodySmall));
        m_meta->setForegroundRole(QPalette::PlaceholderText);
        text->addWidget(m_meta);
        m_progress = new QLabel(this);
        m_progress->setTextFormat(Qt::PlainText);
        m_progress->setObjectName(u"bookProgress"_s);
        m_progress->setFont(theme.font(TextRole::bodySmall));
        m_progress->setForegroundRole(QPalette::Link);  // the accent colour
        text->addWidget(m_progress);
        text->addStretch(1);
        layout->addLayout(text, 1);
        m_menuButton = new IconButton(MaterialIcon::moreVert, u"管理书籍"_s, this);
        m_menuButton->setObjectName(u"bookMenuButton"_s);
        layout->addWidget(m_menuButton, 0, Qt::AlignVCenter);
        m_menu = new QMenu(this);
        m_menu->setObjectName(u"bookMenu"_s);
        // The entries read m_book when they are chosen, not when the menu is built, so after
        // setBook they act on the current data.
        m_menu->addAction(u"编辑书籍"_s, this, [this] {
            if (m_actions.edit) m_actions.edit(m_book);
        });
        m_menu->addAction(u"删除"_s, this, [this] {
            if (m_actions.remove) m_actions.remove(m_book);
        });
        // Opens the menu at the lower left corner of its button. Unlike exec, popup returns at
        // once and does not block the click handler.
        connect(m_menuButton, &IconButton::clicked, this,
                [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (m_actions.open) m_actions.open(m_book);
        });
        // Comes last because setBook writes to the cover and labels created above.
        setBook(book, library);
    }

    const LibraryBook& book() const { return m_book; }
    QMenu* menu() const { return m_menu; }

    // Refills an existing row, so refresh can keep the row and its cover widget when a book has
    // changed or the list is merely drawn again.
    void setBook(const LibraryBook& book, LocalBookLibrary& library) {
        m_book = book;
        m_cover->setBook(book, library);
        m_title->setText(book.title);
        m_meta->setText(book.category + u" · "_s + QString::number(book.pageCount) + u" 页 · "_s +
                        sizeText(book.byteSize));
        // The page number is shown only if the book has a time of last reading; without one it
        // counts as unread, whatever currentPage holds.
        m_progress->setText(book.lastReadAt ? u"读到第 %1 页"_s.arg(book.currentPage) : u"未读"_s);
        setAccessibleName(book.title);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Paints nothing but the tint for hover, press and the like, leaving the surface behind it
    // visible. A disabled row, as during an import, gets no tint.
    void paintEvent(QPaintEvent*) override {
        if (const double layer = isEnabled() ? stateLayerOpacity(isDown()) : 0.0; layer > 0) {
            QPainter p(this);
            p.fillRect(rect(), withOpacity(Theme::current().colors().onSurface, layer));
        }
    }

private:
    LibraryBook m_book;
    Actions m_actions;
    BookCover* m_cover;
    ElidedText* m_title;
    QLabel* m_meta;
    QLabel* m_progress;
    IconButton* m_menuButton;
    QMenu* m_menu;
};

}  // namespace book_library

namespace {

using book_library::BookRow;

constexpr double kLibraryContentWidth = 800;
// Room under the last book so the import button never hides it.
constexpr int kListBottomRoom = 88;
constexpr int kImportButtonMargin = 16;

// Shown by the error view for any failed load; the cause itself goes to the diagnostic log.
const QString kLoadFailed = u"书库暂时无法打开，请重试。已有文件仍保存在本机。"_s;
const QString kActionFailed = u"操作失败，请检查本机存储空间后重试"_s;
const QString kCopyMissing = u"本地 PDF 已丢失，请删除此记录后重新导入"_s;
const QString kPickerFailed = u"无法打开文件选择器，请重试"_s;
const QString kImportFailed = u"导入失败，请检查文件和存储空间"_s;

}  // namespace

// Builds all widgets once and then calls reload. That call must stay last, because it runs
// refresh, which touches nearly every widget made here. The library and the dialog service are
// kept by reference and must outlive the page.
BookLibraryPage::BookLibraryPage(LocalBookLibrary& library, FileDialogService& dialogs, QWidget* parent)
    : QWidget(parent), m_library(library), m_dialogs(dialogs) {
    setObjectName(u"bookLibraryPage"_s);
    const Theme& theme = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(u"书库"_s, this);
    m_categoriesButton = new IconButton(MaterialIcon::folder, u"管理分类"_s, bar);
    m_categoriesButton->setObjectName(u"manageCategoriesButton"_s);
    connect(m_categoriesButton, &IconButton::clicked, this, &BookLibraryPage::openCategorySheet);
    bar->addAction(m_categoriesButton);
    layout->addWidget(bar);

    // The pages are chosen by index in refresh, so the order in which they are added is fixed: 0
    // is the progress indicator, 1 the load error, 2 the content.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(u"libraryBody"_s);
    m_body->addWidget(centredBox(new CircularProgressIndicator));
    m_errorView = new StatusView(MaterialIcon::errorOutline, kLoadFailed, {}, u"重试"_s, [this] { reload(); });
    m_errorView->setObjectName(u"libraryLoadError"_s);
    m_body->addWidget(m_errorView);

    auto* content = new QWidget;
    content->setObjectName(u"libraryContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_search = new OutlinedTextField(content);
    m_search->setObjectName(u"librarySearch"_s);
    m_search->setHintText(u"搜索书名"_s);
    m_search->setAccessibleName(u"搜索书名"_s);
    m_search->setLeadingIcon(MaterialIcon::search);
    m_search->lineEdit()->setObjectName(u"librarySearchEdit"_s);
    m_clearSearch = new IconButton(MaterialIcon::close, u"清空搜索"_s);
    m_clearSearch->setObjectName(u"librarySearchClear"_s);
    connect(m_clearSearch, &IconButton::clicked, this, [this] { m_search->lineEdit()->clear(); });
    m_search->setTrailingWidget(m_clearSearch);
    // The signal textChanged also fires when code clears the field, so the clear button and the
    // end of an import update the list without a call of their own.
    connect(m_search->lineEdit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    auto* searchBox = new QWidget(content);
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, metrics::kSpaceLg, 0);
    searchLayout->addWidget(m_search);
    column->addWidget(searchBox);

    auto* chipScroll = new QScrollArea(content);
    chipScroll->setObjectName(u"categoryChips"_s);
    // Tab goes to the chips themselves; the row and the list below show no
    // focus of their own, and the keys that scroll them reach them from the
    // chips and rows inside.
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chipBody = new QWidget;
    m_chipRow = new QHBoxLayout(chipBody);
    m_chipRow->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceSm, metrics::kSpaceLg, metrics::kSpaceSm);
    m_chipRow->setSpacing(metrics::kSpaceSm);
    // This stretch stays last; refreshChips inserts the chips in front of it and keeps it when
    // clearing the row.
    m_chipRow->addStretch(1);
    chipScroll->setWidget(chipBody);
    chipBody->setAutoFillBackground(false);  // setWidget turned it on
    // Room for the chips and, when they run wider than the page, the bar
    // that scrolls them sideways.
    chipScroll->setFixedHeight(32 + 2 * metrics::kSpaceSm +
                               chipScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, chipScroll));
    column->addWidget(chipScroll);

    // Index 0 is the list and index 1 the holder of the empty message; refresh switches between
    // them by number.
    m_listStack = new QStackedWidget(content);
    auto* listScroll = new QScrollArea;
    listScroll->setObjectName(u"bookList"_s);
    listScroll->setFocusPolicy(Qt::NoFocus);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setWidgetResizable(true);
    listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listScroll->viewport()->setAutoFillBackground(false);
    auto* listBody = new QWidget;
    m_rows = new QVBoxLayout(listBody);
    m_rows->setContentsMargins(0, 0, 0, kListBottomRoom);
    m_rows->setSpacing(0);
    m_rows->addStretch(1);
    listScroll->setWidget(listBody);
    listBody->setAutoFillBackground(false);  // setWidget turned it on
    m_listStack->addWidget(listScroll);
    // The holder keeps its place in the stack while the message inside it is replaced, so the
    // index stays valid.
    m_emptyHolder = new QWidget;
    auto* emptyLayout = new QVBoxLayout(m_emptyHolder);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    m_listStack->addWidget(m_emptyHolder);
    column->addWidget(m_listStack, 1);

    m_statusLine = new QLabel(content);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setObjectName(u"importStatusLine"_s);
    m_statusLine->setFont(theme.font(TextRole::bodySmall));
    m_statusLine->setAlignment(Qt::AlignCenter);
    // Both sides keep the same room that the list keeps for the import button, so the text remains
    // centred.
    m_statusLine->setContentsMargins(kListBottomRoom, metrics::kSpaceXs, kListBottomRoom, metrics::kSpaceSm);
    m_statusLine->hide();
    column->addWidget(m_statusLine);

    m_body->addWidget(new PageContentWidth(content, kLibraryContentWidth));
    layout->addWidget(m_body, 1);

    // The button is in no layout. It floats over the page, which places it on every resize and
    // raises it on each refresh.
    m_import = new FloatingActionButton(MaterialIcon::add, u"导入 PDF"_s, this);
    m_import->setObjectName(u"importButton"_s);
    connect(m_import, &FloatingActionButton::clicked, this, [this] { importBooks(); });

    // PDF files dropped anywhere on the page are imported, over the search
    // field too, which would otherwise take their addresses as text.
    setAcceptDrops(true);
    // A drag over the search field is delivered to the field first, so the page has to filter its
    // events to get at the files.
    m_search->lineEdit()->installEventFilter(this);

    // Every change, whoever made it, shows at once.
    connect(&m_library, &LocalBookLibrary::changed, this, &BookLibraryPage::refresh);
    reload();
}

BookLibraryPage::BookLibraryPage(QWidget* parent)
    : BookLibraryPage(LocalBookLibrary::shared(), FileDialogService::platform(), parent) {}

BookLibraryPage::~BookLibraryPage() = default;

QLineEdit* BookLibraryPage::searchEdit() const { return m_search->lineEdit(); }

// Used for the first load and for the retry button. The first refresh shows the progress indicator
// and clears an earlier error; the second, after the load, shows either the content or the error
// view. The flag is cleared on both outcomes, so a failed load cannot leave the page waiting.
void BookLibraryPage::reload() {
    m_loading = true;
    m_loadError.reset();
    refresh();
    future_util::whenFinished(this, m_library.load(), [this](const QFuture<void>& loaded) {
        try {
            future_util::awaitResult(loaded);
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            m_loadError = kLoadFailed;
        }
        m_loading = false;
        refresh();
    });
}

// Applies the category filter and the search together. An unset filter lets every category
// through, and an empty query is contained in every title, so with neither all books are shown.
// Case is ignored, as are spaces around the query.
QList<LibraryBook> BookLibraryPage::shownBooks() const {
    const QString query = m_search->text().trimmed().toLower();
    QList<LibraryBook> shown;
    for (const LibraryBook& book : m_library.books()) {
        if (m_filter && book.category != *m_filter) continue;
        if (!book.title.toLower().contains(query)) continue;
        shown.append(book);
    }
    // Most recently read (or, never read, imported) first.
    std::stable_sort(shown.begin(), shown.end(), [](const LibraryBook& a, const LibraryBook& b) {
        return b.lastReadAt.value_or(b.importedAt) < a.lastReadAt.value_or(a.importedAt);
    });
    return shown;
}

// Brings all widgets in line with the current state. It can be called at any time and as often as
// needed, since it derives everything anew and reuses the rows it has. While loading or after a
// failed load it stops before the chips and the list.
void BookLibraryPage::refresh() {
    const bool failed = m_loadError.has_value();
    m_body->setCurrentIndex(m_loading ? 0 : failed ? 1 : 2);
    m_categoriesButton->setEnabled(!m_loading && !failed && !m_busy);
    m_import->setVisible(!m_loading && !failed);
    m_import->setEnabled(!m_busy);
    // Being busy is not enough to spin: while the file picker or the result dialog is open the
    // page is busy but has no status text, and the button is merely disabled.
    m_import->setSpinning(m_busy && !m_importStatus.isEmpty());
    m_import->setTooltipText(m_busy && !m_importStatus.isEmpty() ? m_importStatus : u"导入 PDF"_s);
    m_import->raise();
    m_clearSearch->setVisible(!m_search->text().trimmed().isEmpty());
    m_statusLine->setVisible(!m_importStatus.isEmpty());
    m_statusLine->setText(m_importStatus);
    if (m_loading || failed) return;

    refreshChips();

    const QList<LibraryBook> shown = shownBooks();
    // Rows are kept per book, so a cover is asked for once, not on every edit
    // of the search.
    QSet<QString> present;
    // Built from all books of the library, not from the shown ones, so a row that is only filtered
    // out survives and its cover is not asked for again.
    for (const LibraryBook& book : m_library.books()) present.insert(book.id);
    for (auto it = m_bookRows.begin(); it != m_bookRows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // The map holds the row, but the card around it is its parent; deleting the card takes the
        // row with it. Deletion is deferred, so the card is hidden first.
        QWidget* card = it.value()->parentWidget();
        card->hide();
        card->deleteLater();
        it = m_bookRows.erase(it);
    }
    while (m_rows->count() > 1) delete m_rows->takeAt(0);
    // The layout was emptied of its items but the cards still exist. All are hidden here, and the
    // loop below puts back and shows those that match, in their new order.
    for (BookRow* row : std::as_const(m_bookRows)) row->parentWidget()->hide();
    int index = 0;
    for (const LibraryBook& book : shown) {
        // Gives a null pointer for a book without a row, which then gets one.
        BookRow* row = m_bookRows.value(book.id);
        if (!row) {
            row = new BookRow(book, m_library,
                              {[this](const LibraryBook& b) { openBook(b); },
                               [this](const LibraryBook& b) { editBook(b); },
                               [this](const LibraryBook& b) { deleteBook(b); }});
            // The pointer to the card is not kept, because the row's parentWidget leads to it.
            new VekCard(row, QMargins(), QMargins(metrics::kSpaceLg, metrics::kSpaceXs, metrics::kSpaceLg,
                                                  metrics::kSpaceXs));
            m_bookRows.insert(book.id, row);
        } else {
            // An edited title, category or reading position reaches the existing row here.
            row->setBook(book, m_library);
        }
        row->setEnabled(!m_busy);
        m_rows->insertWidget(index++, row->parentWidget());
        row->parentWidget()->show();
    }

    if (!shown.isEmpty()) {
        m_listStack->setCurrentIndex(0);
        return;
    }
    // Tells an empty library from a search or filter without a match: with 3 books stored and none
    // shown the hint is to try another title or category, with 0 stored it is to import.
    const bool hasBooks = !m_library.books().isEmpty();
    delete m_empty;
    m_empty = hasBooks ? new StatusView(MaterialIcon::book, u"没有找到书籍"_s, u"试试其它书名或分类"_s)
                       : new StatusView(MaterialIcon::book, u"把想读的书，留在身边"_s, u"导入 PDF，随时离线阅读"_s);
    m_empty->setObjectName(u"libraryEmpty"_s);
    m_emptyHolder->layout()->addWidget(m_empty);
    m_listStack->setCurrentIndex(1);
}

// Rebuilds the chips only if the list of categories differs from the one they were made for.
// Otherwise it just updates which are enabled and checked, so typing in the search does not
// replace them.
void BookLibraryPage::refreshChips() {
    const QStringList categories = m_library.categories();
    if (categories != m_chipCategories) {
        m_chipCategories = categories;
        // Stops at the trailing stretch. The old chips are deleted later, not here, as in the
        // other lists that are rebuilt.
        while (m_chipRow->count() > 1) {
            QLayoutItem* item = m_chipRow->takeAt(0);
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        // Drops the pointers to the old chips before new ones are added, so the loop at the end of
        // the method sees live chips only.
        m_chips.clear();
        auto choice = [this](const QString& label, const std::optional<QString>& category) {
            auto* chip = new Chip(label, Chip::Kind::choice);
            chip->setObjectName(u"categoryChip"_s);
            // A tap on the selected chip keeps it selected.
            connect(chip, &Chip::clicked, this, [this, category] { setCategoryFilter(category); });
            m_chips.append({chip, category});
            // Position count - 1 is just before the stretch. With categories A and B the row
            // reads: all, A, B, add, stretch.
            m_chipRow->insertWidget(m_chipRow->count() - 1, chip);
        };
        choice(library_folder::kAllCategories.toString(), std::nullopt);
        for (const QString& category : categories) choice(category, category);
        auto* add = new Chip(u"分类"_s, Chip::Kind::assist);
        add->setObjectName(u"addCategoryChip"_s);
        add->setLeadingIcon(MaterialIcon::add);
        connect(add, &Chip::clicked, this, [this] { editCategory(std::nullopt); });
        m_chips.append({add, std::nullopt});
        m_chipRow->insertWidget(m_chipRow->count() - 1, add);
    }
    for (const auto& [chip, category] : std::as_const(m_chips)) {
        chip->setEnabled(!m_busy);
        // The add chip is stored with an empty category too, just like the chip for all books, so
        // the kind is tested to keep it from being checked. An unset filter equals the empty
        // category and checks the chip for all books.
        if (chip->kind() == Chip::Kind::choice) chip->setChecked(m_filter == category);
    }
}

// The filter takes effect at once but the list follows in a later turn of the event loop, so code
// after this call must not expect the widgets to be up to date.
void BookLibraryPage::setCategoryFilter(const std::optional<QString>& category) {
    m_filter = category;
    // Deferred: the chip that was clicked is still handling its click.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

// The flag is stored first, because both calls after it read it.
void BookLibraryPage::setBusy(bool busy) {
    m_busy = busy;
    guardBackWhileBusy();
    refresh();
}

// While the page is busy, an entry in the route's local history takes the back action in place of
// the route, so the page stays. An m_backGuard of 0 means that no entry stands. The method can be
// called repeatedly: it adds an entry only when one is needed and missing, and removes it only
// when one stands and is no longer needed.
void BookLibraryPage::guardBackWhileBusy() {
    Route* route = Navigator::routeOf(this);
    if (!route) return;
    if (m_busy && m_backGuard == 0) {
        QPointer<BookLibraryPage> self(this);
        m_backGuard = route->addLocalHistoryEntry([self] {
            if (!self) return;
            // Back was refused; the guard stands again for the next one.
            self->m_backGuard = 0;
            // Waits until the current back action has been handled before adding the next entry.
            // If the work has ended by then, the call finds m_busy false and adds none.
            QTimer::singleShot(0, self, [self] {
                if (self) self->guardBackWhileBusy();
            });
        });
    } else if (!m_busy && m_backGuard != 0) {
        route->removeLocalHistoryEntry(m_backGuard);
        m_backGuard = 0;
    }
}

// An empty status hides the line. The refresh comes before the accessibility event, so a screen
// reader that responds to it finds the new text in the label; clearing the status is not
// announced.
void BookLibraryPage::setImportStatus(const QString& status) {
    m_importStatus = status;
    refresh();
    if (!status.isEmpty()) {
        QAccessibleEvent event(m_statusLine, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void BookLibraryPage::showMessage(const QString& text) {
    // The old message is taken away first, so the newest one takes its place.
    snack_bar::removeCurrent(this);
    snack_bar::show(this, text);
}

// Waits for a library action and reports its failure. A LibraryException carries a message for the
// user and is shown as it is; anything else is logged and shown as a general failure. The onDone
// function runs after success only, and may be empty.
void BookLibraryPage::runAction(QFuture<void> action, std::function<void()> onDone) {
    future_util::whenFinished(this, action, [this, onDone = std::move(onDone)](const QFuture<void>& done) {
        try {
            future_util::awaitResult(done);
        } catch (const LibraryException& e) {
            showMessage(e.message());
            return;
        } catch (...) {
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
            showMessage(kActionFailed);
            return;
        }
        if (onDone) onDone();
    });
}

// The m_opening flag stops a second click from pushing another reader. It stays set until the
// reader's route finishes, and each path that pushes no reader must clear it, or no book could be
// opened again.
void BookLibraryPage::openBook(const LibraryBook& book) {
    if (m_busy || m_opening) return;
    m_opening = true;
    try {
        // Checked before the reader is pushed, so a lost file ends in a message on this page and
        // not in an empty reader.
        if (!QFileInfo::exists(m_library.filePath(book))) {
            showMessage(kCopyMissing);
            m_opening = false;
            return;
        }
        Navigator* nav = Navigator::of(this);
        if (!nav) {
            m_opening = false;
            return;
        }
        Route* route = nav->push(new PdfReaderPage(book, m_library), u"/pdf-reader"_s);
        connect(route, &Route::finished, this, [this] { m_opening = false; });
    } catch (const LibraryException& e) {
        showMessage(e.message());
        m_opening = false;
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        showMessage(kActionFailed);
        m_opening = false;
    }
}

void BookLibraryPage::editBook(const LibraryBook& book) {
    if (m_busy) return;
    Route* route = book_library::showEditBookDialog(this, book, m_library.categories());
    if (!route) return;
    // Only the id is captured, since the book passed in need not exist any more when the dialog
    // closes.
    connect(route, &Route::finished, this, [this, id = book.id](const QVariant& result) {
        const QStringList answer = result.toStringList();
        // Cancelling or dismissing gives an invalid result, which converts to an empty list, so
        // only a saved form with its two parts goes on: the category first, then the title.
        if (answer.size() != 2) return;
        runAction(m_library.editBook(id, answer[0], answer[1]));
    });
}

void BookLibraryPage::deleteBook(const LibraryBook& book) {
    if (m_busy) return;
    Route* route = book_library::showConfirmDialog(
        this, u"删除书籍"_s, u"删除《"_s + book.title + u"》及阅读进度？本地副本将永久移除，原始文件不受影响。"_s);
    if (!route) return;
    connect(route, &Route::finished, this, [this, id = book.id](const QVariant& result) {
        // False covers both the cancel button and a dismissed dialog.
        if (result.toBool()) runAction(m_library.deleteBook(id));
    });
}

// Repeats the conditions under which refresh disables the button, so the method holds to them for
// any caller. The three functions are matched by position to add, rename and remove.
void BookLibraryPage::openCategorySheet() {
    if (m_loading || m_loadError || m_busy) return;
    book_library::showCategorySheet(this, m_library,
                                    {[this] { editCategory(std::nullopt); },
                                     [this](const QString& name) { editCategory(name); },
                                     [this](const QString& name) { deleteCategory(name); }});
}

// Without a previous name a category is created, with one it is renamed. After success the list is
// filtered by the saved name in both cases, whatever was selected before.
void BookLibraryPage::editCategory(const std::optional<QString>& previousName) {
    Route* route = book_library::showCategoryDialog(this, previousName, m_library.categories());
    if (!route) return;
    connect(route, &Route::finished, this, [this, previousName](const QVariant& result) {
        if (!result.isValid()) return;
        const QString name = result.toString();
        runAction(m_library.saveCategory(name, previousName), [this, name] { setCategoryFilter(name); });
    });
}

void BookLibraryPage::deleteCategory(const QString& name) {
    Route* route = book_library::showConfirmDialog(
        this, u"删除分类"_s, u"删除“"_s + name + u"”？书籍将移至“其它”，PDF 文件会保留。"_s);
    if (!route) return;
    connect(route, &Route::finished, this, [this, name](const QVariant& result) {
        if (!result.toBool()) return;
        runAction(m_library.deleteCategory(name), [this, name] {
            // A filter left on the deleted name would match no chip, so it falls back to all
            // books. A filter on another category is left as it is.
            if (m_filter == name) setCategoryFilter(std::nullopt);
        });
    });
}

// An empty list tells importTask to ask for files through the picker. A call during a running
// import starts nothing and gets a future that is already finished.
QFuture<void> BookLibraryPage::importBooks() {
    if (m_busy) return QtFuture::makeReadyFuture();
    return async::startTask(importTask({}));
}

// Shared by the drag and drop handlers, so what is accepted while dragging follows the same rule
// as the drop itself.
bool BookLibraryPage::canTakeDrop(const QMimeData* data) const {
    return !m_loading && !m_loadError && !m_busy && !book_library::droppablePdfs(data).isEmpty();
}

void BookLibraryPage::dragEnterEvent(QDragEnterEvent* event) {
    // Always a copy: a source offering to move must keep its file.
    if (canTakeDrop(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void BookLibraryPage::dragMoveEvent(QDragMoveEvent* event) {
    if (canTakeDrop(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void BookLibraryPage::dropEvent(QDropEvent* event) {
    // Tested again, because the page may have become busy since the last drag event.
    if (!canTakeDrop(event->mimeData()) || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // After the drop has returned, so the program the files came from is
    // not held while the first copy starts.
    QMetaObject::invokeMethod(
        this,
        [this, files = book_library::droppablePdfs(event->mimeData())] {
            // Another import may have started between the drop and this call, in which case the
            // files are not taken. The coroutine gets its own copy of the list, so it does not
            // depend on this function's lifetime.
            if (!m_busy) async::startTask(importTask(files));
        },
        Qt::QueuedConnection);
}

// Passes drags with PDF files from the search field to the page's own handlers. Drag enter and
// drag move events derive from QDropEvent in Qt, so one cast serves to read the data of all three.
bool BookLibraryPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search->lineEdit()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // PDF files are the page's; plain text stays the field's.
            if (book_library::droppablePdfs(static_cast<QDropEvent*>(event)->mimeData()).isEmpty()) break;
            if (event->type() == QEvent::DragEnter) dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            else if (event->type() == QEvent::DragMove) dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            else dropEvent(static_cast<QDropEvent*>(event));
            // The event ends here even if the page refused it, for instance while busy, so the
            // field does not insert the file addresses as text.
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Imports the files one after another and then reports the outcome. The page can be destroyed
// during any wait, so self is tested before its members are used again; the counters and lists
// belong to the coroutine and remain usable. One file's failure does not stop the others. The list
// is taken by value, because a reference could dangle after the first suspension.
async::Task<void> BookLibraryPage::importTask(QList<QUrl> dropped) {
    QPointer<BookLibraryPage> self(this);
    setBusy(true);
    try {
        QList<FileDialogService::ChosenFile> files;
        if (dropped.isEmpty()) {
            // A cancelled picker gives an empty list, which skips everything up to the clean-up at
            // the end and shows no message.
            files = m_dialogs.openFiles(this, u"导入 PDF"_s, {u"pdf"_s});
        } else {
            for (const QUrl& url : std::as_const(dropped)) files.append({QFileInfo(url.toLocalFile()).fileName(), url});
        }
        if (!files.isEmpty() && self) {
            // Fixed once for the whole batch: the category being shown, or the default one when
            // all books are shown.
            const QString category = m_filter.value_or(library_folder::kDefaultCategory.toString());
            int imported = 0;
            int present = 0;
            QStringList failures;
            for (int i = 0; i < files.size() && self; ++i) {
                const FileDialogService::ChosenFile& file = files[i];
                setImportStatus(u"正在导入 %1/%2"_s.arg(i + 1).arg(files.size()));
                try {
                    // Thrown inside the inner try, so a file that is not local is listed as a
                    // failure like any other and the loop goes on.
                    if (!file.location.isLocalFile()) throw LibraryException::notLocalFile();
                    co_await async::wait(m_library.importPdf(file.name, file.location.toLocalFile(), category));
                    ++imported;
                } catch (const DuplicateBookException&) {
                    // A book that is already stored is counted apart and does not count as a
                    // failure, so it does not bring up the result dialog.
                    ++present;
                } catch (const LibraryException& e) {
                    failures.append(file.name + u"："_s + e.message());
                } catch (...) {
                    DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                    failures.append(file.name + u"："_s + kImportFailed);
                }
            }
            if (!self) co_return;
            // The status goes before the outcome is shown, which stops the spinning, but the page
            // remains busy until the end of the method.
            setImportStatus({});
            // The new books show whatever was searched for.
            if (imported > 0) m_search->lineEdit()->clear();
            // Parts with a count of zero are left out. Of 5 files with 3 new, 1 already stored and
            // 1 failed, the summary reads "已导入 3 本，1 本已在书库中，1 本导入失败".
            QStringList parts;
            if (imported > 0) parts.append(u"已导入 %1 本"_s.arg(imported));
            if (present > 0) parts.append(u"%1 本已在书库中"_s.arg(present));
            if (!failures.isEmpty()) parts.append(u"%1 本导入失败"_s.arg(failures.size()));
            const QString summary = parts.join(u"，"_s);
            // Without failures a brief message is enough. With failures a dialog lists each file
            // and its reason in a paragraph of its own below the summary.
            if (failures.isEmpty()) {
                showMessage(summary);
            } else {
                Route* route =
                    book_library::showImportResultDialog(this, summary + u"\n\n"_s + failures.join(u"\n\n"_s));
                if (!route) throw std::runtime_error("no navigator for the import result");
                // Waits until the dialog is closed, so no new import can start beneath it. The
                // answer itself is not used.
                co_await async::wait(book_library::resultOf(route));
            }
        }
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        if (self) showMessage(kPickerFailed);
    }
    // Reached after success, cancelling and errors alike, so the busy state cannot outlast the
    // import. The status is cleared directly, since setBusy refreshes the page anyway.
    if (self) {
        m_importStatus.clear();
        setBusy(false);
    }
}

// Keeps the button in the lower right corner. On a page of 800 by 600 a button of 56 by 56 goes to
// x = 800 - 56 - 16 = 728 and y = 600 - 56 - 16 = 528.
void BookLibraryPage::placeImportButton() {
    m_import->move(width() - m_import->width() - kImportButtonMargin,
                   height() - m_import->height() - kImportButtonMargin);
    m_import->raise();
}

void BookLibraryPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeImportButton();
}

}  // namespace qiwu::ui
