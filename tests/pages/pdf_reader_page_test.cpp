// The PDF reader driven offscreen over a book of a library in a temporary
// folder, with a clock the test moves by hand: the start page and its save,
// the page buttons at both ends, the page dialog's bounds, the outline (and
// none, and a failed read), search with its states and the centred match, the
// keyboard, a failed save's banner, the error view, and links, tapped with
// the application's drag scrolling on as it is in the program.
#include "pages/pdf_reader_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QtTest>
#include <chrono>

#include "support/test_registry.h"

#include "components/elided_text.h"
#include "components/frame_animation.h"
#include "components/icon_button.h"
#include "components/outlined_text_field.h"
#include "components/pdf_page_view.h"
#include "components/scroll_behavior.h"
#include "components/status_view.h"
#include "components/theme.h"
#include "pages/page_test_support.h"
#include "pages/pdf_reader_sheets.h"
#include "service/local_book_library.h"
#include "service/pdf_text_searcher.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

// The PDF engine's worker answers these; a loaded machine may take its time.
#define TRY_VERIFY(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 60000)
#define TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 60000)

namespace {

constexpr int kPages = 8;

// Text on pages 2, 5 and 8 (from 1) holds "Qian"; the rest does not.
QStringList pageTexts() {
    QStringList texts;
    for (int i = 1; i <= kPages; ++i)
        texts.append(i % 3 == 2 ? u"第%1页 Qian 在此 qian"_s.arg(i).left(i == 5 ? 11 : 20) : u"第%1页 乾坤"_s.arg(i));
    return texts;
}

template <class T = QWidget>
T* named(QWidget* root, const QString& name) {
    return root ? root->findChild<T*>(name) : nullptr;
}

}  // namespace

class PdfReaderPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void opensAtSavedPageAndSavesItAgain();
    void startPageOutsideTheBookIsRefused();
    void pageButtonsAtBothEnds();
    void pageNumberBounds_data();
    void pageNumberBounds();
    void pageDialogKeepsAWrongNumber();
    void outlineSheet();
    void markupInTitlesIsShownAsTyped();
    void outlineMissingOrUnreadable_data();
    void outlineMissingOrUnreadable();
    void searchStatesAndCentredMatch();
    void keyboardHidesBottomBarAndBandsTheMatch();
    void barsStepAsideAndComeBack();
    void failedSaveKeepsBannerAndBarsUntilASaveSucceeds();
    void readerAtRestStopsLayingItselfOut();
    void errorView_data();
    void errorView();
    void jumpDialogTakesTypedDigits();
    void findBarEnterStepsAndEscapeClosesOnlyTheBar();
    void pageKeysTurnPages_data();
    void pageKeysTurnPages();
    void scrollKeysStepByTheBandBetweenTheBars();
    void readingKeysReachTheReaderFromTheBarsAndTheFindBar();
    void zoomKeysStayWithinTheLimits();
    void linkTapGoesToItsPageAndWebLinkDoesNothing();
    void firstLinkTapAfterArrivingOnPageOneFollowsIt();
    void hostileCopyOpensOrFailsWithoutHangOrCrash_data();
    void hostileCopyOpensOrFailsWithoutHangOrCrash();
    void openSearchLeavesAViewHeightAtTheSmallestZoomAtBothEnds();
    void pagesOfOtherSizesAreMeasuredAsTheyComeNear();
    void pageImagesStayWithinTheWindowsBudget();
    void earlyDrawingIsTakenOnlyAtTheSizeShown_data();
    void earlyDrawingIsTakenOnlyAtTheSizeShown();
    void lookInLightAndDark();
    void tabStoppedOnThePagesShowingNothing_data();
    void tabStoppedOnThePagesShowingNothing();

private:
    PdfReaderPage* openReader(PdfReaderPage::Options options = {}, bool waitReady = true);
    // Imports the PDF at `path` as the book and opens it at `page`; none
    // when either fails.
    PdfReaderPage* openBookAt(const QString& name, const QString& path, int page);
    PdfReaderPage::Collaborators collaborators();
    // The reader's top route's dialog or sheet.
    QWidget* topWidget() const { return m_window->top()->widget(); }
    QString text(const QString& name) const { return named<QLabel>(m_reader, name)->text(); }
    QRectF matchInView(int index) const;
    // A key as the keyboard gives it: to the control in focus, passed on to
    // its parents while unused.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(m_window->window.windowHandle(), Qt::Key(key), modifiers);
    }
    bool activate() {
        m_window->window.activateWindow();
        return QTest::qWaitForWindowActive(&m_window->window);
    }
    // Moves the clock past the end of a glide to a page or a match.
    void glide() { m_clock->advance(PdfReaderPage::kPageGlideMs + FrameAnimation::kFrameMs); }

    QTemporaryDir m_chosen;
    QString m_pdf;
    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<LocalBookLibrary> m_library;
    std::atomic<bool> m_failCommits{false};
    bool m_failOutline = false;
    std::optional<QList<PdfOutlineNode>> m_outline;  // the outline every reader gets, when set
    std::optional<bool> m_pageDrawnWhenOutlineAsked;  // whether the page shown was drawn by then
    PdfEngine::Opener m_open;  // none for the process-wide engine
    LibraryBook m_book;
    std::shared_ptr<ManualTimerSource> m_clock;
    std::unique_ptr<PageWindow> m_window;
    PdfReaderPage* m_reader = nullptr;
};

void PdfReaderPageTest::initTestCase() {
    Theme::apply(Theme::light());
    // As in the application: every scroll area also scrolls by a mouse drag.
    MyCustomScrollBehavior::install(*qApp);
    QVERIFY(m_chosen.isValid());
    const QString plain = pdfs::writeTextPdf(m_chosen.filePath(u"plain.pdf"_s), pageTexts());
    m_pdf = pdfs::withOutline(plain, m_chosen.filePath(u"book.pdf"_s),
                              {{u"上卷"_s, 0, {{u"第二篇"_s, 1, {}}, {u"附言"_s, -1, {}}}}, {u"下卷"_s, 5, {}}});
}

