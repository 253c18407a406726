/*
 * Keeps at most one node per holder key and decides at each lookup whether a child container
 * shares its parent's node or makes its own. Engine calls scheduleFlush for stale nodes that have
 * listeners and scheduleSweep for AutoDispose nodes nothing uses; both collect nodes in a set and
 * handle them in one queued call. The sets hold raw pointers, so a node must leave both before it
 * is destroyed. The Ref functions at the end go through their build's scope, whose alive flag
 * tells whether that build still stands.
 */
#include "providers/provider_container.h"

#include <QMetaObject>

#include <vector>

namespace qiwu {

using provider_detail::Batch;
using provider_detail::ElementBase;
using provider_detail::Engine;

ProviderContainer::ProviderContainer(QList<ProviderOverride> overrides, QObject* parent)
    : ProviderContainer(nullptr, std::move(overrides), parent) {}

ProviderContainer::ProviderContainer(ProviderContainer* parentContainer, QList<ProviderOverride> overrides,
                                     QObject* parent)
    : QObject(parent), m_parent(parentContainer) {
    if (m_parent) {
        Q_ASSERT_X(m_parent->thread() == thread(), "ProviderContainer",
                   "a child container must live on its parent's thread");
        ++m_parent->m_childCount;
    }
    // When a key is given twice, the later override wins.
    for (const ProviderOverride& o : overrides)
        m_overrides.insert_or_assign(o.key(), o.factory());
}

ProviderContainer::~ProviderContainer() {
    Q_ASSERT_X(m_childCount == 0, "ProviderContainer", "destroyed before its child containers");
    Batch batch;
    // Teardown runs onDispose functions, which may create nodes and so upset an iteration over
    // m_elements; hence the copy.
    std::vector<ElementBase*> nodes;
    nodes.reserve(m_elements.size());
    for (const auto& [key, e] : m_elements)
        nodes.push_back(e.get());
    for (ElementBase* e : nodes) {
        if (e->scope && e->scope->alive)
            Engine::teardown(*e->scope);
    }
    // Nodes of this container that read a parent's holders let go of them,
    // so the parent may sweep what only this page used.
    for (ElementBase* e : nodes) {
        for (auto it = e->dependencies.cbegin(); it != e->dependencies.cend(); ++it) {
            ElementBase* input = it.key();
            // Inputs owned here die together with e; only a node in another container would be
            // left with a dangling dependent.
            if (&input->owner() != this) {
                input->dependents.remove(e);
                Engine::considerDisposal(input);
            }
        }
    }
    m_pendingFlush.clear();
    m_sweepCandidates.clear();
    m_elements.clear();
    if (m_parent)
        --m_parent->m_childCount;
}

void ProviderContainer::assertOwnThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "ProviderContainer",
               "state holders are used on the container's thread only");
}

// Looks for the key here, then among the overrides, then in the parent. A node made here is found
// first from then on, even if a later build of it no longer reads an override.
ElementBase* ProviderContainer::resolve(const HolderKey& key, const Factory& create) {
    if (auto it = m_elements.find(key); it != m_elements.end())
        return it->second.get();
    const auto insert = [this, &key](std::unique_ptr<ElementBase> e) {
        return m_elements.emplace(key, std::move(e)).first->second.get();
    };
    if (auto o = m_overrides.find(key); o != m_overrides.end())
        return insert(o->second(*this));
    if (!m_parent)
        return insert(create(*this));
    // The parent's state is shared unless it reads a holder replaced here;
    // its recorded inputs tell, so it is built (in the parent) first.
    ElementBase* inherited = m_parent->resolve(key, create);
    Engine::ensureFresh(inherited);
    if (!dependsOnOverride(inherited))
        return inherited;
    // The parent's node may have been built only to learn its inputs; if it is AutoDispose and
    // unused, it can be swept.
    Engine::considerDisposal(inherited);
    return insert(create(*this));
}

// Follows the order of resolve but creates and builds nothing, so it judges an inherited node by
// the inputs of its last build.
ElementBase* ProviderContainer::lookup(const HolderKey& key) const {
    if (auto it = m_elements.find(key); it != m_elements.end())
        return it->second.get();
    // A replaced holder not yet created here has no state for this container, even if the parent
    // has one.
    if (m_overrides.count(key) || !m_parent)
        return nullptr;
    ElementBase* inherited = m_parent->lookup(key);
    return inherited && !dependsOnOverride(inherited) ? inherited : nullptr;
}

