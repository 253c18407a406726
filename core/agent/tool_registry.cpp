/*
 * Holds the tools of one task and guards the way to their handlers. A call is looked up, measured
 * and checked recursively against the tool's schema; only then does the before-step callback run,
 * followed by the handler. Refusals are thrown inside and leave execute as failed futures. The
 * offered definitions are filtered separately, and execution does not consult that filter.
 */
#include "agent/tool_registry.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "service/ai_request_exception.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;

namespace {

// The longest JSON text of one call's input, in UTF-16 code units.
constexpr qint64 kMaxInputLength = 48000;
// Used when a schema gives no maxLength or maxItems, so leaving the key out still limits the
// input. They are doubles because boundAt returns doubles.
constexpr double kDefaultMaxLength = 12000;
constexpr double kDefaultMaxItems = 100;

// UTF-16 code units of UTF-8 text: one per character, two beyond the basic plane.
qint64 utf16Length(const std::string& text) {
    // Continuation bytes (10xxxxxx) add nothing, and a lead byte from 0xF0 up adds a second unit.
    // For "a中😀", 8 bytes in UTF-8, the count is 1 + 1 + 2 = 4.
    qint64 units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) ++units;
        if (b >= 0xF0) ++units;
    }
    return units;
}

// Where a value stands below the root path; built into text only for an error.
struct PathStep {
    // Steps live on the stack of the nested validate calls and point to keys inside the value
    // being checked, so a chain must not be kept after those calls return.
    const PathStep* parent;
    const std::string* key;
};

// The chain runs from the innermost key outwards, hence the prepend. Root "参数" with kind inside
// filter gives "参数.filter.kind".
QString pathText(const QString& root, const PathStep* step) {
    QStringList keys;
    for (; step; step = step->parent) keys.prepend(toQt(*step->key));
    QString text = root;
    for (const QString& key : keys) text += u'.' + key;
    return text;
}

bool typeMatches(const OrderedJson& name, const OrderedJson& value) {
    // A missing type is no string and matches nothing, which is why a schema without a type
    // refuses every value. An unknown type name ends the same way below.
    if (!name.is_string()) return false;
    const std::string& type = name.get_ref<const std::string&>();
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    // A whole number written with a fraction (3.0) is a real, not an integer.
    if (type == "integer") return value.is_number_integer();
    // Whole numbers count as numbers too; infinities and NaN are refused, since they could not be
    // compared usefully with the bounds.
    if (type == "number") return value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()));
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
}

// With a list, one matching name is enough: ["string", "null"] takes a text or null. An empty list
// accepts nothing.
bool anyTypeMatches(const OrderedJson& type, const OrderedJson& value) {
    if (type.is_array()) {
        for (const OrderedJson& name : type) {
            if (typeMatches(name, value)) return true;
        }
        return false;
    }
    return typeMatches(type, value);
}

// A bound that is not a number is treated as absent, so the caller's default applies.
std::optional<double> boundAt(const OrderedJson& schema, const char* key) {
    const OrderedJson& bound = json_util::valueAt(schema, key);
    if (!bound.is_number()) return std::nullopt;
    return bound.get<double>();
}

// The unsigned test must come first: is_number_integer also holds for unsigned values, and one
// above the int64 range would turn negative when read as int64.
bool isNegativeInteger(const OrderedJson& n) { return n.is_number_integer() && !n.is_number_unsigned() && n.get<std::int64_t>() < 0; }

// -1, 0 or 1 as a is below, equal to or above b; integers compare exactly.
int compareNumbers(const OrderedJson& a, const OrderedJson& b) {
    // Doubles cannot tell all integers above 2^53 apart: 9007199254740993 and 9007199254740992
    // become equal, yet here the first compares as greater.
    if (a.is_number_integer() && b.is_number_integer()) {
        const bool negA = isNegativeInteger(a);
        const bool negB = isNegativeInteger(b);
        // Differing signs settle the order before a common type is chosen, since neither int64 nor
        // uint64 holds the full range of both operands.
        if (negA != negB) return negA ? -1 : 1;
        if (negA) {
            const auto x = a.get<std::int64_t>();
            const auto y = b.get<std::int64_t>();
            return (x > y) - (x < y);
        }
        const auto x = a.get<std::uint64_t>();
        const auto y = b.get<std::uint64_t>();
        return (x > y) - (x < y);
    }
    // Reached when at least one side is a real, so 5 against 5.5 gives -1.
    const double x = a.get<double>();
    const double y = b.get<double>();
    return (x > y) - (x < y);
}

