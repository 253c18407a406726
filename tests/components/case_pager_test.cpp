// Paging through saved cases: swiping that settles on a page, dragging to
// jump when animations are off, a single case, pages kept with their input,
// the delete button of the page on screen, and the lock that keeps input out.
#include "components/case_pager.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QtTest>

#include "support/test_registry.h"

#include "components/icon_button.h"
#include "components/scroll_behavior.h"
#include "pages/case_browser_page.h"
#include "pages/page_test_support.h"
#include "support/manual_timer_source.h"
#include "support/screenshots.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWindowWidth = 800;

// A browser of `count` liuyao cases whose pages are plain editors; each
// page's delete records its case id.
struct Browser {
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    QList<qint64> deleted;
    int builds = 0;
    CaseBrowserPage* page;
    PageWindow window;

    Browser(int count, int initial, bool animationsOff)
        : page(make(count, initial, animationsOff)), window(page, QSize(kWindowWidth, 600)) {
        QVERIFY(QTest::qWaitForWindowExposed(&window.window));
    }

    CaseBrowserPage* make(int count, int initial, bool animationsOff) {
        QList<Liuyao> records;
        for (int i = 0; i < count; ++i) {
            Liuyao l;
            l.id = 100 + i;
            records.push_back(l);
        }
        CasePagerOptions options;
        options.timers = clock;
        options.reduceMotion = [animationsOff] { return animationsOff; };
        return new LiuyaoCaseBrowser(
            records, initial,
            [this](qint64 id, std::shared_ptr<CasePageActions> actions) -> QWidget* {
                ++builds;
                actions->onDelete = [this, id] { deleted.push_back(id); };
                auto* page = new QWidget;
                auto* editor = new QLineEdit(u"案例 %1"_s.arg(id), page);
                editor->setObjectName(u"caseEditor"_s);
                editor->setGeometry(16, 16, 300, 32);
                return page;
            },
            options);
    }

    CasePager* pager() const { return page->pager(); }
    int index() const { return pager()->currentIndex(); }

    // A horizontal drag over the page on screen, `dx` pixels in `ms`
    // milliseconds, in steps of 10 ms, with the events' own time stamps. The
    // pointer moves over the screen; the page may slide under it.
    void drag(int dx, int ms) {
        QWidget* target = pager()->page(index());
        const QPointF start = target->mapToGlobal(QPointF(kWindowWidth / 2, 200));  // below the text field
        ulong t = m_time += 1000;
        send(target, QEvent::MouseButtonPress, start, t, Qt::LeftButton);
        const int steps = std::max(1, ms / 10);
        for (int s = 1; s <= steps; ++s)
            send(target, QEvent::MouseMove, start + QPointF(dx * s / steps, 0), t + ulong(ms * s / steps),
                 Qt::LeftButton);
        send(target, QEvent::MouseButtonRelease, start + QPointF(dx, 0), t + ulong(ms), Qt::NoButton);
        m_time += ulong(ms);
    }

    QPoint centreOf(QWidget* w) const { return w->mapTo(&window.window, w->rect().center()); }

private:
    static void send(QWidget* target, QEvent::Type type, QPointF global, ulong time, Qt::MouseButtons buttons) {
        QMouseEvent e(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        e.setTimestamp(time);
        QCoreApplication::sendEvent(target, &e);
    }
    ulong m_time = 0;
};

IconButton* deleteButton(const CasePager* pager) {
    return pager->appBar() ? pager->appBar()->findChild<IconButton*>(u"caseBrowserDelete"_s) : nullptr;
}

}  // namespace

class CasePagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneCaseDoesNotPage_data();
    void oneCaseDoesNotPage();
    void dragToJumpWithoutAnimations_data();
    void dragToJumpWithoutAnimations();
    void swipeSettlesOnAPage_data();
    void swipeSettlesOnAPage();
    void pagesKeepTheirInput();
    void deleteActsOnThePageOnScreen();
    void lockKeepsInputOut();
    void dragOverAScrollingPage();
};

void CasePagerTest::oneCaseDoesNotPage_data() {
    QTest::addColumn<bool>("animationsOff");
    QTest::newRow("swiping") << false;
    QTest::newRow("drag to jump") << true;
}

void CasePagerTest::oneCaseDoesNotPage() {
    QFETCH(bool, animationsOff);
    Browser b(1, 0, animationsOff);
    QCOMPARE(b.page->ids(), QList<qint64>{100});
    b.drag(-600, 50);
    b.clock->advance(1000);
    QCOMPARE(b.index(), 0);
    QCOMPARE(b.pager()->page(0)->geometry().x(), 0);
}

