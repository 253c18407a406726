// The tab 松涧八字: rows with their birth texts and tags, the count and the
// search, the empty state that opens the form, rows of cases that lack
// fields or do not read back, the case browser, the filter drawer, and a
// case entered, saved, found by its pillars, reopened and edited against a
// change that came first.
#include "pages/bazi_list_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

#include "components/bazi_input_widget.h"
#include "components/bazi_list_item.h"
#include "components/bazi_panel.h"
#include "components/case_edit_form.h"
#include "components/case_list_scaffold.h"
#include "components/case_tag_controller.h"
#include "components/icon_button.h"
#include "components/case_pager.h"
#include "components/clearable_text_field.h"
#include "components/list_empty_widget.h"
#include "components/list_tile.h"
#include "components/outlined_text_area.h"
#include "components/outlined_text_field.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "pages/case_browser_page.h"
#include "pages/page_test_support.h"
#include "providers/bazi_create_provider.h"
#include "providers/case_search.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/local_time.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

// Drives the list page of bazi cases against a real database in a temporary environment, with time
// under the test's control. A test stores its cases with put(), calls openList(), then acts
// through clicks, typed text or openCase() and looks at the routes on the window's navigator and
// at what the database holds afterwards. The page, the search and the new-case provider share one
// manual clock or the fixed moment below, so a search runs only when a test advances the clock.
// Rows, routes and stored changes arrive through the event loop, hence the many QTRY checks.
const QDateTime kNow(QDate(2025, 6, 1), QTime(10, 0), Qt::LocalTime);

using qiwu::test::localTime;

// The pillars are stored as given and not worked out from the date, so a test can choose them
// freely for what the row or the search should find. The creation time decides the place in the
// list, newest first. Leaving out the tags stores none at all, which is not the same value as an
// empty list.
Bazi caseOf(const QString& name, const QDateTime& date, const QDateTime& createdAt, const QString& siZhu,
            bool lunar = false, std::optional<QStringList> tags = std::nullopt) {
    Bazi b = Bazi::create(createdAt);
    b.name = name;
    b.date = date;
    b.siZhu = siZhu;
    b.isLunar = lunar;
    b.tags = tags;
    return b;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test and around each data row, so nothing stored
// by one row is seen by the next. A slot ending in _data supplies the rows for the test of the
// same name.
class BaziListPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void rowsShowTheirCases();
    void searchKeepsTheTotalCount();
    void emptyResultOffersANewCase();
    void caseWithoutNamePillarsOrDateShowsWhatItHas();
    void unreadableRowKeepsItsPlace();
    void tapOpensTheBrowserAtThatCase();
    void browserDeleteClosedOverAnotherPagesWork_data();
    void browserDeleteClosedOverAnotherPagesWork();
    void closingAnOpenedCaseEndsItsBrowser_data();
    void closingAnOpenedCaseEndsItsBrowser();
    void filterButtonOpensTheDrawer();
    void enterSaveFindReopenAndEditAgainstAnotherChange();
    void lookInBothThemes();

private:
    void openList(QSize size = {900, 1000});
    // Stores the case and gives back what the database then holds. A record whose id is already
    // stored is changed in place, which is how a test plays another device.
    Bazi put(Bazi record);
    void search(const QString& text);
    QList<BaziListItem*> items() const;

    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<test::PageWindow> m_window;
    // Handed to the PageWindow in openList() and never deleted by this class. It is not cleared
    // when the window goes, so use it only while m_window is set.
    BaziListPage* m_page = nullptr;
};

// Databases left open are forgotten before the new environment is made, so that this test's first
// isarClient() does not get one from an earlier environment.
void BaziListPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    // The search waits on the manual clock and the new-case provider takes kNow as the current
    // time. The lambda holds its own share of the clock, so the clock lives as long as the
    // container may still build a search from it.
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        baziSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); }),
        baziCreateProvider.overrideWith([] { return std::make_unique<BaziCreate>([] { return kNow; }); })});
}

// Takes things down in the reverse order of their use: the page was built on a reference to the
// container, so the window goes first, and the databases are forgotten before the environment they
// were opened in ends.
void BaziListPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

