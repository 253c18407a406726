#include "utils/json_util.h"

#include <QCryptographicHash>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace qiwu::json_util {
namespace {

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Orders keys by UTF-16 code units, the order users of other runtimes sort
// text in. It differs from UTF-8 byte order only where characters beyond the
// basic plane meet U+E000..U+FFFF, but a hash must not depend on that.
bool utf16Less(const std::string& a, const std::string& b) {
    // Record keys are ASCII, where both orders agree; hashing every case of
    // the store then sorts without converting each key on each comparison.
    if (isAscii(a) && isAscii(b)) return a < b;
    const QString qa = QString::fromStdString(a);
    const QString qb = QString::fromStdString(b);
    const auto n = std::min(qa.size(), qb.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (qa[i].unicode() != qb[i].unicode()) return qa[i].unicode() < qb[i].unicode();
    }
    return qa.size() < qb.size();
}

struct Member {
    const std::string* key;
    const OrderedJson* value;
};

// The members of an object in canonical key order.
std::vector<Member> sortedMembers(const OrderedJson& object) {
    std::vector<Member> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.push_back({&it.key(), &it.value()});
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return utf16Less(*a.key, *b.key); });
    return members;
}

OrderedJson canonicalizeImpl(const OrderedJson& value) {
    if (value.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (const Member& m : sortedMembers(value)) out[*m.key] = canonicalizeImpl(*m.value);
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : value) out.push_back(canonicalizeImpl(e));
        return out;
    }
    return OrderedJson(value);
}

// A real as the shortest decimal text that reads back to the same value, laid
// out the way the runtimes our hashes must agree with print it: plain decimal
// from 1e-7 up to 1e21, exponent form outside ("1e-7", "1.5e+21"), and ".0"
// kept on integral values ("120.0"). nlohmann would write "1e-05" instead.
void appendReal(std::string& out, double value) {
    if (!std::isfinite(value)) {  // JSON has no such number; records refuse them
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // "-1.2345e-05": shortest digits
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // position of the decimal point
    out += sign;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<size_t>(n));
        out += '.';
        out += digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 >= 0 ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
}

// Keys sorted, no whitespace, only the escapes JSON requires.
void writeCanonical(std::string& out, const OrderedJson& value) {
    switch (value.type()) {
        case OrderedJson::value_t::object: {
            out += '{';
            bool first = true;
            for (const Member& m : sortedMembers(value)) {
                if (!first) out += ',';
                first = false;
                out += OrderedJson(*m.key).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
                out += ':';
                writeCanonical(out, *m.value);
            }
            out += '}';
            return;
        }
        case OrderedJson::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                writeCanonical(out, element);
            }
            out += ']';
            return;
        }
        case OrderedJson::value_t::number_float:
            appendReal(out, value.get<double>());
            return;
        default:
            out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            return;
    }
}

}  // namespace

OrderedJson canonicalize(const OrderedJson& value) { return canonicalizeImpl(value); }

std::string canonicalDump(const OrderedJson& value) {
    std::string out;
    writeCanonical(out, value);
    return out;
}

std::string canonicalDump(const Json& value) { return canonicalDump(OrderedJson(value)); }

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

namespace {

// Whether the brackets of the text nest deeper than `maxDepth`, looking past
// strings. Exact for valid JSON; malformed text is the parser's to refuse.
bool textNestsDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Builds the value as nlohmann's own DOM reader does, but finds the member
// of a key through a hash index once an object has grown past a few keys:
// an ordered object looks keys up by walking them all, so the stock reader
// takes time quadratic in the key count (100,000 keys: seconds). A repeated
// key keeps its first place and takes the last value, as before.
class LinearObjectReader : public nlohmann::json_sax<OrderedJson> {
public:
    explicit LinearObjectReader(OrderedJson& root) : m_root(root) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(OrderedJson::binary(std::move(value))); }

    bool start_object(std::size_t) override {
        m_open.push_back({place(OrderedJson::object()), {}});
        return true;
    }
    bool key(string_t& name) override {
        Open& object = m_open.back();
        auto& members = object.value->get_ref<OrderedJson::object_t&>();
        using Members = std::vector<OrderedJson::object_t::value_type>;
        Members& list = members;
        if (list.size() < kIndexFrom) {
            for (auto& member : list) {
                if (member.first == name) {
                    m_next = &member.second;
                    return true;
                }
            }
        } else {
            if (object.index.empty()) {
                object.index.reserve(list.size() * 2);
                for (std::size_t i = 0; i < list.size(); ++i) object.index.emplace(list[i].first, i);
            }
            const auto [found, added] = object.index.emplace(name, list.size());
            if (!added) {
                m_next = &list[found->second].second;
                return true;
            }
        }
        list.emplace_back(std::move(name), nullptr);
        m_next = &list.back().second;
        return true;
    }
    bool end_object() override {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        m_open.push_back({place(OrderedJson::array()), {}});
        return true;
    }
    bool end_array() override {
        m_open.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Below this many keys a walk through them is cheaper than hashing.
    static constexpr std::size_t kIndexFrom = 32;

    struct Open {
        OrderedJson* value;
        std::unordered_map<std::string, std::size_t> index;  // filled once the object is large
    };

    // Stores a value where the text puts it: the root, the next item of an
    // array, or the member whose key came last.
    OrderedJson* place(OrderedJson&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        OrderedJson& container = *m_open.back().value;
        if (container.is_array()) {
            auto& items = container.get_ref<OrderedJson::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_next = std::move(value);
        return m_next;
    }
    template <class T>
    bool put(T&& value) {
        place(OrderedJson(std::forward<T>(value)));
        return true;
    }

    OrderedJson& m_root;
    std::vector<Open> m_open;
    OrderedJson* m_next = nullptr;
};

}  // namespace

ParsedJson parse(std::string_view text) {
    if (textNestsDeeperThan(text, kMaxJsonDepth)) return {OrderedJson(OrderedJson::value_t::discarded), ParseError::tooDeep};
    OrderedJson value;
    LinearObjectReader reader(value);
    if (!OrderedJson::sax_parse(text.begin(), text.end(), &reader)) {
        return {OrderedJson(OrderedJson::value_t::discarded), ParseError::malformed};
    }
    return {std::move(value), ParseError::none};
}

ParsedJson parse(std::string_view text, const OrderedJson::parser_callback_t& keep) {
    if (textNestsDeeperThan(text, kMaxJsonDepth)) return {OrderedJson(OrderedJson::value_t::discarded), ParseError::tooDeep};
    OrderedJson value = OrderedJson::parse(text.begin(), text.end(), keep, false);
    if (value.is_discarded()) return {std::move(value), ParseError::malformed};
    return {std::move(value), ParseError::none};
}

OrderedJson parseOrDiscard(const std::string& text) { return parse(text).value; }

OrderedJson parseOrDiscard(const QByteArray& text) {
    return parse(std::string_view(text.constData(), size_t(text.size()))).value;
}

bool nestsDeeperThan(const OrderedJson& value, int maxDepth) {
    std::vector<std::pair<const OrderedJson*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (depth > maxDepth) return true;
        for (const auto& child : *v) pending.push_back({&child, depth + 1});
    }
    return false;
}

const OrderedJson& valueAt(const OrderedJson& object, const std::string& key) {
    static const OrderedJson kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

}  // namespace qiwu::json_util
