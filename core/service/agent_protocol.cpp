/*
 * Converts between the agent's messages, tool calls, receipts and context data and their JSON
 * form. A message is an object with a role and a content array of parts; writers build that shape,
 * and readers pick out the parts they know. Readers answer a shape they do not accept with
 * nullopt, an empty list, an empty string or false. The functions share no state and can be called
 * in any order, but the keys written by one side must stay those the other side looks for.
 */
#include "service/agent_protocol.h"

#include <utility>

namespace qiwu {

using json_util::textAt;
using json_util::toQt;
using json_util::toStd;

OrderedJson agentTextMessage(const std::string& role, const std::string& text) {
    OrderedJson message = OrderedJson::object();
    message[agent_part::kRole] = role;
    // The explicit array() keeps the content a list even for a single part; agentToolRequests
    // finds nothing in content that is not an array.
    message[agent_part::kContent] = OrderedJson::array({OrderedJson{{agent_part::kText, text}}});
    return message;
}

OrderedJson agentTextMessage(const QString& role, const QString& text) {
    return agentTextMessage(toStd(role), toStd(text));
}

std::string agentMessageRole(const OrderedJson& message) {
    const OrderedJson& role = json_util::valueAt(message, agent_part::kRole);
    // The type test comes first because get<std::string>() throws on a value of another type.
    return role.is_string() ? role.get<std::string>() : std::string();
}

// Only the object under the request key is required. The ref, name and input are taken unchecked,
// so a caller has to validate them itself.
std::optional<AgentToolRequest> AgentToolRequest::fromPart(const OrderedJson& part) {
    const OrderedJson& request = json_util::valueAt(part, agent_part::kToolRequest);
    if (!request.is_object()) return std::nullopt;
    return AgentToolRequest{textAt(request, "ref"), textAt(request, "name"), json_util::valueAt(request, "input")};
}

OrderedJson AgentToolRequest::toPart() const {
    OrderedJson request = OrderedJson::object();
    request["ref"] = toStd(ref);
    request["name"] = toStd(name);
    request["input"] = input;
    return OrderedJson{{agent_part::kToolRequest, std::move(request)}};
}

// Keeps the order of the message and skips other parts: content of text, request A, request B
// gives A, B.
std::vector<AgentToolRequest> agentToolRequests(const OrderedJson& message) {
    std::vector<AgentToolRequest> requests;
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!content.is_array()) return requests;
    for (const OrderedJson& part : content) {
        if (auto request = AgentToolRequest::fromPart(part)) requests.push_back(std::move(*request));
    }
    return requests;
}

// Makes the same test as AgentToolRequest::fromPart, so it is true exactly when agentToolRequests
// would return something, but stops at the first hit and copies no input.
bool agentHasToolRequest(const OrderedJson& message) {
    const OrderedJson& content = json_util::valueAt(message, agent_part::kContent);
    if (!content.is_array()) return false;
    for (const OrderedJson& part : content) {
        if (json_util::valueAt(part, agent_part::kToolRequest).is_object()) return true;
    }
    return false;
}

std::optional<AgentToolResponse> AgentToolResponse::fromPart(const OrderedJson& part) {
    const OrderedJson& response = json_util::valueAt(part, agent_part::kToolResponse);
    if (!response.is_object()) return std::nullopt;
    // Filled by position, name before ref, the reverse of AgentToolRequest; a change to the field
    // order must be repeated here.
    return AgentToolResponse{textAt(response, "name"), textAt(response, "ref"),
                             json_util::valueAt(response, "output")};
}

OrderedJson AgentToolResponse::toPart() const {
    OrderedJson response = OrderedJson::object();
    response["name"] = toStd(name);
    response["ref"] = toStd(ref);
    response["output"] = output;
    return OrderedJson{{agent_part::kToolResponse, std::move(response)}};
}

// Puts all responses into one message in the given order; an empty list still gives an empty
// content array.
OrderedJson agentToolMessage(const std::vector<AgentToolResponse>& responses) {
    OrderedJson content = OrderedJson::array();
    for (const AgentToolResponse& response : responses) content.push_back(response.toPart());
    OrderedJson message = OrderedJson::object();
    message[agent_part::kRole] = agent_role::kTool;
    message[agent_part::kContent] = std::move(content);
    return message;
}

// The full text of the call, not a hash. The ref is left out, so the same tool with the same input
// gives the same fingerprint under different refs.
QString agentCallFingerprint(const QString& name, const OrderedJson& input) {
    OrderedJson call = OrderedJson::object();
    call["name"] = toStd(name);
    call["input"] = input;
    return toQt(json_util::compactDump(call));
}

// Task "t1" with ref "2" gives "t1:2". Different pairs stay distinct as long as task ids contain
// no colon.
QString agentOperationId(const QString& taskId, const QString& ref) { return taskId + u':' + ref; }

std::optional<AgentReceipt> AgentReceipt::fromJson(const OrderedJson& value) {
    const OrderedJson& name = json_util::valueAt(value, "name");
    const OrderedJson& fingerprint = json_util::valueAt(value, "fingerprint");
    const OrderedJson& result = json_util::valueAt(value, "result");
    // All or nothing: a result that is null or an array rejects the whole receipt, while empty
    // name and fingerprint strings pass.
    if (!name.is_string() || !fingerprint.is_string() || !result.is_object()) return std::nullopt;
    return AgentReceipt{toQt(name.get<std::string>()), toQt(fingerprint.get<std::string>()), result};
}

OrderedJson AgentReceipt::toJson() const {
    OrderedJson receipt = OrderedJson::object();
    receipt["name"] = toStd(name);
    receipt["fingerprint"] = toStd(fingerprint);
    receipt["result"] = result;
    return receipt;
}

OrderedJson AgentContextData::toJson() const {
    OrderedJson data = OrderedJson::object();
    data["currentTime"] = toStd(currentTime);
    data["utcOffsetMinutes"] = utcOffsetMinutes;
    // Each chart key is left out when unset, independently of the other; the remaining three keys
    // are always written, and agentContextData recognises the data by them.
    if (selectedChartId) data["selectedChartId"] = toStd(*selectedChartId);
    if (selectedChart) data["selectedChart"] = *selectedChart;
    data["recentResults"] = recentResults;
    return data;
}

OrderedJson agentContextDataMessage(const AgentContextData& data) {
    return agentTextMessage(std::string(agent_role::kUser), json_util::compactDump(data.toJson()));
}

std::optional<OrderedJson> agentContextData(const std::string& text) {
    // Spares ordinary text the parse. Leading whitespace also ends here, which toJson's dumped
    // object never has.
    if (text.empty() || text.front() != '{') return std::nullopt;
    OrderedJson value = json_util::parseOrDiscard(text);
    if (!value.is_object() || !value.contains("currentTime") || !value.contains("utcOffsetMinutes") ||
        !value.contains("recentResults")) {
        return std::nullopt;
    }
    return value;
}

// Parses the whole text; a caller that needs the value as well should call agentContextData once
// instead.
bool isAgentContextData(const std::string& text) { return agentContextData(text).has_value(); }

OrderedJson AgentToolDefinition::toJson() const {
    OrderedJson map = OrderedJson::object();
    map["name"] = toStd(name);
    map["description"] = toStd(description);
    map["parameters"] = parameters;
    return map;
}

OrderedJson agentDefinitionList(const QList<AgentToolDefinition>& definitions) {
    OrderedJson list = OrderedJson::array();
    for (const AgentToolDefinition& definition : definitions) list.push_back(definition.toJson());
    return list;
}

}  // namespace qiwu
