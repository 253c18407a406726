// The vocabulary the assistant's agent shares with the model client and the
// chat: message maps and their parts, tool requests, responses and receipts,
// the context-data message, the tool definition offered to a model, and the
// model-client interface with the events of one model turn. It lives in
// service, below both the model client and the agent, so that neither folder
// includes the other's headers.
//
// A message is a map {"role", "content": [part maps]}; a part holds one of
// "text", "media", "toolRequest" or "toolResponse", or is of a kind written by
// a model client (a reasoning item, a text with "metadata") that the agent
// carries unchanged. Messages stay plain OrderedJson maps everywhere so that
// such parts, and the order of every key, survive storing and resuming.
//
// Thread: plain values and pure functions, usable from any thread. An
// `AgentModel` belongs to the thread that calls `turn`.
#pragma once

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/json_util.h"

namespace qiwu {

// The settings of one provider's model, defined by the model client.
class AiModelConfig;

namespace agent_role {
inline constexpr char kSystem[] = "system";
inline constexpr char kUser[] = "user";
inline constexpr char kModel[] = "model";
inline constexpr char kTool[] = "tool";
}  // namespace agent_role

// Keys of message maps and of their parts.
namespace agent_part {
inline constexpr char kRole[] = "role";
inline constexpr char kContent[] = "content";
inline constexpr char kText[] = "text";
inline constexpr char kMedia[] = "media";
inline constexpr char kToolRequest[] = "toolRequest";
inline constexpr char kToolResponse[] = "toolResponse";
}  // namespace agent_part

// {"role": role, "content": [{"text": text}]}: every one-text message the
// agent side builds is made here.
OrderedJson agentTextMessage(const QString& role, const QString& text);
OrderedJson agentTextMessage(const std::string& role, const std::string& text);

// The message's "role", or the empty text when it has none.
std::string agentMessageRole(const OrderedJson& message);

// One tool call of a model message: {"toolRequest": {"ref", "name", "input"}}.
struct AgentToolRequest {
    QString ref;        // empty when the model gave none (or no text)
    QString name;       // empty when the model gave no text
    OrderedJson input;  // the arguments as the model gave them, key order kept

    // The request of a part whose "toolRequest" is a map; nullopt for any
    // other part.
    static std::optional<AgentToolRequest> fromPart(const OrderedJson& part);
    OrderedJson toPart() const;
};

// The tool requests of a message, in part order.
std::vector<AgentToolRequest> agentToolRequests(const OrderedJson& message);
// Whether any part of the message holds a "toolRequest" map.
bool agentHasToolRequest(const OrderedJson& message);

// The answer to one tool request: {"toolResponse": {"name", "ref", "output"}}.
struct AgentToolResponse {
    QString name;
    QString ref;
    OrderedJson output;

    static std::optional<AgentToolResponse> fromPart(const OrderedJson& part);
    OrderedJson toPart() const;
};

// {"role": "tool", "content": one response part each, in the given order}.
// The run loop passes the responses in the order of the requests they answer.
OrderedJson agentToolMessage(const std::vector<AgentToolResponse>& responses);

// The identity of one call as its receipt records it: the JSON text of
// {"name": name, "input": input}, the input's keys in the order given.
QString agentCallFingerprint(const QString& name, const OrderedJson& input);

// The id a tool's handler is given for one call: the task id, ":" and the ref.
QString agentOperationId(const QString& taskId, const QString& ref);

// What the run state keeps of an answered tool call, under its ref.
struct AgentReceipt {
    QString name;
    QString fingerprint;  // agentCallFingerprint of the call
    OrderedJson result;   // the output map as given to the model

    // nullopt unless `value` is a map with text "name" and "fingerprint" and
    // a map "result".
    static std::optional<AgentReceipt> fromJson(const OrderedJson& value);
    OrderedJson toJson() const;  // {"name", "fingerprint", "result"}
};

// The context-data message that opens a new task's current request: what the
// model is told of the time, the selected chart and the recent answers.
struct AgentContextData {
    QString currentTime;  // local ISO-8601 date-time, no zone designator
    int utcOffsetMinutes = 0;
    std::optional<QString> selectedChartId;  // decimal record id
    std::optional<OrderedJson> selectedChart;
    OrderedJson recentResults = OrderedJson::array();  // artifact maps

    // Keys in the order currentTime, utcOffsetMinutes, selectedChartId,
    // selectedChart, recentResults; the optional ones only when set.
    OrderedJson toJson() const;
};

// A user message with one text part: the JSON text of `data`.
OrderedJson agentContextDataMessage(const AgentContextData& data);

// The object of a context-data text: the text begins with "{" and decodes to
// an object holding "currentTime", "utcOffsetMinutes" and "recentResults".
// Malformed JSON is plain text, not context data.
std::optional<OrderedJson> agentContextData(const std::string& text);
bool isAgentContextData(const std::string& text);

// A tool as offered to the model.
struct AgentToolDefinition {
    QString name;         // lower case with underscores, unique in a task
    QString description;  // Chinese, shown to the model
    OrderedJson parameters = OrderedJson::object();  // JSON-schema object

    // {"name", "description", "parameters"}: the form that is estimated and
    // hashed for a request.
    OrderedJson toJson() const;
};

// The definitions as the list of their maps, in offer order.
OrderedJson agentDefinitionList(const QList<AgentToolDefinition>& definitions);

// The next non-empty piece of answer text.
struct AgentTextDelta {
    QString delta;
};

// The end of a good model turn: the complete model message (text parts, tool
// requests and parts of any other kind) and the provider's flat usage map,
// of which the agent reads "inputTokens" and "inputTokensComplete".
struct AgentTurnFinished {
    OrderedJson message;
    OrderedJson usage = OrderedJson::object();
};

using AgentModelEvent = std::variant<AgentTextDelta, AgentTurnFinished>;

// Where one model turn reports. `onEvent` hears zero or more text deltas and,
// at a good end, one AgentTurnFinished; `onEnd` is called once, last: with
// null after a good or a cancelled end, else with the error (an
// AiRequestException, AiTransientRequestException or AiContextLimitException).
struct AgentTurnCallbacks {
    std::function<void(const AgentModelEvent& event)> onEvent;
    std::function<void(std::exception_ptr error)> onEnd;
};

// The model client as the run loop holds it. One instance serves exactly one
// model turn: the loop makes a new one for every turn and cancels it after.
// The model client offers the tools to the provider and reports the model's
// tool requests in the final message; it never runs a tool.
//
// Thread: `turn` and `cancel` are called on one thread; the callbacks are
// delivered on that thread from its event loop, never from inside `turn` or
// `cancel`.
class AgentModel {
public:
    virtual ~AgentModel() = default;

    // Streams one turn over `messages` (a list of message maps) offering
    // `tools`. Requires: called at most once per instance.
    virtual void turn(const QString& apiKey, const AiModelConfig& config, const OrderedJson& messages,
                      const QList<AgentToolDefinition>& tools, AgentTurnCallbacks callbacks) = 0;

    // Stops the turn for good: aborts the request and closes the connection.
    // After it no event follows; `onEnd(nullptr)` still comes unless the end
    // was already delivered. Safe to call more than once, and after the end.
    virtual void cancel() = 0;
};

}  // namespace qiwu
