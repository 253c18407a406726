// The steps that follow a future through future_util run once, on their
// context's thread, with the future's outcome handed on as Qt's continuations
// hand it on, also when a worker finishes the future at the moment the step
// is attached (where a continuation of Qt 6.4's can run twice and crash).
#include <QtTest>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/test_registry.h"
#include "utils/future_util.h"

using namespace qiwu;

namespace {

// A type of its own lets cameTo catch exactly this failure; an exception of another type passes
// through and fails the test.
struct FutureUtilTestError : std::runtime_error {
    FutureUtilTestError() : std::runtime_error("step failed") {}
};

enum class FutureUtilTestForm { then, thenUnwrap };
enum class FutureUtilTestOutcome { result, failure, cancelled };

// Attaches the step that counts a round's runs, in the form under test.
void attachCountingStep(FutureUtilTestForm form, QObject* context, const QFuture<int>& future,
                        std::atomic<int>* runs) {
    if (form == FutureUtilTestForm::then) {
        future_util::then(context, future, [runs](int) { ++*runs; });
    } else {
        // thenUnwrap takes a step that returns a future, so the step hands back one that is
        // already finished and adds no waiting of its own.
        future_util::thenUnwrap(context, future, [runs](int) {
            ++*runs;
            return QtFuture::makeReadyFuture();
        });
    }
}

// Finishes `promise` with `outcome`: `value`, `failure` or a cancellation.
template <class T>
void finishWithOutcome(QPromise<T>& promise, FutureUtilTestOutcome outcome, const std::exception_ptr& failure,
                       const T& value) {
    // The outcome goes in before finish(), because a finished promise takes no further results.
    if (outcome == FutureUtilTestOutcome::result) promise.addResult(value);
    if (outcome == FutureUtilTestOutcome::failure) promise.setException(failure);
    // QPromise has no cancel of its own, so the cancellation goes through a future that shares its
    // state.
    if (outcome == FutureUtilTestOutcome::cancelled) promise.future().cancel();
    promise.finish();
}

// Whether the finished `out` came to `expected`: `value`, the very `failure`
// object (not a copy or a wrapper), or a cancellation without a result.
template <class T>
bool cameTo(QFuture<T> out, FutureUtilTestOutcome expected, const std::exception_ptr& failure, const T& value) {
    // waitForFinished rethrows a stored exception but returns normally for a cancelled future.
    // Failures are therefore sorted out here, before the result is looked at.
    try {
        out.waitForFinished();
    } catch (const FutureUtilTestError&) {
        return expected == FutureUtilTestOutcome::failure && std::current_exception() == failure;
    }
    // Qt also marks a future that holds an exception as cancelled, but such a future has already
    // left through the catch above, so this is a plain cancellation.
    if (expected == FutureUtilTestOutcome::cancelled) return out.isCanceled() && out.resultCount() == 0;
    return expected == FutureUtilTestOutcome::result && !out.isCanceled() && out.result() == value;
}

// Finishes `promise` on a thread of its own as soon as it starts: the step
// is attached before, so it goes through the watcher.
template <class F>
std::unique_ptr<QThread> finishElsewhere(F finish) {
    // The caller owns the thread and has to wait for it before letting go: destroying a QThread
    // that still runs aborts the program, and the callables given here refer to the caller's
    // locals.
    std::unique_ptr<QThread> thread(QThread::create(std::move(finish)));
    thread->start();
    return thread;
}

}  // namespace

// Test data columns carry their values through Qt's metatype system. The macro specialises a
// template at global scope, so it stands outside the anonymous namespace and ahead of the first
// addColumn.
Q_DECLARE_METATYPE(FutureUtilTestForm)
Q_DECLARE_METATYPE(FutureUtilTestOutcome)

class FutureUtilTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls a slot ending in _data first, then runs the slot of the same name without the
    // suffix once for each row.
    void stepRunsOnceWhileAWorkerFinishes_data();
    void stepRunsOnceWhileAWorkerFinishes();
    void thenHandsOnTheOutcome_data();
    void thenHandsOnTheOutcome();
    void thenUnwrapHandsOnTheInnerOutcome_data();
    void thenUnwrapHandsOnTheInnerOutcome();
    void contextDestroyedFirstCancels();
    void stepRunsOnTheContextsOwnThread();
};

void FutureUtilTest::stepRunsOnceWhileAWorkerFinishes_data() {
    QTest::addColumn<FutureUtilTestForm>("form");
    QTest::newRow("then") << FutureUtilTestForm::then;
    QTest::newRow("thenUnwrap") << FutureUtilTestForm::thenUnwrap;
}

