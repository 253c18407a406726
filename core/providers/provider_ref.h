// Ref: what a holder's builder (and a notifier) uses to reach the container:
// watch other holders (recording a dependency), read them, invalidate, and
// register clean-up for the end of the build.
//
// Thread: the UI thread only.
// Lifetime: a Ref is a cheap handle on one build and may be copied into
// continuations. Once that build is over (rebuilt, invalidated, disposed)
// mounted() is false: watch and watchFuture then read without recording a
// dependency, onDispose runs its function at once and invalidateSelf does
// nothing; read, readFuture and invalidate keep working while the container
// lives and throw std::logic_error after it is gone.
#pragma once

#include "providers/provider_element.h"

#include <QFuture>

#ifndef Q_MOC_RUN  // moc cannot parse <concepts> and never needs it
#include <concepts>
#endif
#include <functional>
#include <memory>

namespace qiwu {

// A holder declaration or family member: anything the container can make a
// node for.
template <class H>
concept ProviderHolder = requires(const H& h, ProviderContainer& c) {
    typename H::Value;
    typename H::Element;
    { h.holderKey() } -> std::same_as<provider_detail::HolderKey>;
    { h.createElement(c) } -> std::same_as<std::unique_ptr<provider_detail::ElementBase>>;
};

// A holder whose value is an AsyncValue<Data>.
template <class H>
concept AsyncHolder = ProviderHolder<H> && requires { typename H::Data; };

// A holder backed by a notifier object with methods.
template <class H>
concept NotifierHolder = ProviderHolder<H> && requires { typename H::NotifierType; };

class Ref {
public:
    // The holder's value, recording that this build depends on every change of
    // it. A synchronous holder whose builder failed rethrows that failure.
    template <ProviderHolder H>
    typename H::Value watch(const H& holder) const;

    // The holder's settled data as a future (failed when it settles on an
    // error), recording a dependency on its builds: this build is redone when
    // the holder is rebuilt or settles anew, not while it is merely loading.
    template <AsyncHolder H>
    QFuture<typename H::Data> watchFuture(const H& holder) const;

    // The holder's value without depending on it.
    template <ProviderHolder H>
    typename H::Value read(const H& holder) const;

    template <AsyncHolder H>
    QFuture<typename H::Data> readFuture(const H& holder) const;

    template <ProviderHolder H>
    void invalidate(const H& holder) const;

    // Ends this build; the holder is rebuilt on its next read, or soon when
    // something watches it.
    void invalidateSelf() const;

    // fn runs when this build ends, before the next one starts.
    void onDispose(std::function<void()> fn) const;

    bool mounted() const;

    // The container this build resolves holders in; null once it is gone.
    // For calls that take "the caller's access to the container".
    ProviderContainer* container() const;

private:
    friend class provider_detail::Engine;
    explicit Ref(std::shared_ptr<provider_detail::BuildScope> scope) : m_scope(std::move(scope)) {}
    ProviderContainer& liveContainer() const;

    std::shared_ptr<provider_detail::BuildScope> m_scope;
};

}  // namespace qiwu