// Cases are normally stored before this call, though a later put() also reaches an open page. The
// page gets the same clock as the search, so one advance() moves both.
void BaziListPageTest::openList(QSize size) {
    BaziPageOptions options;
    options.timers = m_clock;
    options.clock = [] { return kNow; };
    m_page = new BaziListPage(*m_container, options);
    m_window = std::make_unique<test::PageWindow>(m_page, size);
}

// The case is read again after the write, so the caller compares with stored values and has the
// id. The result is dereferenced unchecked: the record must be readable when it is put, and a test
// that damages a row does so afterwards.
Bazi BaziListPageTest::put(Bazi record) {
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).put(record); });
    return *bazis(*db).get(record.id);
}

// The field is emptied first, because typing would otherwise add to the text of an earlier search.
// Advancing by the full delay lets the search start; its rows still come later, so callers wait
// for them.
void BaziListPageTest::search(const QString& text) {
    QLineEdit* edit = m_page->scaffold()->searchField()->lineEdit();
    edit->selectAll();
    edit->del();
    typeText(edit, text);
    m_clock->advance(CaseSearch::kDelayMs);
}

// Rows hidden within the list are left out, so the size is the number of cases shown. Visibility
// is asked relative to the parent, so the answer does not depend on the window itself being on
// screen. Tests index the result as the order on screen.
QList<BaziListItem*> BaziListPageTest::items() const {
    QList<BaziListItem*> out = m_page->scaffold()->list()->widget()->findChildren<BaziListItem*>();
    out.removeIf([](BaziListItem* item) { return !item->isVisibleTo(item->parentWidget()); });
    return out;
}

void BaziListPageTest::rowsShowTheirCases() {
    // Both cases have the same birth and pillars, so the different date texts below can only come
    // from the lunar flag. This one is created a day earlier and therefore comes second.
    put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s, true));
    put(caseOf(u"乙"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 2), u"庚午 庚辰 丙寅 乙未"_s, false,
               QStringList{u"事业"_s, u"婚姻"_s}));
    openList();
    QTRY_COMPARE(items().size(), 2);
    QCOMPARE(m_page->scaffold()->searchField()->field()->labelText(), u"搜索(共 2 条记录)"_s);
    QCOMPARE(m_page->scaffold()->searchField()->field()->hintText(), u"输入命主姓名、标签、四柱，支持模糊匹配"_s);
    // Newest first.
    BaziListItem* gregorian = items()[0];
    BaziListItem* lunar = items()[1];
    QCOMPARE(gregorian->findChild<QLabel*>(u"baziItemName"_s)->toolTip(), u"乙"_s);
    QCOMPARE(gregorian->findChild<QLabel*>(u"baziItemSiZhu"_s)->toolTip(), u"庚午 庚辰 丙寅 乙未"_s);
    QCOMPARE(gregorian->findChild<QLabel*>(u"baziItemDate"_s)->toolTip(), u"1990-05-01 14:30"_s);
    QCOMPARE(gregorian->findChildren<QWidget*>(u"caseTag"_s).size(), 2);
    // The stored date is Gregorian for a lunar case too; only the text is converted: 1990-05-01
    // becomes the seventh day of the fourth lunar month.
    QCOMPARE(lunar->findChild<QLabel*>(u"baziItemDate"_s)->toolTip(), u"一九九〇年四月初七  14:30"_s);
    // Without tags the card has two lines.
    QVERIFY(!lunar->findChild<QScrollArea*>(u"caseTagStrip"_s));
}

void BaziListPageTest::searchKeepsTheTotalCount() {
    put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    put(caseOf(u"乙"_s, localTime(1991, 5, 1, 14, 30), localTime(2024, 1, 2), u"辛未 癸巳 辛未 乙未"_s, false,
               QStringList{u"丙寅年"_s}));
    // The near miss: it has 丙子 but no 丙寅, so a search that matched on single characters would
    // wrongly find it.
    put(caseOf(u"丙"_s, localTime(1992, 5, 1, 14, 30), localTime(2024, 1, 3), u"壬申 甲辰 丙子 乙未"_s));
    openList();
    QTRY_COMPARE(items().size(), 3);
    // Two hits by different fields: 甲 through its day pillar 丙寅, 乙 only through its tag 丙寅年.
    search(u"丙寅"_s);
    QTRY_COMPARE(items().size(), 2);
    // The label counts the stored cases, not the hits: it stays at 3 while two rows show.
    QCOMPARE(m_page->scaffold()->searchField()->field()->labelText(), u"搜索(共 3 条记录)"_s);
    // Blanks alone are no search: every case, at once.
    search(u"   "_s);
    QTRY_COMPARE(items().size(), 3);
}

