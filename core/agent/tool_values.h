// Small pieces every tool handler uses: a text input read leniently (the
// schema has already checked it), with or without telling absent from empty,
// the one checked reader of integer inputs with the schema that declares the
// same bounds, the schema of a plain string, and a result made at once as a
// future that carries the handler's exception unchanged.
//
// Thread: pure functions; any thread.
#pragma once

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>
#include <limits>
#include <optional>

#include "service/ai_request_exception.h"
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

// Inclusive bounds of an integer input; the defaults are those of qint64.
struct IntegerRange {
    qint64 minimum = std::numeric_limits<qint64>::min();
    qint64 maximum = std::numeric_limits<qint64>::max();
};

// The schema of an integer input within `range`; a bound at the end of
// qint64 is left out, as it restricts nothing.
inline OrderedJson integerSchema(IntegerRange range = {}) {
    OrderedJson schema{{"type", "integer"}};
    if (range.minimum != std::numeric_limits<qint64>::min()) schema["minimum"] = range.minimum;
    if (range.maximum != std::numeric_limits<qint64>::max()) schema["maximum"] = range.maximum;
    return schema;
}

// `value` as a qint64 within `range`. JSON keeps integers up to 2^64 - 1 as
// unsigned, which a plain read would wrap into negative numbers; those, and
// anything outside the range, are refused with the validator's sentence
// for `path`, and a value that is not an integer with its format sentence.
inline qint64 checkedInteger(const OrderedJson& value, const QString& path, IntegerRange range = {}) {
    using namespace Qt::Literals::StringLiterals;
    if (!value.is_number_integer()) refuseRequest(path + u" 的格式不正确。"_s);
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        refuseRequest(path + u" 超出有效范围。"_s);
    }
    const auto n = value.get<qint64>();
    if (n < range.minimum || n > range.maximum) refuseRequest(path + u" 超出有效范围。"_s);
    return n;
}

// The integer input `name` checked as above; none when it is absent or null.
inline std::optional<qint64> integerInput(const OrderedJson& input, const char* name, IntegerRange range = {}) {
    const OrderedJson& value = json_util::valueAt(input, name);
    if (value.is_null()) return std::nullopt;
    return checkedInteger(value, QStringLiteral("参数.") + QString::fromUtf8(name), range);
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
