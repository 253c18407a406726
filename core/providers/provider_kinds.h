// The kinds of state holder, declared once as namespace-scope constants and
// used through a ProviderContainer:
//   Provider<T>                a value computed from other holders
//   StateProvider<T>           a value that anyone may set or update
//   NotifierProvider<N>        a notifier object N : Notifier<T>, with methods
//   FutureProvider<T>          an AsyncValue<T> loaded by a QFuture<T>
//   StreamProvider<T>          an AsyncValue<T> that its build pushes again
//                              and again (following a database watch)
//   AsyncNotifierProvider<N>   a notifier object N : AsyncNotifier<T>
// and for each a family, one holder per argument (ProviderFamily<T, Key>, ...).
//
// Thread: declarations are immutable and may be touched anywhere; their
// state lives in containers, on the UI thread.
// Lifetime: a holder's identity is its address, so declare holders and
// families as `inline const` constants in a header and never copy them.
#pragma once

#include "providers/provider_notifier.h"
#include "providers/provider_ref.h"
#include "providers/provider_value_element.h"

#include <QFuture>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace qiwu {

template <class Traits, class Key>
class FamilyMember;

// Replaces one holder inside one container (see ProviderContainer).
class ProviderOverride {
public:
    using Factory = std::function<std::unique_ptr<provider_detail::ElementBase>(ProviderContainer&)>;
    ProviderOverride(provider_detail::HolderKey key, Factory create)
        : m_key(std::move(key)), m_create(std::move(create)) {}

    const provider_detail::HolderKey& key() const { return m_key; }
    const Factory& factory() const { return m_create; }

private:
    provider_detail::HolderKey m_key;
    Factory m_create;
};

namespace provider_detail {

template <class T>
class ComputedElement final : public SyncElement<T> {
public:
    using Builder = std::function<T(const Ref&)>;
    ComputedElement(ProviderContainer& c, HolderKey k, HolderOptions o, Builder b)
        : SyncElement<T>(c, std::move(k), o), m_builder(std::move(b)) {}

    unsigned performBuild(Ref& ref) override {
        try {
            return this->assign(m_builder(ref));
        } catch (...) {
            return this->assignError(unwrapFailure(std::current_exception()));
        }
    }

private:
    Builder m_builder;
};

template <class N>
class NotifierElement final : public SyncElement<typename N::ValueType> {
public:
    using Factory = std::function<std::unique_ptr<N>()>;
    NotifierElement(ProviderContainer& c, HolderKey k, HolderOptions o, const Factory& make)
        : SyncElement<typename N::ValueType>(c, std::move(k), o), m_notifier(make()) {
        NotifierAccess::attach<typename N::ValueType>(*m_notifier, this);
    }

    N* notifier() const { return m_notifier.get(); }

    unsigned performBuild(Ref& ref) override {
        NotifierAccess::setRef(*m_notifier, ref);
        try {
            return this->assign(m_notifier->build(ref));
        } catch (...) {
            return this->assignError(unwrapFailure(std::current_exception()));
        }
    }

private:
    std::unique_ptr<N> m_notifier;
};

template <class T>
class FutureElement final : public AsyncElement<T> {
public:
    using Builder = std::function<QFuture<T>(const Ref&)>;
    FutureElement(ProviderContainer& c, HolderKey k, HolderOptions o, Builder b)
        : AsyncElement<T>(c, std::move(k), o), m_builder(std::move(b)) {}

    unsigned performBuild(Ref& ref) override {
        const AsyncValue<T> before = this->beginBuild();
        try {
            this->follow(m_builder(ref));
        } catch (...) {
            this->applyFailure(std::current_exception());
        }
        return this->finishBuild(before);
    }

private:
    Builder m_builder;
};

template <class T>
class StreamElement final : public AsyncElement<T> {
public:
    using Builder = std::function<void(const Ref&, Emitter<T>)>;
    StreamElement(ProviderContainer& c, HolderKey k, HolderOptions o, Builder b)
        : AsyncElement<T>(c, std::move(k), o), m_builder(std::move(b)) {}

    unsigned performBuild(Ref& ref) override {
        const AsyncValue<T> before = this->beginBuild();
        try {
            m_builder(ref, Emitter<T>(this->scope, this));
        } catch (...) {
            this->applyFailure(std::current_exception());
        }
        return this->finishBuild(before);
    }

private:
    Builder m_builder;
};

template <class N>
class AsyncNotifierElement final : public AsyncElement<typename N::DataType> {
public:
    using Factory = std::function<std::unique_ptr<N>()>;
    AsyncNotifierElement(ProviderContainer& c, HolderKey k, HolderOptions o, const Factory& make)
        : AsyncElement<typename N::DataType>(c, std::move(k), o), m_notifier(make()) {
        NotifierAccess::attach<typename N::DataType>(*m_notifier, this);
    }