void BaziListPageTest::emptyResultOffersANewCase() {
    put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    openList();
    // Waiting for the row first makes sure that the empty state seen later comes from the search
    // and not from a list that has yet to load.
    QTRY_COMPARE(items().size(), 1);
    // Something entered before is forgotten for a new case.
    m_container->notifier(baziCreateProvider)->setName(u"旧的"_s);
    search(u"找不到"_s);
    QTRY_COMPARE(m_page->scaffold()->body(), m_page->scaffold()->emptyState());
    QCOMPARE(m_page->scaffold()->emptyState()->findChildren<QLabel*>().first()->text(), u"暂无八字数据"_s);
    click(m_page->scaffold()->emptyState());
    QTRY_VERIFY(m_window->top()->name() == u"/bazi"_s);
    auto* page = qobject_cast<BaziPage*>(m_window->top()->widget());
    QVERIFY(page && page->form() && page->form()->input());
    QCOMPARE(page->form()->input()->nameField()->text(), QString());
    // An empty name would leave the field blank too. This asks the provider itself, which must
    // hold no name at all.
    QVERIFY(!m_container->read(baziCreateProvider).name);
}

// A case from elsewhere may lack its name, pillars and birth moment: its
// row says so and opens like any other.
void BaziListPageTest::caseWithoutNamePillarsOrDateShowsWhatItHas() {
    // Only the creation time is set. The missing name and birth each get a substitute text, while
    // missing pillars leave their line empty.
    Bazi bare = Bazi::create(localTime(2024, 1, 1));
    put(bare);
    openList();
    QTRY_COMPARE(items().size(), 1);
    BaziListItem* item = items()[0];
    QCOMPARE(item->findChild<QLabel*>(u"baziItemName"_s)->toolTip(), u"未命名"_s);
    QCOMPARE(item->findChild<QLabel*>(u"baziItemSiZhu"_s)->toolTip(), QString());
    QCOMPARE(item->findChild<QLabel*>(u"baziItemDate"_s)->toolTip(), u"未记录出生时间"_s);
    m_page->openCase(0);
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
}

// The damage is done through a separate SQLite connection, past the model, before the page opens.
// The damaged case is the newer one, so it is row 0 and the readable one row 1.
void BaziListPageTest::unreadableRowKeepsItsPlace() {
    put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    const Bazi damaged = put(caseOf(u"乙"_s, localTime(1991, 5, 1), localTime(2024, 1, 2), u"辛未 癸巳 辛未 戊子"_s));
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(isarClient()->path().toUtf8().constData(), &raw), SQLITE_OK);
    // Puts a number where the tags are expected, so the row still exists and is counted but cannot
    // be read back as a case.
    const QByteArray sql = "UPDATE Bazi SET tags = 42 WHERE id = " + QByteArray::number(damaged.id);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    openList();
    QTRY_COMPARE(m_page->rows().size(), 2);
    QWidget* card = m_page->scaffold()->list()->widget()->findChild<QWidget*>(u"baziListItemDamaged"_s);
    QVERIFY(card);
    QCOMPARE(card->findChild<QLabel*>(u"baziItemDamaged"_s)->toolTip(), u"该案例的存储数据已损坏，无法读取。"_s);
    m_page->openCase(0);  // the damaged row opens nothing
    // One route means that only the list itself is open.
    QCOMPARE(m_window->navigator->routes().size(), 1);
    // The readable one opens the browser holding only readable cases.
    m_page->openCase(1);
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
    auto* browser = qobject_cast<BaziCaseBrowser*>(m_window->top()->widget());
    // Positions differ between list and browser: row 1 here is the browser's only entry, because
    // the damaged row 0 is left out.
    QCOMPARE(browser->ids().size(), 1);
}

