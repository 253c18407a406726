/*
 * Checks how short messages are queued, timed and placed at the bottom of a window. A host belongs
 * to one window, shows one message at a time and asks a scheduler to end it; three of the tests
 * pass in a hand-driven clock, so time moves only when they advance it. The last test goes through
 * the free functions, which find the host from any widget inside its window.
 */
#include "components/snack_bar.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"

#include "components/theme.h"
#include "support/manual_scheduler.h"

using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class SnackBarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Theme::apply(Theme::light()); }
    void showsAtTheBottomAndHidesAfterItsDuration();
    void waitingMessagesFollowInOrder();
    void removeCurrentShowsTheNextAtOnce();
    void pagesFindTheHostOfTheirWindow();
};

void SnackBarTest::showsAtTheBottomAndHidesAfterItsDuration() {
    qiwu::test::ManualScheduler clock;
    QWidget window;
    window.resize(900, 600);
    SnackBarHost host(&window, clock);
    window.show();
    host.showSnackBar(u"导入成功"_s, 4s);
    QVERIFY(host.isShowing());
    QCOMPARE(host.currentText(), u"导入成功"_s);
    auto* bar = window.findChild<QWidget*>(u"snackBar"_s);
    // The check for null comes first because the next line looks for the text label inside the
    // bar.
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->findChild<QLabel*>(u"snackBarText"_s)->text(), u"导入成功"_s);
    // Floating over the bottom edge, centred, no wider than 560.
    QVERIFY(bar->width() <= 560);
    // QRect's bottom is the last pixel inside, hence the extra 1: in a window 600 high the bar
    // ends at 583, which leaves a gap of 16.
    QCOMPARE(bar->geometry().bottom(), window.height() - 16 - 1);
    QCOMPARE(bar->x(), (window.width() - bar->width()) / 2);
    // One millisecond short of the 4 s the message must still be there; the next step reaches
    // exactly 4000 ms and ends it.
    clock.advance(3999ms);
    QVERIFY(host.isShowing());
    clock.advance(1ms);
    QVERIFY(!host.isShowing());
    QCOMPARE(host.currentText(), QString());
}

void SnackBarTest::waitingMessagesFollowInOrder() {
    qiwu::test::ManualScheduler clock;
    // This window is never shown, so isShowing() has to answer from the host's own state and not
    // from what is visible on screen.
    QWidget window;
    SnackBarHost host(&window, clock);
    QSignalSpy shown(&host, &SnackBarHost::snackBarShown);
    host.showSnackBar(u"一"_s, 2s);
    host.showSnackBar(u"二"_s, 3s);
    QCOMPARE(host.currentText(), u"一"_s);
    clock.advance(2s);
    QCOMPARE(host.currentText(), u"二"_s);
    // The second message's time starts when it shows, not when it was asked for.
    clock.advance(2999ms);
    QCOMPARE(host.currentText(), u"二"_s);
    clock.advance(1ms);
    QVERIFY(!host.isShowing());
    // The signal comes once for each message as it appears, so the one that had to wait is counted
    // too.
    QCOMPARE(shown.count(), 2);
}

void SnackBarTest::removeCurrentShowsTheNextAtOnce() {
    qiwu::test::ManualScheduler clock;
    QWidget window;
    SnackBarHost host(&window, clock);
    host.showSnackBar(u"请选择.isar格式的文件"_s, 10s);
    // With nothing waiting, removal leaves the host empty.
    host.removeCurrentSnackBar();
    QVERIFY(!host.isShowing());
    host.showSnackBar(u"一"_s, 10s);
    host.showSnackBar(u"二"_s, 10s);
    host.removeCurrentSnackBar();
    QCOMPARE(host.currentText(), u"二"_s);
    // The removed message's end no longer falls due: "二" keeps its own 10 s.
    clock.advance(9999ms);
    QCOMPARE(host.currentText(), u"二"_s);
    host.clearSnackBars();
    QVERIFY(!host.isShowing());
    // Clearing must also cancel the scheduled end of the message; no task may stay behind in the
    // clock.
    QCOMPARE(clock.pending(), 0);
}

void SnackBarTest::pagesFindTheHostOfTheirWindow() {
    QWidget window;
    SnackBarHost host(&window);
    auto* page = new QWidget(&window);
    auto* deep = new QLabel(page);
    snack_bar::show(deep, u"诊断日志导出失败，请重试"_s, 4s);
    QCOMPARE(host.currentText(), u"诊断日志导出失败，请重试"_s);
    snack_bar::removeCurrent(deep);
    QVERIFY(!host.isShowing());

    // A widget outside any window with a host drops the message quietly.
    QWidget stray;
    QCOMPARE(SnackBarHost::of(&stray), nullptr);
    // Nothing is compared after this call: the test passes if it returns normally without a host.
    snack_bar::show(&stray, u"无处显示"_s);
}

QIWU_TEST_MAIN(SnackBarTest)
#include "snack_bar_test.moc"
