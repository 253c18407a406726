// The library tab driven offscreen over a library in a temporary folder: the
// empty and no-match states, search and chips, the size texts, an import of
// several files with its result, files dropped on the page (and the drops it
// refuses), opening a book (and a missing copy), a failed load with "重试",
// editing and deleting books and categories.
#include "pages/book_library_page.h"

#include <QFile>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QComboBox>
#include <QtTest>

#include "support/test_registry.h"

#include "components/book_cover.h"
#include "components/chip.h"
#include "components/elided_text.h"
#include "components/floating_action_button.h"
#include "components/icon_button.h"
#include "components/outlined_text_field.h"
#include "components/status_view.h"
#include "components/theme.h"
#include "pages/page_test_support.h"
#include "pages/pdf_reader_page.h"
#include "service/local_book_library.h"
#include "support/future_wait.h"
#include "support/screenshots.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

// The PDF engine's worker answers these; a loaded machine may take its time.
#define TRY_VERIFY(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 60000)
// Both macros keep the event loop turning while they poll, which lets futures and queued updates
// of the page get on. A failure returns only from the function that holds the macro, so one inside
// makePage() does not by itself end the test that called it.
#define TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 60000)

namespace {

using Chosen = FileDialogService::ChosenFile;

// The display name is the bare file name, and the result dialog names failed files by it: a path
// ending in /坏的.pdf is reported as "坏的.pdf".
Chosen localFile(const QString& path) { return {QFileInfo(path).fileName(), QUrl::fromLocalFile(path)}; }

// What a file manager hands over when files are dragged out of it.
std::unique_ptr<QMimeData> draggedPdfFiles(const QList<QUrl>& urls) {
    // Drag events keep just a raw pointer to this data, so the caller has to hold the returned
    // owner until dropOnLibrary() is back.
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Drags `data` over `target` and lets it go; returns whether the drag was
// taken and the action it was taken with.
std::pair<bool, Qt::DropAction> dropOnLibrary(QWidget* target, const QMimeData* data,
                                       Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers before it returns, so acceptance can be read on the next line.
    // QApplication offers the enter event to the target and then to its parents until one accepts;
    // that is how a drop aimed at the search field can reach the page.
    QCoreApplication::sendEvent(target, &enter);
    // A drag refused on entering gets no move and no drop, as with a real one. The pair then says
    // "not taken" with IgnoreAction.
    if (!enter.isAccepted()) return {false, Qt::IgnoreAction};
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(at, offered, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    // The action is read after delivery, because the receiver may replace the proposed one while
    // it handles the drop.
    return {drop.isAccepted(), drop.dropAction()};
}

// Looks only below the widget of the topmost route, so a dialog pushed over the page is searched
// and the page under it is not. It gives null while there is no such route or child, which makes
// it usable as a polled condition.
template <class T = QWidget>
T* inTop(const PageWindow& w, const QString& name) {
    return w.top() && w.top()->widget() ? w.top()->widget()->findChild<T*>(name) : nullptr;
}

}  // namespace

// Fixture for the page with a real LocalBookLibrary and faked file dialogs. QtTest calls init()
// before and cleanup() after each test function and each data row, so library, dialogs and window
// start fresh while m_chosen is shared by the whole run.
class BookLibraryPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sizeText_data();
    void sizeText();
    void emptyAndNoMatchStates();
    void importReportsNewDuplicateAndDamaged();
    void oneNewFileGoesToTheFilterAndClearsTheSearch();
    void importFailuresBesideTheFiles();
    void backIsRefusedWhileImporting();
    void droppedPdfsGoThroughTheImport();
    void dropsWithoutALocalPdfAreRefused_data();
    void dropsWithoutALocalPdfAreRefused();
    void openingABook();
    void failedLoadOffersRetry();
    void editAndDeleteABook();
    void categoryEditCutALongTitle();
    void categoriesFromChipsAndSheet();
    void markupInNamesWasRenderedAsRichText();
    void lookInLightAndDark();

private:
    QString pdf(const QString& name, const QString& firstPage = {});
    LibraryBook import(const QString& name, const QString& category = u"其它"_s);
    void makePage();
    // The first route is the page even while dialogs lie over it. The cast is unchecked and holds
    // only for a window built by makePage(); a test that puts another widget at the bottom has to
    // keep its own pointer.
    BookLibraryPage* page() const { return static_cast<BookLibraryPage*>(m_window->navigator->routes().first()->widget()); }
    QStringList shownTitles() const;
    Chip* chip(const QString& label) const;
    // One widget serves both the empty library and the search without a match, so tests tell the
    // two states apart by its texts.
    StatusView* emptyView() const { return page()->findChild<StatusView*>(u"libraryEmpty"_s); }

    // Lives as long as the test object, so files written by one test are still there in the next.
    // QFile::copy() does not overwrite, hence copies need a name of their own in every test.
    QTemporaryDir m_chosen;  // where the user's own files lie
    // Decides where a LocalBookLibrary keeps its data: two libraries made one after the other
    // under the same environment see the same index.
    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<LocalBookLibrary> m_library;
    FakeDialogs m_dialogs;
    std::unique_ptr<PageWindow> m_window;
};

void BookLibraryPageTest::initTestCase() {
    Theme::apply(Theme::light());
    // A failure in initTestCase() keeps QtTest from running the test functions, which would be
    // pointless without a folder for their files.
    QVERIFY(m_chosen.isValid());
}

void BookLibraryPageTest::init() {
    m_env = std::make_unique<TempAppEnv>();
    m_library = std::make_unique<LocalBookLibrary>();
    // A new value drops the chosen files, the recorded calls and the failure flag the previous
    // test left behind.
    m_dialogs = FakeDialogs();
}

void BookLibraryPageTest::cleanup() {
    // The order matters: the page in the window was given references to the library and the
    // dialogs, so it goes first, and the library goes before the environment its files lie in.
    m_window.reset();
    m_library.reset();
    m_env.reset();
}

// Returns the path of the written file. Without a text for the first page the name is used; the
// second text is the same in all files.
QString BookLibraryPageTest::pdf(const QString& name, const QString& firstPage) {
    // The name in the text layer gives every file its own bytes.
    return pdfs::writeTextPdf(m_chosen.filePath(name), {firstPage.isEmpty() ? name : firstPage, u"宇宙洪荒"_s});
}

// Puts a book into the library directly, without the page. The index is loaded first if nobody has
// done so, and the title becomes the file name without its extension: "Qian Zhuan.pdf" gives "Qian
// Zhuan".
LibraryBook BookLibraryPageTest::import(const QString& name, const QString& category) {
    if (!m_library->isLoaded()) waitFor(m_library->load());
    QFuture<LibraryBook> imported = m_library->importPdf(name, pdf(name), category);
    // result() may be read only from a future that has one, so a failed import yields a default
    // LibraryBook and leaves it to the caller's checks to notice.
    return waitFor(imported) ? imported.result() : LibraryBook();
}

void BookLibraryPageTest::makePage() {
    // The new window is built before the assignment destroys the old one, so a test that wants
    // just one at a time resets m_window first.
    m_window = std::make_unique<PageWindow>(new BookLibraryPage(*m_library, m_dialogs), QSize(720, 900));
    // The page starts the load itself. Loading also ends when the index cannot be read, so this
    // wait serves the failure test as well.
    TRY_VERIFY(!page()->isLoading());
}

QStringList BookLibraryPageTest::shownTitles() const {
    QStringList titles;
    for (const LibraryBook& book : page()->shownBooks()) titles.append(book.title);
    return titles;
}

// Null when no chip has that label, so callers poll with "chip(x) && chip(x)->isChecked()". The
// lookup is repeated on purpose, as the chips change with the categories.
Chip* BookLibraryPageTest::chip(const QString& label) const {
    for (Chip* c : page()->findChildren<Chip*>(u"categoryChip"_s))
        if (c->text() == label && !c->isHidden()) return c;
    return nullptr;
}

void BookLibraryPageTest::sizeText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The unit is chosen from the bytes before rounding: 1048576 is 1024 * 1024 and the first size
    // shown in MB.
    QTest::newRow("1 MiB") << qint64(1048576) << u"1.0 MB"_s;
    // 1048575 / 1024 is about 1023.999, which rounds to 1024 but stays in KB because the byte
    // count is below the MB limit.
    QTest::newRow("1 byte short of 1 MiB") << qint64(1048575) << u"1024 KB"_s;
    // A file with any content does not show as 0 KB.
    QTest::newRow("1 byte") << qint64(1) << u"1 KB"_s;
    QTest::newRow("1.5 MiB") << qint64(1572864) << u"1.5 MB"_s;
}