void PdfReaderPageTest::init() {
    m_env = std::make_unique<TempAppEnv>();
    LocalBookLibrary::Collaborators c = LocalBookLibrary::defaultCollaborators();
    c.replaceFile = [this, real = c.replaceFile](const QString& from, const QString& to) {
        return !m_failCommits && real(from, to);
    };
    m_library = std::make_unique<LocalBookLibrary>(c);
    QVERIFY(waitFor(m_library->load()));
    QFuture<LibraryBook> imported = m_library->importPdf(u"周易尚氏学.pdf"_s, m_pdf);
    QVERIFY(waitFor(imported));
    m_book = imported.result();
    m_failCommits = false;
    m_failOutline = false;
    m_outline.reset();
    m_pageDrawnWhenOutlineAsked.reset();
    m_open = nullptr;
    m_clock = std::make_shared<ManualTimerSource>();
    m_window = std::make_unique<PageWindow>(new QWidget, QSize(600, 820));
}

void PdfReaderPageTest::cleanup() {
    m_window.reset();
    m_reader = nullptr;
    // The reader going stores its page: the library ends that write as the
    // program's quit has it do, before it goes.
    if (m_library) m_library->finish();
    m_library.reset();
    m_env.reset();
    Theme::apply(Theme::light());
}

PdfReaderPage::Collaborators PdfReaderPageTest::collaborators() {
    PdfReaderPage::Collaborators c = PdfReaderPage::Collaborators::defaults();
    c.timers = m_clock;
    if (m_open) c.open = m_open;
    c.readOutline = [this, real = c.readOutline](const PdfDocument& doc) {
        if (m_reader) m_pageDrawnWhenOutlineAsked = m_reader->pageView()->hasSharpImage(m_reader->currentPage() - 1);
        if (m_outline) return QtFuture::makeReadyFuture(*m_outline);
        if (m_failOutline)
            return QtFuture::makeExceptionalFuture<QList<PdfOutlineNode>>(
                std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::closed)));
        return real(doc);
    };
    return c;
}

PdfReaderPage* PdfReaderPageTest::openReader(PdfReaderPage::Options options, bool waitReady) {
    m_reader = new PdfReaderPage(m_book, *m_library, std::move(options), collaborators());
    m_window->navigator->push(m_reader, u"/pdf-reader"_s);
    if (waitReady && !QTest::qWaitFor([this] { return m_reader->isReady(); }, 60'000)) return nullptr;
    return m_reader;
}

PdfReaderPage* PdfReaderPageTest::openBookAt(const QString& name, const QString& path, int page) {
    QFuture<LibraryBook> imported = m_library->importPdf(name, path);
    if (!waitFor(imported)) return nullptr;
    m_book = imported.result();
    PdfReaderPage::Options options;
    options.initialPage = page;
    return openReader(options);
}

QRectF PdfReaderPageTest::matchInView(int index) const {
    const PdfTextMatch& match = m_reader->searcher()->matches().at(index);
    return m_reader->pageView()->viewRect(match.page, match.fragments.first());
}

void PdfReaderPageTest::opensAtSavedPageAndSavesItAgain() {
    QVERIFY(waitFor(m_library->saveProgress(m_book.id, 3)));
    m_book = m_library->books().first();
    const LocalDateTime firstRead = *m_book.lastReadAt;
    int opened = 0;
    PdfReaderPage* reader = openReader({std::nullopt, [&opened] { ++opened; }, {}, {}});
    QVERIFY(reader);
    QCOMPARE(opened, 1);
    QCOMPARE(reader->currentPage(), 3);
    QCOMPARE(reader->pageView()->currentPage(), 2);
    // The page's top sits just below the top bar.
    QCOMPARE(qRound(reader->pageView()->viewRect(2).top()), reader->topBar()->height());
    TRY_VERIFY(m_library->books().first().lastReadAt != firstRead);
    QCOMPARE(m_library->books().first().currentPage, 3);
}

void PdfReaderPageTest::startPageOutsideTheBookIsRefused() {
    for (int page : {0, kPages + 1}) {
        PdfReaderPage::Options options;
        options.initialPage = page;
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, PdfReaderPage(m_book, *m_library, options, collaborators()));
    }
}

void PdfReaderPageTest::pageButtonsAtBothEnds() {
    PdfReaderPage::Options options;
    options.initialPage = 1;
    PdfReaderPage* reader = openReader(options);
    QVERIFY(reader);
    auto* previous = named<IconButton>(reader, u"readerPreviousPage"_s);
    auto* next = named<IconButton>(reader, u"readerNextPage"_s);
    auto* pageButton = named<QPushButton>(reader, u"readerPageButton"_s);
    QVERIFY(!previous->isEnabled());
    QVERIFY(next->isEnabled());
    QCOMPARE(pageButton->text(), u"1 / 8 页 · 跳页"_s);

    click(next);
    QCOMPARE(reader->currentPage(), 2);
    glide();
    QVERIFY(!reader->pageView()->isMoving());
    QCOMPARE(reader->pageView()->currentPage(), 1);
    QVERIFY(previous->isEnabled());
    TRY_COMPARE(m_library->books().first().currentPage, 2);

    reader->goToPage(kPages, 0);
    QCOMPARE(reader->currentPage(), kPages);
    QVERIFY(!next->isEnabled());
    QVERIFY(previous->isEnabled());
    QCOMPARE(pageButton->text(), u"8 / 8 页 · 跳页"_s);
    TRY_COMPARE(m_library->books().first().currentPage, kPages);
}

void PdfReaderPageTest::pageNumberBounds_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("page");  // 0: refused
    QTest::newRow("0") << u"0"_s << 0;
    QTest::newRow("one past the end") << u"9"_s << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("too many digits") << u"99999999999"_s << 0;
    QTest::newRow("the last page") << u"8"_s << 8;
    QTest::newRow("leading zeros") << u"003"_s << 3;
}

void PdfReaderPageTest::pageNumberBounds() {
    QFETCH(QString, typed);
    QFETCH(int, page);
    QCOMPARE(pdf_reader::parsePageNumber(typed, kPages), page ? std::optional(page) : std::nullopt);
}