// One attempt would seldom hit the moment where attaching and finishing overlap, so the race is
// run many times. Both threads spin on atomics instead of sleeping, which keeps the two sides as
// close together in time as possible.
void FutureUtilTest::stepRunsOnceWhileAWorkerFinishes() {
    QFETCH(FutureUtilTestForm, form);
    constexpr int kRounds = 20000;
    std::vector<std::atomic<int>> runs(kRounds);
    // Each round the UI thread hands a promise over, and the worker finishes
    // it as soon as it has told the UI thread to attach the step.
    std::atomic<QPromise<int>*> handed{nullptr};
    // Handshake of a round: the UI thread clears attachNow and sets handed, the worker takes the
    // promise and sets attachNow, both race, and the worker then raises finished.
    std::atomic<bool> attachNow{false};
    std::atomic<int> finished{0};
    std::atomic<bool> over{false};
    QObject context;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (;;) {
            QPromise<int>* promise = nullptr;
            // The exchange takes the pointer and leaves null in a single step, so a promise is
            // finished once and the next pass waits for a new one.
            while (!(promise = handed.exchange(nullptr))) {
                if (over) return;
                QThread::yieldCurrentThread();
            }
            // This comes before the result is added: set after finish(), it would have the UI
            // thread attach to a finished future each time, and the race would never occur.
            attachNow = true;
            promise->addResult(1);
            promise->finish();
            // From here on the worker no longer touches the promise, which lives on the UI
            // thread's stack for one round.
            ++finished;
        }
    }));
    worker->start();
    for (int round = 0; round < kRounds; ++round) {
        QPromise<int> promise;
        promise.start();
        const QFuture<int> future = promise.future();
        // The flag is cleared before the promise is handed over. In the other order the worker's
        // signal could be wiped out, and the loop below would wait forever.
        attachNow = false;
        handed = &promise;
        while (!attachNow) QThread::yieldCurrentThread();
        attachCountingStep(form, &context, future, &runs[round]);
        // The worker is through with the promise before it goes.
        while (finished.load() != round + 1) QThread::yieldCurrentThread();
    }
    // The last round has been counted, so the worker is back in its waiting loop, the one place
    // where it looks at this flag.
    over = true;
    worker->wait();
    auto total = [&runs] {
        int sum = 0;
        for (const std::atomic<int>& r : runs) sum += r.load();
        return sum;
    };
    // Steps may still be queued for the context's thread, which is this one. QTRY_COMPARE runs the
    // event loop until they have been delivered or its time is up.
    QTRY_COMPARE(total(), kRounds);
    // The total alone could hide a round that ran twice beside one that never ran, so the rounds
    // are also checked one by one.
    for (int round = 0; round < kRounds; ++round)
        QVERIFY2(runs[round] == 1, qPrintable(QStringLiteral("round %1 ran %2 times").arg(round).arg(runs[round])));
}

// The parent is how the first future ends; takesFuture picks a step that receives the future
// itself instead of its value; runs tells whether the step may be called at all.
void FutureUtilTest::thenHandsOnTheOutcome_data() {
    QTest::addColumn<FutureUtilTestOutcome>("parent");
    QTest::addColumn<bool>("takesFuture");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<FutureUtilTestOutcome>("expected");
    using O = FutureUtilTestOutcome;
    QTest::newRow("result to the result's step") << O::result << false << false << true << O::result;
    QTest::newRow("failure skips the result's step") << O::failure << false << false << false << O::failure;
    QTest::newRow("cancellation skips the result's step") << O::cancelled << false << false << false << O::cancelled;
    // A step that takes the future is called for a failure too, and its own return value turns the
    // failed parent into a result. A cancellation, in the next row, still bypasses it.
    QTest::newRow("failure to the future's step") << O::failure << true << false << true << O::result;
    QTest::newRow("cancellation skips the future's step") << O::cancelled << true << false << false << O::cancelled;
    QTest::newRow("the step's own failure") << O::result << false << true << true << O::failure;
}

void FutureUtilTest::thenHandsOnTheOutcome() {
    QFETCH(FutureUtilTestOutcome, parent);
    QFETCH(bool, takesFuture);
    QFETCH(bool, throws);
    QFETCH(bool, runs);
    QFETCH(FutureUtilTestOutcome, expected);
    const std::exception_ptr failure = std::make_exception_ptr(FutureUtilTestError());
    QObject context;
    QPromise<int> promise;
    promise.start();
    bool ran = false;
    bool onContextThread = false;
    auto note = [&] {
        ran = true;
        onContextThread = QThread::currentThread() == context.thread();
        // Throwing the very exception the parent would fail with lets one identity check in cameTo
        // cover both a failure passed on and the step's own.
        if (throws) std::rethrow_exception(failure);
    };
    const QFuture<int> out =
        takesFuture ? future_util::then(&context, promise.future(),
                                        [&](const QFuture<int>&) {
                                            note();
                                            // The parent's value is 1, so the other step returns 1
                                            // + 1; both forms give 2 and share one expected value.
                                            return 2;
                                        })
                    : future_util::then(&context, promise.future(), [&](int value) {
                          note();
                          return value + 1;
                      });
    auto finisher = finishElsewhere([&] { finishWithOutcome(promise, parent, failure, 1); });
    // This wait blocks without handling events. A step bound to this thread gets its turn in the
    // QTRY_VERIFY that follows.
    QVERIFY(finisher->wait(5000));
    QTRY_VERIFY(out.isFinished());
    QCOMPARE(ran, runs);
    if (ran) QVERIFY(onContextThread);
    QVERIFY(cameTo(out, expected, failure, 2));
}

