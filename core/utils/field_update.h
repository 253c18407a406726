// The argument type of every record's copyWith: a field is either kept, set
// to a value, or explicitly cleared. Plain std::optional cannot tell "not
// given" from "given as none", and a summary a user deleted must not survive
// an edit.
//
// Thread: a plain value type.
#pragma once

#include <optional>
#include <utility>

namespace qiwu {

struct ClearTag {
    explicit constexpr ClearTag() = default;
};
// Pass as a copyWith argument to clear that field: rec.copyWith({.summary = kClear}).
inline constexpr ClearTag kClear{};

template <class T>
class FieldUpdate {
public:
    FieldUpdate() = default;                        // keep the current value
    FieldUpdate(ClearTag) : m_state(State::Clear) {}  // NOLINT: implicit on purpose
    FieldUpdate(T value) : m_state(State::Set), m_value(std::move(value)) {}  // NOLINT
    // A std::optional argument sets its value, or clears when it holds none.
    FieldUpdate(std::optional<T> value)  // NOLINT
        : m_state(value ? State::Set : State::Clear), m_value(std::move(value)) {}
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, ClearTag> &&
                 !std::is_same_v<std::decay_t<U>, std::optional<T>> &&
                 !std::is_same_v<std::decay_t<U>, FieldUpdate>)
    FieldUpdate(U&& value)  // NOLINT
        : m_state(State::Set), m_value(T(std::forward<U>(value))) {}

    bool isKeep() const { return m_state == State::Keep; }
    bool isClear() const { return m_state == State::Clear; }
    bool isSet() const { return m_state == State::Set; }

    // Requires: isSet().
    const T& value() const { return *m_value; }

    // The new value of an optional field.
    std::optional<T> apply(const std::optional<T>& current) const {
        switch (m_state) {
            case State::Keep: return current;
            case State::Clear: return std::nullopt;
            case State::Set: return m_value;
        }
        return current;
    }

    // The new value of a field that always has a value; clearing gives
    // `cleared` (the field's default).
    T apply(const T& current, const T& cleared) const {
        switch (m_state) {
            case State::Keep: return current;
            case State::Clear: return cleared;
            case State::Set: return *m_value;
        }
        return current;
    }

private:
    enum class State { Keep, Clear, Set };
    State m_state = State::Keep;
    std::optional<T> m_value;
};

}  // namespace qiwu
