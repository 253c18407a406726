/*
 * Drives a real MainNavigation window through its three forms (bottom bar, rail and sidebar) and
 * checks what the user sees and what is recorded as tabs change. Tests resize the window to pick a
 * form, click its destinations, then compare the tab stack, the selected index, the diagnostic
 * records and the keyboard focus order. Widgets are found by object name, so renaming one in the
 * program breaks the lookup here. Because destinations are looked up in the form shown at that
 * moment, a resize has to come before the lookup.
 */
#include "main_navi.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include "support/test_registry.h"

#include "support/screenshots.h"

#include "components/adaptive_navigation_scaffold.h"
#include "components/page_content_width.h"
#include "components/theme.h"
#include "pages/bazi_list_page.h"
#include "pages/page_test_support.h"
#include "providers/provider_container.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "support/test_env.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

using Form = AdaptiveNavigationScaffold::Form;

namespace {

// Null until that form has been built; the tests on lazy building rely on this.
QWidget* panel(const MainNavigation& nav, Form form) {
    const char* name = form == Form::bar ? "navigationBar" : form == Form::rail ? "navigationRail" : "navigationSidebar";
    return nav.findChild<QWidget*>(QString::fromLatin1(name));
}

QWidget* destination(const MainNavigation& nav, int index) {
    // Each form has its own buttons under the same names, so the search starts at the current
    // form's panel. From the window it could return a button of a hidden form.
    return panel(nav, nav.scaffold()->form())->findChild<QWidget*>(u"navDestination%1"_s.arg(index));
}

// May be null; formFollowsTheWidth counts that as not visible.
QWidget* expandButton(const MainNavigation& nav) { return nav.findChild<QWidget*>(u"expandSidebarButton"_s); }

// Whether a bar or rail destination is painted on the selection indicator: a
// point inside the indicator's left end, clear of the icon, has its colour.
bool drawnSelected(QWidget* destination) {
    const QImage shot = destination->grab().toImage();
    // Samples 26 pixels left of the centre and 28 down: in a destination 88 wide that is x 18. The
    // colour must match exactly, and image pixels equal widget coordinates only at a device pixel
    // ratio of 1.
    return shot.pixelColor(destination->width() / 2 - 26, 28) == Theme::current().colors().secondaryContainer;
}

}  // namespace

// QtTest runs init and cleanup around each test function and each data row, so the five widths of
// formFollowsTheWidth each start from a new window.
class MainNavigationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // drawnSelected compares pixels with the current theme, so the theme is set before the first
    // window paints.
    void initTestCase() { Theme::apply(Theme::light()); }
    void init();
    void cleanup();
    void formFollowsTheWidth_data();
    void formFollowsTheWidth();
    void collapsedSidebarStaysARailUntilExpanded();
    void formsAreBuiltOnFirstNeed();
    void everySelectionIsOneTabEvent();
    void tabsKeepTheirStateWhileHidden();
    void hiddenTabsAreBuiltOnFirstNeed();
    void tabBodiesAndHeaders();
    void lookOfTheThreeForms();
    void tabStoppedAtTheRailFrame_data();
    void tabStoppedAtTheRailFrame();

private:
    // Declared in the order they are built, so destruction runs the other way round, window first,
    // as in cleanup.
    std::unique_ptr<test::TempAppEnv> m_env;
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<DiagnosticMemorySink> m_sink;
    std::unique_ptr<MainNavigation> m_nav;
};

void MainNavigationTest::init() {
    m_env = std::make_unique<test::TempAppEnv>();
    m_container = std::make_unique<ProviderContainer>();
    m_sink = std::make_unique<DiagnosticMemorySink>();
    // Installed before the window exists, so that nothing the window records can miss the sink.
    DiagnosticLog::setInstance(m_sink->log());
    m_nav = std::make_unique<MainNavigation>(*m_container);
    // 1000 is past the sidebar's limit of 840, so a test starts with the sidebar unless it
    // resizes.
    m_nav->resize(1000, 700);
    m_nav->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_nav.get()));
}

void MainNavigationTest::cleanup() {
    // The window refers to the container and goes before it. The global log pointer is cleared
    // before the sink that owns the log, or it would dangle.
    m_nav.reset();
    DiagnosticLog::setInstance(nullptr);
    m_sink.reset();
    m_container.reset();
    m_env.reset();
}