void BookLibraryPageTest::sizeText() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(book_library::sizeText(bytes), text);
}

void BookLibraryPageTest::emptyAndNoMatchStates() {
    // The page is made over an empty library and the books follow afterwards, so this also checks
    // that the list picks up changes made behind the page's back.
    makePage();
    QCOMPARE(emptyView()->textLabel()->text(), u"把想读的书，留在身边"_s);
    QCOMPARE(emptyView()->secondLineLabel()->text(), u"导入 PDF，随时离线阅读"_s);

    import(u"Qian Zhuan.pdf"_s);
    const LibraryBook read = import(u"增删卜易.pdf"_s);
    waitFor(m_library->saveProgress(read.id, 2));
    // The book read last comes first; each row tells where its reader is.
    TRY_COMPARE(shownTitles(), QStringList({u"增删卜易"_s, u"Qian Zhuan"_s}));
    // findChildren() follows the object tree and not the rows on screen, so the texts are sorted
    // before comparing. 未 (U+672A) comes before 读 (U+8BFB), which gives the expected order.
    QStringList progress;
    for (auto* label : page()->findChildren<QLabel*>(u"bookProgress"_s))
        if (label->isVisible()) progress.append(label->text());
    progress.sort();
    QCOMPARE(progress, QStringList({u"未读"_s, u"读到第 2 页"_s}));

    QLineEdit* search = page()->searchEdit();
    auto* clear = page()->findChild<IconButton*>(u"librarySearchClear"_s);
    // Blanks around the search text and its case are ignored, so "  qIAN " finds "Qian Zhuan".
    search->setText(u"  qIAN "_s);
    QCOMPARE(shownTitles(), QStringList({u"Qian Zhuan"_s}));
    QVERIFY(clear->isVisible());
    search->setText(u"zzz"_s);
    QVERIFY(shownTitles().isEmpty());
    QCOMPARE(emptyView()->textLabel()->text(), u"没有找到书籍"_s);
    QCOMPARE(emptyView()->secondLineLabel()->text(), u"试试其它书名或分类"_s);
    // Blanks alone count as no search: both books are back and the clear button is hidden although
    // the field is not empty.
    search->setText(u"   "_s);
    QCOMPARE(shownTitles().size(), 2);
    QVERIFY(!clear->isVisible());
    search->setText(u"x"_s);
    click(clear);
    QCOMPARE(search->text(), QString());
}

