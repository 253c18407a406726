// The tab 苍岩六爻 as a user works it: an empty database, a reading cast with
// typed counts, charted, saved, found in the list, searched, reopened in the
// case browser and deleted there; the count in the search label; the filter
// drawer. Looked at with cases in both themes.
#include "pages/liuyao_list_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "components/case_list_scaffold.h"
#include "components/clearable_text_field.h"
#include "components/icon_button.h"
#include "components/list_empty_widget.h"
#include "components/case_ai_button.h"
#include "components/liuyao_list_item.h"
#include "components/vek_card.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/outlined_text_field.h"
#include "components/theme.h"
#include "model/liuyao_collection.h"
#include "pages/case_browser_page.h"
#include "pages/liuyao_page.h"
#include "pages/page_test_support.h"
#include "providers/case_search.h"
#include "providers/isar_provider.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/isar_database.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using test::click;
using test::typeText;

namespace {

const QDateTime kLiuyaoListNow(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);

// Reads the headline off each item that is visible at the moment of the call. It does not wait, so
// callers wrap it in QTRY_COMPARE while the list is still catching up with the database or a
// search.
QStringList headlines(QWidget* page) {
    QStringList out;
    for (auto* item : page->findChildren<LiuyaoListItem*>())
        if (item->isVisible()) out.append(item->findChild<QLabel*>(u"liuyaoItemHeadline"_s)->text());
    return out;
}

}  // namespace

// Each test gets its own environment, database, clock and container from init(). The window is
// made by open(), so a test can put() its cases before the page first reads them.
class LiuyaoListPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();

    void emptyDatabaseOpensANewCast();
    void castSaveFindReopenAndDelete();
    void searchMatchingNoneKeepsTheCount();
    void filterButtonOpensTheDrawer();
    void lookInBothThemes();
    void tabDidNotReachTheCases();

private:
    LiuyaoListPage* open();
    void put(const QString& question, const QString& main, int day);
    void search(LiuyaoListPage* page, const QString& text);

    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<test::ManualTimerSource> m_clock;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<test::PageWindow> m_window;
    std::shared_ptr<ObjectDatabase> m_db;
};

// The order matters: databases left open by an earlier test are forgotten and the new environment
// stands before isarClient() is asked for one.
void LiuyaoListPageTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_clock = std::make_shared<test::ManualTimerSource>();
    // The search delay runs on the manual clock, so it passes only when a test advances m_clock.
    // The lambda holds its own shared pointer to that clock.
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        liuyaoSearchProvider.overrideWith([c = m_clock] { return std::make_unique<CaseSearch>(c); })});
    m_db = isarClient();
}

