// The system scheduler: a call runs once and never before callAfter returns;
// a cancelled call or one whose context is gone never runs; a call may delete
// its own context. Waits on a later marker call, never on a fixed sleep.
#include "utils/scheduler.h"

#include <QObject>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace std::chrono_literals;

class SchedulerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callRunsOnceLater();
    void cancelledOrOrphanedCallNeverRuns();
    void callMayDeleteItsContext();
};

void SchedulerTest::callRunsOnceLater() {
    QObject context;
    int runs = 0;
    Scheduler::system().callAfter(0ms, &context, [&runs] { ++runs; });
    QCOMPARE(runs, 0);
    QTRY_COMPARE(runs, 1);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void SchedulerTest::cancelledOrOrphanedCallNeverRuns() {
    QObject keep;
    auto* gone = new QObject;
    int runs = 0;
    bool marker = false;
    const Scheduler::CallId cancelled = Scheduler::system().callAfter(0ms, &keep, [&runs] { ++runs; });
    Scheduler::system().callAfter(0ms, gone, [&runs] { ++runs; });
    Scheduler::system().cancel(cancelled);
    delete gone;
    Scheduler::system().callAfter(1ms, &keep, [&marker] { marker = true; });
    QTRY_VERIFY(marker);
    QCOMPARE(runs, 0);
    Scheduler::system().cancel(cancelled);  // ran or not, a second cancel is harmless
}

void SchedulerTest::callMayDeleteItsContext() {
    auto* context = new QObject;
    bool ran = false;
    Scheduler::system().callAfter(0ms, context, [&ran, context] {
        ran = true;
        delete context;
    });
    QTRY_VERIFY(ran);
    QCoreApplication::processEvents();
}

QIWU_TEST_GUILESS_MAIN(SchedulerTest)
#include "scheduler_test.moc"
