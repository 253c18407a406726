#include "providers/provider_element.h"

#include "providers/provider_container.h"
#include "providers/provider_value_element.h"

#include <QDebug>
#include <QException>

#include <deque>
#include <stdexcept>

namespace qiwu::provider_detail {

namespace {

struct BatchState {
    int depth = 0;
    bool draining = false;
    std::deque<std::function<void()>> queue;
};

// Per thread, because every container of a thread shares one graph of
// nodes (a child's nodes depend on its parent's).
thread_local BatchState t_batch;

// Numbers the changes told to watchers, so that a watch made after a change
// was queued (and that returned the changed value) is not told of it again.
thread_local quint64 t_changeSeq = 0;

void drainBatch() {
    if (t_batch.draining)
        return;  // the outer drain loop picks up what nested work queued
    t_batch.draining = true;
    while (!t_batch.queue.empty()) {
        std::function<void()> fn = std::move(t_batch.queue.front());
        t_batch.queue.pop_front();
        try {
            fn();
        } catch (const std::exception& e) {
            qCritical("state holder: a watcher callback threw (%s); ignored", e.what());
        } catch (...) {
            qCritical("state holder: a watcher callback threw; ignored");
        }
    }
    t_batch.draining = false;
}

// A watch: lives as a child of the watcher's context object, so the context's
// destruction ends it. Keeps its node alive (for AutoDispose holders) while
// it exists.
class Subscription final : public QObject {
public:
    Subscription(ElementBase* e, QObject* context, std::function<void()> onChange)
        : QObject(context), m_signals(e->signalSource()), m_since(t_changeSeq) {
        Engine::retain(e);
        connect(m_signals, &ElementSignals::changed, this, [this, fn = std::move(onChange)] {
            if (m_signals->element->changeSeq > m_since)
                fn();
        });
    }
    ~Subscription() override {
        if (m_signals) {
            Batch batch;
            Engine::release(m_signals->element);
        }
    }

private:
    QPointer<ElementSignals> m_signals;  // null once the node is gone
    const quint64 m_since;
};

}  // namespace

std::exception_ptr unwrapFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            return wrapped.exception();
    } catch (...) {
    }
    return failure;
}

// ---- Batch ---------------------------------------------------------------

Batch::Batch() { ++t_batch.depth; }

Batch::~Batch() {
    if (--t_batch.depth == 0)
        drainBatch();
}

void Batch::defer(std::function<void()> fn) {
    if (t_batch.depth == 0 && !t_batch.draining) {
        fn();
        return;
    }
    t_batch.queue.push_back(std::move(fn));
}

// ---- ElementBase ---------------------------------------------------------

ElementBase::ElementBase(ProviderContainer& owner, HolderKey key, HolderOptions options)
    : m_owner(&owner), m_key(std::move(key)), m_options(options), m_signals(std::make_unique<ElementSignals>(this)) {}

ElementBase::~ElementBase() = default;

QString ElementBase::describe() const {
    QString name = m_options.name ? QString::fromUtf8(m_options.name)
                                  : QStringLiteral("holder@0x%1").arg(quintptr(m_key.origin), 0, 16);
    if (m_key.arg)
        name += QStringLiteral("(…)");
    return name;
}

void ElementBase::publish(unsigned changeFlags) { Engine::publish(this, changeFlags); }
void ElementBase::retain() { Engine::retain(this); }
void ElementBase::release() { Engine::release(this); }

// ---- Engine --------------------------------------------------------------

void Engine::ensureFresh(ElementBase* e) {
    if (e->building)
        throw std::logic_error("state holder " + e->describe().toStdString() + " depends on itself");
    if (e->freshness == Freshness::Clean)
        return;
    if (e->freshness == Freshness::Check) {
        // Refresh the inputs in turn; one that really changed marks e Dirty.
        const QList<ElementBase*> inputs = e->dependencies.keys();
        for (ElementBase* input : inputs) {
            ensureFresh(input);
            if (e->freshness == Freshness::Dirty)
                break;
        }
        if (e->freshness == Freshness::Check)
            e->freshness = Freshness::Clean;
        if (e->freshness == Freshness::Clean)
            return;
    }
    rebuild(e);
}