void BookLibraryPageTest::importReportsNewDuplicateAndDamaged() {
    import(u"已有.pdf"_s);
    makePage();
    const QString copy = m_chosen.filePath(u"同一本.pdf"_s);
    // Same bytes under another name: duplicates are recognised by content, so this file has to be
    // counted as already in the library.
    QVERIFY(QFile::copy(m_chosen.filePath(u"已有.pdf"_s), copy));
    const QString damaged = pdfs::truncated(pdf(u"whole.pdf"_s), m_chosen.filePath(u"坏的.pdf"_s));
    m_dialogs.chosenFiles = {localFile(pdf(u"新书.pdf"_s)), localFile(copy), localFile(damaged)};

    // Nothing turns the event loop between this call and the checks below, so they see the state
    // importBooks() sets up before it returns.
    QFuture<void> done = page()->importBooks();
    // The first file is on its way: the page is busy and says how far it is.
    QVERIFY(page()->isBusy());
    QCOMPARE(page()->importStatus(), u"正在导入 1/3"_s);
    QVERIFY(!page()->importButton()->isEnabled());
    QCOMPARE(page()->importButton()->toolTip(), u"正在导入 1/3"_s);
    QVERIFY(!page()->findChild<IconButton*>(u"manageCategoriesButton"_s)->isEnabled());
    QCOMPARE(page()->importButton()->isEnabled(), false);

    TRY_VERIFY(inTop<QLabel>(*m_window, u"importResultText"_s));
    QCOMPARE(m_dialogs.calls.last().title, u"导入 PDF"_s);
    QCOMPARE(m_dialogs.calls.last().suggestedName, u"pdf"_s);
    // The counts come first and only failed files are listed by name after the blank line; the new
    // book and the duplicate appear as numbers.
    QCOMPARE(inTop<QLabel>(*m_window, u"importResultText"_s)->text(),
             u"已导入 1 本，1 本已在书库中，1 本导入失败\n\n坏的.pdf：无法读取 PDF，请确认文件未损坏且无需密码"_s);
    QVERIFY(page()->isBusy());  // until the result is read
    // The future covers the result dialog too. Waiting for it before clicking the button would
    // never end.
    QVERIFY(!done.isFinished());
    click(inTop<QPushButton>(*m_window, u"importResultClose"_s));
    QVERIFY(waitFor(done));
    QVERIFY(!page()->isBusy());
    QVERIFY(page()->importButton()->isEnabled());
    QCOMPARE(page()->importStatus(), QString());
    // The book from before plus the new one; the duplicate and the damaged file add nothing.
    QCOMPARE(shownTitles().size(), 2);
}

void BookLibraryPageTest::oneNewFileGoesToTheFilterAndClearsTheSearch() {
    makePage();
    page()->setCategoryFilter(u"六爻"_s);
    // The checked chip may follow the filter with a delay, hence the poll.
    TRY_VERIFY(chip(u"六爻"_s) && chip(u"六爻"_s)->isChecked());
    // This search matches no title, so the new book would stay out of sight if the import did not
    // clear it.
    page()->searchEdit()->setText(u"nothing like it"_s);
    m_dialogs.chosenFiles = {localFile(pdf(u"卜筮正宗.pdf"_s))};
    // An import without duplicates or failures reports in a snack and opens no dialog, so the
    // future ends without a click.
    QVERIFY(waitFor(page()->importBooks()));
    QCOMPARE(m_window->snack(), u"已导入 1 本"_s);
    QCOMPARE(page()->searchEdit()->text(), QString());
    QCOMPARE(m_library->books().size(), 1);
    QCOMPARE(m_library->books().first().category, u"六爻"_s);
    QCOMPARE(shownTitles(), QStringList({u"卜筮正宗"_s}));

    // With "全部" new books go to "其它".
    click(chip(u"全部"_s));
    // An empty optional stands for "全部"; there is no category of that name.
    TRY_VERIFY(!page()->categoryFilter());
    m_dialogs.chosenFiles = {localFile(pdf(u"other.pdf"_s))};
    QVERIFY(waitFor(page()->importBooks()));
    QCOMPARE(m_library->books().last().category, u"其它"_s);
}

