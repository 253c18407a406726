// Coroutines for chains of asynchronous steps on one thread: a lazily started
// Task<T> that another coroutine awaits with co_await, `co_await
// async::wait(future)` on a QFuture (resumed from the awaiting thread's event
// loop once the future has finished, or at once when it already has), and
// startTask, which runs a task and hands its outcome to a QFuture.
//
// A task that finishes without suspending hands control straight back to the
// coroutine awaiting it, so a loop over steps that complete at once neither
// waits for the event loop nor grows the stack.
//
// Await what a function returns, a task or a named awaiter; never a braced
// temporary written right after co_await (`co_await Awaiter{...}`): GCC 12
// destroys such a temporary twice. The same happens to other temporaries made
// inside the operand (a lambda with captures handed to the function that
// makes the future): make the future or the task a named local first, then
// `co_await async::wait(future)` or `co_await task`.
//
// Thread: a task runs on the thread that starts it, which needs an event loop
// for every future it waits on that is not yet finished.
// Lifetime: everything a suspended task refers to must outlive it; startTask
// keeps the task itself until it ends.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "utils/future_util.h"

namespace qiwu::async {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // True while the awaiting coroutine runs this one from inside its
    // await_suspend; a finish then returns there instead of resuming it.
    bool runningInline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            PromiseBase& promise = self.promise();
            if (promise.runningInline || !promise.continuation) return std::noop_coroutine();
            return promise.continuation;
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) : m_handle(handle) {}
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&&) = delete;
    Task(const Task&) = delete;
    ~Task() {
        if (m_handle) std::exchange(m_handle, {}).destroy();
    }

    bool await_ready() const noexcept { return false; }
    // Runs the task up to its first real suspension; when it finished by
    // then, the awaiting coroutine goes on without suspending.
    bool await_suspend(std::coroutine_handle<> awaiting) {
        promise_type& promise = m_handle.promise();
        promise.continuation = awaiting;
        promise.runningInline = true;
        m_handle.resume();
        promise.runningInline = false;
        return !m_handle.done();
    }
    T await_resume() {
        promise_type& promise = m_handle.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

private:
    Handle m_handle;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

template <class T>
struct FutureAwaiter {
    QFuture<T> future;

    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future);
    }
    T await_resume() { return future_util::awaitResult(future); }
};

// Runs a task once, from start to end, and frees itself.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template <class T>
Detached runDetached(Task<T> task, QPromise<T> promise) {
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            promise.addResult(std::move(value));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) promise.setException(error);
    promise.finish();
}

}  // namespace detail

// `co_await async::wait(future)` gives the future's result, or throws its
// exception (FutureAbandoned when it was cancelled without one).
template <class T>
detail::FutureAwaiter<T> wait(QFuture<T> future) {
    return detail::FutureAwaiter<T>{std::move(future)};
}

// Starts `task` at once on the calling thread; the future finishes with its
// result or its exception, unchanged.
template <class T>
QFuture<T> startTask(Task<T> task) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    detail::runDetached(std::move(task), std::move(promise));
    return future;
}

}  // namespace qiwu::async