void CasePagerTest::dragToJumpWithoutAnimations_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("to");
    // The window is 800 wide: a fifth is 160.
    QTest::newRow("short slow drag stays") << 1 << -150 << 1000 << 1;
    QTest::newRow("long slow drag to the left goes on") << 1 << -170 << 1000 << 2;
    QTest::newRow("long slow drag to the right goes back") << 1 << 170 << 1000 << 0;
    QTest::newRow("short fast flick goes on") << 1 << -30 << 20 << 2;
    QTest::newRow("flick beyond the first") << 0 << 300 << 50 << 0;
    QTest::newRow("flick beyond the last") << 2 << -300 << 50 << 2;
}

void CasePagerTest::dragToJumpWithoutAnimations() {
    QFETCH(int, from);
    QFETCH(int, dx);
    QFETCH(int, ms);
    QFETCH(int, to);
    Browser b(3, from, true);
    QVERIFY(b.pager()->animationsOff());
    b.drag(dx, ms);
    QCOMPARE(b.index(), to);
    // No animation: the page is in place at once.
    QCOMPARE(b.pager()->page(to)->geometry().x(), 0);
    QCOMPARE(b.clock->activeCount(), 0);
}

void CasePagerTest::swipeSettlesOnAPage_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("to");
    QTest::newRow("past half a page") << -500 << 1000 << 2;
    QTest::newRow("less than half, slowly") << -300 << 2000 << 1;
    QTest::newRow("a flick") << 60 << 30 << 0;
}

void CasePagerTest::swipeSettlesOnAPage() {
    QFETCH(int, dx);
    QFETCH(int, ms);
    QFETCH(int, to);
    Browser b(3, 1, false);
    b.drag(dx, ms);
    b.clock->advance(1000);
    QCOMPARE(b.index(), to);
    QCOMPARE(b.pager()->page(to)->geometry().x(), 0);
}

void CasePagerTest::pagesKeepTheirInput() {
    Browser b(3, 0, true);
    auto* first = b.pager()->page(0)->findChild<QLineEdit*>(u"caseEditor"_s);
    first->setText(u"未保存的断语"_s);
    b.pager()->jumpToPage(2);
    b.pager()->jumpToPage(0);
    QCOMPARE(b.pager()->page(0)->findChild<QLineEdit*>(u"caseEditor"_s), first);
    QCOMPARE(first->text(), u"未保存的断语"_s);
    QCOMPARE(b.builds, 2);  // pages 0 and 2; page 1 was never on screen
}

void CasePagerTest::deleteActsOnThePageOnScreen() {
    Browser b(3, 0, true);
    b.pager()->jumpToPage(2);
    QTest::mouseClick(deleteButton(b.pager()), Qt::LeftButton);
    QCOMPARE(b.deleted, QList<qint64>{102});
    b.pager()->jumpToPage(1);
    QTest::mouseClick(deleteButton(b.pager()), Qt::LeftButton);
    QCOMPARE(b.deleted, (QList<qint64>{102, 101}));
}

// While a save holds the lock, a tap on the app bar's delete button and a
// drag reach nothing; once given back, they work again.
void CasePagerTest::lockKeepsInputOut() {
    Browser b(3, 1, true);
    QWindow* window = b.window.window.windowHandle();
    QVERIFY(b.pager()->lock()->acquire());
    QTest::mouseClick(window, Qt::LeftButton, {}, b.centreOf(deleteButton(b.pager())));
    QVERIFY(b.deleted.isEmpty());
    b.drag(-400, 20);
    QCOMPARE(b.index(), 1);
    QTemporaryDir shots;
    grabInBothThemes(b.window.window, shots, u"case_pager_locked"_s);

    b.pager()->lock()->release();
    QTest::mouseClick(window, Qt::LeftButton, {}, b.centreOf(deleteButton(b.pager())));
    QCOMPARE(b.deleted, QList<qint64>{101});
    b.drag(-400, 20);
    QCOMPARE(b.index(), 2);
}

// A case page scrolls its long form by dragging, as every list does; a
// sideways drag over it still pages.
void CasePagerTest::dragOverAScrollingPage() {
    auto clock = std::make_shared<ManualTimerSource>();
    CasePagerOptions options;
    options.timers = clock;
    options.reduceMotion = [] { return false; };
    auto* pager = new CasePager(
        2, 0,
        [](int) -> QWidget* {
            auto* area = new QScrollArea;
            auto* form = new QWidget;
            form->setMinimumHeight(3000);
            area->setWidget(form);
            MyCustomScrollBehavior::enableMouseDrag(area);
            return area;
        },
        [](int) { return new QWidget; }, options);
    PageWindow window(pager, QSize(kWindowWidth, 600));
    QVERIFY(QTest::qWaitForWindowExposed(&window.window));
    QWindow* handle = window.window.windowHandle();
    const QPoint start(600, 300);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    for (int x = 580; x >= 200; x -= 20) QTest::mouseMove(handle, QPoint(x, 305));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(200, 305));
    clock->advance(1000);
    QCOMPARE(pager->currentIndex(), 1);
}

QIWU_TEST_MAIN(CasePagerTest)
#include "case_pager_test.moc"
