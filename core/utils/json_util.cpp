#include "utils/json_util.h"

#include <QCryptographicHash>
#include <algorithm>
#include <vector>

namespace qiwu::json_util {
namespace {

// Orders keys by UTF-16 code units, the order users of other runtimes sort
// text in. It differs from UTF-8 byte order only where characters beyond the
// basic plane meet U+E000..U+FFFF, but a hash must not depend on that.
bool utf16Less(const std::string& a, const std::string& b) {
    const QString qa = QString::fromStdString(a);
    const QString qb = QString::fromStdString(b);
    const auto n = std::min(qa.size(), qb.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (qa[i].unicode() != qb[i].unicode()) return qa[i].unicode() < qb[i].unicode();
    }
    return qa.size() < qb.size();
}

template <class J>
OrderedJson canonicalizeImpl(const J& value) {
    if (value.is_object()) {
        std::vector<std::string> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end(), utf16Less);
        OrderedJson out = OrderedJson::object();
        for (const auto& k : keys) out[k] = canonicalizeImpl(value.at(k));
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : value) out.push_back(canonicalizeImpl(e));
        return out;
    }
    return OrderedJson(value);
}

}  // namespace

OrderedJson canonicalize(const OrderedJson& value) { return canonicalizeImpl(value); }

std::string canonicalDump(const OrderedJson& value) {
    return canonicalizeImpl(value).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string canonicalDump(const Json& value) {
    return canonicalizeImpl(value).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const std::string& bytes) {
    return sha256Hex(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString canonicalHash(const OrderedJson& value) { return sha256Hex(canonicalDump(value)); }

std::string compactDump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson parseOrDiscard(const std::string& text) {
    return OrderedJson::parse(text, nullptr, false);
}

OrderedJson parseOrDiscard(const QByteArray& text) {
    return OrderedJson::parse(text.constBegin(), text.constEnd(), nullptr, false);
}

}  // namespace qiwu::json_util
