// Small pieces for chains of asynchronous steps over QFuture: running a
// blocking step on a worker with its exception kept as it is,
// continuing on the thread of a context object, and waiting on a worker.
//
// Thread: as each function says.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "utils/worker_pools.h"

namespace qiwu {

// A future was cancelled without a result: the work behind it was dropped
// (its worker stopped at shutdown).
class FutureAbandoned : public std::runtime_error {
public:
    FutureAbandoned() : std::runtime_error("future abandoned") {}
};

namespace future_util {

// Hands the outcome of the finished `from` to `to` and finishes `to`: its
// result, its exception unchanged, or FutureAbandoned.
template <class T>
void settle(QPromise<T>& to, QFuture<T> from) {
    try {
        from.waitForFinished();  // rethrows a stored exception
        if constexpr (std::is_void_v<T>) {
            if (from.isCanceled()) throw FutureAbandoned();
        } else {
            if (from.resultCount() == 0) throw FutureAbandoned();
            to.addResult(from.result());
        }
    } catch (...) {
        to.setException(std::current_exception());
    }
    to.finish();
}

// Runs `work` and finishes `promise` with its result or its exception, kept
// as it is (QtConcurrent would wrap most in QUnhandledException).
template <class R, class F>
void fulfil(QPromise<R>& promise, F& work) {
    try {
        if constexpr (std::is_void_v<R>) {
            work();
        } else {
            promise.addResult(work());
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

// Runs `work` on `pool` (a pool of one thread runs its work in the order it
// was given); its outcome reaches the future as `fulfil` hands it over.
template <class F>
auto runOnWorker(QThreadPool& pool, F work) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    pool.start([promise, work = std::move(work)]() mutable { fulfil(*promise, work); });
    return future;
}

// Runs `work` on the program's background pool (never Qt's shared one).
template <class F>
auto runOnWorker(F work) -> QFuture<std::invoke_result_t<F&>> {
    return runOnWorker(worker_pools::background(), std::move(work));
}

// Calls `done(future)` on `context`'s thread once `future` has finished, with
// a result, a failure or cancelled; never from inside this call. Nothing is
// called when `context` is destroyed first.
// Requires: called on `context`'s thread.
template <class T, class F>
void whenFinished(QObject* context, const QFuture<T>& future, F done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->future());
                     });
    watcher->setFuture(future);
}

namespace detail {
template <class>
struct FutureResult;
template <class R>
struct FutureResult<QFuture<R>> {
    using type = R;
};
}  // namespace detail

// Runs `next` on `context`'s thread once `first` has finished, whatever its
// outcome (at once, inside this call, when it already has), and hands on
// the outcome of the future `next` returns: its result, its failure, or a
// cancellation; cancelled too when `context` is destroyed first. Unlike a
// continuation of Qt's, nothing of it is lost when every other copy of
// `first` is dropped before `context` gets to it.
// Requires: called on `context`'s thread; `next` returns a QFuture.
template <class T, class F>
auto afterFinished(QObject* context, const QFuture<T>& first, F next) -> std::invoke_result_t<F&> {
    using Next = std::invoke_result_t<F&>;
    using R = typename detail::FutureResult<Next>::type;
    if (first.isFinished()) return next();
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    Next out = promise->future();
    whenFinished(context, first, [context, promise, next = std::move(next)](const QFuture<T>&) mutable {
        whenFinished(context, next(), [promise](Next inner) {
            try {
                inner.waitForFinished();  // finished: rethrows a stored failure
                if constexpr (!std::is_void_v<R>) {
                    if (inner.resultCount() > 0) promise->addResult(inner.result());
                }
                if (inner.isCanceled()) promise->future().cancel();
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    });
    return out;
}

// Blocks until `future` has finished and returns its result; rethrows its
// exception; FutureAbandoned when it was cancelled without one.
// Requires: not the thread that completes `future`.
template <class T>
T awaitResult(QFuture<T> future) {
    future.waitForFinished();  // rethrows a stored exception
    if constexpr (std::is_void_v<T>) {
        if (future.isCanceled()) throw FutureAbandoned();
    } else {
        if (future.resultCount() == 0) throw FutureAbandoned();
        return future.result();
    }
}

}  // namespace future_util
}  // namespace qiwu
