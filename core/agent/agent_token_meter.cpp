/*
 * Corrects local token estimates with the input count a provider reported for an earlier request.
 * record() describes one sent request in an anchor object in the run state, and scale() later
 * reads that object back and checks it field by field before using it. A mismatch at one of these
 * checks gives the neutral factor 1. Both methods hash messages through hashAt(), whose memo lives
 * in the meter and not in the run state.
 */
#include "agent/agent_token_meter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "agent/agent_context.h"
#include "service/ai_context_profile.h"
#include "utils/json_util.h"

namespace qiwu {

using json_util::toQt;
using json_util::toStd;

namespace {

// A value that is not an integer, or is below 1, becomes nullopt, and scale() then falls back to
// 1.
std::optional<qint64> anchoredCount(const OrderedJson& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const qint64 n = value.get<qint64>();
    return n >= 1 ? std::optional<qint64>(n) : std::nullopt;
}

// Equal values that also write the same text: a number stays of its kind
// (nlohmann's == takes 1 and 1.0 as equal, which are written apart).
bool sameText(const OrderedJson& a, const OrderedJson& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case OrderedJson::value_t::object: {
        if (a.size() != b.size()) return false;
        auto x = a.begin();
        auto y = b.begin();
        // Members are compared in step, so the same keys in another order count as different, as
        // they do in the dumped text.
        for (; x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !sameText(x.value(), y.value())) return false;
        }
        return true;
    }
    case OrderedJson::value_t::array: {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameText(a[i], b[i])) return false;
        }
        return true;
    }
    case OrderedJson::value_t::number_float: {
        const double x = a.get<double>();
        const double y = b.get<double>();
        // 0.0 and -0.0 compare equal but are dumped differently, hence the sign test.
        return x == y && std::signbit(x) == std::signbit(y);
    }
    default:
        return a == b;
    }
}

}  // namespace

AgentTokenMeter::AgentTokenMeter(QString route, bool anthropicProtocol, AgentRunState& state)
    : m_route(std::move(route)), m_anthropic(anthropicProtocol), m_state(&state) {}

QString AgentTokenMeter::hashOf(const OrderedJson& value) { return json_util::sha256Hex(json_util::compactDump(value)); }

QString AgentTokenMeter::hashAt(const OrderedJson& messages, std::size_t i) const {
    const OrderedJson& message = messages[i];
    // The content is compared as well as the position, so a message rewritten in place gets a new
    // hash rather than the old one.
    if (i < m_hashed.size() && sameText(m_hashed[i].first, message)) return m_hashed[i].second;
    QString hash = hashOf(message);
    if (i < m_hashed.size()) {
        m_hashed[i] = {message, hash};
    } else if (i == m_hashed.size()) {
        // Only the next free slot is appended; callers walk upward from 0, so the memo fills
        // without gaps.
        m_hashed.emplace_back(message, hash);
    }
    return hash;
}

qint64 AgentTokenMeter::rawEstimate(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions) {
    return AgentContext::estimateRequest(messages, definitions);
}

double AgentTokenMeter::scale(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions) const {
    const OrderedJson& anchor = json_util::valueAt(m_state->json(), run_state_key::kContextUsageAnchor);
    if (!anchor.is_object()) return 1;
    const OrderedJson& route = json_util::valueAt(anchor, "route");
    if (!route.is_string() || route.get_ref<const std::string&>() != toStd(m_route)) return 1;
    const OrderedJson& tools = json_util::valueAt(anchor, "tools");
    if (!tools.is_string() || toQt(tools.get<std::string>()) != hashOf(agentDefinitionList(definitions))) return 1;

    const OrderedJson& hashes = json_util::valueAt(anchor, "messages");
    const std::optional<qint64> input = anchoredCount(json_util::valueAt(anchor, "input"));
    const std::optional<qint64> raw = anchoredCount(json_util::valueAt(anchor, "raw"));
    // A request shorter than the anchored one cannot contain it, and this size check also keeps
    // the loop below within messages.
    if (!messages.is_array() || !hashes.is_array() || hashes.size() > messages.size() || !input || !raw) return 1;
    // The anchored request must be a prefix of this one.
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        if (!hashes[i].is_string() || toQt(hashes[i].get<std::string>()) != hashAt(messages, i)) return 1;
    }

    const qint64 current = rawEstimate(messages, definitions);
    const double divisor = static_cast<double>(std::max<qint64>(current, 1));
    // Growth since the anchor is added at its raw estimate. With input 1200, raw 1000 and current
    // 1500 the factor is (1200 + 500) / 1500, about 1.13, so the scaled total is 1700; with
    // current still 1000 it is 1.2.
    if (current > *raw) return static_cast<double>(*input + (current - *raw)) / divisor;
    return static_cast<double>(*input) / divisor;
}

void AgentTokenMeter::record(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions,
                             const OrderedJson& usage) {
    const std::optional<qint64> input = AiContextProfile::positive(json_util::valueAt(usage, "inputTokens"));
    const bool complete = json_util::valueAt(usage, "inputTokensComplete") == true;
    // Dropping the old anchor makes scale() return 1 until a later turn reports a usable count.
    if (!input || (m_anthropic && !complete)) {
        m_state->remove(run_state_key::kContextUsageAnchor);
        return;
    }
    OrderedJson hashes = OrderedJson::array();
    if (messages.is_array()) {
        for (std::size_t i = 0; i < messages.size(); ++i) hashes.push_back(toStd(hashAt(messages, i)));
    }
    OrderedJson anchor = OrderedJson::object();
    anchor["route"] = toStd(m_route);
    anchor["tools"] = toStd(hashOf(agentDefinitionList(definitions)));
    anchor["messages"] = std::move(hashes);
    anchor["raw"] = rawEstimate(messages, definitions);
    anchor["input"] = *input;
    m_state->json()[run_state_key::kContextUsageAnchor] = std::move(anchor);
}

}  // namespace qiwu
