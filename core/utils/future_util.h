// Small pieces for chains of asynchronous steps over QFuture: running a
// blocking step on a worker with its exception kept as it is,
// continuing on the thread of a context object, and waiting on a worker.
//
// A step that follows a future another thread may finish (runOnWorker's, on
// any pool; a worker's QPromise; the chat store's writer's, the PDF engine's,
// the knowledge index's; or one that a context-less continuation of such a
// future returns) goes through then, thenUnwrap, afterFinished or whenFinished,
// never through QFuture::then, onFailed, onCanceled or unwrap: in Qt 6.4 a
// continuation attached while another thread finishes the future can run
// twice (the finisher has marked the future finished and not yet taken the
// continuation, the attacher sees it finished and runs it too) and the second
// run crashes on what the first moved out. These go through a
// QFutureWatcher, which learns of the finish under the future's own lock.
// Qt's continuations stay fine where the thread that attaches them is the one
// that finishes the future (a network answer on the UI thread).
//
// Thread: as each function says.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>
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
struct FutureResult {
    static constexpr bool isFuture = false;
};
template <class R>
struct FutureResult<QFuture<R>> {
    static constexpr bool isFuture = true;
    using type = R;
};

// What a step given to `then` returns: it takes the finished future itself,
// or its result (nothing for a future of void), as Qt's continuations do.
template <class F, class T>
auto stepResult() {
    if constexpr (std::is_invocable_v<F&, QFuture<T>>)
        return std::type_identity<std::invoke_result_t<F&, QFuture<T>>>();
    else if constexpr (std::is_void_v<T>)
        return std::type_identity<std::invoke_result_t<F&>>();
    else
        return std::type_identity<std::invoke_result_t<F&, const T&>>();
}
template <class F, class T>
using StepResult = typename decltype(stepResult<F, T>())::type;

// Calls `step(future)` on `context`'s thread once `future` has finished: at
// once when called there and it already has, else from that thread's event
// loop. `step` is dropped, and with it whatever it holds, when `context` is
// destroyed first (or is null).
template <class T, class Step>
void onceFinished(QObject* context, const QFuture<T>& future, Step step) {
    if (!context) return;
    if (context->thread() != QThread::currentThread()) {
        // The watcher has to live on the context's thread.
        QMetaObject::invokeMethod(
            context,
            [context, future, step = std::move(step)]() mutable { onceFinished(context, future, std::move(step)); },
            Qt::QueuedConnection);
        return;
    }
    if (future.isFinished()) {
        step(future);
        return;
    }
    whenFinished(context, future, std::move(step));
}

// Finishes `to` with the outcome of the finished `from`: its result, its
// failure unchanged, or its cancellation.
template <class R>
void pass(QPromise<R>& to, QFuture<R> from) {
    try {
        from.waitForFinished();  // finished: rethrows a stored failure
        if constexpr (!std::is_void_v<R>) {
            if (from.resultCount() > 0) to.addResult(from.result());
        }
        if (from.isCanceled()) to.future().cancel();
    } catch (...) {
        to.setException(std::current_exception());
    }
    to.finish();
}

// Runs `step` on the finished `parent` and finishes `promise` with what it
// returns or throws, as a continuation of Qt's does: a step that takes the
// result is skipped when `parent` failed (its failure is handed on
// unchanged) or was cancelled (so is `promise`); a step that takes the
// future runs after a failure too, and is skipped only on a cancellation.
template <class R, class T, class F>
void runStep(QPromise<R>& promise, F& step, QFuture<T> parent) {
    std::exception_ptr failure;
    try {
        parent.waitForFinished();  // finished: rethrows a stored failure
    } catch (...) {
        failure = std::current_exception();
    }
    constexpr bool takesFuture = std::is_invocable_v<F&, QFuture<T>>;
    bool dropped = !failure && parent.isCanceled();
    if constexpr (!takesFuture && !std::is_void_v<T>) dropped = dropped || (!failure && parent.resultCount() == 0);
    if (dropped) {
        promise.future().cancel();
        promise.finish();
        return;
    }
    if (failure && !takesFuture) {
        promise.setException(failure);
        promise.finish();
        return;
    }
    auto call = [&]() -> R {
        if constexpr (takesFuture)
            return step(parent);
        else if constexpr (std::is_void_v<T>)
            return step();
        else
            return step(parent.result());
    };
    fulfil(promise, call);
}

// Finishes `promise` on `context`'s thread with the outcome of `inner`.
template <class R>
void passWhenFinished(QObject* context, const std::shared_ptr<QPromise<R>>& promise, const QFuture<R>& inner) {
    onceFinished(context, inner, [promise](const QFuture<R>& settled) { pass(*promise, settled); });
}
}  // namespace detail

// Runs `step` on `context`'s thread once `future` has finished, as
// QFuture::then(context, step) would: with the result (or the finished future
// itself, when the step takes that), at once inside this call when the future
// already has finished and this is the context's thread. The returned future
// has what the step returns, or what it throws, unchanged; the future's own
// failure is handed on unchanged without running a step that takes the
// result, and a cancellation of the future, or `context` destroyed first,
// cancels it. Safe for a future another thread finishes meanwhile.
// Requires: `context` is not null; its thread runs an event loop.
template <class T, class F>
auto then(QObject* context, const QFuture<T>& future, F step) -> QFuture<detail::StepResult<F, T>> {
    using R = detail::StepResult<F, T>;
    static_assert(!detail::FutureResult<R>::isFuture, "a step that returns a future goes through thenUnwrap");
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> out = promise->future();
    detail::onceFinished(context, future, [promise, step = std::move(step)](const QFuture<T>& done) mutable {
        detail::runStep(*promise, step, done);
    });
    return out;
}

// `then` for a step that returns a future: the returned future is that
// future's outcome (QFuture::then followed by unwrap()), its result, failure
// or cancellation, taken on `context`'s thread.
// Requires: as `then`; `step` returns a QFuture.
template <class T, class F>
auto thenUnwrap(QObject* context, const QFuture<T>& future, F step) -> detail::StepResult<F, T> {
    using Next = detail::StepResult<F, T>;
    static_assert(detail::FutureResult<Next>::isFuture, "thenUnwrap takes a step that returns a future");
    using R = typename detail::FutureResult<Next>::type;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    Next out = promise->future();
    detail::onceFinished(context, future,
                         [context, promise, step = std::move(step)](const QFuture<T>& done) mutable {
                             QPromise<Next> made;
                             made.start();
                             detail::runStep(made, step, done);
                             QFuture<Next> inner = made.future();
                             try {
                                 inner.waitForFinished();  // rethrows the future's failure or the step's
                             } catch (...) {
                                 promise->setException(std::current_exception());
                                 promise->finish();
                                 return;
                             }
                             // Cancelled: the step never ran.
                             if (inner.resultCount() == 0) {
                                 promise->future().cancel();
                                 promise->finish();
                                 return;
                             }
                             detail::passWhenFinished(context, promise, inner.result());
                         });
    return out;
}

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
        whenFinished(context, next(), [promise](const Next& inner) { detail::pass(*promise, inner); });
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