// Throws at the first violation, through refuseRequest. The type is checked first, so the later
// blocks look only at the kind of value the schema admits. The recursion carries root and step
// along only to name the place in an error.
void validate(const OrderedJson& value, const OrderedJson& schema, const QString& root, const PathStep* step) {
    if (!anyTypeMatches(json_util::valueAt(schema, "type"), value)) refuseRequest(pathText(root, step) + u" 的格式不正确。"_s);

    const OrderedJson& allowed = json_util::valueAt(schema, "enum");
    if (allowed.is_array() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
        refuseRequest(pathText(root, step) + u" 不在支持的范围内。"_s);
    }

    if (value.is_string()) {
        // Measured in UTF-16 units, not bytes or visible characters: a maxLength of 40 admits 40
        // Chinese characters of the basic plane but only 20 emoji of two units each.
        const auto length = static_cast<double>(utf16Length(value.get_ref<const std::string&>()));
        if (length > boundAt(schema, "maxLength").value_or(kDefaultMaxLength) ||
            length < boundAt(schema, "minLength").value_or(0)) {
            refuseRequest(pathText(root, step) + u" 的长度不正确。"_s);
        }
    }

    if (value.is_number()) {
        // Above qint64 only an unsigned reading holds the value; no tool can
        // take it, whatever the schema's bounds.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            refuseRequest(pathText(root, step) + u" 超出有效范围。"_s);
        }
        const OrderedJson& minimum = json_util::valueAt(schema, "minimum");
        const OrderedJson& maximum = json_util::valueAt(schema, "maximum");
        // Both bounds are inclusive: a value equal to the minimum or maximum compares as 0 and
        // passes.
        if ((minimum.is_number() && compareNumbers(value, minimum) < 0) ||
            (maximum.is_number() && compareNumbers(value, maximum) > 0)) {
            refuseRequest(pathText(root, step) + u" 超出有效范围。"_s);
        }
    }

    if (value.is_object()) {
        const OrderedJson& required = json_util::valueAt(schema, "required");
        if (required.is_array()) {
            for (const OrderedJson& name : required) {
                // Only the presence of the key is tested. A required key holding null passes here
                // and is judged by the type of its property below.
                if (name.is_string() && !value.contains(name.get_ref<const std::string&>())) {
                    refuseRequest(u"缺少 "_s + pathText(root, step) + u'.' + toQt(name.get<std::string>()) + u"。"_s);
                }
            }
        }
        const OrderedJson& properties = json_util::valueAt(schema, "properties");
        // An absent additionalProperties leaves the object open; unknown keys are then accepted
        // without any check of their values.
        const bool closed = json_util::valueAt(schema, "additionalProperties") == false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const OrderedJson* property = nullptr;
            if (properties.is_object()) {
                const auto found = properties.find(it.key());
                if (found != properties.end()) property = &*found;
            }
            if (!property) {
                if (closed) refuseRequest(u"不支持 "_s + pathText(root, step) + u'.' + toQt(it.key()) + u"。"_s);
                continue;
            }
            // Lives until the nested call returns, which is as long as that call needs it.
            const PathStep next{step, &it.key()};
            validate(it.value(), *property, root, &next);
        }
    }

    if (value.is_array()) {
        const auto count = static_cast<double>(value.size());
        if (count > boundAt(schema, "maxItems").value_or(kDefaultMaxItems) ||
            count < boundAt(schema, "minItems").value_or(0)) {
            refuseRequest(pathText(root, step) + u" 的数量不正确。"_s);
        }
        const OrderedJson& items = json_util::valueAt(schema, "items");
        if (items.is_object()) {
            // Elements are checked with the list's own step, so an error in the third entry of
            // tags names "参数.tags" without an index. Without an items schema the elements go
            // unchecked.
            for (const OrderedJson& item : value) validate(item, items, root, step);
        }
    }
}

template <class T>
QFuture<T> exceptionalFuture(std::exception_ptr error) {
    return QtFuture::makeExceptionalFuture<T>(std::move(error));
}

}  // namespace

void validateToolValue(const OrderedJson& value, const OrderedJson& schema, const QString& path) {
    validate(value, schema, path, nullptr);
}

// Closing the object makes a misspelled argument an error the model can read, instead of being
// silently ignored by the handler.
OrderedJson toolObject(const OrderedJson& properties, const std::vector<std::string>& required) {
    OrderedJson schema = OrderedJson::object();
    schema["type"] = "object";
    schema["properties"] = properties;
    schema["required"] = required;
    schema["additionalProperties"] = false;
    return schema;
}

