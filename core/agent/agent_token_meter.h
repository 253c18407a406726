// Calibrates the agent's own token estimates against the input tokens the
// model provider reports, so that context preparation budgets in the
// provider's units. After a turn with a usable count it keeps an anchor in
// the run state ("contextUsageAnchor": the route, a hash of the tool
// definitions and of each message sent, the raw estimate and the reported
// count); a later request that starts with the anchored messages, on the
// same route with the same tools, is scaled by it.
//
// Thread: one meter per run, used on the run's thread.
// Lifetime: the meter refers to the run state it was given, which must
// outlive it.
#pragma once

#include <QList>
#include <QString>
#include <utility>
#include <vector>

#include "service/agent_protocol.h"
#include "agent/agent_run_state.h"

namespace qiwu {

class AgentTokenMeter {
public:
    // `route` is the model route of the run's configuration (protocol, base
    // address and model joined by "|"); `anthropicProtocol` tells whether its
    // provider speaks the Anthropic protocol, whose input counts cover the
    // whole request only when the usage says so.
    AgentTokenMeter(QString route, bool anthropicProtocol, AgentRunState& state);

    // The factor by which to multiply estimates of a request of `messages`
    // (the full list before preparation) and `definitions`; 1 when no
    // calibration applies.
    double scale(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions) const;

    // After a finished turn, with what was actually sent and the turn's usage
    // map: anchors the reported input count, or removes the anchor when the
    // usage has no usable count.
    void record(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions, const OrderedJson& usage);

    // The estimate of a request as context preparation totals it.
    static qint64 rawEstimate(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions);

    // SHA-256 (lowercase hex) of the value's compact JSON text in its own key
    // order; tool definitions are hashed as the list of their maps.
    static QString hashOf(const OrderedJson& value);

private:
    // The hash of messages[i]. Messages already hashed at the same position
    // are taken from the memo: a task's conversation only grows between
    // turns, so each message is hashed about once per run instead of three
    // times per turn.
    QString hashAt(const OrderedJson& messages, std::size_t i) const;

    QString m_route;
    bool m_anthropic;
    AgentRunState* m_state;
    // The messages hashed last, position by position, with their hashes.
    mutable std::vector<std::pair<OrderedJson, QString>> m_hashed;
};

}  // namespace qiwu