void BookLibraryPageTest::importFailuresBesideTheFiles() {
    makePage();
    // A file that is not on this machine is named with its reason.
    m_dialogs.chosenFiles = {{u"far.pdf"_s, QUrl(u"https://example.invalid/far.pdf"_s)}};
    QFuture<void> done = page()->importBooks();
    TRY_VERIFY(inTop<QLabel>(*m_window, u"importResultText"_s));
    QCOMPARE(inTop<QLabel>(*m_window, u"importResultText"_s)->text(),
             u"1 本导入失败\n\nfar.pdf：无法访问文件，请先下载到本机再导入"_s);
    // Leaving the dialog by navigation finishes the import just as its button does.
    m_window->navigator->pop();
    QVERIFY(waitFor(done));

    // Nothing chosen: nothing said, nothing left busy.
    m_dialogs.chosenFiles.clear();
    QVERIFY(waitFor(page()->importBooks()));
    QVERIFY(!page()->isBusy());
    QCOMPARE(m_window->snack(), QString());

    // chosenFiles is still empty, so the message below can only come from the failing dialog and
    // not from an empty choice, which stays silent.
    m_dialogs.openFilesFails = true;
    QVERIFY(waitFor(page()->importBooks()));
    QCOMPARE(m_window->snack(), u"无法打开文件选择器，请重试"_s);
    QVERIFY(!page()->isBusy());
    QVERIFY(m_library->books().isEmpty());
}

void BookLibraryPageTest::backIsRefusedWhileImporting() {
    // Opened as a page of its own (as the assistant opens it), over another.
    m_window = std::make_unique<PageWindow>(new QWidget, QSize(720, 900));
    auto* library = new BookLibraryPage(*m_library, m_dialogs);
    m_window->navigator->push(library, u"/books"_s);
    TRY_VERIFY(!library->isLoading());
    m_dialogs.chosenFiles = {localFile(pdf(u"slow.pdf"_s)), localFile(pdf(u"slower.pdf"_s))};
    QFuture<void> done = library->importBooks();
    QVERIFY(library->isBusy());
    m_window->navigator->pop();
    QCOMPARE(m_window->top()->widget(), library);
    // One turn of the loop lets the first refusal settle, so the second pop is a request of its
    // own.
    QCoreApplication::processEvents();
    m_window->navigator->pop();  // refused again
    QCOMPARE(m_window->top()->widget(), library);
    QVERIFY(waitFor(done));
    QCOMPARE(m_window->snack(), u"已导入 2 本"_s);
    // With the import over, the same call succeeds and leaves only the bottom route.
    QVERIFY(m_window->navigator->pop());
    QCOMPARE(m_window->navigator->routes().size(), 1);
}

void BookLibraryPageTest::droppedPdfsGoThroughTheImport() {
    import(u"已有.pdf"_s);
    makePage();
    // The existing book is in "其它", so under this filter it is hidden and only the newly dropped
    // books show.
    page()->setCategoryFilter(u"八字"_s);
    const QString copy = m_chosen.filePath(u"拖来的同一本.pdf"_s);
    QVERIFY(QFile::copy(m_chosen.filePath(u"已有.pdf"_s), copy));
    const QString damaged = pdfs::truncated(pdf(u"whole-dropped.pdf"_s), m_chosen.filePath(u"拖来的坏书.pdf"_s));
    const QString notes = m_chosen.filePath(u"notes.txt"_s);
    pdfs::writeBytes(notes, "not a book");
    // Only the local PDFs count; the text file and the far one are left out.
    const auto data = draggedPdfFiles({QUrl::fromLocalFile(pdf(u"新书.pdf"_s)), QUrl::fromLocalFile(notes),
                                    QUrl::fromLocalFile(copy), QUrl(u"https://example.invalid/far.pdf"_s),
                                    QUrl::fromLocalFile(pdf(u"CAPITALS.PDF"_s)), QUrl::fromLocalFile(damaged)});
    // Over the search field as anywhere else; offered a move, it copies.
    const auto [taken, action] = dropOnLibrary(page()->searchEdit(), data.get());
    QVERIFY(taken);
    // After a move the source may delete its files, so the page has to answer with a copy even
    // when both are offered.
    QCOMPARE(action, Qt::CopyAction);
    // A line edit can take dropped text itself; the field must still be empty.
    QCOMPARE(page()->searchEdit()->text(), QString());
    TRY_VERIFY(page()->isBusy());
    // Six addresses less the text file and the web one leave four: 新书.pdf, the copy, CAPITALS.PDF
    // and the damaged one. The extension is matched without regard to case.
    QCOMPARE(page()->importStatus(), u"正在导入 1/4"_s);
    QVERIFY(m_dialogs.calls.isEmpty());  // no file dialog
    QTemporaryDir shots;
    grabInBothThemes(m_window->window, shots, u"library-drop-importing"_s);

    // A second drop while the first runs is not taken.
    QVERIFY(!dropOnLibrary(page(), draggedPdfFiles({QUrl::fromLocalFile(pdf(u"later.pdf"_s))}).get()).first);
    TRY_VERIFY(inTop<QLabel>(*m_window, u"importResultText"_s));
    QCOMPARE(inTop<QLabel>(*m_window, u"importResultText"_s)->text(),
             u"已导入 2 本，1 本已在书库中，1 本导入失败\n\n拖来的坏书.pdf：无法读取 PDF，请确认文件未损坏且无需密码"_s);
    grabInBothThemes(m_window->window, shots, u"library-drop-result"_s);
    click(inTop<QPushButton>(*m_window, u"importResultClose"_s));
    TRY_VERIFY(!page()->isBusy());
    // Two titles here against three books in the library: the filter is still "八字", where the
    // dropped books went. ".PDF" in capitals is cut from the title too.
    QCOMPARE(shownTitles(), QStringList({u"CAPITALS"_s, u"新书"_s}));
    QCOMPARE(m_library->books().size(), 3);
    QVERIFY(QFile::exists(copy) && QFile::exists(notes));  // the user's files stay
    grabInBothThemes(m_window->window, shots, u"library-drop-after"_s);
    qInfo().noquote() << "screenshots in" << shots.path();
}

