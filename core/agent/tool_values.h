// Small pieces every tool handler uses: a text input read leniently (the
// schema has already checked it), with or without telling absent from empty,
// the schema of a plain string, and a result made at once as a future that
// carries the handler's exception unchanged.
//
// Thread: pure functions; any thread.
#pragma once

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "utils/json_util.h"

namespace qiwu::tool_values {

// The text under `name`; the empty text when it is absent or not text.
inline QString textInput(const OrderedJson& input, const char* name) {
    const OrderedJson& value = json_util::valueAt(input, name);
    return value.is_string() ? json_util::toQt(value.get<std::string>()) : QString();
}

// The text under `name`; none when it is absent or not text.
inline std::optional<QString> optionalText(const OrderedJson& input, const char* name) {
    const OrderedJson& value = json_util::valueAt(input, name);
    if (!value.is_string()) return std::nullopt;
    return json_util::toQt(value.get<std::string>());
}

inline OrderedJson stringSchema() { return OrderedJson{{"type", "string"}}; }

// The result of `work` as a finished future, or its exception as a failed one.
inline QFuture<OrderedJson> settle(const std::function<OrderedJson()>& work) {
    try {
        return QtFuture::makeReadyFuture(work());
    } catch (...) {
        return QtFuture::makeExceptionalFuture<OrderedJson>(std::current_exception());
    }
}

}  // namespace qiwu::tool_values
