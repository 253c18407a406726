/*
 * Typed access to one ordered JSON map, the only data the class holds. Getters look a key up,
 * check its JSON type and convert it, while setters write straight into the map. Nothing is
 * cached, so a change made through `json()` shows in the next getter call. Text enters through
 * `fromText`, which lets only a map through, and leaves through `toText`. Setters keep an existing
 * key at its place and append a new one, which keeps the stored key order steady.
 */
#include "agent/agent_run_state.h"

#include <array>
#include <utility>

namespace qiwu {

using json_util::toQt;
using json_util::toStd;
namespace key = run_state_key;

namespace {

// Used in both directions, and the names are what stored states contain: after renaming one, older
// states read back with no status. The size must match the rows, since a spare element would be
// {queued, ""} and make an empty name read as queued.
constexpr std::array<std::pair<AgentRunStatus, std::string_view>, 5> kRunStatusNames{{
    {AgentRunStatus::queued, "queued"},
    {AgentRunStatus::running, "running"},
    {AgentRunStatus::completed, "completed"},
    {AgentRunStatus::cancelled, "cancelled"},
    {AgentRunStatus::interrupted, "interrupted"},
}};

}  // namespace

std::string agentRunStatusName(AgentRunStatus status) {
    for (const auto& [value, name] : kRunStatusNames) {
        if (value == status) return std::string(name);
    }
    // Reached only by a value without a row; `setStatus` would then store "", which `status()`
    // reads as nullopt.
    return {};
}

std::optional<AgentRunStatus> agentRunStatusFromName(std::string_view name) {
    for (const auto& [value, text] : kRunStatusNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

AgentRunState::AgentRunState() : m_value(OrderedJson::object()) {}

// The kind of `value` is not checked here. On a list, the setters' `operator[]` with a text key
// would throw.
AgentRunState::AgentRunState(OrderedJson value) : m_value(std::move(value)) {}

std::optional<AgentRunState> AgentRunState::fromText(const std::string& text) {
    OrderedJson value = json_util::parseOrDiscard(text);
    // Refuses valid JSON of another kind too, such as `[1]`. Keys are not checked, so `{}` is
    // accepted and its getters give their defaults.
    if (!value.is_object()) return std::nullopt;
    return AgentRunState(std::move(value));
}

std::optional<AgentRunState> AgentRunState::fromText(const QString& text) { return fromText(toStd(text)); }

std::string AgentRunState::toText() const { return json_util::compactDump(m_value); }

std::optional<qint64> AgentRunState::integerAt(const char* name) const {
    const OrderedJson& value = json_util::valueAt(m_value, name);
    // No conversion is attempted: 3 is read, but 3.0 and "3" give nullopt.
    if (!value.is_number_integer()) return std::nullopt;
    return value.get<qint64>();
}

bool AgentRunState::flagAt(const char* name) const {
    const OrderedJson& value = json_util::valueAt(m_value, name);
    // The type test must come first, as `get<bool>` throws on other types. A stored 1 or "true"
    // therefore counts as false.
    return value.is_boolean() && value.get<bool>();
}

std::optional<qint64> AgentRunState::schemaVersion() const { return integerAt(key::kSchemaVersion); }

QString AgentRunState::id() const {
    const OrderedJson& value = json_util::valueAt(m_value, key::kId);
    return value.is_string() ? toQt(value.get<std::string>()) : QString();
}

std::optional<AgentRunStatus> AgentRunState::status() const {
    const OrderedJson& value = json_util::valueAt(m_value, key::kStatus);
    if (!value.is_string()) return std::nullopt;
    return agentRunStatusFromName(value.get_ref<const std::string&>());
}

void AgentRunState::setStatus(AgentRunStatus status) { m_value[key::kStatus] = agentRunStatusName(status); }

qint64 AgentRunState::turns() const { return integerAt(key::kTurns).value_or(0); }

void AgentRunState::setTurns(qint64 turns) { m_value[key::kTurns] = turns; }

std::optional<qint64> AgentRunState::modelSequence() const { return integerAt(key::kModelSequence); }

void AgentRunState::setModelSequence(qint64 sequence) { m_value[key::kModelSequence] = sequence; }

OrderedJson& AgentRunState::messages() {
    // `operator[]` inserts null for a missing key, which the next line turns into a list. The
    // returned reference points into the map's storage, so adding a new top-level key can
    // invalidate it; fetch it again afterwards.
    OrderedJson& value = m_value[key::kMessages];
    if (!value.is_array()) value = OrderedJson::array();
    return value;
}

const OrderedJson& AgentRunState::messages() const {
    // A const lookup cannot insert the list, and the returned reference must outlive the call,
    // hence the static.
    static const OrderedJson kEmpty = OrderedJson::array();
    const OrderedJson& value = json_util::valueAt(m_value, key::kMessages);
    return value.is_array() ? value : kEmpty;
}

OrderedJson& AgentRunState::receipts() {
    OrderedJson& value = m_value[key::kReceipts];
    if (!value.is_object()) value = OrderedJson::object();
    return value;
}

std::optional<AgentReceipt> AgentRunState::receipt(const QString& ref) const {
    // Does not go through `receipts()`, so asking for an unknown ref adds nothing to the state.
    return AgentReceipt::fromJson(json_util::valueAt(json_util::valueAt(m_value, key::kReceipts), ref));
}

void AgentRunState::setReceipt(const QString& ref, const AgentReceipt& receipt) {
    receipts()[toStd(ref)] = receipt.toJson();
}

std::optional<QString> AgentRunState::pendingCall() const {
    const OrderedJson& value = json_util::valueAt(m_value, key::kPendingCall);
    if (!value.is_string()) return std::nullopt;
    return toQt(value.get<std::string>());
}

void AgentRunState::setPendingCall(const QString& ref) { m_value[key::kPendingCall] = toStd(ref); }

void AgentRunState::setTaskPolicy(const QString& kind, const std::optional<QString>& reasoningEffort) {
    OrderedJson policy = OrderedJson::object();
    policy["kind"] = toStd(kind);
    // An absent effort is written as null, so the key is present either way.
    policy["reasoningEffort"] = reasoningEffort ? OrderedJson(toStd(*reasoningEffort)) : OrderedJson();
    policy["reviewAnswer"] = false;
    m_value[key::kTaskPolicy] = std::move(policy);
}

void AgentRunState::setContextPolicy(const QString& source, std::optional<qint64> hardInputTokens,
                                     qint64 compressionTokens, qint64 outputTokens) {
    OrderedJson policy = OrderedJson::object();
    policy["source"] = toStd(source);
    policy["hardInputTokens"] = hardInputTokens ? OrderedJson(*hardInputTokens) : OrderedJson();
    policy["compressionTokens"] = compressionTokens;
    policy["outputTokens"] = outputTokens;
    m_value[key::kContextPolicy] = std::move(policy);
}

std::optional<qint64> AgentRunState::contextInputBudget() const { return integerAt(key::kContextInputBudget); }

void AgentRunState::setContextInputBudget(qint64 tokens) { m_value[key::kContextInputBudget] = tokens; }

void AgentRunState::setUsage(const OrderedJson& usage) { m_value[key::kUsage] = usage; }

bool AgentRunState::cancelRequested() const { return flagAt(key::kCancelRequested); }

void AgentRunState::setCancelRequested(bool requested) { m_value[key::kCancelRequested] = requested; }

bool AgentRunState::answerOnly() const { return flagAt(key::kAnswerOnly); }

void AgentRunState::setAnswerOnly(bool answerOnly) { m_value[key::kAnswerOnly] = answerOnly; }

// 0 is a valid position, so an absent index stays nullopt and does not become 0 as in `turns()`.
std::optional<qint64> AgentRunState::contextStart() const { return integerAt(key::kContextStart); }

void AgentRunState::setContextStart(qint64 index) { m_value[key::kContextStart] = index; }

std::optional<qint64> AgentRunState::contextDataIndex() const { return integerAt(key::kContextDataIndex); }

void AgentRunState::setContextDataIndex(qint64 index) { m_value[key::kContextDataIndex] = index; }

}  // namespace qiwu