void BookLibraryPageTest::dropsWithoutALocalPdfAreRefused_data() {
    // "text" and "move only" are special cases, "file:" is followed by the name of a file to
    // create, and anything else is used as an address as it stands.
    QTest::addColumn<QString>("what");
    QTest::newRow("a text file") << u"file:notes.txt"_s;
    QTest::newRow("a PDF on the web") << u"https://example.invalid/book.pdf"_s;
    QTest::newRow("a name ending in pdf without the dot") << u"file:notespdf"_s;
    QTest::newRow("text, no files") << u"text"_s;
    QTest::newRow("a copy not offered") << u"move only"_s;
}

void BookLibraryPageTest::dropsWithoutALocalPdfAreRefused() {
    QFETCH(QString, what);
    makePage();
    auto data = std::make_unique<QMimeData>();
    Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    if (what == u"text"_s) {
        // The text looks like a path to a PDF, but without URLs it is no file.
        data->setText(u"/tmp/book.pdf"_s);
    } else if (what == u"move only"_s) {
        data->setUrls({QUrl::fromLocalFile(pdf(u"moved.pdf"_s))});
        // The PDF itself would do; only the missing copy action makes the page refuse.
        offered = Qt::MoveAction;
    } else if (what.startsWith(u"file:"_s)) {
        const QString path = m_chosen.filePath(what.mid(5));
        // Even notes.txt starts like a PDF, so the refusal rests on the name and not on the
        // content.
        pdfs::writeBytes(path, "%PDF-1.4 whatever");
        data->setUrls({QUrl::fromLocalFile(path)});
    } else {
        data->setUrls({QUrl(what)});
    }
    QVERIFY(!dropOnLibrary(page(), data.get(), offered).first);
    // Gives an import that had been queued by mistake the chance to show itself before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!page()->isBusy());
    QVERIFY(m_library->books().isEmpty());
    QCOMPARE(m_window->snack(), QString());
}

void BookLibraryPageTest::openingABook() {
    const LibraryBook book = import(u"one.pdf"_s);
    const LibraryBook lost = import(u"lost.pdf"_s);
    // This removes the library's own copy; the user's file in m_chosen stays, yet the book cannot
    // be opened from there.
    QVERIFY(QFile::remove(m_library->filePath(lost)));
    makePage();

    page()->openBook(lost);
    QCOMPARE(m_window->snack(), u"本地 PDF 已丢失，请删除此记录后重新导入"_s);
    QCOMPARE(m_window->navigator->routes().size(), 1);
    QVERIFY(!page()->isOpening());
    QCOMPARE(m_library->books().size(), 2);  // the record stays

    // Rows open their book; a second tap while one opens does nothing.
    QList<QAbstractButton*> rows;
    // Rows carry the title as their accessible name. Hidden ones are skipped, so exactly one has
    // to remain.
    for (auto* row : page()->findChildren<QAbstractButton*>(u"bookRow"_s))
        if (row->isVisible() && row->accessibleName() == book.title) rows.append(row);
    QCOMPARE(rows.size(), 1);
    click(rows.first());
    // The reader's route is there as soon as the click returns; only the document inside it loads
    // later.
    QCOMPARE(m_window->navigator->routes().size(), 2);
    QVERIFY(page()->isOpening());
    page()->openBook(book);
    QCOMPARE(m_window->navigator->routes().size(), 2);
    auto* reader = qobject_cast<PdfReaderPage*>(m_window->top()->widget());
    QVERIFY(reader);
    TRY_VERIFY(reader->isReady());
    m_window->navigator->pop();
    QVERIFY(!page()->isOpening());
}

