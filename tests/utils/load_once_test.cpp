/*
 * Checks how LoadOnce runs its loader: a load that throws leaves nothing behind and is tried
 * again, and callers that arrive together get the result of a single load. Both tests count loader
 * runs in a captured variable and compare the count at the end.
 */
#include "utils/load_once.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include "support/test_registry.h"
#include <atomic>
#include <stdexcept>

using namespace qiwu;

class LoadOnceTest : public QObject {
    Q_OBJECT
private slots:
    void failedLoadIsRetriedOnTheNextCall();
    void concurrentFirstCallersShareOneLoad();
};

// A load that failed once (an asset not yet readable) must not keep failing
// for the life of the process.
void LoadOnceTest::failedLoadIsRetriedOnTheNextCall() {
    int calls = 0;
    LoadOnce<int> slot([&] {
        if (++calls == 1) throw std::runtime_error("asset cannot be read");
        return std::make_shared<const int>(42);
    });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, slot.get());
    QVERIFY(!slot.peek());
    QCOMPARE(*slot.get(), 42);
    QCOMPARE(*slot.get(), 42);
    // Three get() calls, two loader runs: the first threw, the second loaded 42, the third was
    // served from the kept value.
    QCOMPARE(calls, 2);
}

void LoadOnceTest::concurrentFirstCallersShareOneLoad() {
    std::atomic<int> calls = 0;
    QSemaphore release;
    LoadOnce<int> slot([&] {
        ++calls;
        release.tryAcquire(1, 60000);  // hold the load until every caller has started
        return std::make_shared<const int>(7);
    });
    QList<QThread*> threads;
    QSemaphore started;
    std::atomic<int> wrong = 0;
    for (int i = 0; i < 6; ++i) {
        threads.append(QThread::create([&] {
            started.release();
            if (*slot.get() != 7) ++wrong;
        }));
        threads.last()->start();
    }
    // Waiting for all six before releasing the loader keeps the first load open while the other
    // threads reach get().
    started.acquire(6);
    release.release();
    for (QThread* thread : threads) {
        QVERIFY(thread->wait());
        // A QThread must have finished before it is deleted, and the threads use this function's
        // locals by reference.
        delete thread;
    }
    QCOMPARE(calls.load(), 1);
    QCOMPARE(wrong.load(), 0);
}

QIWU_TEST_GUILESS_MAIN(LoadOnceTest)
#include "load_once_test.moc"
