// Test fixture: waiting for a QFuture while this thread's event loop runs, so
// continuations queued to it can run. The limit is only a safety net.
#pragma once

#include <QFuture>
#include <QTest>
#include <optional>

namespace qiwu::test {

template <class T>
bool waitFor(const QFuture<T>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, 60'000);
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

}  // namespace qiwu::test
