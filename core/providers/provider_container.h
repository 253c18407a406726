// The application-wide container of observable state holders. Screens
// watch holders, services read them, a write invalidates what read the
// changed data, and a page can get a child container that replaces some
// holders for its subtree. Include this header to declare or use holders.
//
// Thread: a container and everything in it is used on the thread that made
// it, the UI thread (asserted in debug builds). Watcher callbacks run there,
// and futures handed out resolve there, never inside a builder.
// Lifetime: providerContainer() lives for the process; other containers are
// owned by whoever makes them (tests, pages). A holder's state lives until
// the container dies, or, for an AutoDispose holder, until the end of the
// event-loop turn in which its last watcher went away.
//
// Semantics in short:
//  - read(h) gives the current value, building it first when needed.
//  - watch(h, context, fn) also calls fn(value) after every change until
//    `context` is destroyed; to stop earlier, watch through a small QObject
//    of your own and delete it.
//  - A change reaches dependents lazily: a holder that watches a changed one
//    is rebuilt when it is next read, or in a posted pass when something
//    watches it, so several writes in one turn rebuild it once.
//  - A synchronous builder that throws leaves its holder in an error state:
//    read and Ref::watch rethrow, watchers are not called, invalidate
//    retries. An asynchronous builder that throws or whose future fails
//    gives AsyncValue::error; invalidating it loads again.
#pragma once

#include "providers/async_value.h"
#include "providers/provider_element.h"
#include "providers/provider_kinds.h"
#include "providers/provider_notifier.h"
#include "providers/provider_ref.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qiwu {

class ProviderContainer : public QObject {
    Q_OBJECT
public:
    // A root container, optionally with holders replaced (tests).
    explicit ProviderContainer(QList<ProviderOverride> overrides = {}, QObject* parent = nullptr);

    // A child container: the holders in `overrides` are built here, and so is
    // every holder that, when first read through this container, depends on
    // one of them; everything else is the parent's state, shared.
    // Requires: parentContainer is not null, lives on this thread and
    // outlives this container.
    ProviderContainer(ProviderContainer* parentContainer, QList<ProviderOverride> overrides,
                      QObject* parent = nullptr);

    ~ProviderContainer() override;

    ProviderContainer* parentContainer() const { return m_parent; }

    template <ProviderHolder H>
    typename H::Value read(const H& holder);

    // The current value; afterwards onChange(value) runs after every change
    // until `context` is destroyed. onChange must not throw.
    // Requires: context is not null and lives on this container's thread.
    template <ProviderHolder H, class F>
    typename H::Value watch(const H& holder, QObject* context, F&& onChange);

    // The holder's next settled data: at once when it is settled now, else
    // when its load ends (failed when it ends in an error). An AutoDispose
    // holder is kept until then.
    template <AsyncHolder H>
    QFuture<typename H::Data> readFuture(const H& holder);

    // The notifier object of a notifier holder (see provider_notifier.h for
    // how long the pointer stays valid).
    template <NotifierHolder H>
    typename H::NotifierType* notifier(const H& holder);

    // Ends the holder's current build (its onDispose functions run now) and
    // marks it and its dependents for rebuilding: at its next read, or soon
    // when it is watched. Does nothing for a holder not yet created.
    template <ProviderHolder H>
    void invalidate(const H& holder);

    // invalidate, then read.
    template <ProviderHolder H>
    typename H::Value refresh(const H& holder);

    // Whether the holder has a state that this container would use.
    template <ProviderHolder H>
    bool exists(const H& holder) const;

private:
    friend class Ref;
    friend class provider_detail::Engine;
    using ElementBase = provider_detail::ElementBase;
    using HolderKey = provider_detail::HolderKey;
    using Factory = ProviderOverride::Factory;

    template <ProviderHolder H>
    typename H::Element* elementFor(const H& holder) {
        return static_cast<typename H::Element*>(
            resolve(holder.holderKey(), [&holder](ProviderContainer& c) { return holder.createElement(c); }));
    }

    ElementBase* resolve(const HolderKey& key, const Factory& create);
    ElementBase* lookup(const HolderKey& key) const;
    bool dependsOnOverride(ElementBase* e) const;
    void assertOwnThread() const;

