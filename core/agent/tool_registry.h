// The run loop's one view of the tools of an agent task: which tools to offer
// at each step, the system prompt, the check before each step and tool call,
// the follow-up nudge, and the execution of one tool call after its input has
// been checked against the tool's parameter schema. A malformed call is
// refused with one Chinese sentence that tells the model what to correct.
//
// Parameter schemas are a subset of JSON Schema: "type" (a name or a list of
// names; a schema without one accepts nothing), "enum", "minLength" /
// "maxLength" (UTF-16 code units; 12000 when absent), "minimum" / "maximum",
// "properties", "required", "additionalProperties" (only false refuses
// unknown keys), "minItems" / "maxItems" (100 when absent) and "items". Any
// other key is for the model only.
//
// Thread: a registry is built for one task and used on the UI thread; its
// fields never change after construction.
#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/agent_protocol.h"
#include "agent/agent_task_policy.h"
#include "utils/json_types.h"

namespace qiwu {

// A tool as the agent runs it.
struct AgentTool {
    // Does the work: takes the checked input map and the call's operation id
    // (task id ":" ref) and gives the tool's output map ("ok", "error",
    // "deferred" as the tools agree). Fails with an AiRequestException for a
    // sentence the model should see.
    using Handler = std::function<QFuture<OrderedJson>(const OrderedJson& input, const QString& operationId)>;
    // The part of an input that identifies the operation for replay.
    using ReplayIdentity = std::function<OrderedJson(const OrderedJson& input)>;

    AgentToolDefinition definition;
    // Short Chinese progress line while the tool runs; none shows "正在处理…".
    std::optional<QString> statusLabel;
    Handler handler;
    // The tool changes stored data; its results may be replayed.
    bool mutates = false;
    // A repeated identical call returns the first result instead of running again.
    bool reuseResult = false;
    // Empty: the whole input identifies the operation.
    ReplayIdentity replayIdentity;
};

class ToolRegistry {
public:
    // Names of the tools to offer at this moment.
    using ActiveNames = std::function<QSet<QString>()>;
    // The system prompt for the next model turn.
    using SystemPrompt = std::function<QString()>;
    // The task's binding check and memory refresh; fails to stop the task.
    using BeforeStep = std::function<QFuture<void>()>;
    // A user-message nudge when the model must fetch evidence first, else none.
    using FollowUp = std::function<QFuture<std::optional<QString>>()>;

    // Stores the tools by name in registration order (a later tool with a
    // name already present replaces the earlier one in its place). An empty
    // callback stands for one that does nothing (no names, an empty prompt,
    // no check, no nudge).
    ToolRegistry(const QList<AgentTool>& tools, AgentTaskPolicy policy, ActiveNames activeNames,
                 SystemPrompt systemPrompt, BeforeStep beforeStep, FollowUp followUp);

    // "knowledge_read_pages" and "knowledge_read_section": never offered,
    // yet executable by name.
    static const QSet<QString>& hidden();

    // The tool of that name, or null. The pointer lives as long as the registry.
    const AgentTool* operator[](const QString& name) const;
    // Every tool, in registration order.
    const QList<AgentTool>& tools() const { return m_tools; }
    AgentTaskPolicy policy() const { return m_policy; }

    QSet<QString> activeNames() const;
    QString systemPrompt() const;
    QFuture<void> beforeStep() const;
    QFuture<std::optional<QString>> followUp() const;

    // The definitions of the tools, in registration order, that are not
    // hidden and are active at this moment.
    QList<AgentToolDefinition> definitions() const;

    // Runs one call: looks the tool up (any registered tool, hidden or not
    // active), checks that `input` is a map whose JSON text has at most 48000
    // UTF-16 code units and that satisfies the tool's schema, awaits
    // `beforeStep`, then runs the handler with a copy of the input.
    // The future fails with AiRequestException for a refused call; errors of
    // `beforeStep` and of the handler pass through unchanged.
    QFuture<OrderedJson> execute(const QString& name, const OrderedJson& input, const QString& operationId) const;

private:
    QList<AgentTool> m_tools;
    QHash<QString, qsizetype> m_index;
    AgentTaskPolicy m_policy;
    ActiveNames m_activeNames;
    SystemPrompt m_systemPrompt;
    BeforeStep m_beforeStep;
    FollowUp m_followUp;
};

// Checks `value` against `schema` and throws AiRequestException with the
// first violation, naming where it is: `path` for the value itself, grown by
// "." and the key at every level of a map (items keep their list's path).
void validateToolValue(const OrderedJson& value, const OrderedJson& schema, const QString& path = QStringLiteral("参数"));

// {"type": "object", "properties": properties, "required": required,
// "additionalProperties": false}: every tool's top-level parameter schema.
OrderedJson toolObject(const OrderedJson& properties, const std::vector<std::string>& required = {});

}  // namespace qiwu