void BaziListPageTest::tapOpensTheBrowserAtThatCase() {
    const Bazi first = put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    const Bazi second = put(caseOf(u"乙"_s, localTime(1991, 5, 1, 14, 30), localTime(2024, 1, 2), u"辛未 癸巳 辛未 乙未"_s));
    openList();
    QTRY_COMPARE(items().size(), 2);
    click(items()[1]->findChild<QLabel*>(u"baziItemName"_s));
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
    auto* browser = qobject_cast<BaziCaseBrowser*>(m_window->top()->widget());
    // The browser takes over the list's order, newest first, so the tapped second row is page 1.
    QCOMPARE(browser->ids(), (QList<qint64>{second.id, first.id}));
    QCOMPARE(browser->pager()->currentIndex(), 1);
    auto* page = qobject_cast<BaziPage*>(browser->pager()->page(1));
    // A page inside the browser has no app bar of its own; the pager carries the shared one.
    QVERIFY(page && !page->appBar());
    QTRY_VERIFY(page->form() && page->form()->panel());
    QCOMPARE(page->form()->panel()->currentEdit().name, u"甲"_s);
}

// Notes typed on two cases of a browser, then the one on screen deleted:
// the question comes for the other case's notes only; "保存" saves them and
// "放弃" drops them, and either way the browser closes and goes, its pages
// with it.
void BaziListPageTest::browserDeleteClosedOverAnotherPagesWork_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("storedNotes");  // of the case left, afterwards
    QTest::newRow("保存") << u"保存"_s << u"乙之断语"_s;
    // The case was stored without notes, so dropping the typed ones leaves nothing, read here as
    // an empty string.
    QTest::newRow("放弃") << u"放弃"_s << QString();
}

void BaziListPageTest::browserDeleteClosedOverAnotherPagesWork() {
    QFETCH(QString, answer);
    QFETCH(QString, storedNotes);
    const Bazi first = put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    const Bazi second = put(caseOf(u"乙"_s, localTime(1991, 5, 1, 14, 30), localTime(2024, 1, 2), u"辛未 癸巳 辛未 乙未"_s));
    openList();
    QTRY_COMPARE(items().size(), 2);
    // Newest first puts 乙 at 0 and 甲 at 1, so this opens 甲, the case that is deleted later.
    m_page->openCase(1);
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
    Route* route = m_window->top();
    // The spy has to exist before anything can close the route. It shows both that the browser
    // stays open during the question and that it finishes exactly once.
    QSignalSpy closed(route, &Route::finished);
    auto* browser = qobject_cast<BaziCaseBrowser*>(route->widget());
    // Gives null until the page at that index exists and has its panel, so it can be polled after
    // a jump to another page.
    const auto panelAt = [browser](int index) -> BaziPanel* {
        auto* page = qobject_cast<BaziPage*>(browser->pager()->page(index));
        return page && page->form() ? page->form()->panel() : nullptr;
    };
    QTRY_VERIFY(panelAt(1));
    QCOMPARE(panelAt(1)->currentEdit().name, u"甲"_s);
    panelAt(1)->summaryField()->setText(u"删前所记"_s);
    browser->pager()->jumpToPage(0);
    QTRY_VERIFY(panelAt(0));
    panelAt(0)->summaryField()->setText(u"乙之断语"_s);
    browser->pager()->jumpToPage(1);

    click(browser->pager()->appBar()->findChild<IconButton*>(u"caseBrowserDelete"_s));
    QTRY_VERIFY(m_window->top()->isPopup());
    click(test::buttonNamed(m_window->top()->widget(), u"确定"_s));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->top()->widget()->objectName(), u"unsavedCaseDialog"_s, 10000);
    // The deletion is already stored when the question appears, so neither answer brings 甲 back.
    // The browser has moved to 乙, now at index 0, whose notes are being asked about.
    QVERIFY(!bazis(*isarClient()).get(first.id));
    QCOMPARE(browser->pager()->currentIndex(), 0);
    QCOMPARE(closed.size(), 0);
    // The answer may destroy the browser, after which the plain pointer must not be used. The
    // QPointer turns null at that moment and can be tested safely.
    const QPointer<BaziCaseBrowser> alive(browser);
    click(test::buttonNamed(m_window->top()->widget(), answer));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(bazis(*isarClient()).get(second.id)->summary.value_or(QString()), storedNotes);
    // The route reports its end before the widget is necessarily gone, so the destruction is
    // waited for separately.
    QTRY_VERIFY(!alive);
    QCOMPARE(m_window->navigator->routes().size(), 1);
}

