// The value of an asynchronous state holder: loading, data or error. A
// holder that reloads keeps its previous data while loading, so a screen can
// go on showing it under a progress mark.
//
// Thread: a plain value; copies may travel between threads like any value.
#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse <concepts> and never needs it
#include <concepts>
#endif
#include <exception>
#include <optional>
#include <utility>

namespace qiwu {

template <class T>
class AsyncValue {
public:
    using ValueType = T;

    // Loading, with nothing known yet.
    AsyncValue() = default;

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.m_value.emplace(std::move(value));
        v.m_loading = false;
        return v;
    }
    // Requires: error is not null.
    static AsyncValue error(std::exception_ptr error) {
        AsyncValue v;
        v.m_error = std::move(error);
        v.m_loading = false;
        return v;
    }

    // True while a (re)load is running; hasValue() may still be true then,
    // holding the data of the previous load.
    bool isLoading() const { return m_loading; }
    bool hasValue() const { return m_value.has_value(); }
    bool hasError() const { return static_cast<bool>(m_error); }

    // Requires: hasValue().
    const T& value() const { return *m_value; }
    // The data, also the previous data while reloading; else `fallback`.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

    // The failure as thrown (a failure a worker raised through QtConcurrent
    // arrives unwrapped, as its own type); null unless hasError().
    std::exception_ptr error() const { return m_error; }

    // A copy of the failure when it is an E (or derives from one). Screens use
    // it to show a user error's sentence and a fixed sentence otherwise.
    template <class E>
    std::optional<E> errorAs() const {
        if (!m_error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }

    // This state as the start of a reload: loading, keeping the data (not an
    // error) that was there.
    AsyncValue asReloading() const {
        AsyncValue v;
        v.m_value = m_value;
        return v;
    }

    friend bool operator==(const AsyncValue& a, const AsyncValue& b)
        requires std::equality_comparable<T>
    {
        return a.m_loading == b.m_loading && a.m_error == b.m_error && a.m_value == b.m_value;
    }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
    bool m_loading = true;
};

}  // namespace qiwu