    N* notifier() const { return m_notifier.get(); }

    unsigned performBuild(Ref& ref) override {
        const auto before = this->beginBuild();
        NotifierAccess::setRef(*m_notifier, ref);
        try {
            this->follow(m_notifier->build(ref));
        } catch (...) {
            this->applyFailure(std::current_exception());
        }
        return this->finishBuild(before);
    }

private:
    std::unique_ptr<N> m_notifier;
};

// What each kind is made of. Builder is the plain holder's builder;
// FamilyBuilder<K> the family's, which also gets the member's argument.

template <class T>
struct ComputedTraits {
    struct Types {
        using Value = T;
        using Element = ComputedElement<T>;
    };
    using Builder = std::function<T(const Ref&)>;
    template <class K>
    using FamilyBuilder = std::function<T(const Ref&, const K&)>;

    template <class K>
    static Builder bind(const FamilyBuilder<K>& f, K key) {
        return [f, key = std::move(key)](const Ref& ref) { return f(ref, key); };
    }
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, b);
    }
};

template <class T>
struct StateTraits {
    struct Types {
        using Value = T;
        using NotifierType = StateNotifier<T>;
        using Element = NotifierElement<StateNotifier<T>>;
    };
    using Builder = std::function<T(const Ref&)>;
    template <class K>
    using FamilyBuilder = std::function<T(const Ref&, const K&)>;

    template <class K>
    static Builder bind(const FamilyBuilder<K>& f, K key) {
        return [f, key = std::move(key)](const Ref& ref) { return f(ref, key); };
    }
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, [b] { return std::make_unique<StateNotifier<T>>(b); });
    }
};

// The builders of the notifier kinds: each build makes a fresh notifier,
// from nothing or from the family key.
template <class N>
struct NotifierBuilders {
    using Builder = std::function<std::unique_ptr<N>()>;
    template <class K>
    using FamilyBuilder = std::function<std::unique_ptr<N>(const K&)>;

    static Builder defaultBuilder()
        requires std::default_initializable<N>
    {
        return [] { return std::make_unique<N>(); };
    }
    template <class K>
    static FamilyBuilder<K> defaultFamilyBuilder()
        requires std::constructible_from<N, const K&>
    {
        return [](const K& key) { return std::make_unique<N>(key); };
    }
    template <class K>
    static Builder bind(const FamilyBuilder<K>& f, K key) {
        return [f, key = std::move(key)] { return f(key); };
    }
};

template <class N>
struct NotifierTraits : NotifierBuilders<N> {
    struct Types {
        using Value = typename N::ValueType;
        using NotifierType = N;
        using Element = NotifierElement<N>;
    };
    using typename NotifierBuilders<N>::Builder;
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, b);
    }
};

template <class T>
struct FutureTraits {
    struct Types {
        using Value = AsyncValue<T>;
        using Data = T;
        using Element = FutureElement<T>;
    };
    using Builder = std::function<QFuture<T>(const Ref&)>;
    template <class K>
    using FamilyBuilder = std::function<QFuture<T>(const Ref&, const K&)>;

    template <class K>
    static Builder bind(const FamilyBuilder<K>& f, K key) {
        return [f, key = std::move(key)](const Ref& ref) { return f(ref, key); };
    }
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, b);
    }
};

template <class T>
struct StreamTraits {
    struct Types {
        using Value = AsyncValue<T>;
        using Data = T;
        using Element = StreamElement<T>;
    };
    using Builder = std::function<void(const Ref&, Emitter<T>)>;
    template <class K>
    using FamilyBuilder = std::function<void(const Ref&, Emitter<T>, const K&)>;

    template <class K>
    static Builder bind(const FamilyBuilder<K>& f, K key) {
        return [f, key = std::move(key)](const Ref& ref, Emitter<T> emitter) { f(ref, std::move(emitter), key); };
    }
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, b);
    }
};

template <class N>
struct AsyncNotifierTraits : NotifierBuilders<N> {
    struct Types {
        using Value = AsyncValue<typename N::DataType>;
        using Data = typename N::DataType;
        using NotifierType = N;
        using Element = AsyncNotifierElement<N>;
    };
    using typename NotifierBuilders<N>::Builder;
    static std::unique_ptr<ElementBase> make(ProviderContainer& c, HolderKey k, HolderOptions o, const Builder& b) {
        return std::make_unique<typename Types::Element>(c, std::move(k), o, b);
    }
};

}  // namespace provider_detail

