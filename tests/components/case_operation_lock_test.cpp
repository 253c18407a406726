// The lock of a case pager, its scope and the pages' delete actions.
#include "components/case_operation_lock.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/diagnostics/diagnostic_memory_sink.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

// Takes, gives back and disposes of a lock, and follows it through two traces: its changed signal
// and the caseLock records that the diagnostic log writes to a memory sink. The sink is installed
// as the global log before the lock is built and removed at the end, so a test reads its own
// events alone. The other two tests look a lock up from a child widget and run a delete action
// before and after its handler is set.
class CaseOperationLockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takenOnceUntilGivenBack();
    void disposedLock();
    void scopeIsFoundFromBelow();
    void deleteBeforeTheHandlerIsSet();
};

namespace {

QList<int> lockEvents(const DiagnosticMemorySink& sink) {
    QList<int> values;
    for (const OrderedJson& r : sink.records("caseLock")) values << r["value"].get<int>();
    return values;
}

}  // namespace

void CaseOperationLockTest::takenOnceUntilGivenBack() {
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    CaseOperationLock lock;
    QSignalSpy changed(&lock, &CaseOperationLock::changed);
    QVERIFY(lock.acquire());
    QVERIFY(!lock.acquire());
    QVERIFY(lock.busy());
    lock.release();
    QVERIFY(lock.acquire());
    lock.release();
    lock.release();  // not taken: no event, but the listeners hear it
    // One signal for each of two acquires and three releases; the refused acquire in between gives
    // none.
    QCOMPARE(changed.count(), 5);
    QTRY_COMPARE(lockEvents(sink), (QList<int>{1, 0, 1, 0}));
    DiagnosticLog::setInstance(nullptr);
}

void CaseOperationLockTest::disposedLock() {
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    CaseOperationLock lock;
    QVERIFY(lock.acquire());
    QSignalSpy changed(&lock, &CaseOperationLock::changed);
    lock.dispose();
    QVERIFY(!lock.acquire());
    lock.release();  // a save that ends after the pager went
    QCOMPARE(changed.count(), 0);
    // 1 is the acquire, 2 the dispose and 0 the late release, which is still recorded although it
    // no longer signals. The refused acquire leaves no record.
    QTRY_COMPARE(lockEvents(sink), (QList<int>{1, 2, 0}));
    DiagnosticLog::setInstance(nullptr);
}

void CaseOperationLockTest::scopeIsFoundFromBelow() {
    CaseOperationLock lock;
    auto* page = new QWidget;
    auto* field = new QWidget(page);
    CaseOperationScope scope(&lock, page);
    QCOMPARE(CaseOperationScope::maybeOf(field), &lock);
    // Not below the page, so the search finds no scope and gives null.
    QWidget outside;
    QCOMPARE(CaseOperationScope::maybeOf(&outside), nullptr);
}

void CaseOperationLockTest::deleteBeforeTheHandlerIsSet() {
    CasePageActions actions;
    actions.deleteCase();  // nothing to run yet
    int runs = 0;
    actions.onDelete = [&] { ++runs; };
    actions.deleteCase();
    QCOMPARE(runs, 1);
}

QIWU_TEST_MAIN(CaseOperationLockTest)
#include "case_operation_lock_test.moc"