// Walks the direct and indirect inputs of e. If e reads B and B reads an overridden C, the first
// round stacks B and the second finds C. The key of e itself is not tested, because both callers
// deal with an override of it beforehand.
bool ProviderContainer::dependsOnOverride(ElementBase* e) const {
    if (m_overrides.empty())
        return false;
    QSet<ElementBase*> seen;
    std::vector<ElementBase*> stack{e};
    while (!stack.empty()) {
        ElementBase* node = stack.back();
        stack.pop_back();
        for (auto it = node->dependencies.cbegin(); it != node->dependencies.cend(); ++it) {
            ElementBase* input = it.key();
            if (seen.contains(input))
                continue;
            seen.insert(input);
            if (m_overrides.count(input->key()))
                return true;
            stack.push_back(input);
        }
    }
    return false;
}

void ProviderContainer::scheduleFlush(ElementBase* e) {
    m_pendingFlush.insert(e);
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &ProviderContainer::flush, Qt::QueuedConnection);
}

void ProviderContainer::flush() {
    // Cleared first, so a node scheduled during the pass can post another one; if this loop
    // already took it, that pass finds the set empty.
    m_flushPosted = false;
    Batch batch;
    while (!m_pendingFlush.isEmpty()) {
        ElementBase* e = *m_pendingFlush.cbegin();
        // Removed before the rebuild, which can change the set and may schedule e again.
        m_pendingFlush.erase(m_pendingFlush.cbegin());
        if (e->listeners == 0)
            continue;  // nobody waits for it any more; the next read rebuilds it
        // One failing builder must not keep the remaining nodes from being rebuilt.
        try {
            Engine::ensureFresh(e);
        } catch (const std::exception& ex) {
            qWarning("state holder %s: %s", qPrintable(e->describe()), ex.what());
        }
    }
}

void ProviderContainer::scheduleSweep(ElementBase* e) {
    m_sweepCandidates.insert(e);
    if (m_sweepPosted)
        return;
    m_sweepPosted = true;
    QMetaObject::invokeMethod(this, &ProviderContainer::sweep, Qt::QueuedConnection);
}

void ProviderContainer::sweep() {
    m_sweepPosted = false;
    Batch batch;
    // dispose may add the inputs of e to this set, so a chain of unused AutoDispose nodes in this
    // container goes in one pass.
    while (!m_sweepCandidates.isEmpty()) {
        ElementBase* e = *m_sweepCandidates.cbegin();
        m_sweepCandidates.erase(m_sweepCandidates.cbegin());
        // Watched or read again since it was put on the list: keep it.
        if (e->listeners == 0 && e->dependents.isEmpty())
            dispose(e);
    }
}

void ProviderContainer::dispose(ElementBase* e) {
    if (e->scope && e->scope->alive)
        Engine::teardown(*e->scope);
    for (auto it = e->dependencies.cbegin(); it != e->dependencies.cend(); ++it) {
        it.key()->dependents.remove(e);
        Engine::considerDisposal(it.key());
    }
    e->dependencies.clear();
    // Done after the teardown, whose onDispose functions may have scheduled e again.
    m_pendingFlush.remove(e);
    m_sweepCandidates.remove(e);
    const HolderKey key = e->key();  // e dies inside erase
    m_elements.erase(key);
}

ProviderContainer& providerContainer() {
    // Never destroyed: state holders keep services that may still be in use
    // while the process shuts down.
    static ProviderContainer* const container = new ProviderContainer();
    return *container;
}

// ---- Ref -------------------------------------------------------------------

ProviderContainer& Ref::liveContainer() const {
    if (!m_scope->container)
        throw std::logic_error("state holder used after its container was destroyed");
    return *m_scope->container;
}

// Does nothing once the build has ended, so a late callback of an old build cannot discard the
// newer one. During the build itself, Engine puts the rebuild off until the builder returns.
void Ref::invalidateSelf() const {
    if (!m_scope->alive)
        return;
    Batch batch;
    Engine::invalidate(m_scope->element);
}

void Ref::onDispose(std::function<void()> fn) const {
    // The disposers of an ended build have already been run, so fn would never be called if it
    // were stored.
    if (!m_scope->alive) {
        fn();
        return;
    }
    m_scope->disposers.push_back(std::move(fn));
}

bool Ref::mounted() const { return m_scope->alive; }

ProviderContainer* Ref::container() const { return m_scope->container; }

}  // namespace qiwu
