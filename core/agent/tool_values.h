// Small pieces every tool handler uses: a text input read leniently (the
// schema has already checked it), the schema of a plain string, and a result
// made at once as a future that carries the handler's exception unchanged.
//
// Thread: pure functions; any thread.
#pragma once

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>

#include "utils/json_util.h"

namespace qiwu::tool_values {

// The text under `name`; the empty text when it is absent or not text.
inline QString textInput(const OrderedJson& input, const char* name) {
    const OrderedJson& value = json_util::valueAt(input, name);
    return value.is_string() ? json_util::toQt(value.get<std::string>()) : QString();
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