void PdfReaderPageTest::pageDialogKeepsAWrongNumber() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    click(named<QPushButton>(reader, u"readerPageButton"_s));
    auto* field = named<OutlinedTextField>(topWidget(), u"pageNumberField"_s);
    QVERIFY(field);
    QCOMPARE(field->labelText(), u"页码（1–8）"_s);
    QCOMPARE(field->text(), u"1"_s);
    field->setText(u"9"_s);
    click(named<QPushButton>(topWidget(), u"pageNumberJump"_s));
    QCOMPARE(field->errorText(), u"请输入 1–8 之间的页码"_s);
    QCOMPARE(m_window->top()->name(), u"/pdf-reader/page"_s);  // still open
    field->setText(u"6"_s);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    QCOMPARE(m_window->top()->widget(), reader);
    QCOMPARE(reader->currentPage(), 6);
}

void PdfReaderPageTest::outlineSheet() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    auto* button = named<IconButton>(reader, u"readerOutlineButton"_s);
    TRY_VERIFY(button->isEnabled());
    // The engine answers in turn: the outline is asked for only once the
    // page the book opened at is on screen, never ahead of it.
    QVERIFY(m_pageDrawnWhenOutlineAsked.value_or(false));
    click(button);
    auto* list = named<QListWidget>(topWidget(), u"outlineList"_s);
    QVERIFY(list);
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows.append(list->item(i)->text() + u'@' + QString::number(list->item(i)->data(Qt::UserRole + 1).toInt()));
    QCOMPARE(rows, QStringList({u"上卷@0"_s, u"第二篇@1"_s, u"附言@1"_s, u"下卷@0"_s}));

    // An entry that leads nowhere does nothing; one that leads somewhere goes.
    auto tap = [list](int row) {
        const QRect box = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    };
    tap(2);
    QCOMPARE(m_window->top()->name(), u"/pdf-reader/outline"_s);
    tap(3);
    QCOMPARE(m_window->top()->widget(), reader);
    QCOMPARE(reader->currentPage(), 6);
}

// A book title (from a file name or the model) and outline titles (from the
// PDF) that look like markup are shown as written, tool tips included.
void PdfReaderPageTest::markupInTitlesIsShownAsTyped() {
    const QString markup = uR"(<img src="file:///etc/passwd">)"_s;
    QVERIFY(waitFor(m_library->editBook(m_book.id, m_book.category, markup)));
    m_book = m_library->books().first();
    QCOMPARE(m_book.title, markup);
    m_outline = QList<PdfOutlineNode>{{markup, 0, {}}, {u"<b>x</b>"_s, 1, {}}};
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    QCOMPARE(named<ElidedText>(reader, u"readerTitle"_s)->text(), markup);

    auto* button = named<IconButton>(reader, u"readerOutlineButton"_s);
    TRY_VERIFY(button->isEnabled());
    click(button);
    auto* list = named<QListWidget>(topWidget(), u"outlineList"_s);
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    for (int i = 0; i < list->count(); ++i) {
        const QString title = i == 0 ? markup : u"<b>x</b>"_s;
        QCOMPARE(list->item(i)->text(), title);
        // A tool tip that looks like markup is rendered: it must spell the title out.
        QTextDocument shown;
        shown.setHtml(list->item(i)->toolTip());
        QCOMPARE(shown.toPlainText(), title);
    }
}

void PdfReaderPageTest::outlineMissingOrUnreadable_data() {
    QTest::addColumn<bool>("withOutline");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << false << false << u"这份 PDF 没有内置目录"_s;
    QTest::newRow("unreadable") << true << true << u"目录暂时无法读取，可使用跳页继续阅读"_s;
}

void PdfReaderPageTest::outlineMissingOrUnreadable() {
    QFETCH(bool, withOutline);
    QFETCH(bool, readFails);
    QFETCH(QString, message);
    if (!withOutline) {
        QFuture<LibraryBook> plain = m_library->importPdf(u"plain.pdf"_s, m_chosen.filePath(u"plain.pdf"_s));
        QVERIFY(waitFor(plain));
        m_book = plain.result();
    }
    m_failOutline = readFails;
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    auto* button = named<IconButton>(reader, u"readerOutlineButton"_s);
    TRY_VERIFY(button->isEnabled());
    QCOMPARE(reader->outlineFailed(), readFails);
    click(button);
    QCOMPARE(named<QLabel>(topWidget(), u"outlineEmpty"_s)->text(), message);
}

void PdfReaderPageTest::searchStatesAndCentredMatch() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    auto* counter = named<QLabel>(reader, u"readerMatchCounter"_s);
    auto* hint = named<QLabel>(reader, u"readerSearchHint"_s);
    auto* up = named<IconButton>(reader, u"readerPreviousMatch"_s);
    auto* down = named<IconButton>(reader, u"readerNextMatch"_s);
    click(named<IconButton>(reader, u"readerSearchButton"_s));
    QVERIFY(reader->isSearchOpen());
    QLineEdit* field = named<QLineEdit>(reader, u"readerSearchField"_s);

    // Blanks start no search.
    typeText(field, u"   "_s);
    m_clock->advance(PdfReaderPage::kSearchDelayMs);
    QVERIFY(!reader->searcher()->isSearching());
    QCOMPARE(hint->text(), u"支持含文字层的 PDF"_s);
    QCOMPARE(counter->text(), u"0/0"_s);

    field->clear();
    typeText(field, u"qian"_s);
    m_clock->advance(PdfReaderPage::kSearchDelayMs - 1);
    QVERIFY(!reader->searcher()->isSearching());  // still waiting for the typing to end
    m_clock->advance(1);
    QVERIFY(reader->searcher()->isSearching());
    QVERIFY(named<QProgressBar>(reader, u"readerSearchProgress"_s)->isVisible());
    TRY_VERIFY(!reader->searcher()->isSearching());
    // Pages 2 and 8 hold two, page 5 one ("Qian" and "qian" alike).
    QCOMPARE(reader->searcher()->matches().size(), 5);
    QCOMPARE(counter->text(), u"1/5"_s);
    QCOMPARE(reader->currentMatch(), 0);
    QVERIFY(!up->isEnabled());
    QVERIFY(down->isEnabled());
    QCOMPARE(hint->text(), u"支持含文字层的 PDF"_s);

    // The first match is centred between the bars once the view has glided
    // (centred again once the search ended, with the hint back under the field).
    TRY_VERIFY(reader->pageView()->isMoving());
    QCoreApplication::processEvents();
    glide();
    const double viewHeight = reader->pageView()->viewport()->height();
    const double bandMiddle = (reader->topBar()->height() + viewHeight - reader->bottomBar()->height()) / 2;
    QVERIFY2(std::abs(matchInView(0).center().y() - bandMiddle) < 2.0,
             qPrintable(u"%1 vs %2"_s.arg(matchInView(0).center().y()).arg(bandMiddle)));
    QCOMPARE(reader->currentPage(), 2);

    for (int i = 0; i < 4; ++i) click(down);
    QCOMPARE(counter->text(), u"5/5"_s);
    QVERIFY(!down->isEnabled());
    QVERIFY(up->isEnabled());
    QCOMPARE(reader->currentPage(), 8);

    field->clear();
    typeText(field, u"xyz"_s);
    QCOMPARE(counter->text(), u"0/0"_s);  // the old results went with the edit
    m_clock->advance(PdfReaderPage::kSearchDelayMs);
    TRY_VERIFY(!reader->searcher()->isSearching());
    QCOMPARE(hint->text(), u"未找到匹配文字；扫描件可能没有可搜索的文字"_s);
    QCOMPARE(reader->currentMatch(), -1);

    click(named<IconButton>(reader, u"readerSearchButton"_s));
    QVERIFY(!reader->isSearchOpen());
    QCOMPARE(field->text(), QString());
    QVERIFY(reader->searcher()->matches().isEmpty());
}

