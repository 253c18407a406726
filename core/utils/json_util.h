// JSON helpers shared by every record and service: the canonical encoder whose
// text is hashed for case versions and receipts, SHA-256 in lowercase hex, and
// conversions between Qt text and the UTF-8 strings nlohmann/json holds.
//
// Thread: any; all functions are pure.
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json_types.h"

namespace qiwu {
namespace json_util {

// Canonical JSON text: keys of every object sorted by their UTF-16 code units,
// no whitespace, only the escapes JSON requires (non-ASCII written as itself),
// integers in plain decimal, reals as the shortest text that reads back to the
// same value — plain from 1e-7 to 1e21 with ".0" kept for integral values
// (120.0, 0.00001), exponent form outside (1e-7, 1e+21) — booleans and null as
// literals. Invalid UTF-8 inside strings is replaced, never thrown on.
std::string canonicalDump(const OrderedJson& value);
std::string canonicalDump(const Json& value);

// The same value with the keys of every object in canonical order.
OrderedJson canonicalize(const OrderedJson& value);

// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
QString sha256Hex(const QByteArray& bytes);
QString sha256Hex(const std::string& bytes);

// SHA-256 of the canonical JSON text of the value.
QString canonicalHash(const OrderedJson& value);

// Compact text in insertion order, non-ASCII as itself; the form records and
// chart JSON are written in.
std::string compactDump(const OrderedJson& value);

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString toQt(const std::string& s) { return QString::fromStdString(s); }
// The text as a JSON string, or null when there is none (an empty text stays "").
inline OrderedJson textOrNull(const std::optional<QString>& s) {
    return s ? OrderedJson(s->toStdString()) : OrderedJson(nullptr);
}

// How deep outside JSON may nest: objects and arrays inside one another, the
// outermost counting one. Chart texts, stored rows, birth data, tool
// arguments and backend records all stay within a handful of levels; every
// step after parsing (copies, comparisons, the encoders) recurses once per
// level, so a deeper text is refused where it is parsed instead of
// exhausting the stack later.
inline constexpr int kMaxJsonDepth = 256;

enum class ParseError {
    none,
    malformed,  // not one JSON value
    tooDeep,    // nested deeper than kMaxJsonDepth
};

struct ParsedJson {
    OrderedJson value;  // discarded unless error is none
    ParseError error = ParseError::none;
    bool ok() const { return error == ParseError::none; }
};

// Parses outside JSON within kMaxJsonDepth; never throws.
ParsedJson parse(std::string_view text);
// The same, asking `keep` about every value as it is read (a value it
// refuses is left out of the result), so that a large document can be read
// piece by piece without being held whole. Throws only what `keep` throws.
ParsedJson parse(std::string_view text, const OrderedJson::parser_callback_t& keep);

// Parses text; a discarded value (check `is_discarded()`) for malformed input
// and for input nested deeper than kMaxJsonDepth; never throws.
OrderedJson parseOrDiscard(const std::string& text);
OrderedJson parseOrDiscard(const QByteArray& text);

// Whether an already decoded value nests deeper than `maxDepth` (counted as
// for parse). Walks without recursion, so any value may be asked.
bool nestsDeeperThan(const OrderedJson& value, int maxDepth = kMaxJsonDepth);

// The member under `key`; null when `object` is no object or has no such key.
const OrderedJson& valueAt(const OrderedJson& object, const std::string& key);
inline const OrderedJson& valueAt(const OrderedJson& object, const char* key) {
    return valueAt(object, std::string(key));
}
inline const OrderedJson& valueAt(const OrderedJson& object, const QString& key) {
    return valueAt(object, key.toStdString());
}

// The text of a JSON string; any other value throws nlohmann's type_error.
inline QString stringText(const OrderedJson& value) { return toQt(value.get<std::string>()); }

// The text under `key`; empty when there is no text there (missing, null or another type).
inline QString textAt(const OrderedJson& object, const char* key) {
    const OrderedJson& value = valueAt(object, key);
    return value.is_string() ? toQt(value.get_ref<const std::string&>()) : QString();
}

// Whether the value under `key` is the boolean true.
inline bool isTrueAt(const OrderedJson& object, const char* key) {
    const OrderedJson& value = valueAt(object, key);
    return value.is_boolean() && value.get<bool>();
}

// The text under `key`; none when there is no text there (missing, null or another type).
inline std::optional<QString> optionalTextAt(const OrderedJson& object, const char* key) {
    const OrderedJson& value = valueAt(object, key);
    if (!value.is_string()) return std::nullopt;
    return toQt(value.get_ref<const std::string&>());
}

}  // namespace json_util
}  // namespace qiwu
