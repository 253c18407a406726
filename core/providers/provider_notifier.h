// Notifiers: state holders that are objects with methods (a debounced search
// text, the account with its sign-in, a list that can be cleared). Derive
// from Notifier<T> for a synchronous value or AsyncNotifier<T> for an
// asynchronous one, implement build(), and change the state from methods.
//
// Thread: the UI thread only (a notifier is a QObject living there; give it
// timers and connections as children).
// Lifetime: made by the container when its holder is first used, kept across
// rebuilds (build() runs again on the same object), deleted when the holder
// is disposed. A pointer from ProviderContainer::notifier() is valid until
// then: as long as the container for a kept-alive holder, while watched for
// an auto-disposed one. Hold it in a QPointer when in doubt.
#pragma once

#include "providers/async_value.h"
#include "providers/provider_ref.h"
#include "providers/provider_value_element.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <optional>
#include <utility>

namespace qiwu {

namespace provider_detail {
struct NotifierAccess;
}

class NotifierBase : public QObject {
    Q_OBJECT
public:
    ~NotifierBase() override = default;

protected:
    NotifierBase() = default;

    // The handle of the latest build.
    // Requires: build() has started at least once (always true outside the
    // constructor).
    const Ref& ref() const {
        Q_ASSERT(m_ref);
        return *m_ref;
    }

private:
    friend struct provider_detail::NotifierAccess;
    std::optional<Ref> m_ref;
};

template <class T>
class Notifier : public NotifierBase {
public:
    using ValueType = T;

    // The initial value; runs again after every invalidation.
    virtual T build(const Ref& ref) = 0;

    // Rethrows a failure of build().
    const T& state() const { return m_element->value(); }

    void set(T value) {
        provider_detail::Batch batch;
        m_element->assignFromOutside(std::move(value));
    }

    template <class F>
    void update(F&& fn) {
        set(std::forward<F>(fn)(state()));
    }

private:
    friend struct provider_detail::NotifierAccess;
    provider_detail::SyncElement<T>* m_element = nullptr;
};

template <class T>
class AsyncNotifier : public NotifierBase {
public:
    using DataType = T;

    // Starts a load; its outcome becomes the state unless setState() is
    // called first.
    virtual QFuture<T> build(const Ref& ref) = 0;

    const AsyncValue<T>& state() const { return m_element->value(); }

    // Replaces the state at once and drops a load still running, so a
    // method's outcome is never overwritten by an older load.
    void setState(AsyncValue<T> value) {
        provider_detail::Batch batch;
        m_element->dropPending();
        m_element->apply(std::move(value));
    }

private:
    friend struct provider_detail::NotifierAccess;
    provider_detail::AsyncElement<T>* m_element = nullptr;
};

// The notifier behind a StateProvider: a value that anyone may set.
template <class T>
class StateNotifier final : public Notifier<T> {
public:
    explicit StateNotifier(std::function<T(const Ref&)> initial) : m_initial(std::move(initial)) {}
    T build(const Ref& ref) override { return m_initial(ref); }

private:
    std::function<T(const Ref&)> m_initial;
};

namespace provider_detail {

struct NotifierAccess {
    template <class T>
    static void attach(Notifier<T>& n, SyncElement<T>* e) { n.m_element = e; }
    template <class T>
    static void attach(AsyncNotifier<T>& n, AsyncElement<T>* e) { n.m_element = e; }
    static void setRef(NotifierBase& n, const Ref& ref) { n.m_ref = ref; }
};

}  // namespace provider_detail
}  // namespace qiwu