void PdfReaderPageTest::keyboardHidesBottomBarAndBandsTheMatch() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    reader->toggleSearch();
    typeText(named<QLineEdit>(reader, u"readerSearchField"_s), u"qian"_s);
    m_clock->advance(PdfReaderPage::kSearchDelayMs);
    TRY_VERIFY(!reader->searcher()->isSearching());
    reader->setKeyboardInset(300);
    QVERIFY(!reader->bottomBarShown());
    QVERIFY(reader->topBarShown());
    QCoreApplication::processEvents();
    reader->goToSearchMatch(2);
    glide();
    const double viewHeight = reader->pageView()->viewport()->height();
    const double bandMiddle = (reader->topBar()->height() + viewHeight - 300) / 2;
    QVERIFY2(std::abs(matchInView(2).center().y() - bandMiddle) < 2.0,
             qPrintable(u"%1 vs %2"_s.arg(matchInView(2).center().y()).arg(bandMiddle)));
    reader->setKeyboardInset(0);
    QVERIFY(reader->bottomBarShown());
}

void PdfReaderPageTest::barsStepAsideAndComeBack() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    PdfPageView* view = reader->pageView();
    QVERIFY(reader->topBarShown() && reader->bottomBarShown());
    QWheelEvent wheel(QPointF(100, 300), view->viewport()->mapToGlobal(QPointF(100, 300)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(!reader->topBarShown() && !reader->bottomBarShown());
    m_clock->advance(PdfReaderPage::kBarSlideMs);
    TRY_VERIFY(reader->topBar()->isHidden());

    const QPoint onPage = view->viewRect(view->currentPage()).center().toPoint();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onPage);
    QVERIFY(reader->topBarShown() && reader->bottomBarShown());
    QVERIFY(!reader->topBar()->isHidden());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onPage);
    QVERIFY(!reader->topBarShown());

    // Opening the search brings them back and keeps them while it is open.
    reader->toggleSearch();
    QVERIFY(reader->topBarShown() && reader->bottomBarShown());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onPage);
    QVERIFY(reader->topBarShown());
}

void PdfReaderPageTest::failedSaveKeepsBannerAndBarsUntilASaveSucceeds() {
    m_failCommits = true;
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    auto* banner = named<QWidget>(reader, u"readerUnsavedBanner"_s);
    TRY_VERIFY(reader->isUnsaved());
    QVERIFY(banner->isVisible());
    QCOMPARE(text(u"readerUnsavedText"_s), u"阅读进度未保存，请检查本机存储空间"_s);

    // Reading goes on, and the bars stay while the position is unsaved.
    QTest::mouseClick(reader->pageView()->viewport(), Qt::LeftButton, {},
                      reader->pageView()->viewRect(0).center().toPoint());
    QVERIFY(reader->topBarShown());
    reader->goToPage(4, 0);
    QSignalSpy saves(reader, &PdfReaderPage::progressSaved);
    QVERIFY(saves.wait(60000));
    QVERIFY(reader->isUnsaved());

    m_failCommits = false;
    click(named<QPushButton>(reader, u"readerUnsavedRetry"_s));
    TRY_VERIFY(!reader->isUnsaved());
    QVERIFY(!banner->isVisible());
    QCOMPARE(m_library->books().first().currentPage, 4);
}

void PdfReaderPageTest::readerAtRestStopsLayingItselfOut() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    PdfPageView* view = reader->pageView();
    TRY_VERIFY(view->hasSharpImage(0) && view->hasSharpImage(1));
    // Counts what a reader that goes on laying itself out keeps asking for:
    // its bars' layouts and the view's paints.
    struct Counter : QObject {
        int layouts = 0;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest) ++layouts;
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    reader->topBar()->installEventFilter(&counter);
    named(reader, u"readerBottomBar"_s)->installEventFilter(&counter);
    view->viewport()->installEventFilter(&counter);
    // Twenty turns of the event loop with nothing asked for. A neighbour
    // page the helper finishes drawing meanwhile is painted once, so the
    // reader is given a few tries to be found at rest; one that lays itself
    // out without end is never found so.
    auto quietTurns = [&counter] {
        counter.layouts = 0;
        counter.paints = 0;
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        return counter.layouts == 0 && counter.paints == 0;
    };
    QTRY_VERIFY(quietTurns());

    // A bar whose content grows or shrinks is still laid out again.
    const int before = reader->topBar()->height();
    m_failCommits = true;
    reader->goToPage(3, 0);
    TRY_VERIFY(reader->isUnsaved());
    TRY_VERIFY(reader->topBar()->height() > before);
    m_failCommits = false;
    click(named<QPushButton>(reader, u"readerUnsavedRetry"_s));
    TRY_VERIFY(!reader->isUnsaved());
    TRY_COMPARE(reader->topBar()->height(), before);
}