void BookLibraryPageTest::failedLoadOffersRetry() {
    // An index of a later version cannot be read.
    import(u"kept.pdf"_s);
    // Cutting the last part of a book's path gives its folder, where the index lies: /a/b/x.pdf
    // leads to /a/b/index.json.
    const QString index = m_library->filePath(m_library->books().first()).section(u'/', 0, -2) + u"/index.json"_s;
    const QByteArray good = pdfs::readAll(index);
    pdfs::writeBytes(index, R"({"version":2,"categories":[],"books":[]})");
    // The old object has already loaded the good index, so a new one is needed to read the changed
    // file. import() must not be called before the page exists, as it would load the library
    // itself.
    m_library = std::make_unique<LocalBookLibrary>();
    makePage();
    auto* error = page()->findChild<StatusView*>(u"libraryLoadError"_s);
    QVERIFY(error->isVisible());
    QCOMPARE(error->textLabel()->text(), u"书库暂时无法打开，请重试。已有文件仍保存在本机。"_s);
    QVERIFY(!page()->importButton()->isVisible());
    QVERIFY(!page()->findChild<IconButton*>(u"manageCategoriesButton"_s)->isEnabled());

    // The good bytes have to be back before the click, since retrying reads the file again with
    // the same library object.
    pdfs::writeBytes(index, good);
    click(error->actionButton());
    TRY_VERIFY(!page()->isLoading());
    QVERIFY(!error->isVisible());
    QCOMPARE(shownTitles(), QStringList({u"kept"_s}));
    QVERIFY(page()->importButton()->isVisible());
}

void BookLibraryPageTest::editAndDeleteABook() {
    const LibraryBook book = import(u"旧名.pdf"_s);
    makePage();
    // Kept for the whole test, so it relies on the row and its menu outliving the edit.
    auto* menu = page()->findChild<QMenu*>(u"bookMenu"_s);
    QVERIFY(menu);
    auto action = [menu](const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<QAction*>(nullptr);
    };

    action(u"编辑书籍"_s)->trigger();
    auto* title = inTop<OutlinedTextField>(*m_window, u"editBookTitle"_s);
    QVERIFY(title);
    QCOMPARE(title->text(), u"旧名"_s);
    title->setText(u"  "_s);
    click(inTop<QPushButton>(*m_window, u"editBookSave"_s));
    QCOMPARE(title->errorText(), u"请输入书名"_s);  // the dialog stays
    // The blanks around the title are trimmed on saving, so "新名" is stored.
    title->setText(u" 新名 "_s);
    inTop<QComboBox>(*m_window, u"editBookCategory"_s)->setCurrentText(u"八字"_s);
    click(inTop<QPushButton>(*m_window, u"editBookSave"_s));
    // Saving ends after the click has returned, so the title is polled. The category belongs to
    // the same save and can be compared at once.
    TRY_COMPARE(m_library->books().first().title, u"新名"_s);
    QCOMPARE(m_library->books().first().category, u"八字"_s);
    TRY_COMPARE(page()->findChild<ElidedText*>(u"bookTitle"_s)->text(), u"新名"_s);

    action(u"删除"_s)->trigger();
    QCOMPARE(inTop<QLabel>(*m_window, u"alertDialogMessage"_s)->text(),
             u"删除《新名》及阅读进度？本地副本将永久移除，原始文件不受影响。"_s);
    click(inTop<QPushButton>(*m_window, u"confirmCancel"_s));
    QCOMPARE(m_library->books().size(), 1);
    action(u"删除"_s)->trigger();
    click(inTop<QPushButton>(*m_window, u"confirmDelete"_s));
    TRY_VERIFY(m_library->books().isEmpty());
    TRY_COMPARE(emptyView()->textLabel()->text(), u"把想读的书，留在身边"_s);
    Q_UNUSED(book);
}