// A case opened from the list and left at once, by Escape or with the
// window: the browser and its pages go without a question.
void BaziListPageTest::closingAnOpenedCaseEndsItsBrowser_data() {
    QTest::addColumn<bool>("byEscape");  // else the window closes
    QTest::newRow("Escape") << true;
    QTest::newRow("window closed") << false;
}

void BaziListPageTest::closingAnOpenedCaseEndsItsBrowser() {
    QFETCH(bool, byEscape);
    put(caseOf(u"甲"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s));
    put(caseOf(u"乙"_s, localTime(1991, 5, 1, 14, 30), localTime(2024, 1, 2), u"辛未 癸巳 辛未 乙未"_s));
    openList();
    QTRY_COMPARE(items().size(), 2);
    click(items()[0]->findChild<QLabel*>(u"baziItemName"_s));
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
    const QPointer<BaziCaseBrowser> alive(qobject_cast<BaziCaseBrowser*>(m_window->top()->widget()));
    auto* page = qobject_cast<BaziPage*>(alive->pager()->page(0));
    QTRY_VERIFY(page->form() && page->form()->panel());
    if (byEscape) {
        QWidget* at = page->form()->panel()->summaryField()->editor();
        at->setFocus();
        // The key is sent to the focused notes editor, where a user would be typing. Escape needs
        // no back button, so none is passed.
        test::goBack(test::BackRoad::escape, at, nullptr);
        // Checked without waiting: a question about unsaved work would still be on the navigator
        // as a second route.
        QCOMPARE(m_window->navigator->routes().size(), 1);
        QTRY_VERIFY(!alive);
    } else {
        // The browser must be gone as soon as the window is, with no event loop run in between.
        // cleanup() resets the window again, which does nothing on an empty pointer.
        m_window.reset();
        QVERIFY(!alive);
    }
}

void BaziListPageTest::filterButtonOpensTheDrawer() {
    openList();
    click(m_page->scaffold()->filterButton());
    QTRY_VERIFY(m_window->top()->name() == u"/list-filter"_s);
}