void MainNavigationTest::formFollowsTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<Form>("form");
    QTest::addColumn<int>("sideWidth");
    QTest::addColumn<bool>("expandButton");
    // The rows sit on both sides of the two limits, 599/600 and 839/840. The expand button is
    // expected in none of them, since it belongs to a sidebar the user has collapsed.
    QTest::newRow("599: bottom bar") << 599 << Form::bar << 0 << false;
    QTest::newRow("600: rail") << 600 << Form::rail << 88 << false;
    QTest::newRow("839: rail") << 839 << Form::rail << 88 << false;
    QTest::newRow("840: sidebar") << 840 << Form::sidebar << 240 << false;
    QTest::newRow("1400: sidebar") << 1400 << Form::sidebar << 240 << false;
}

void MainNavigationTest::formFollowsTheWidth() {
    QFETCH(int, width);
    QFETCH(Form, form);
    QFETCH(int, sideWidth);
    QFETCH(bool, expandButton);
    // Nothing waits after this, so the form and the geometry have to be right as soon as the
    // resize returns.
    m_nav->resize(width, 700);
    QCOMPARE(m_nav->scaffold()->form(), form);
    for (Form f : {Form::bar, Form::rail, Form::sidebar}) {
        const QWidget* shown = panel(*m_nav, f);  // a form not built yet is not shown
        QCOMPARE(shown && shown->isVisible(), f == form);
    }
    // The fetched bool of the same name hides the helper function here, hence the leading "::".
    const QWidget* expand = ::expandButton(*m_nav);
    QCOMPARE(expand && expand->isVisible(), expandButton);
    // The body takes what the side panel and the bottom bar leave.
    const QRect body = m_nav->scaffold()->body()->geometry();
    // At 840 the body starts at x 240 and is 600 wide; at 599 it is 599 wide and 620 high, above a
    // bar of 80.
    QCOMPARE(body.x(), sideWidth);
    QCOMPARE(body.width(), width - sideWidth);
    QCOMPARE(body.height(), form == Form::bar ? 700 - 80 : 700);
    if (form != Form::bar) QCOMPARE(panel(*m_nav, form)->width(), sideWidth);
}

void MainNavigationTest::collapsedSidebarStaysARailUntilExpanded() {
    QTest::mouseClick(m_nav->findChild<QWidget*>(u"collapseSidebarButton"_s), Qt::LeftButton);
    QCOMPARE(m_nav->scaffold()->form(), Form::rail);
    QVERIFY(expandButton(*m_nav)->isVisible());

    // At 700 the rail comes from the width and not from the collapse. There is no room for a
    // sidebar, so the button that would bring it back has to go.
    m_nav->resize(700, 700);
    QCOMPARE(m_nav->scaffold()->form(), Form::rail);
    QVERIFY(!expandButton(*m_nav)->isVisible());

    m_nav->resize(1000, 700);
    QCOMPARE(m_nav->scaffold()->form(), Form::rail);  // the flag stayed set
    QVERIFY(expandButton(*m_nav)->isVisible());
    QTest::mouseClick(expandButton(*m_nav), Qt::LeftButton);
    QCOMPARE(m_nav->scaffold()->form(), Form::sidebar);
}

void MainNavigationTest::formsAreBuiltOnFirstNeed() {
    // Opened wide: only the sidebar and its header exist.
    QVERIFY(panel(*m_nav, Form::sidebar));
    QVERIFY(!panel(*m_nav, Form::rail));
    QVERIFY(!panel(*m_nav, Form::bar));
    QVERIFY(!m_nav->findChild<QWidget*>(u"railHeader"_s));
    // Kept to compare at the end, when the window is wide again.
    QWidget* sidebar = panel(*m_nav, Form::sidebar);

    // A tab chosen before a form is built is the one that form shows chosen.
    QTest::mouseClick(destination(*m_nav, MainNavigation::mineTab), Qt::LeftButton);
    // 700 builds the rail and 500 the bar, both after the click. Checking every destination proves
    // that the chosen tab is drawn selected and the others are not.
    for (int width : {700, 500}) {
        m_nav->resize(width, 700);
        QWidget* form = panel(*m_nav, m_nav->scaffold()->form());
        QVERIFY(form && form->isVisible());
        for (int i = 0; i < m_nav->tabCount(); ++i) {
            auto* button = form->findChild<QWidget*>(u"navDestination%1"_s.arg(i));
            QVERIFY(button);
            QCOMPARE(drawnSelected(button), i == MainNavigation::mineTab);
        }
    }
    QVERIFY(m_nav->findChild<QWidget*>(u"railHeader"_s));
    QCOMPARE(m_nav->selectedIndex(), int(MainNavigation::mineTab));

    // Going back shows the sidebar built first, not a new one.
    m_nav->resize(1000, 700);
    QCOMPARE(panel(*m_nav, Form::sidebar), sidebar);
    // The lookup by name returns one match even if there are more, so the count is what rules out
    // a second sidebar.
    QCOMPARE(m_nav->findChildren<QWidget*>(u"navigationSidebar"_s).size(), 1);
}