void PdfReaderPageTest::errorView_data() {
    QTest::addColumn<QString>("backLabel");
    QTest::addColumn<QString>("buttonText");
    QTest::newRow("from the library") << QString() << u"返回书库"_s;
    QTest::newRow("from the chat") << u"返回对话"_s << u"返回对话"_s;
}

void PdfReaderPageTest::errorView() {
    QFETCH(QString, backLabel);
    QFETCH(QString, buttonText);
    pdfs::writeBytes(m_library->filePath(m_book), "%PDF-1.4 and nothing else");
    int failures = 0;
    PdfReaderPage::Options options;
    options.onOpenFailed = [&failures] { ++failures; };
    options.backLabel = backLabel;
    PdfReaderPage* reader = openReader(options, false);
    TRY_COMPARE(failures, 1);
    auto* error = named<StatusView>(reader, u"readerErrorView"_s);
    QVERIFY(error && error->isVisible());
    QCOMPARE(error->textLabel()->text(), u"PDF 暂时无法打开"_s);
    QCOMPARE(error->secondLineLabel()->text(), u"请返回后重试，或重新导入原文件"_s);
    QCOMPARE(error->actionButton()->text(), buttonText);
    QVERIFY(!reader->isReady());
    QVERIFY(!named<IconButton>(reader, u"readerSearchButton"_s)->isEnabled());
    QCoreApplication::processEvents();
    QCOMPARE(failures, 1);
    if (!backLabel.isEmpty()) QCOMPARE(named<IconButton>(reader, u"appBarBackButton"_s)->toolTip(), backLabel);
    click(error->actionButton());
    QCOMPARE(m_window->navigator->routes().size(), 1);
}

void PdfReaderPageTest::jumpDialogTakesTypedDigits() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    QVERIFY(activate());
    click(named<QPushButton>(reader, u"readerPageButton"_s));
    auto* field = named<OutlinedTextField>(topWidget(), u"pageNumberField"_s);
    QVERIFY(field);
    // Selected and in focus: the digits typed replace the current page.
    QCOMPARE(QApplication::focusWidget(), field->lineEdit());
    QCOMPARE(field->lineEdit()->selectedText(), u"1"_s);
    press(Qt::Key_6);
    QCOMPARE(field->text(), u"6"_s);
    press(Qt::Key_Return);
    QCOMPARE(m_window->top()->widget(), reader);
    QCOMPARE(reader->currentPage(), 6);
}

void PdfReaderPageTest::findBarEnterStepsAndEscapeClosesOnlyTheBar() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    QVERIFY(activate());
    // What the window gets of Escape is what would take the user back.
    struct EscapeCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
            return false;
        }
    } escapes;
    m_window->window.installEventFilter(&escapes);

    click(named<IconButton>(reader, u"readerSearchButton"_s));
    QLineEdit* field = named<QLineEdit>(reader, u"readerSearchField"_s);
    QCOMPARE(QApplication::focusWidget(), field);
    typeText(field, u"qian"_s);
    m_clock->advance(PdfReaderPage::kSearchDelayMs);
    TRY_VERIFY(!reader->searcher()->isSearching());
    QCOMPARE(reader->currentMatch(), 0);

    press(Qt::Key_Return);
    QCOMPARE(reader->currentMatch(), 1);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(reader->currentMatch(), 2);
    press(Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(reader->currentMatch(), 1);
    QCOMPARE(QApplication::focusWidget(), field);  // Enter again steps on
    glide();
    QTemporaryDir shots;
    grabInBothThemes(m_window->window, shots, u"reader-find-bar-stepped"_s);
    for (int i = 0; i < 6; ++i) press(Qt::Key_Return);
    QCOMPARE(reader->currentMatch(), 4);  // the last one; no step past it
    QCOMPARE(named<QLabel>(reader, u"readerMatchCounter"_s)->text(), u"5/5"_s);

    press(Qt::Key_Escape);
    QVERIFY(!reader->isSearchOpen());
    QCOMPARE(m_window->top()->widget(), reader);
    QCOMPARE(escapes.count, 0);
    // The keys read the book again, and the next Escape is the window's.
    QCOMPARE(QApplication::focusWidget(), reader->pageView());
    press(Qt::Key_Escape);
    QCOMPARE(escapes.count, 1);
    m_window->window.removeEventFilter(&escapes);
}

void PdfReaderPageTest::pageKeysTurnPages_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("page");  // from page 4
    QTest::newRow("Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers() << 5;
    QTest::newRow("Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers() << 3;
    QTest::newRow("Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers() << 1;
    QTest::newRow("End") << int(Qt::Key_End) << Qt::KeyboardModifiers() << kPages;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::ControlModifier) << 1;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << Qt::KeyboardModifiers(Qt::ControlModifier) << kPages;
}

void PdfReaderPageTest::pageKeysTurnPages() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, page);
    PdfReaderPage::Options options;
    options.initialPage = 4;
    PdfReaderPage* reader = openReader(options);
    QVERIFY(reader);
    QVERIFY(activate());
    QCOMPARE(QApplication::focusWidget(), reader->pageView());
    press(key, modifiers);
    QCOMPARE(reader->currentPage(), page);
    glide();
    // The page's top just below the top bar, as the page buttons leave it.
    QCOMPARE(qRound(reader->pageView()->viewRect(page - 1).top()), reader->topBar()->height());
    TRY_COMPARE(m_library->books().first().currentPage, page);
}

void PdfReaderPageTest::scrollKeysStepByTheBandBetweenTheBars() {
    PdfReaderPage::Options options;
    options.initialPage = 1;
    PdfReaderPage* reader = openReader(options);
    QVERIFY(reader);
    QVERIFY(activate());
    PdfPageView* view = reader->pageView();
    auto top = [view] { return view->pose().offset.y(); };
    const double band = view->viewport()->height() - reader->topBar()->height() - reader->bottomBar()->height();

    // A page step keeps in sight a strip of what was at the band's bottom:
    // nothing passes unseen under the bottom bar.
    double before = top();
    press(Qt::Key_PageDown);
    QVERIFY2(top() - before > band * 0.8 && top() - before < band, qPrintable(QString::number(top() - before)));
    before = top();
    press(Qt::Key_Space);
    QVERIFY(top() - before > band * 0.8 && top() - before < band);
    press(Qt::Key_Space, Qt::ShiftModifier);
    QCOMPARE(top(), before);
    press(Qt::Key_Down);
    QCOMPARE(top(), before + PdfReaderPage::kArrowStep);
    press(Qt::Key_Up);
    press(Qt::Key_PageUp);
    press(Qt::Key_PageUp);
    QCOMPARE(qRound(top()), -reader->topBar()->height());  // back at the start

    // Paging through the book reaches its last page and saves it.
    for (int i = 0; i < 40 && reader->currentPage() < kPages; ++i) press(Qt::Key_PageDown);
    QCOMPARE(reader->currentPage(), kPages);
    TRY_COMPARE(m_library->books().first().currentPage, kPages);
    // The keys move the view, not the bars.
    QVERIFY(reader->topBarShown() && reader->bottomBarShown());
}