// A title of 130 characters from the file name stays whole when only the
// category changes; an edit that leaves it over 120 is refused.
void BookLibraryPageTest::categoryEditCutALongTitle() {
    const QString longTitle = QString(130, u'x');
    import(longTitle + u".pdf"_s);
    makePage();
    auto* menu = page()->findChild<QMenu*>(u"bookMenu"_s);
    QVERIFY(menu);
    auto edit = [menu] {
        for (QAction* a : menu->actions())
            if (a->text() == u"编辑书籍"_s) a->trigger();
    };

    edit();
    auto* title = inTop<OutlinedTextField>(*m_window, u"editBookTitle"_s);
    QVERIFY(title);
    QCOMPARE(title->text(), longTitle);
    // The title is left alone here: 130 characters exceed the limit of 120, but an unchanged title
    // is not held against it.
    inTop<QComboBox>(*m_window, u"editBookCategory"_s)->setCurrentText(u"八字"_s);
    click(inTop<QPushButton>(*m_window, u"editBookSave"_s));
    TRY_COMPARE(m_library->books().first().category, u"八字"_s);
    QCOMPARE(m_library->books().first().title, longTitle);

    edit();
    // The first dialog is gone after its save, so the field has to be looked up again.
    title = inTop<OutlinedTextField>(*m_window, u"editBookTitle"_s);
    QVERIFY(title);
    title->lineEdit()->setFocus();
    // Moves the cursor to the end without selecting. With the text selected, Backspace would empty
    // the field and bring the message for a missing title instead.
    title->lineEdit()->end(false);
    // 130 becomes 129: the title now counts as edited and is still over 120.
    QTest::keyClick(title->lineEdit(), Qt::Key_Backspace);
    click(inTop<QPushButton>(*m_window, u"editBookSave"_s));
    QCOMPARE(title->errorText(), u"书名需为 1–120 个字"_s);  // the dialog stays
    QCOMPARE(m_library->books().first().title, longTitle);
    title->lineEdit()->setText(u"短名"_s);
    click(inTop<QPushButton>(*m_window, u"editBookSave"_s));
    TRY_COMPARE(m_library->books().first().title, u"短名"_s);
}

void BookLibraryPageTest::categoriesFromChipsAndSheet() {
    import(u"a.pdf"_s, u"八字"_s);
    makePage();
    // Returns the field so that a refused name can be checked by its error text, which works
    // because the dialog stays open. After an accepted name the result must not be used, as the
    // dialog closes.
    auto saveCategory = [this](const QString& name) {
        auto* field = inTop<OutlinedTextField>(*m_window, u"categoryNameField"_s);
        field->setText(name);
        click(inTop<QPushButton>(*m_window, u"categorySave"_s));
        return field;
    };

    click(page()->findChild<Chip*>(u"addCategoryChip"_s));
    QCOMPARE(inTop<QLabel>(*m_window, u"alertDialogTitle"_s)->text(), u"新建分类"_s);
    const QList<std::pair<QString, QString>> refused{
        {u"   "_s, u"请输入分类名称"_s}, {u"全部"_s, u"请使用其它名称"_s}, {u" 八字 "_s, u"已有同名分类"_s}};
    // One dialog takes the three refusals in turn. " 八字 " clashes with "八字" because names are
    // trimmed before they are compared.
    for (const auto& [name, error] : refused) QCOMPARE(saveCategory(name)->errorText(), error);
    saveCategory(u" 梅花 "_s);
    // A new category becomes the filter.
    TRY_COMPARE(page()->categoryFilter(), std::optional<QString>(u"梅花"_s));
    // The three categories a new library starts with keep their order and the new one goes to the
    // end.
    QCOMPARE(m_library->categories(), QStringList({u"六爻"_s, u"八字"_s, u"其它"_s, u"梅花"_s}));
    TRY_VERIFY(chip(u"梅花"_s) && chip(u"梅花"_s)->isChecked());
    QVERIFY(!chip(u"全部"_s)->isChecked());

    // The sheet: counts, the default category without buttons.
    click(page()->findChild<IconButton*>(u"manageCategoriesButton"_s));
    // The sheet stays open under the rename and delete dialogs that follow, so this pointer holds
    // to the end of the test.
    QWidget* sheet = m_window->top()->widget();
    QCOMPARE(sheet->objectName(), u"categorySheet"_s);
    // Finds a row by its "category" property. It is called anew for each use, because the rows
    // change when categories are renamed or deleted.
    auto rowOf = [sheet](const QString& name) {
        for (QWidget* row : sheet->findChildren<QWidget*>(u"categoryRow"_s))
            if (row->property("category").toString() == name && !row->isHidden()) return row;
        return static_cast<QWidget*>(nullptr);
    };
    QCOMPARE(rowOf(u"八字"_s)->findChild<QLabel*>(u"categoryCount"_s)->text(), u"1 本"_s);
    QWidget* other = rowOf(u"其它"_s);
    QCOMPARE(other->findChild<QLabel*>(u"categoryDefault"_s)->text(), u"默认分类"_s);
    QVERIFY(!other->findChild<IconButton*>(u"categoryRename"_s));
    QVERIFY(!other->findChild<IconButton*>(u"categoryDelete"_s));

    // Renaming "八字" keeps its place and selects it.
    click(rowOf(u"八字"_s)->findChild<IconButton*>(u"categoryRename"_s));
    QCOMPARE(inTop<QLabel>(*m_window, u"alertDialogTitle"_s)->text(), u"分类改名"_s);
    saveCategory(u"四柱"_s);
    TRY_COMPARE(page()->categoryFilter(), std::optional<QString>(u"四柱"_s));
    QCOMPARE(m_library->categories(), QStringList({u"六爻"_s, u"四柱"_s, u"其它"_s, u"梅花"_s}));
    TRY_VERIFY(rowOf(u"四柱"_s));  // the sheet followed the change

    // Deleting the filtered category resets the filter; its book goes to "其它".
    click(rowOf(u"四柱"_s)->findChild<IconButton*>(u"categoryDelete"_s));
    QCOMPARE(inTop<QLabel>(*m_window, u"alertDialogMessage"_s)->text(),
             u"删除“四柱”？书籍将移至“其它”，PDF 文件会保留。"_s);
    click(inTop<QPushButton>(*m_window, u"confirmDelete"_s));
    TRY_VERIFY(!page()->categoryFilter());
    QCOMPARE(m_library->books().first().category, u"其它"_s);
    // The count is 1 because the book from the deleted category has moved here.
    TRY_COMPARE(rowOf(u"其它"_s)->findChild<QLabel*>(u"categoryCount"_s)->text(), u"1 本"_s);
}