void MainNavigationTest::everySelectionIsOneTabEvent() {
    auto* stack = m_nav->findChild<QStackedWidget*>(u"tabStack"_s);
    QCOMPARE(stack->currentIndex(), 0);
    // Step by step: tab 1 in the sidebar, 3 in the rail, 3 again in the bar, 0 in the sidebar. The
    // repeated 3 shows that choosing the current tab is recorded too, which makes four records.
    const QList<int> clicks{1, 3, 3, 0};
    QList<int> widths{1000, 700, 500, 1000};  // each form reports the same way
    for (int i = 0; i < clicks.size(); ++i) {
        m_nav->resize(widths.at(i), 700);
        QTest::mouseClick(destination(*m_nav, clicks.at(i)), Qt::LeftButton);
        QCOMPARE(stack->currentIndex(), clicks.at(i));
        QCOMPARE(m_nav->selectedIndex(), clicks.at(i));
    }
    // The stack is checked at once, but the records are waited for; their order is compared after
    // that.
    QTRY_COMPARE(m_sink->records("tab").size(), clicks.size());
    QList<int> values;
    for (const OrderedJson& r : m_sink->records("tab")) values << r["value"].get<int>();
    QCOMPARE(values, clicks);
}

void MainNavigationTest::tabsKeepTheirStateWhileHidden() {
    // A stand-in for a list page's search text and scroll position.
    QWidget* baziScreen = m_nav->screen(MainNavigation::baziTab);
    auto* area = new QScrollArea(baziScreen);
    auto* tall = new QWidget;
    // 3000 high in a view of 300 leaves a scroll range of about 2700, so the value 1234 set below
    // is not clamped.
    tall->setMinimumHeight(3000);
    area->setWidget(tall);
    area->setGeometry(0, 100, 400, 300);
    auto* search = new QLineEdit(baziScreen);
    area->show();
    search->show();

    QTest::mouseClick(destination(*m_nav, MainNavigation::baziTab), Qt::LeftButton);
    QTest::keyClicks(search, u"zhang"_s);
    area->verticalScrollBar()->setValue(1234);

    QTest::mouseClick(destination(*m_nav, MainNavigation::mineTab), Qt::LeftButton);
    QVERIFY(!baziScreen->isVisible());
    QTest::mouseClick(destination(*m_nav, MainNavigation::baziTab), Qt::LeftButton);
    // Comes before the field and the scroll bar are read: they are children of this screen, and a
    // rebuilt screen would have taken them with it.
    QCOMPARE(m_nav->screen(MainNavigation::baziTab), baziScreen);
    QCOMPARE(search->text(), u"zhang"_s);
    QCOMPARE(area->verticalScrollBar()->value(), 1234);
}

void MainNavigationTest::hiddenTabsAreBuiltOnFirstNeed() {
    auto* stack = m_nav->findChild<QStackedWidget*>(u"tabStack"_s);
    QWidget* first = m_nav->screen(MainNavigation::liuyaoTab);
    QCOMPARE(stack->currentWidget(), first);
    // isBuilt asks without building, while screen() builds the tab it is asked for, so only
    // isBuilt can be used to check this.
    for (int i = 1; i < m_nav->tabCount(); ++i) QVERIFY2(!m_nav->isBuilt(i), qPrintable(QString::number(i)));
    QVERIFY(!m_nav->findChild<BaziListPage*>());

    // Building a tab out of sight leaves the shown one in front.
    QWidget* mine = m_nav->screen(MainNavigation::mineTab);
    QVERIFY(m_nav->isBuilt(MainNavigation::mineTab));
    QCOMPARE(stack->currentWidget(), first);
    QVERIFY(first->isVisible());
    QVERIFY(!mine->isVisible());

    // Selecting a tab builds it in its own place and shows it.
    QTest::mouseClick(destination(*m_nav, MainNavigation::baziTab), Qt::LeftButton);
    QWidget* bazi = m_nav->screen(MainNavigation::baziTab);
    QVERIFY(bazi->findChild<BaziListPage*>());
    QCOMPARE(stack->currentWidget(), bazi);
    // The tabs were built out of order, the last one before this one, yet each stands at its own
    // index. The full count holds although the library tab is still not built.
    QCOMPARE(stack->indexOf(bazi), int(MainNavigation::baziTab));
    QCOMPARE(stack->indexOf(mine), int(MainNavigation::mineTab));
    QCOMPARE(stack->count(), m_nav->tabCount());
    QVERIFY(bazi->isVisible());
    QVERIFY(!first->isVisible());
    QVERIFY(!m_nav->isBuilt(MainNavigation::libraryTab));
    // One past the last tab gives null.
    QVERIFY(!m_nav->screen(m_nav->tabCount()));
}