// The whole round: a birth entered and charted, saved, found by its pillar
// text, reopened, edited while another change of the same notes came first,
// and the conflict settled in the dialog.
void BaziListPageTest::enterSaveFindReopenAndEditAgainstAnotherChange() {
    // A second person whose pillars lack 辛丑 癸巳, so that the later search has something to leave
    // out.
    put(caseOf(u"别人"_s, localTime(1980, 1, 1, 8, 0), localTime(2024, 1, 1), u"己未 丙子 辛酉 壬辰"_s));
    openList();
    QTRY_COMPARE(items().size(), 1);

    click(m_page->scaffold()->addButton());
    QTRY_VERIFY(m_window->top()->name() == u"/bazi"_s);
    auto* page = qobject_cast<BaziPage*>(m_window->top()->widget());
    BaziInputWidget* form = page->form()->input();
    typeText(form->nameField()->lineEdit(), u"新人"_s);
    // No birth moment was entered, so the chart is cast for kNow, 2025-06-01 10:00, which gives
    // the pillars compared below. The panel is there as soon as the click returns.
    click(form->startButton());
    BaziPanel* panel = page->form()->panel();
    QVERIFY(panel);
    const QString pillars = panel->chart()->pillars.join(u' ');
    QCOMPARE(pillars, u"乙巳 辛巳 辛丑 癸巳"_s);
    panel->summaryField()->setText(u"初断"_s);
    click(panel->saveButton());
    QTRY_COMPARE(m_window->navigator->routes().size(), 1);
    QTRY_COMPARE(items().size(), 2);
    QCOMPARE(m_page->scaffold()->searchField()->field()->labelText(), u"搜索(共 2 条记录)"_s);

    // The text spans the blank between the day and hour pillars, so it is found only if the saved
    // case keeps them joined by single blanks, as the chart's were above.
    search(u"辛丑 癸巳"_s);
    QTRY_COMPARE(items().size(), 1);
    QCOMPARE(items()[0]->record().name, u"新人"_s);
    const qint64 id = items()[0]->record().id;

    m_page->openCase(0);
    QTRY_VERIFY(m_window->top()->name() == u"/bazi-case"_s);
    auto* browser = qobject_cast<BaziCaseBrowser*>(m_window->top()->widget());
    auto* saved = qobject_cast<BaziPage*>(browser->pager()->page(0));
    QTRY_VERIFY(saved->form() && saved->form()->panel());
    BaziPanel* reopened = saved->form()->panel();
    QCOMPARE(reopened->summaryField()->text(), u"初断"_s);
    reopened->summaryField()->setText(u"我的断语"_s);

    // Another device changes the notes first.
    Bazi other = *bazis(*isarClient()).get(id);
    // The notes are changed on both sides, the tags only on the other one. Just the notes should
    // therefore need a decision.
    other.summary = u"别处的断语"_s;
    other.tags = QStringList{u"别处"_s};
    put(other);
    // The tags, untouched here, are taken over without a question. Waiting for them proves that
    // the other change has reached the panel before the save is pressed.
    QTRY_COMPARE(reopened->tagController()->tags(), QStringList{u"别处"_s});

    click(reopened->saveButton());
    QTRY_VERIFY(qobject_cast<CaseConflictDialog*>(m_window->top()->widget()));
    auto* dialog = qobject_cast<CaseConflictDialog*>(m_window->top()->widget());
    // Group 0 is the notes: it offers the text typed here beside the one stored meanwhile.
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::mine)->subtitle(), u"我的断语"_s);
    QCOMPARE(dialog->row(0, CaseConflictDialog::Choice::latest)->subtitle(), u"别处的断语"_s);
    click(dialog->row(0, CaseConflictDialog::Choice::latest));
    click(dialog->saveButton());
    // Back to one route: settling the conflict has closed the dialog and the browser behind it.
    QTRY_COMPARE(m_window->navigator->routes().size(), 1);
    const Bazi stored = *bazis(*isarClient()).get(id);
    QCOMPARE(stored.summary, u"别处的断语"_s);
    QCOMPARE(stored.tags, QStringList{u"别处"_s});
    // Taking the other side's notes must leave the chart's pillars as they were first saved.
    QCOMPARE(stored.siZhu, pillars);
}

// The three cases cover the kinds of row: a lunar birth with several tags, a plain one without
// tags, and one with nothing but its creation time.
void BaziListPageTest::lookInBothThemes() {
    QTemporaryDir shots;
    put(caseOf(u"张三"_s, localTime(1990, 5, 1, 14, 30), localTime(2024, 1, 1), u"庚午 庚辰 丙寅 乙未"_s, true,
               QStringList{u"事业"_s, u"婚姻"_s, u"健康"_s}));
    put(caseOf(u"李四"_s, localTime(1985, 11, 23, 6, 5), localTime(2024, 1, 2), u"乙丑 丁亥 庚戌 己卯"_s));
    put(Bazi::create(localTime(2024, 1, 3)));
    openList({900, 700});
    QTRY_COMPARE(items().size(), 3);
    test::grabInBothThemes(m_window->window, shots, u"bazi_list_wide"_s);
    m_window->window.resize(420, 700);
    // Lets the resize and the new layout take effect before the next picture is taken.
    QCoreApplication::processEvents();
    test::grabInBothThemes(m_window->window, shots, u"bazi_list_narrow"_s);
    search(u"没有"_s);
    QTRY_COMPARE(m_page->scaffold()->body(), m_page->scaffold()->emptyState());
    test::grabInBothThemes(m_window->window, shots, u"bazi_list_empty"_s);
}

// The test class with Q_OBJECT stands in a .cpp file, so the moc output has to be included here,
// after the class; without it the meta-object code would be missing at link time.
QIWU_TEST_MAIN(BaziListPageTest)
#include "bazi_list_page_test.moc"