    void scheduleFlush(ElementBase* e);
    void flush();
    void scheduleSweep(ElementBase* e);
    void sweep();
    void dispose(ElementBase* e);

    ProviderContainer* m_parent = nullptr;
    int m_childCount = 0;
    std::unordered_map<HolderKey, Factory, provider_detail::HolderKeyHash> m_overrides;
    std::unordered_map<HolderKey, std::unique_ptr<ElementBase>, provider_detail::HolderKeyHash> m_elements;
    QSet<ElementBase*> m_pendingFlush;
    QSet<ElementBase*> m_sweepCandidates;
    bool m_flushPosted = false;
    bool m_sweepPosted = false;
};

// The one application-wide container, made on first use.
// Requires: first called on the UI thread.
ProviderContainer& providerContainer();

// ---- template definitions ------------------------------------------------

template <ProviderHolder H>
typename H::Value ProviderContainer::read(const H& holder) {
    assertOwnThread();
    provider_detail::Batch batch;
    auto* e = elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    provider_detail::Engine::considerDisposal(e);
    return e->value();
}

template <ProviderHolder H, class F>
typename H::Value ProviderContainer::watch(const H& holder, QObject* context, F&& onChange) {
    assertOwnThread();
    Q_ASSERT_X(context && context->thread() == thread(), "ProviderContainer::watch",
               "the context must live on the container's thread");
    provider_detail::Batch batch;
    auto* e = elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    if (context) {
        std::function<void(const typename H::Value&)> callback(std::forward<F>(onChange));
        provider_detail::Engine::subscribe(e, context, [e, callback = std::move(callback)] {
            if (const auto* v = e->valueIfOk())
                callback(*v);
        });
    } else {
        provider_detail::Engine::considerDisposal(e);
    }
    return e->value();
}

template <AsyncHolder H>
QFuture<typename H::Data> ProviderContainer::readFuture(const H& holder) {
    assertOwnThread();
    provider_detail::Batch batch;
    auto* e = elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    QFuture<typename H::Data> f = e->nextSettled();
    provider_detail::Engine::considerDisposal(e);
    return f;
}

template <NotifierHolder H>
typename H::NotifierType* ProviderContainer::notifier(const H& holder) {
    assertOwnThread();
    provider_detail::Batch batch;
    auto* e = elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    provider_detail::Engine::considerDisposal(e);
    return e->notifier();
}

template <ProviderHolder H>
void ProviderContainer::invalidate(const H& holder) {
    assertOwnThread();
    provider_detail::Batch batch;
    if (ElementBase* e = lookup(holder.holderKey()))
        provider_detail::Engine::invalidate(e);
}

template <ProviderHolder H>
typename H::Value ProviderContainer::refresh(const H& holder) {
    invalidate(holder);
    return read(holder);
}

template <ProviderHolder H>
bool ProviderContainer::exists(const H& holder) const {
    assertOwnThread();
    return lookup(holder.holderKey()) != nullptr;
}

// Ref's templates need the container's.

template <ProviderHolder H>
typename H::Value Ref::watch(const H& holder) const {
    ProviderContainer& c = liveContainer();
    if (!m_scope->alive)
        return c.read(holder);
    c.assertOwnThread();
    provider_detail::Batch batch;
    auto* e = c.elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    provider_detail::Engine::addDependency(m_scope->element, e, provider_detail::kWatchValue);
    return e->value();
}

template <AsyncHolder H>
QFuture<typename H::Data> Ref::watchFuture(const H& holder) const {
    ProviderContainer& c = liveContainer();
    if (!m_scope->alive)
        return c.readFuture(holder);
    c.assertOwnThread();
    provider_detail::Batch batch;
    auto* e = c.elementFor(holder);
    provider_detail::Engine::ensureFresh(e);
    provider_detail::Engine::addDependency(m_scope->element, e, provider_detail::kWatchFuture);
    return e->nextSettled();
}

template <ProviderHolder H>
typename H::Value Ref::read(const H& holder) const {
    return liveContainer().read(holder);
}

template <AsyncHolder H>
QFuture<typename H::Data> Ref::readFuture(const H& holder) const {
    return liveContainer().readFuture(holder);
}

template <ProviderHolder H>
void Ref::invalidate(const H& holder) const {
    liveContainer().invalidate(holder);
}

}  // namespace qiwu
