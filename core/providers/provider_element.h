// The inside of the state container: one holder's node in one container (its
// value, dependency edges, watchers and current build), the engine that
// keeps nodes fresh, and the batching that holds back watcher callbacks and
// future continuations until the container's own work is done. Screens and
// services include providers/provider_container.h instead.
//
// Thread: the UI thread only, like the containers that own the nodes.
// Lifetime: a node belongs to one container and dies with it or when swept.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtGlobal>

#ifndef Q_MOC_RUN  // moc cannot parse <concepts> and never needs it
#include <concepts>
#endif
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qiwu {

class ProviderContainer;
class Ref;

// Whether a holder's state outlives its last watcher.
enum class Lifetime {
    KeepAlive,    // lives as long as its container
    AutoDispose,  // disposed at the end of the event-loop turn in which nothing
                  // watches it any more (and no other holder depends on it)
};

struct HolderOptions {
    const char* name = nullptr;  // for warnings and cycle reports
    Lifetime lifetime = Lifetime::KeepAlive;
};

namespace provider_detail {

class ElementBase;

// The argument of a family member, type-erased so that members of every
// family share one table per container.
class FamilyArg {
public:
    virtual ~FamilyArg() = default;
    virtual std::size_t hash() const = 0;
    // Requires: `other` belongs to the same family (so holds the same type).
    virtual bool equals(const FamilyArg& other) const = 0;
};

template <class K>
concept StdHashable = requires(const K& k) {
    { std::hash<K>{}(k) } -> std::convertible_to<std::size_t>;
};

template <class K>
concept QtHashable = requires(const K& k) {
    { qHash(k, std::size_t(0)) } -> std::convertible_to<std::size_t>;
};

template <class K>
concept FamilyKey = std::copy_constructible<K> && std::equality_comparable<K> &&
                    (StdHashable<K> || QtHashable<K>);

template <FamilyKey K>
class TypedFamilyArg final : public FamilyArg {
public:
    explicit TypedFamilyArg(K k) : key(std::move(k)) {}
    std::size_t hash() const override {
        if constexpr (StdHashable<K>)
            return std::hash<K>{}(key);
        else
            return qHash(key, std::size_t(0));
    }
    bool equals(const FamilyArg& other) const override {
        return key == static_cast<const TypedFamilyArg&>(other).key;
    }
    const K key;
};

// Identity of a holder: the address of its declaration (a holder or a family
// constant) plus, for a family member, its argument.
struct HolderKey {
    const void* origin = nullptr;
    std::shared_ptr<const FamilyArg> arg;

    friend bool operator==(const HolderKey& a, const HolderKey& b) {
        if (a.origin != b.origin)
            return false;
        if (a.arg == b.arg)
            return true;
        return a.arg && b.arg && a.arg->equals(*b.arg);
    }
};

struct HolderKeyHash {
    std::size_t operator()(const HolderKey& k) const {
        std::size_t h = std::hash<const void*>{}(k.origin);
        if (k.arg)
            h ^= k.arg->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// How a dependent reads a dependency.
enum EdgeFlag : unsigned {
    kWatchValue = 1u,   // every change of the value
    kWatchFuture = 2u,  // a new build, or new data after the first of a build
};

// What a change of a node consists of.
enum ChangeFlag : unsigned {
    kValueChanged = 1u,
    kNewBuild = 2u,
    kResettled = 4u,  // settled again within one build (a stream's next value)
};

enum class Freshness {
    Clean,  // the value is current
    Check,  // a dependency may have changed; look before rebuilding
    Dirty,  // must be rebuilt before it is read
};

// One run of a holder's builder. Refs and emitters keep it; once the build
// is torn down (invalidated, a dependency changed, disposed) it is no longer
// alive and everything made through it is ignored.
struct BuildScope {
    ElementBase* element = nullptr;          // valid while alive
    QPointer<ProviderContainer> container;   // where the build resolves holders
    bool alive = true;
    std::vector<std::function<void()>> disposers;
    std::unique_ptr<QObject> guard;          // parent of this build's future watchers,
                                             // deleted after the build ends

    QObject* guardObject() {
        if (!guard)
            guard = std::make_unique<QObject>();
        return guard.get();
    }
};

// Emits changed() for a node's watchers; dies with the node.
class ElementSignals final : public QObject {
    Q_OBJECT
public:
    explicit ElementSignals(ElementBase* e) : element(e) {}
    ElementBase* const element;
Q_SIGNALS:
    void changed();
};

class ElementBase {
public:
    ElementBase(ProviderContainer& owner, HolderKey key, HolderOptions options);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    ProviderContainer& owner() const { return *m_owner; }
    const HolderKey& key() const { return m_key; }
    const HolderOptions& options() const { return m_options; }
    ElementSignals* signalSource() const { return m_signals.get(); }
    QString describe() const;

    // Runs the holder's builder as a new build and returns the ChangeFlags of
    // the result. The builder's own failures become the node's error state.
    virtual unsigned performBuild(Ref& ref) = 0;
    // Hands a settled value to those awaiting it (asynchronous nodes only).
    virtual void deliverWaiters() {}

    // Graph state, kept by the Engine.
    Freshness freshness = Freshness::Dirty;
    bool building = false;
    bool rebuildAfterBuild = false;  // invalidated while its builder ran
    bool notifyQueued = false;
    quint64 changeSeq = 0;           // when its watchers were last told of a change
    int listeners = 0;               // watch subscriptions plus pending awaits
    std::shared_ptr<BuildScope> scope;
    QHash<ElementBase*, unsigned> dependencies;  // -> EdgeFlag bits
    QSet<ElementBase*> dependents;

protected:
    // A change made outside a build: a notifier's set, a finished future, a
    // stream's value.
    void publish(unsigned changeFlags);
    void retain();
    void release();

private:
    ProviderContainer* m_owner;
    HolderKey m_key;
    HolderOptions m_options;
    std::unique_ptr<ElementSignals> m_signals;
};

// The dependency engine. Invariant: a node that is not Clean has no Clean
// node among its transitive dependents, so reading any node after freshening
// it never sees a stale input.
class Engine {
public:
    static void ensureFresh(ElementBase* e);
    static void invalidate(ElementBase* e);
    static void publish(ElementBase* e, unsigned changeFlags);
    static void addDependency(ElementBase* dependent, ElementBase* dependency, unsigned edge);
    static void retain(ElementBase* e);
    static void release(ElementBase* e);
    static void considerDisposal(ElementBase* e);
    static void subscribe(ElementBase* e, QObject* context, std::function<void()> onChange);
    static void teardown(BuildScope& scope);

private:
    static void rebuild(ElementBase* e);
    static void markCheck(ElementBase* e);
    static void activate(ElementBase* e);
    static void queueNotify(ElementBase* e);
};

// Watcher callbacks and the continuations of awaited values are run only
// when the outermost container operation on this thread has finished, never
// inside a builder: a callback that reads a holder then finds the graph
// consistent and cannot re-enter a build in progress.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Runs fn when the outermost batch ends (now, when none is open).
    static void defer(std::function<void()> fn);
};

}  // namespace provider_detail
}  // namespace qiwu