ToolRegistry::ToolRegistry(const QList<AgentTool>& tools, AgentTaskPolicy policy, ActiveNames activeNames,
                           SystemPrompt systemPrompt, BeforeStep beforeStep, FollowUp followUp)
    : m_policy(policy),
      m_activeNames(std::move(activeNames)),
      m_systemPrompt(std::move(systemPrompt)),
      m_beforeStep(std::move(beforeStep)),
      m_followUp(std::move(followUp)) {
    for (const AgentTool& tool : tools) {
        // A repeated name keeps the first position with the later tool: A, B, A2, where A2 has A's
        // name, is stored as A2, B. The index stays right because no entry ever moves.
        const auto it = m_index.constFind(tool.definition.name);
        if (it != m_index.constEnd()) {
            m_tools[*it] = tool;
        } else {
            m_index.insert(tool.definition.name, m_tools.size());
            m_tools.append(tool);
        }
    }
}

const QSet<QString>& ToolRegistry::hidden() {
    static const QSet<QString> kHidden{u"knowledge_read_pages"_s, u"knowledge_read_section"_s};
    return kHidden;
}

const AgentTool* ToolRegistry::operator[](const QString& name) const {
    const auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? nullptr : &m_tools[*it];
}

QSet<QString> ToolRegistry::activeNames() const { return m_activeNames ? m_activeNames() : QSet<QString>(); }

QString ToolRegistry::systemPrompt() const { return m_systemPrompt ? m_systemPrompt() : QString(); }

QFuture<void> ToolRegistry::beforeStep() const {
    if (!m_beforeStep) return QtFuture::makeReadyFuture();
    // The callback may throw before it returns a future. Converting that here lets execute chain
    // on the result without a try of its own around it.
    try {
        return m_beforeStep();
    } catch (...) {
        return exceptionalFuture<void>(std::current_exception());
    }
}

QFuture<std::optional<QString>> ToolRegistry::followUp() const {
    if (!m_followUp) return QtFuture::makeReadyFuture(std::optional<QString>());
    try {
        return m_followUp();
    } catch (...) {
        return exceptionalFuture<std::optional<QString>>(std::current_exception());
    }
}

QList<AgentToolDefinition> ToolRegistry::definitions() const {
    // Fetched once per call, so all tools are judged against the same set. An active name with no
    // registered tool is ignored, and a hidden tool stays out even when active.
    const QSet<QString> active = activeNames();
    QList<AgentToolDefinition> offered;
    for (const AgentTool& tool : m_tools) {
        const QString& name = tool.definition.name;
        if (!hidden().contains(name) && active.contains(name)) offered.append(tool.definition);
    }
    return offered;
}

// The checks run before beforeStep, so a malformed call is refused without starting the step's
// check.
QFuture<OrderedJson> ToolRegistry::execute(const QString& name, const OrderedJson& input,
                                           const QString& operationId) const {
    const AgentTool* tool = (*this)[name];
    try {
        // refuseRequest throws, so the tool is not null from here on.
        if (!tool) refuseRequest(u"此功能暂不可用，请选择已提供的操作。"_s);
        if (!input.is_object()) refuseRequest(u"操作参数必须是对象。"_s);
        // The limit covers the whole input as compact JSON, keys and punctuation included, so
        // fields within their own limits can still add up to too much.
        if (utf16Length(json_util::compactDump(input)) > kMaxInputLength) refuseRequest(u"操作内容过长，请分批处理。"_s);
        validateToolValue(input, tool->definition.parameters);
    } catch (...) {
        return exceptionalFuture<OrderedJson>(std::current_exception());
    }
    // The handler gets its own copy: the run state keeps the request as the
    // model sent it, whatever the handler does with its input.
    return beforeStep()
        .then(QtFuture::Launch::Sync,
              [handler = tool->handler, copy = input, operationId]() -> QFuture<OrderedJson> {
                  // Skipped when beforeStep failed; its error passes through to the caller. The
                  // handler returns a future of its own, which unwrap flattens into one. The
                  // lambda owns copies of the handler, the input and the id, so it does not depend
                  // on the caller's arguments while it waits.
                  try {
                      return handler(copy, operationId);
                  } catch (...) {
                      return exceptionalFuture<OrderedJson>(std::current_exception());
                  }
              })
        .unwrap();
}

}  // namespace qiwu