void Engine::rebuild(ElementBase* e) {
    Batch batch;
    // Marked first, so that code in the old build's onDispose cannot start
    // this build a second time.
    e->building = true;
    if (e->scope && e->scope->alive)
        teardown(*e->scope);
    // The new build records its own inputs; the old ones are let go (an
    // AutoDispose input that the new build reads again is kept, because the
    // sweep runs only after this turn).
    for (auto it = e->dependencies.cbegin(); it != e->dependencies.cend(); ++it) {
        it.key()->dependents.remove(e);
        considerDisposal(it.key());
    }
    e->dependencies.clear();

    e->scope = std::make_shared<BuildScope>();
    e->scope->element = e;
    e->scope->container = &e->owner();
    e->freshness = Freshness::Clean;
    Ref ref(e->scope);
    unsigned flags = 0;
    try {
        flags = e->performBuild(ref);
    } catch (...) {
        e->building = false;
        throw;
    }
    e->building = false;
    publish(e, flags);
    e->deliverWaiters();
    if (e->rebuildAfterBuild) {
        e->rebuildAfterBuild = false;
        invalidate(e);
    }
}

void Engine::invalidate(ElementBase* e) {
    if (e->building) {
        e->rebuildAfterBuild = true;
        return;
    }
    // The build's inputs changed or it was thrown away: its subscriptions
    // and pending load are obsolete now, not at the next read.
    if (e->scope && e->scope->alive)
        teardown(*e->scope);
    e->freshness = Freshness::Dirty;
    activate(e);
    for (ElementBase* d : std::as_const(e->dependents))
        markCheck(d);
}

void Engine::markCheck(ElementBase* e) {
    if (e->freshness != Freshness::Clean)
        return;  // by the invariant its dependents are marked already
    e->freshness = Freshness::Check;
    activate(e);
    for (ElementBase* d : std::as_const(e->dependents))
        markCheck(d);
}

void Engine::activate(ElementBase* e) {
    if (e->listeners > 0)
        e->owner().scheduleFlush(e);
}

void Engine::publish(ElementBase* e, unsigned changeFlags) {
    if (changeFlags == 0)
        return;
    Batch batch;
    const QList<ElementBase*> dependents = e->dependents.values();
    for (ElementBase* d : dependents) {
        const unsigned edge = d->dependencies.value(e);
        const bool affected = ((edge & kWatchValue) && (changeFlags & kValueChanged)) ||
                              ((edge & kWatchFuture) && (changeFlags & (kNewBuild | kResettled)));
        if (affected)
            invalidate(d);
    }
    if (changeFlags & kValueChanged)
        queueNotify(e);
}

void Engine::queueNotify(ElementBase* e) {
    e->changeSeq = ++t_changeSeq;
    if (e->notifyQueued)
        return;
    e->notifyQueued = true;
    Batch::defer([source = QPointer<ElementSignals>(e->signalSource())] {
        if (!source)
            return;
        source->element->notifyQueued = false;
        Q_EMIT source->changed();
    });
}

void Engine::addDependency(ElementBase* dependent, ElementBase* dependency, unsigned edge) {
    dependent->dependencies[dependency] |= edge;
    dependency->dependents.insert(dependent);
}

void Engine::retain(ElementBase* e) {
    ++e->listeners;
    if (e->freshness != Freshness::Clean)
        activate(e);
}

void Engine::release(ElementBase* e) {
    Q_ASSERT(e->listeners > 0);
    --e->listeners;
    considerDisposal(e);
}

void Engine::considerDisposal(ElementBase* e) {
    if (e->options().lifetime == Lifetime::AutoDispose && e->listeners == 0 && e->dependents.isEmpty())
        e->owner().scheduleSweep(e);
}

void Engine::subscribe(ElementBase* e, QObject* context, std::function<void()> onChange) {
    new Subscription(e, context, std::move(onChange));
}

void Engine::teardown(BuildScope& scope) {
    scope.alive = false;
    // Later, not now: the teardown may run inside a signal of one of the
    // build's own future watchers. Their slots check `alive` first.
    if (QObject* guard = scope.guard.release())
        guard->deleteLater();
    std::vector<std::function<void()>> disposers = std::move(scope.disposers);
    scope.disposers.clear();
    for (auto& fn : disposers) {
        try {
            fn();
        } catch (const std::exception& e) {
            qWarning("state holder: an onDispose function threw (%s); ignored", e.what());
        } catch (...) {
            qWarning("state holder: an onDispose function threw; ignored");
        }
    }
}

}  // namespace qiwu::provider_detail