// Takes down in dependency order: the window goes first, because its page was built on
// *m_container, and the environment goes last, after the database handle is released and the open
// databases are forgotten.
void LiuyaoListPageTest::cleanup() {
    m_window.reset();
    m_container.reset();
    m_db.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

// Replaces any window from an earlier call, so a page returned before must not be used after
// calling this again.
LiuyaoListPage* LiuyaoListPageTest::open() {
    LiuyaoInputWidget::Options options;
    options.timers = m_clock;
    options.clock = [] { return kLiuyaoListNow; };
    auto* page = new LiuyaoListPage(*m_container, options);
    m_window = std::make_unique<test::PageWindow>(page, QSize(900, 1000));
    return page;
}

// Stores a case directly, without the form. `day` is a day of April 2024 and must be 1 to 30: day
// 12 gives a cast on 12 April at 9:00, created on 13 April at 9:00. The six lines are the same
// whatever `main` names.
void LiuyaoListPageTest::put(const QString& question, const QString& main, int day) {
    Liuyao record;
    record.question = question;
    record.zhuaGua = main;
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.date = QDateTime(QDate(2024, 4, day), QTime(9, 0));
    record.createdAt = record.date->addDays(1);
    record.tags = QStringList{u"事业"_s};
    DiagnosticTransactions::diagnosticWriteTxn(m_db, [&] { liuyaos(*m_db).put(record); });
}

// Replaces the text in the field, then moves the clock by the whole search delay so that the query
// is let through. The result may still arrive later, so callers wait for it.
void LiuyaoListPageTest::search(LiuyaoListPage* page, const QString& text) {
    QLineEdit* field = page->scaffold()->searchField()->lineEdit();
    field->clear();
    typeText(field, text);
    m_clock->advance(CaseSearch::kDelayMs);
}

void LiuyaoListPageTest::emptyDatabaseOpensANewCast() {
    LiuyaoListPage* page = open();
    CaseListScaffold* s = page->scaffold();
    QTRY_COMPARE(s->body(), s->emptyState());
    QCOMPARE(s->searchField()->field()->labelText(), u"搜索(共 0 条记录)"_s);
    click(s->emptyState());
    auto* opened = qobject_cast<LiuyaoPage*>(m_window->top()->widget());
    QVERIFY(opened);
    // A non-null input means that the page opened at the casting step, not on a finished chart.
    QVERIFY(opened->form()->input());
}

void LiuyaoListPageTest::castSaveFindReopenAndDelete() {
    LiuyaoListPage* page = open();
    CaseListScaffold* s = page->scaffold();
    QTRY_COMPARE(s->body(), s->emptyState());

    // Cast: typed counts, all still yang except a moving bottom line.
    click(s->addButton());
    auto* castPage = qobject_cast<LiuyaoPage*>(m_window->top()->widget());
    QVERIFY(castPage);
    // The first digit is the bottom line: 0 is a moving yin and each 1 a still yang. One yin under
    // five yang is 姤; the moving line turns yang, which makes six yang, 乾.
    QTest::keyClicks(castPage->form()->input()->countField(), u"011111"_s);
    castPage->form()->input()->startButton()->click();
    // Runs the cross-fade from input to panel on the manual clock, with no real waiting.
    m_clock->advance(300);
    LiuyaoPanel* panel = castPage->form()->panel();
    QCOMPARE(panel->chart()->main->name, u"姤"_s);
    QCOMPARE(panel->chart()->changed->name, u"乾"_s);
    panel->questionField()->setText(u"问事业前景"_s);
    panel->saveButton()->click();
    // A successful save closes the cast page, which leaves the list page on top again.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->top()->widget(), static_cast<QWidget*>(page), 10000);

    // Found in the list, live.
    QTRY_COMPARE(headlines(page), QStringList{u"戊辰月乙丑日，姤之乾"_s});
    QTRY_COMPARE(s->searchField()->field()->labelText(), u"搜索(共 1 条记录)"_s);
    search(page, u"  乾 "_s);  // blanks around are dropped
    QTRY_COMPARE(headlines(page).size(), 1);
    // The stored case is 姤 changing to 乾, so 坤 matches nothing and the empty state shows although
    // a case exists.
    search(page, u"坤"_s);
    QTRY_COMPARE(s->body(), s->emptyState());
    click(s->searchField()->clearButton());  // at once, no wait
    // The clock has not been advanced since the click, so a clear that went through the search
    // delay would time out here.
    QTRY_COMPARE(headlines(page).size(), 1);

    // Reopened in the browser, deleted there.
    click(page->findChild<LiuyaoListItem*>()->findChild<QLabel*>(u"liuyaoItemQuestion"_s));
    auto* browser = qobject_cast<LiuyaoCaseBrowser*>(m_window->top()->widget());
    QVERIFY(browser);
    auto* saved = qobject_cast<LiuyaoPage*>(browser->pager()->page(0));
    // The saved case is loaded after the page is built, so both the form and its panel can be null
    // at first.
    QTRY_VERIFY_WITH_TIMEOUT(saved->form() && saved->form()->panel(), 10000);
    QCOMPARE(saved->form()->panel()->questionField()->text(), u"问事业前景"_s);
    // The first 16 characters are the date and the minute; the rest of the line is not compared.
    QCOMPARE(saved->form()->panel()->dateLine()->text().left(16), u"2024-05-01 14:30"_s);
    click(browser->findChild<IconButton*>(u"caseBrowserDelete"_s));
    QTRY_VERIFY(m_window->top()->isPopup());
    // Answers the delete question with yes, by giving its route the result true instead of
    // pressing a button.
    m_window->navigator->pop(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->top()->widget(), static_cast<QWidget*>(page), 10000);
    QTRY_COMPARE(s->body(), s->emptyState());
    QTRY_COMPARE(s->searchField()->field()->labelText(), u"搜索(共 0 条记录)"_s);
}

// The label counts the stored cases, not the matches: with 12 cases of 乾, a search for 坤 empties
// the list and the label still says 12.
void LiuyaoListPageTest::searchMatchingNoneKeepsTheCount() {
    for (int i = 1; i <= 12; ++i) put(u"问"_s + QString::number(i), u"乾"_s, i);
    LiuyaoListPage* page = open();
    CaseListScaffold* s = page->scaffold();
    QTRY_COMPARE(s->searchField()->field()->labelText(), u"搜索(共 12 条记录)"_s);
    QTRY_COMPARE(s->body(), static_cast<QWidget*>(s->list()));
    search(page, u"坤"_s);
    QTRY_COMPARE(s->body(), s->emptyState());
    QCOMPARE(s->searchField()->field()->labelText(), u"搜索(共 12 条记录)"_s);
}

void LiuyaoListPageTest::filterButtonOpensTheDrawer() {
    LiuyaoListPage* page = open();
    click(page->scaffold()->filterButton());
    // The drawer is a route of its own, on top as soon as the click returns.
    QCOMPARE(m_window->top()->name(), u"/list-filter"_s);
}

void LiuyaoListPageTest::lookInBothThemes() {
    put(u"问出行"_s, u"乾"_s, 3);
    put(u"问婚姻"_s, u"坤"_s, 9);
    QTemporaryDir dir;
    for (const bool dark : {false, true}) {
        Theme::apply(dark ? Theme::dark() : Theme::light());
        // Opened after the theme is applied, so each picture shows a page built in that theme.
        LiuyaoListPage* page = open();
        // Both cases must be on screen before the window is grabbed, or the picture could show a
        // list still loading.
        QTRY_COMPARE(headlines(page).size(), 2);
        QVERIFY(m_window->window.grab().save(
            test::screenshotPath(dir, u"liuyao-list-page-%1.png"_s.arg(dark ? u"dark"_s : u"light"_s))));
    }
    // cleanup() leaves the theme alone, so the light one is put back here for the tests that
    // follow.
    Theme::apply(Theme::light());
}

// Tab goes from control to control through the whole list: every case card
// and its "问 AI" are reached, and every stop is a control the user can see.
void LiuyaoListPageTest::tabDidNotReachTheCases() {
    put(u"问工作"_s, u"乾"_s, 1);
    put(u"问婚姻"_s, u"坤"_s, 2);
    LiuyaoListPage* page = open();
    QTRY_COMPARE(page->findChildren<LiuyaoListItem*>().size(), 2);
    // Without an active window QApplication::focusWidget() can be null, and the key clicks below
    // need a target.
    QVERIFY(QTest::qWaitForWindowActive(&m_window->window));
    page->scaffold()->searchField()->lineEdit()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* at = QApplication::focusWidget();
        QVERIFY(at);
        // The walk ends at the first repeated stop. The search edit it starts from is recorded
        // only when Tab comes round to it: from S through A and B the list becomes A, B, S, and
        // the next A ends it. The bound of 40 stops a walk that never repeats.
        if (stops.contains(at)) break;
        stops.append(at);
        // A stop the user cannot see, or a bare frame that marks nothing.
        QVERIFY2(at->isVisible() && !at->visibleRegion().isEmpty(), qPrintable(at->objectName()));
        QVERIFY2(!qobject_cast<QAbstractScrollArea*>(at), qPrintable(at->objectName()));
    }
    // The stops belonging to a case are the card and the button inside the list item, not the item
    // itself.
    for (LiuyaoListItem* item : page->findChildren<LiuyaoListItem*>()) {
        auto* card = item->findChild<VekCard*>();
        auto* ask = item->findChild<CaseAiButton*>();
        QVERIFY(card && ask);
        QVERIFY(stops.contains(card));
        QVERIFY(stops.contains(ask));
    }
}

QIWU_TEST_MAIN(LiuyaoListPageTest)
#include "liuyao_list_page_test.moc"