void BookLibraryPageTest::markupInNamesWasRenderedAsRichText() {
    // A file name and a category name that look like markup are shown as
    // written wherever they appear.
    waitFor(m_library->load());
    QVERIFY(waitFor(m_library->saveCategory(u"<b>类</b>"_s)));
    const LibraryBook book = import(u"<img src=x>.pdf"_s, u"<b>类</b>"_s);
    QCOMPARE(book.title, u"<img src=x>"_s);
    makePage();
    auto* meta = page()->findChild<QLabel*>(u"bookMeta"_s);
    QVERIFY(meta->text().startsWith(u"<b>类</b> · "_s));
    // A QLabel left on automatic format would take the tags for rich text and render them, so the
    // format is checked along with the text.
    QCOMPARE(meta->textFormat(), Qt::PlainText);
    QCOMPARE(page()->findChild<ElidedText*>(u"bookTitle"_s)->text(), u"<img src=x>"_s);

    page()->findChild<QMenu*>(u"bookMenu"_s)->actions().first()->trigger();  // 编辑书籍
    QCOMPARE(inTop<OutlinedTextField>(*m_window, u"editBookTitle"_s)->text(), u"<img src=x>"_s);
    click(inTop<QPushButton>(*m_window, u"editBookCancel"_s));
    // The next dialog is opened only once this one has left the top, otherwise inTop() could still
    // search the old one. The cast gives both sides of the comparison one type.
    TRY_COMPARE(m_window->top()->widget(), static_cast<QWidget*>(page()));

    page()->findChild<QMenu*>(u"bookMenu"_s)->actions().last()->trigger();  // 删除
    auto* message = inTop<QLabel>(*m_window, u"alertDialogMessage"_s);
    QVERIFY(message->text().contains(u"《<img src=x>》"_s));
    QCOMPARE(message->textFormat(), Qt::PlainText);
    click(inTop<QPushButton>(*m_window, u"confirmCancel"_s));

    click(page()->findChild<IconButton*>(u"manageCategoriesButton"_s));
    // Only labels in plain format are collected, so finding the name in the list proves both its
    // text and its format.
    QStringList plainNames;
    for (QLabel* name : m_window->top()->widget()->findChildren<QLabel*>(u"categoryName"_s))
        if (name->textFormat() == Qt::PlainText) plainNames.append(name->text());
    QVERIFY(plainNames.contains(u"<b>类</b>"_s));
}

void BookLibraryPageTest::lookInLightAndDark() {
    import(u"增删卜易.pdf"_s, u"六爻"_s);
    import(u"滴天髓阐微（任铁樵注，附录全本，校勘整理本，另附索引与历代名家评语合编）.pdf"_s, u"八字"_s);
    import(u"Plain English Title.pdf"_s);
    QTemporaryDir shots;
    for (bool dark : {false, true}) {
        // The theme is set before the page is built, so its widgets are created with the right
        // colours.
        Theme::apply(dark ? Theme::dark() : Theme::light());
        makePage();
        page()->searchEdit()->setFocus();
        // Covers are drawn from the PDFs after the page is up; a picture taken earlier would show
        // them without their images.
        for (BookCover* cover : page()->findChildren<BookCover*>())
            TRY_VERIFY(!cover->image().isNull());
        QVERIFY(QTest::qWaitForWindowExposed(&m_window->window));
        QCoreApplication::processEvents();
        const QString path = screenshotPath(shots, dark ? u"library-dark.png"_s : u"library-light.png"_s);
        QVERIFY(m_window->window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
        // Closes this window before the theme changes and the next page is built.
        m_window.reset();
    }
    // The theme is global to the process, so the light one set in initTestCase() is restored.
    Theme::apply(Theme::light());
}

#undef TRY_VERIFY
#undef TRY_COMPARE

// Q_OBJECT is used in a .cpp here, so the moc file has to be included after the class definition.
QIWU_TEST_MAIN(BookLibraryPageTest)
#include "book_library_page_test.moc"
