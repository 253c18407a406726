// The typed nodes under every holder kind: a synchronous value (or the
// failure of its builder) and an asynchronous value with its pending load,
// its awaiting futures and the Emitter through which a build pushes values.
//
// Thread: the UI thread only. Futures handed out resolve on it too; a build's
// future may finish on any thread and is taken over on the UI thread.
// Lifetime: as provider_element.h.
#pragma once

#include "providers/async_value.h"
#include "providers/provider_element.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QException>

#ifndef Q_MOC_RUN  // moc cannot parse <concepts> and never needs it
#include <concepts>
#endif
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qiwu::provider_detail {

// QtConcurrent wraps a failure that is not a QException in
// QUnhandledException; holders report the original.
std::exception_ptr unwrapFailure(std::exception_ptr failure);

template <class T>
class SyncElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    // Rethrows the builder's failure.
    const T& value() const {
        if (m_error)
            std::rethrow_exception(m_error);
        Q_ASSERT(m_value);
        return *m_value;
    }
    const T* valueIfOk() const { return m_error || !m_value ? nullptr : &*m_value; }

    unsigned assign(T v) {
        // A value type with == tells watchers and dependents only of real
        // changes. (A type whose == exists but cannot compile, such as a
        // std::vector of records without ==, fails here: give the record ==.)
        if constexpr (std::equality_comparable<T>) {
            if (!m_error && m_value && *m_value == v)
                return 0;
        }
        m_value.emplace(std::move(v));
        m_error = nullptr;
        return kValueChanged;
    }
    unsigned assignError(std::exception_ptr e) {
        m_error = std::move(e);
        m_value.reset();
        return kValueChanged;
    }
    // A notifier's set: a build in progress publishes its own outcome.
    void assignFromOutside(T v) {
        const unsigned flags = assign(std::move(v));
        if (flags && !building)
            publish(flags);
    }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template <class T>
class AsyncElement : public ElementBase {
public:
    using ElementBase::ElementBase;

    const AsyncValue<T>& value() const { return m_value; }
    const AsyncValue<T>* valueIfOk() const { return &m_value; }

    // The next settled value: ready at once when the value is settled now.
    QFuture<T> nextSettled() {
        if (!m_value.isLoading())
            return readyFuture(m_value);
        QPromise<T> promise;
        promise.start();
        QFuture<T> future = promise.future();
        m_waiters.push_back(std::move(promise));
        retain();
        return future;
    }

    // A value pushed for the current build (a finished future, a stream's
    // value, a notifier's setState).
    void apply(AsyncValue<T> next) {
        const bool settles = !next.isLoading();
        unsigned flags = differs(m_value, next) ? kValueChanged : 0u;
        if (settles && m_settled)
            flags |= kResettled;
        m_value = std::move(next);
        if (settles)
            m_settled = true;
        if (building)
            return;  // the build reports its outcome as a whole
        publish(flags);
        deliverWaiters();
    }

    void deliverWaiters() override {
        if (m_value.isLoading() || m_waiters.empty())
            return;
        std::vector<QPromise<T>> waiters = std::move(m_waiters);
        m_waiters.clear();
        for (std::size_t i = 0; i < waiters.size(); ++i)
            release();
        auto shared = std::make_shared<std::vector<QPromise<T>>>(std::move(waiters));
        Batch::defer([shared, outcome = m_value] {
            for (QPromise<T>& p : *shared)
                fulfil(p, outcome);
        });
    }

    // Drops the load of the current build, if one is running.
    void dropPending() {
        if (QObject* watcher = m_pending.data()) {
            m_pending = nullptr;
            watcher->disconnect();  // may be in the middle of its own signal
            watcher->deleteLater();
        }
    }

protected:
    // The start of a build: loading, keeping the previous data. Returns the
    // state before, from which finishBuild() works out what changed.
    AsyncValue<T> beginBuild() {
        AsyncValue<T> before = m_value;
        dropPending();
        m_value = m_value.asReloading();
        m_settled = false;
        return before;
    }
    unsigned finishBuild(const AsyncValue<T>& before) const {
        return kNewBuild | (differs(before, m_value) ? kValueChanged : 0u);
    }

    // Takes over `future` as the outcome of the current build.
    void follow(QFuture<T> future) {
        if (future.isFinished()) {
            apply(outcomeOf(future));
            return;
        }
        auto* watcher = new QFutureWatcher<T>(this->scope->guardObject());
        m_pending = watcher;
        std::weak_ptr<BuildScope> build = this->scope;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, build] {
            // A build that ended meanwhile may have taken this node with it.
            const std::shared_ptr<BuildScope> current = build.lock();
            if (!current || !current->alive)
                return;
            Batch batch;
            m_pending = nullptr;
            watcher->deleteLater();
            apply(outcomeOf(watcher->future()));
        });
        watcher->setFuture(std::move(future));
    }

    void applyFailure(std::exception_ptr failure) {
        apply(AsyncValue<T>::error(unwrapFailure(std::move(failure))));
    }

private:
    static bool differs(const AsyncValue<T>& a, const AsyncValue<T>& b) {
        if constexpr (std::equality_comparable<T>)
            return !(a == b);
        else
            return true;
    }

    static AsyncValue<T> outcomeOf(QFuture<T> future) {
        try {
            future.waitForFinished();  // rethrows a stored failure
            if (!future.isCanceled() && future.resultCount() > 0)
                return AsyncValue<T>::data(future.result());
            throw std::runtime_error("a state holder's future ended without a result");
        } catch (...) {
            return AsyncValue<T>::error(unwrapFailure(std::current_exception()));
        }
    }

    static void fulfil(QPromise<T>& p, const AsyncValue<T>& outcome) {
        if (outcome.hasError())
            p.setException(outcome.error());
        else
            p.addResult(outcome.value());
        p.finish();
    }

    static QFuture<T> readyFuture(const AsyncValue<T>& outcome) {
        QPromise<T> p;
        p.start();
        fulfil(p, outcome);
        return p.future();
    }

    AsyncValue<T> m_value;
    bool m_settled = false;  // the current build has settled at least once
    std::vector<QPromise<T>> m_waiters;
    QPointer<QObject> m_pending;  // watcher of the current build's future
};

}  // namespace qiwu::provider_detail

namespace qiwu {

// Pushes values into a stream holder for one build. Copyable; after the
// build is over (the holder rebuilt, invalidated or disposed) it does
// nothing, so a subscription that outlives its build cannot write.
// Requires: used on the UI thread.
template <class T>
class Emitter {
public:
    Emitter(std::shared_ptr<provider_detail::BuildScope> scope, provider_detail::AsyncElement<T>* element)
        : m_scope(std::move(scope)), m_element(element) {}

    bool active() const { return m_scope && m_scope->alive; }

    void data(T value) const {
        if (!active())
            return;
        provider_detail::Batch batch;
        m_element->apply(AsyncValue<T>::data(std::move(value)));
    }
    void error(std::exception_ptr failure) const {
        if (!active())
            return;
        provider_detail::Batch batch;
        m_element->apply(AsyncValue<T>::error(provider_detail::unwrapFailure(std::move(failure))));
    }

private:
    std::shared_ptr<provider_detail::BuildScope> m_scope;
    provider_detail::AsyncElement<T>* m_element;
};

}  // namespace qiwu
