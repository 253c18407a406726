// Test fixture: waiting for a QFuture while this thread's event loop runs, so
// continuations queued to it can run. The limit is only a safety net.
#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "utils/worker_pools.h"

namespace qiwu::test {

// Work that ends by a deadline of its own (as the PDF engine's requests do)
// is waited for past that deadline, so that what the test sees is how the
// work ended, not that the test stopped waiting first.
template <class T>
bool waitFor(const QFuture<T>& future, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, int(limit.count()));
}

// The failure of type E that `future` ended with; none when it succeeded or
// failed otherwise.
template <class E, class T>
std::optional<E> failureOf(QFuture<T> future) {
    if (!waitFor(future)) return std::nullopt;
    try {
        future.waitForFinished();
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Runs everything already under way for this thread: the events posted to
// it, and the jobs of the program's worker pools with the continuations they
// post back, until neither is left. After it, a check that nothing more arrived
// holds without waiting for a fixed time. (Network replies still in flight
// are not covered: only use it where the sender was stopped or never began.)
inline void drainPostedWork() {
    const std::array<QThreadPool*, 3> pools{&worker_pools::background(), &worker_pools::sync(),
                                            &worker_pools::logFolds()};
    for (;;) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (std::all_of(pools.begin(), pools.end(), [](QThreadPool* p) { return p->activeThreadCount() == 0; })) break;
        worker_pools::waitForAll();
    }
}

}  // namespace qiwu::test