// One holder. Traits::Types supplies Value (what read and watch return), the
// node type and, for asynchronous kinds, Data; for notifier kinds
// NotifierType.
template <class Traits>
class Holder : public Traits::Types {
public:
    using Builder = typename Traits::Builder;

    explicit Holder(Builder builder, HolderOptions options = {})
        : m_builder(std::move(builder)), m_options(options) {}
    // Notifier kinds whose notifier is default-constructible need no builder.
    explicit Holder(HolderOptions options = {})
        requires requires { Traits::defaultBuilder(); }
        : m_builder(Traits::defaultBuilder()), m_options(options) {}

    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    provider_detail::HolderKey holderKey() const { return {this, nullptr}; }
    std::unique_ptr<provider_detail::ElementBase> createElement(ProviderContainer& c) const {
        return Traits::make(c, holderKey(), m_options, m_builder);
    }
    const HolderOptions& options() const { return m_options; }

    // This holder built differently, for one container and its children (a
    // page that shows its own record, a test over a temporary database).
    // The holder's lifetime option stays.
    ProviderOverride overrideWith(Builder builder) const {
        const HolderOptions options = m_options;
        return ProviderOverride(holderKey(), [key = holderKey(), options, b = std::move(builder)](ProviderContainer& c) {
            return Traits::make(c, key, options, b);
        });
    }

private:
    Builder m_builder;
    HolderOptions m_options;
};

// A parameterised holder: family(key) is the member for that key, one state
// per key and container. Key must be copyable, have == and std::hash or qHash.
template <class Traits, class Key>
class Family {
public:
    using FamilyBuilder = typename Traits::template FamilyBuilder<Key>;

    explicit Family(FamilyBuilder builder, HolderOptions options = {})
        : m_builder(std::move(builder)), m_options(options) {}
    // Notifier kinds whose notifier is constructible from the key.
    explicit Family(HolderOptions options = {})
        requires requires { Traits::template defaultFamilyBuilder<Key>(); }
        : m_builder(Traits::template defaultFamilyBuilder<Key>()), m_options(options) {}

    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    FamilyMember<Traits, Key> operator()(Key key) const { return FamilyMember<Traits, Key>(*this, std::move(key)); }

private:
    friend class FamilyMember<Traits, Key>;
    FamilyBuilder m_builder;
    HolderOptions m_options;
};

// The member of a family for one key; a small value naming the holder, used
// like a holder constant.
template <class Traits, class Key>
class FamilyMember : public Traits::Types {
public:
    using Builder = typename Traits::Builder;

    FamilyMember(const Family<Traits, Key>& family, Key key)
        : m_family(&family), m_arg(std::make_shared<const provider_detail::TypedFamilyArg<Key>>(std::move(key))) {}

    const Key& key() const { return m_arg->key; }

    provider_detail::HolderKey holderKey() const { return {m_family, m_arg}; }
    std::unique_ptr<provider_detail::ElementBase> createElement(ProviderContainer& c) const {
        return Traits::make(c, holderKey(), m_family->m_options, Traits::template bind<Key>(m_family->m_builder, key()));
    }

    ProviderOverride overrideWith(Builder builder) const {
        const HolderOptions options = m_family->m_options;
        return ProviderOverride(holderKey(), [key = holderKey(), options, b = std::move(builder)](ProviderContainer& c) {
            return Traits::make(c, key, options, b);
        });
    }

private:
    const Family<Traits, Key>* m_family;
    std::shared_ptr<const provider_detail::TypedFamilyArg<Key>> m_arg;
};

template <class T>
using Provider = Holder<provider_detail::ComputedTraits<T>>;
template <class T>
using StateProvider = Holder<provider_detail::StateTraits<T>>;
template <class N>
using NotifierProvider = Holder<provider_detail::NotifierTraits<N>>;
template <class T>
using FutureProvider = Holder<provider_detail::FutureTraits<T>>;
template <class T>
using StreamProvider = Holder<provider_detail::StreamTraits<T>>;
template <class N>
using AsyncNotifierProvider = Holder<provider_detail::AsyncNotifierTraits<N>>;

template <class T, class Key>
using ProviderFamily = Family<provider_detail::ComputedTraits<T>, Key>;
template <class T, class Key>
using StateProviderFamily = Family<provider_detail::StateTraits<T>, Key>;
template <class N, class Key>
using NotifierProviderFamily = Family<provider_detail::NotifierTraits<N>, Key>;
template <class T, class Key>
using FutureProviderFamily = Family<provider_detail::FutureTraits<T>, Key>;
template <class T, class Key>
using StreamProviderFamily = Family<provider_detail::StreamTraits<T>, Key>;
template <class N, class Key>
using AsyncNotifierProviderFamily = Family<provider_detail::AsyncNotifierTraits<N>, Key>;

}  // namespace qiwu
