// A chat turn's watch on the lifecycle: when it counts as backgrounded, the
// shared wait for the foreground, cancelling and closing; and the
// application's lifecycle read off its windows.
#include "service/ai_background_task.h"

#include <QWindow>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;

namespace {

// Lets a test move the lifecycle by hand, as the using declaration makes setState callable from
// outside. Without a start value setState is not called, which leaves the state unknown.
class TestLifecycle : public AppLifecycle {
public:
    explicit TestLifecycle(std::optional<AppLifecycleState> start = std::nullopt) {
        if (start) setState(*start);
    }
    using AppLifecycle::setState;
};

// Reads a future without blocking: nullopt while it is pending, otherwise its answer. Calling
// result() on a pending future would wait for ever here, since the test's own thread makes the
// state change that ends the wait.
std::optional<bool> answered(const QFuture<bool>& f) {
    if (!f.isFinished()) return std::nullopt;
    return f.result();
}

}  // namespace

class AiBackgroundTaskTest : public QObject {
    Q_OBJECT
private slots:
    void backgroundedFlag_data();
    void backgroundedFlag();
    void waitAnswersAtOnceInTheForeground();
    void sharedWaitEndsWithTheNextResume();
    void cancelledWaitAndANewOne();
    void closeAnswersAndStopsListening();
    void minimisedWindowsAreHidden();
};

// atBegin is the state the task finds when it begins, later the changes it hears afterwards.
// Hidden and paused count as background, inactive does not.
void AiBackgroundTaskTest::backgroundedFlag_data() {
    QTest::addColumn<std::optional<AppLifecycleState>>("atBegin");
    QTest::addColumn<QList<AppLifecycleState>>("later");
    QTest::addColumn<bool>("backgrounded");
    using S = AppLifecycleState;
    QTest::newRow("begun while hidden") << std::optional(S::hidden) << QList<S>{} << true;
    QTest::newRow("begun while paused") << std::optional(S::paused) << QList<S>{} << true;
    QTest::newRow("losing the focus is not the background")
        << std::optional(S::resumed) << QList<S>{S::inactive, S::resumed} << false;
    // Coming back does not clear the flag: it tells whether the turn was ever in the background,
    // not whether it is there now.
    QTest::newRow("hidden once stays backgrounded")
        << std::optional(S::resumed) << QList<S>{S::hidden, S::resumed} << true;
    QTest::newRow("no state yet") << std::optional<S>() << QList<S>{} << false;
}

void AiBackgroundTaskTest::backgroundedFlag() {
    QFETCH(std::optional<AppLifecycleState>, atBegin);
    QFETCH(QList<AppLifecycleState>, later);
    QFETCH(bool, backgrounded);
    TestLifecycle lifecycle(atBegin);
    // The task has to exist before the later states are replayed, because it learns of them by
    // listening; the starting state it reads for itself.
    auto task = AiBackgroundTask::begin(lifecycle);
    for (const AppLifecycleState s : later) lifecycle.setState(s);
    QCOMPARE(task->backgrounded(), backgrounded);
}

// An unknown state is treated as the foreground. Otherwise a turn would wait for a resume that may
// not come where no state has been reported.
void AiBackgroundTaskTest::waitAnswersAtOnceInTheForeground() {
    TestLifecycle unknown;
    QCOMPARE(answered(AiBackgroundTask::begin(unknown)->waitUntilResumed()), std::optional(true));
    TestLifecycle resumed(AppLifecycleState::resumed);
    QCOMPARE(answered(AiBackgroundTask::begin(resumed)->waitUntilResumed()), std::optional(true));
}

void AiBackgroundTaskTest::sharedWaitEndsWithTheNextResume() {
    // Inactive waits like the background does.
    for (const AppLifecycleState from : {AppLifecycleState::paused, AppLifecycleState::inactive}) {
        TestLifecycle lifecycle(from);
        auto task = AiBackgroundTask::begin(lifecycle);
        // Both waits are taken before any change, so a single resume has to finish the two of
        // them.
        const QFuture<bool> first = task->waitUntilResumed();
        const QFuture<bool> second = task->waitUntilResumed();
        QVERIFY(!first.isFinished());
        // A move from one state outside the foreground to another must leave the wait pending.
        lifecycle.setState(AppLifecycleState::hidden);
        QVERIFY(!first.isFinished());
        // The answers are read straight after this call with no event loop in between, so the
        // futures must be finished by the time setState returns.
        lifecycle.setState(AppLifecycleState::resumed);
        QCOMPARE(answered(first), std::optional(true));
        QCOMPARE(answered(second), std::optional(true));
    }
}

void AiBackgroundTaskTest::cancelledWaitAndANewOne() {
    TestLifecycle lifecycle(AppLifecycleState::paused);
    auto task = AiBackgroundTask::begin(lifecycle);
    task->cancelWait();  // nothing pending: nothing happens
    const QFuture<bool> cancelled = task->waitUntilResumed();
    task->cancelWait();
    // False tells the waiting caller that the wait was given up, as opposed to true for a resume.
    QCOMPARE(answered(cancelled), std::optional(false));
    // Cancelling ends only the wait, not the task: the next call gives a new pending future, since
    // the state is still paused.
    const QFuture<bool> fresh = task->waitUntilResumed();
    QVERIFY(!fresh.isFinished());
    lifecycle.setState(AppLifecycleState::resumed);
    QCOMPARE(answered(fresh), std::optional(true));
}

void AiBackgroundTaskTest::closeAnswersAndStopsListening() {
    TestLifecycle lifecycle(AppLifecycleState::resumed);
    auto task = AiBackgroundTask::begin(lifecycle);
    lifecycle.setState(AppLifecycleState::hidden);
    const QFuture<bool> waiting = task->waitUntilResumed();
    // Closing answers the pending wait with false, so no caller is left with a future that does
    // not finish.
    task->close();
    QCOMPARE(answered(waiting), std::optional(false));
    // A wait asked for after closing is answered false at once, although the lifecycle is still
    // hidden.
    QCOMPARE(answered(task->waitUntilResumed()), std::optional(false));
    task->close();
    lifecycle.setState(AppLifecycleState::resumed);
    // Begun in the foreground and closed before the pause, this task keeps its flag at false,
    // which shows that it no longer hears the lifecycle.
    auto quiet = AiBackgroundTask::begin(lifecycle);
    quiet->close();
    lifecycle.setState(AppLifecycleState::paused);
    QVERIFY(!quiet->backgrounded());
}

// Uses the application's shared lifecycle and a real window, so the changes arrive through the
// event loop and have to be awaited with the QTRY macros.
void AiBackgroundTaskTest::minimisedWindowsAreHidden() {
    AppLifecycle& lifecycle = AppLifecycle::instance();
    QWindow window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asks for not hidden instead of resumed, because an exposed window need not have the focus.
    QTRY_VERIFY(lifecycle.state() != AppLifecycleState::hidden);
    // Begun only once the window is visible: a task begun while hidden is backgrounded from the
    // start, and the check after minimising would prove nothing.
    auto task = AiBackgroundTask::begin(lifecycle);
    window.setWindowStates(Qt::WindowMinimized);
    QTRY_COMPARE(lifecycle.state(), std::optional(AppLifecycleState::hidden));
    QVERIFY(task->backgrounded());
    window.setWindowStates(Qt::WindowNoState);
    QTRY_VERIFY(lifecycle.state() != AppLifecycleState::hidden);
}

QIWU_TEST_MAIN(AiBackgroundTaskTest)
#include "ai_background_task_test.moc"