void PdfReaderPageTest::readingKeysReachTheReaderFromTheBarsAndTheFindBar() {
    PdfReaderPage::Options options;
    options.initialPage = 2;
    PdfReaderPage* reader = openReader(options);
    QVERIFY(reader);
    QVERIFY(activate());
    // A button in focus keeps its own keys (the arrows move the focus on)
    // and passes the rest on to the reader.
    auto* next = named<IconButton>(reader, u"readerNextPage"_s);
    next->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Home);
    QCOMPARE(reader->currentPage(), 1);
    QCOMPARE(QApplication::focusWidget(), next);
    glide();

    // In the find bar the keys that edit stay with the text; paging does not.
    click(named<IconButton>(reader, u"readerSearchButton"_s));
    QLineEdit* field = named<QLineEdit>(reader, u"readerSearchField"_s);
    QCOMPARE(QApplication::focusWidget(), field);
    typeText(field, u"ab"_s);
    for (int key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Home, Qt::Key_End}) press(key);
    QCOMPARE(field->text(), u"ab "_s);
    QCOMPARE(reader->currentPage(), 1);
    const double before = reader->pageView()->pose().offset.y();
    press(Qt::Key_PageDown);
    QVERIFY(reader->pageView()->pose().offset.y() > before);
    QCOMPARE(QApplication::focusWidget(), field);
}

void PdfReaderPageTest::zoomKeysStayWithinTheLimits() {
    PdfReaderPage* reader = openReader();
    QVERIFY(reader);
    QVERIFY(activate());
    PdfPageView* view = reader->pageView();
    const double fit = view->pose().zoom;
    press(Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(view->pose().zoom, fit * PdfReaderPage::kKeyZoomStep);
    QVERIFY(view->isWiderThanView());
    // Zoomed wider than the view, the side arrows pan instead of turning.
    const int page = reader->currentPage();
    const double left = view->pose().offset.x();
    press(Qt::Key_Right);
    QCOMPARE(view->pose().offset.x(), left + PdfReaderPage::kArrowStep);
    QCOMPARE(reader->currentPage(), page);

    for (int i = 0; i < 20; ++i) press(Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view->pose().zoom, fit * 4));
    press(Qt::Key_0, Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view->pose().zoom, fit));
    QVERIFY(!view->isWiderThanView());
    for (int i = 0; i < 20; ++i) press(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    QVERIFY(qFuzzyCompare(view->pose().zoom, fit / 4));
    QCOMPARE(reader->currentPage(), page);
}

void PdfReaderPageTest::lookInLightAndDark() {
    QTemporaryDir shots;
    for (bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        m_window = std::make_unique<PageWindow>(new QWidget, QSize(600, 820));
        PdfReaderPage::Options options;
        options.initialPage = 2;
        PdfReaderPage* reader = openReader(options);
        QVERIFY(reader);
        reader->toggleSearch();
        typeText(named<QLineEdit>(reader, u"readerSearchField"_s), u"qian"_s);
        m_clock->advance(PdfReaderPage::kSearchDelayMs);
        TRY_VERIFY(!reader->searcher()->isSearching());
        glide();
        glide();
        TRY_VERIFY(reader->pageView()->hasSharpImage(reader->pageView()->currentPage()));
        QVERIFY(QTest::qWaitForWindowExposed(&m_window->window));
        QCoreApplication::processEvents();
        const QString path = screenshotPath(shots, dark ? u"reader-dark.png"_s : u"reader-light.png"_s);
        QVERIFY(m_window->window.grab().save(path));
        qInfo().noquote() << "screenshot" << path;
    }
    Theme::apply(Theme::light());
}

void PdfReaderPageTest::linkTapGoesToItsPageAndWebLinkDoesNothing() {
    const QRectF toPage3(20, 40, 120, 30);
    const QRectF toWeb(20, 120, 120, 30);
    const QString linked = pdfs::linkedPdf(m_chosen.filePath(u"linked.pdf"_s),
                                           {{{toPage3, 2, {}, {}}, {toWeb, -1, "https://example.org/", {}}}, {}, {}});
    PdfReaderPage* reader = openBookAt(u"links.pdf"_s, linked, 1);
    QVERIFY(reader);
    QTRY_VERIFY_WITH_TIMEOUT(reader->linksRead(0), 60000);
    PdfPageView* view = reader->pageView();
    auto tap = [view](const QRectF& inPage) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewRect(0, inPage).center().toPoint());
    };

    tap(toPage3);
    glide();
    QCOMPARE(reader->currentPage(), 3);
    QVERIFY(reader->topBarShown());

    // A web link is the link's tap: no page change, no bars stepping aside.
    reader->goToPage(1, 0);
    tap(toWeb);
    QCOMPARE(reader->currentPage(), 1);
    QVERIFY(reader->topBarShown());

    // Beside the links a tap still hides the bars.
    tap(QRectF(150, 250, 10, 10));
    QVERIFY(!reader->topBarShown());
}