void FutureUtilTest::thenUnwrapHandsOnTheInnerOutcome_data() {
    QTest::addColumn<FutureUtilTestOutcome>("inner");
    QTest::newRow("result") << FutureUtilTestOutcome::result;
    QTest::newRow("failure") << FutureUtilTestOutcome::failure;
    QTest::newRow("cancellation") << FutureUtilTestOutcome::cancelled;
}

void FutureUtilTest::thenUnwrapHandsOnTheInnerOutcome() {
    QFETCH(FutureUtilTestOutcome, inner);
    const std::exception_ptr failure = std::make_exception_ptr(FutureUtilTestError());
    QObject context;
    QPromise<int> first;
    first.start();
    QPromise<QString> second;
    second.start();
    const QFuture<QString> out =
        future_util::thenUnwrap(&context, first.future(), [&second](int) { return second.future(); });
    // The step needs this thread, which is blocked in wait() until both promises are finished. It
    // therefore returns an inner future that already has its outcome.
    auto finisher = finishElsewhere([&] {
        finishWithOutcome(first, FutureUtilTestOutcome::result, failure, 1);
        finishWithOutcome(second, inner, failure, QStringLiteral("卦"));
    });
    QVERIFY(finisher->wait(5000));
    QTRY_VERIFY(out.isFinished());
    QVERIFY(cameTo(out, inner, failure, QStringLiteral("卦")));
}

void FutureUtilTest::contextDestroyedFirstCancels() {
    auto context = std::make_unique<QObject>();
    QPromise<int> promise;
    promise.start();
    bool ran = false;
    const QFuture<int> out = future_util::then(context.get(), promise.future(), [&ran](int v) {
        ran = true;
        return v;
    });
    // Deleting the context has to finish the returned future at once: the checks below run without
    // an event loop in between, and the parent is still unfinished.
    context.reset();
    QVERIFY(out.isFinished());
    QVERIFY(out.isCanceled());
    // Now the parent delivers after all. Processing events gives a step that was wrongly left in
    // the queue its chance to run and be noticed.
    promise.addResult(1);
    promise.finish();
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void FutureUtilTest::stepRunsOnTheContextsOwnThread() {
    // A context on another thread (the PDF engine's): the step and the steps
    // it attaches there run on that thread, whoever attached the first.
    QThread other;
    other.start();
    // An object with a parent cannot be moved to another thread, so this one has none and is
    // deleted by hand at the end.
    auto* context = new QObject;
    context->moveToThread(&other);
    QPromise<int> first;
    first.start();
    QPromise<int> second;
    second.start();
    std::atomic<QThread*> firstRanOn{nullptr};
    std::atomic<QThread*> secondRanOn{nullptr};
    const QFuture<int> out =
        future_util::thenUnwrap(context, first.future(), [&](int a) {
            firstRanOn = QThread::currentThread();
            // The inner step runs after the outer one has returned, so a is copied; the promises
            // and atomics belong to the test function and are taken by reference.
            return future_util::then(context, second.future(), [&, a](int b) {
                secondRanOn = QThread::currentThread();
                return a + b;
            });
        });
    first.addResult(1);
    first.finish();
    // The second promise stays open until the outer step has begun, so the outer step runs while
    // the future it depends on is still unfinished.
    QTRY_VERIFY(firstRanOn.load() != nullptr);
    second.addResult(2);
    second.finish();
    QTRY_VERIFY(out.isFinished());
    QCOMPARE(out.result(), 3);
    QCOMPARE(firstRanOn.load(), &other);
    QCOMPARE(secondRanOn.load(), &other);
    // The deletion is posted to the thread the context lives on. A finishing QThread still carries
    // out deferred deletions, and wait() holds on to the thread object until then.
    context->deleteLater();
    other.quit();
    other.wait();
}

QIWU_TEST_GUILESS_MAIN(FutureUtilTest)
#include "future_util_test.moc"