void MainNavigationTest::tabBodiesAndHeaders() {
    const QStringList labels{u"苍岩六爻"_s, u"松涧八字"_s, u"书库"_s, u"我的"_s};
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(destination(*m_nav, i)->accessibleName(), labels.at(i));
        QVERIFY(m_nav->screen(i));
    }
    // -1 stands for a screen whose outermost widget is not a PageContentWidth, which is how a tab
    // of full width shows up.
    auto widthOf = [this](int tab) {
        auto* limiter = qobject_cast<PageContentWidth*>(m_nav->screen(tab));
        return limiter ? limiter->maxWidth() : -1.0;
    };
    QCOMPARE(widthOf(MainNavigation::liuyaoTab), 1040.0);
    QCOMPARE(widthOf(MainNavigation::baziTab), 1040.0);
    QCOMPARE(widthOf(MainNavigation::libraryTab), -1.0);  // full width
    QCOMPARE(widthOf(MainNavigation::mineTab), 840.0);

    auto* sidebarHeader = m_nav->findChild<QWidget*>(u"sidebarHeader"_s);
    QCOMPARE(sidebarHeader->findChild<QLabel*>(u"sidebarAppName"_s)->text(), u"栖梧"_s);
    auto* icon = sidebarHeader->findChild<QLabel*>(u"appIcon"_s);
    QCOMPARE(icon->size(), QSize(32, 32));
    QVERIFY(!icon->pixmap().isNull());
}

void MainNavigationTest::lookOfTheThreeForms() {
    const QString dir = test::screenshotFolder();
    // One width for each form: bar, rail, sidebar. Only the saving is checked; the pictures are
    // for a person to look at.
    for (int width : {480, 720, 1100}) {
        m_nav->resize(width, 640);
        const QImage shot = m_nav->grab().toImage();
        QVERIFY(shot.save(u"%1/main-navigation-%2.png"_s.arg(dir).arg(width)));
    }
    qInfo().noquote() << "screenshots in" << dir;
}

void MainNavigationTest::tabStoppedAtTheRailFrame_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("destinations");  // the stops after the list's controls
    const QStringList four{u"navDestination0"_s, u"navDestination1"_s, u"navDestination2"_s, u"navDestination3"_s};
    QTest::newRow("bottom bar") << 500 << four;
    QTest::newRow("rail") << 700 << four;
    // The sidebar has one stop more, its collapse button, ahead of the destinations. The rail at
    // 700 has none, as its expand button is hidden at that width.
    QTest::newRow("sidebar") << 1000 << QStringList{u"collapseSidebarButton"_s} + four;
}

// Round the window with Tab from the list's search field: after the list's
// own controls come the navigation's, each in sight and showing its focus
// at 3:1 or more (the rail's column was a stop that showed nothing).
void MainNavigationTest::tabStoppedAtTheRailFrame() {
    QFETCH(int, width);
    QFETCH(QStringList, destinations);
    m_nav->resize(width, 700);
    QVERIFY(QTest::qWaitForWindowActive(m_nav.get()));
    QWidget* search = nullptr;
    // The assignment is part of the condition, so each retry looks the field up again until the
    // list has it on screen.
    QTRY_VERIFY((search = m_nav->screen(MainNavigation::liuyaoTab)->findChild<QLineEdit*>()) && search->isVisible());
    search->setFocus(Qt::OtherFocusReason);
    QStringList walked;
    // The walk starts on the search field, so the empty list lets the first step through; it ends
    // when the focus is back there. The longest expected round has 8 stops, and 20 stops one that
    // never returns.
    for (int i = 0; i < 20 && (walked.isEmpty() || QApplication::focusWidget() != search); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        walked.append(stop->objectName());
        QVERIFY2(test::inSight(stop), qPrintable(walked.join(u" → "_s)));
        // Asks for at least half the stop's outline in pixels: a button of 40 by 40 needs 80 of
        // its 160.
        QVERIFY2(test::focusIndicatorPixels(stop) >= stop->width() + stop->height(), qPrintable(walked.join(u" → "_s)));
    }
    // The search field closes the list because the step that returns to it is recorded as well.
    const QStringList expected =
        QStringList{u"caseListFilterButton"_s, u"caseListAddButton"_s} + destinations + QStringList{search->objectName()};
    QCOMPARE(walked, expected);
}

QIWU_TEST_MAIN(MainNavigationTest)
#include "main_navigation_test.moc"