// However the view came to page 1, the first tap on its link is the link's.
void PdfReaderPageTest::firstLinkTapAfterArrivingOnPageOneFollowsIt() {
    const QRectF toPage5(20, 40, 120, 30);
    QList<QList<pdfs::LinkSpec>> links(kPages);
    links[0] = {{toPage5, 4, {}, {}}};
    m_outline = QList<PdfOutlineNode>{{u"第一章"_s, 0, {}}, {u"第二章"_s, 4, {}}};
    PdfReaderPage* reader = openBookAt(u"links.pdf"_s, pdfs::linkedPdf(m_chosen.filePath(u"to5.pdf"_s), links), 1);
    QVERIFY(reader);
    QVERIFY(activate());
    TRY_VERIFY(reader->linksRead(0));
    PdfPageView* view = reader->pageView();
    // Once, and the glide it starts ends with page 5 below the top bar.
    auto tapLink = [this, view, toPage5] {
        const QPoint at = view->viewport()->mapTo(&m_window->window, view->viewRect(0, toPage5).center().toPoint());
        QTest::mouseClick(m_window->window.windowHandle(), Qt::LeftButton, {}, at);
        glide();
    };
    auto onPage5 = [reader, view] {
        return reader->currentPage() == 5 && qRound(view->viewRect(4).top()) == reader->topBar()->height();
    };

    QTemporaryDir shots;
    grabInBothThemes(m_window->window, shots, u"reader-page-one-link"_s);
    tapLink();
    QVERIFY2(onPage5(), "opened");
    press(Qt::Key_Home);
    glide();
    QCOMPARE(reader->currentPage(), 1);
    tapLink();
    QVERIFY2(onPage5(), "Home");

    auto* outline = named<IconButton>(reader, u"readerOutlineButton"_s);
    TRY_VERIFY(outline->isEnabled());
    click(outline);
    auto* list = named<QListWidget>(topWidget(), u"outlineList"_s);
    QVERIFY(list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCOMPARE(m_window->top()->widget(), reader);
    glide();
    QCOMPARE(reader->currentPage(), 1);
    tapLink();
    QVERIFY2(onPage5(), "outline");

    // Scrolled up by the wheel until the view stops at the book's top.
    for (int i = 0; i < 100 && view->pose().offset.y() > -view->topInset(); ++i) {
        QWheelEvent wheel(QPointF(100, 300), view->viewport()->mapToGlobal(QPointF(100, 300)), QPoint(),
                          QPoint(0, 4 * 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    }
    QCOMPARE(reader->currentPage(), 1);
    tapLink();
    QVERIFY2(onPage5(), "wheel");
}

void PdfReaderPageTest::hostileCopyOpensOrFailsWithoutHangOrCrash_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::newRow("page tree cycle") << u"pageTreeCycle"_s << false;
    QTest::newRow("outline cycle") << u"outlineCycle"_s << true;
    QTest::newRow("outline 100000 levels deep") << u"deepOutline"_s << true;
}

void PdfReaderPageTest::hostileCopyOpensOrFailsWithoutHangOrCrash() {
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    const QString copy = m_library->filePath(m_book);
    if (kind == u"pageTreeCycle"_s) pdfs::pageTreeCycle(copy);
    if (kind == u"outlineCycle"_s) pdfs::outlineCycle(copy);
    if (kind == u"deepOutline"_s) pdfs::deepOutline(copy, 100'000);
    // A short deadline where the helper is meant to give up; the engine's
    // own where a large file must be read whole on a loaded machine.
    PdfEngine::Options engineOptions;
    if (!opens) engineOptions.deadline = std::chrono::milliseconds(5000);
    PdfEngine engine(engineOptions);
    m_open = engine.opener();
    int failures = 0;
    PdfReaderPage::Options options;
    options.initialPage = 1;
    options.onOpenFailed = [&failures] { ++failures; };
    PdfReaderPage* reader = openReader(options, false);
    QElapsedTimer clock;
    clock.start();
    if (opens) {
        // Ready, with the outline read (cut at its limits) behind the button.
        TRY_VERIFY(named<IconButton>(reader, u"readerOutlineButton"_s)->isEnabled());
        QVERIFY(reader->isReady());
        QVERIFY(!reader->outlineFailed());
    } else {
        TRY_COMPARE(failures, 1);
        QVERIFY(named<StatusView>(reader, u"readerErrorView"_s)->isVisible());
        QVERIFY2(clock.elapsed() < 5000 + 3000, qPrintable(QString::number(clock.elapsed())));
    }
    m_window.reset();
    m_reader = nullptr;
}

// Six narrow pages, then six wide ones; opened at page 10, the book is laid
// out at that page's size until the reader comes near the others.
void PdfReaderPageTest::pagesOfOtherSizesAreMeasuredAsTheyComeNear() {
    const QSizeF narrow(200, 250);
    const QSizeF wide(400, 300);
    QList<QSizeF> sizes(6, narrow);
    sizes += QList<QSizeF>(6, wide);
    PdfReaderPage* reader = openBookAt(u"sizes.pdf"_s, pdfs::sizedPdf(m_chosen.filePath(u"sizes.pdf"_s), sizes), 10);
    QVERIFY(reader);
    PdfPageView* view = reader->pageView();
    QCOMPARE(view->pageCount(), 12);
    QVERIFY(view->isMeasured(9));
    QVERIFY(!view->isMeasured(0));
    QCOMPARE(view->documentRect(0).size(), wide);  // the guess
    QCOMPARE(qRound(view->viewRect(9).top()), reader->topBar()->height());

    // A glide to a page measured on the way ends with that page at the top,
    // fitted to its own width.
    reader->goToPage(5);
    TRY_VERIFY(view->isMeasured(4));
    glide();
    TRY_VERIFY(!view->isMoving());
    QCOMPARE(view->documentRect(4).size(), narrow);
    QCOMPARE(view->documentRect(9).size(), wide);
    QCOMPARE(qRound(view->viewRect(4).top()), reader->topBar()->height());
    QCOMPARE(qRound(view->viewRect(4).width()), view->viewport()->width() - qRound(2 * PdfPageView::kPageMargin *
                                                                                   view->pose().zoom));
    QCOMPARE(reader->currentPage(), 5);

    // Pages above the current one turning out shorter leave it in place.
    reader->goToPage(7, 0);
    const double top = view->viewRect(6).top();
    reader->goToPage(3, 0);
    reader->goToPage(7, 0);
    TRY_VERIFY(view->isMeasured(0));
    QCOMPARE(view->viewRect(6).top(), top);
    QCOMPARE(view->documentRect(0).size(), narrow);
    TRY_VERIFY(view->hasSharpImage(6));
}

// Pages the budget does not keep are not drawn, so the view comes to rest
// with the pages it keeps and draws nothing more.
void PdfReaderPageTest::pageImagesStayWithinTheWindowsBudget() {
    PdfReaderPage* reader = openReader({4});
    QVERIFY(reader);
    PdfPageView* view = reader->pageView();
    const QSize page = view->viewRect(3).size().toSize();
    const qint64 pageBytes = qint64(page.width()) * page.height() * 4;
    const int fits = int(std::min<qint64>(2 * PdfPageView::kNeighbourPages + 1, view->cacheBudgetBytes() / pageBytes));
    QVERIFY2(fits < 2 * PdfPageView::kNeighbourPages + 1, "the window should keep fewer pages than it wants");
    TRY_COMPARE(view->cachedPageCount(), fits);
    int drawn = 0;
    connect(view, &PdfPageView::pageRendered, this, [&drawn] { ++drawn; });
    QTest::qWait(400);
    QCOMPARE(drawn, 0);
    QVERIFY(view->cachedBytes() <= view->cacheBudgetBytes());
    for (int p = 2; p <= 4; ++p) QVERIFY(view->hasSharpImage(p));
}

void PdfReaderPageTest::earlyDrawingIsTakenOnlyAtTheSizeShown_data() {
    QTest::addColumn<QString>("early");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<bool>("failed");
    QTest::newRow("at the size shown") << u"shown"_s << true << false;
    QTest::newRow("for another width") << u"other"_s << false << false;
    QTest::newRow("none drawn") << u"none"_s << false << false;
    QTest::newRow("drawing failed") << u"failed"_s << false << true;
}

void PdfReaderPageTest::earlyDrawingIsTakenOnlyAtTheSizeShown() {
    QFETCH(QString, early);
    QFETCH(bool, taken);
    QFETCH(bool, failed);
    QFuture<std::shared_ptr<PdfDocument>> opening = PdfEngine::shared().open(m_pdf);
    QVERIFY(waitFor(opening));
    const std::shared_ptr<PdfDocument> document = opening.result();
    QFuture<QList<QSizeF>> read = document->pageSizes();
    QVERIFY(waitFor(read));
    const QList<QSizeF> sizes = read.result();

    PdfPageView view(m_clock);
    view.resize(400, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QSizeF points = sizes.first();
    const double zoom = PdfPageView::fitWidthZoom(view.viewport()->width(), points.width());
    const QSize shown = PdfPageView::pagePixels(points, zoom, view.viewport()->devicePixelRatioF());
    QImage marked(early == u"other"_s ? shown + QSize(2, 2) : shown, QImage::Format_RGB32);
    marked.fill(Qt::red);
    QFuture<QImage> drawing =
        early == u"failed"_s ? QtFuture::makeExceptionalFuture<QImage>(
                                   std::make_exception_ptr(PdfEngineError(PdfEngineError::Kind::renderFailed)))
        : early == u"none"_s ? QtFuture::makeReadyFuture(QImage())
                             : QtFuture::makeReadyFuture(marked);
    QSignalSpy rendered(&view, &PdfPageView::pageRendered);
    view.setDocument(document, int(sizes.size()), points, 0, sizes, {0, drawing});

    auto reported = [&rendered](int page) {
        return std::any_of(rendered.cbegin(), rendered.cend(),
                           [page](const QList<QVariant>& arguments) { return arguments.first() == page; });
    };
    TRY_VERIFY(reported(0) && view.hasSharpImage(1));
    // The current page is drawn before the next, so by now a failed early
    // drawing would have been asked for again had it been.
    TRY_COMPARE(view.hasSharpImage(0), !failed);
    const QColor middle = view.viewport()->grab().toImage().pixelColor(view.viewRect(0).center().toPoint());
    QCOMPARE(middle == QColor(Qt::red), taken);
}

void PdfReaderPageTest::openSearchLeavesAViewHeightAtTheSmallestZoomAtBothEnds() {
    PdfReaderPage::Options options;
    options.initialPage = 1;
    PdfReaderPage* reader = openReader(options);
    QVERIFY(reader);
    PdfPageView* view = reader->pageView();
    const auto topMost = [view] {
        view->goTo({view->pose().zoom, QPointF(0, -1e7)});
        return view->pose().offset.y();
    };
    reader->toggleSearch();
    QCoreApplication::processEvents();  // the top bar takes in the search bar
    // The margin is a view's height at the smallest zoom and grows with the
    // zoom like the pages: at the fitted zoom it is more than a view's height.
    const double margin = view->viewport()->height() / view->minimumZoom() * view->pose().zoom;
    QVERIFY(margin > view->viewport()->height());
    QCOMPARE(qRound(-topMost()), qRound(view->topInset() + margin));
    reader->toggleSearch();
    QCoreApplication::processEvents();
    QCOMPARE(qRound(-topMost()), view->topInset());
}

#undef TRY_VERIFY
#undef TRY_COMPARE

void PdfReaderPageTest::tabStoppedOnThePagesShowingNothing_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Round the reader with Tab from ←: every stop shows that it has the focus.
// The pages, where the reading keys act, changed nothing but a few pixels of
// the scroll bar (none at all in the dark mode); they carry a ring now.
void PdfReaderPageTest::tabStoppedOnThePagesShowingNothing() {
    QFETCH(bool, dark);
    Theme::apply(dark ? Theme::dark() : Theme::light());
    QVERIFY(openReader());
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    QWidget* first = m_reader->findChild<QWidget*>(u"appBarBackButton"_s);
    QVERIFY(first);
    first->setFocus(Qt::OtherFocusReason);
    QStringList walked;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        QVERIFY(stop);
        walked.append(stop->objectName());
        const int shown = focusIndicatorPixels(stop);
        QVERIFY2(shown >= stop->width() + stop->height(),
                 qPrintable(u"%1: %2 px show the focus"_s.arg(walked.join(u" → "_s)).arg(shown)));
        if (stop == first) break;
    }
    QCOMPARE(QApplication::focusWidget(), first);
    QVERIFY2(walked.contains(u"pdfPageView"_s), qPrintable(walked.join(u" → "_s)));
}

QIWU_TEST_MAIN(PdfReaderPageTest)
#include "pdf_reader_page_test.moc"
