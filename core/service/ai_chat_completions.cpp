// The OpenAI-compatible adapter: the chat-completions interface with
// server-sent events, as DeepSeek, Kimi, MiniMax, Qwen, GLM and custom
// endpoints serve it.
#include <QUrl>

#include "service/ai_generation_internal.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ai_generation_detail {
namespace {

// A user or system message's content: a part list of texts and images.
OrderedJson contentParts(const OrderedJson& parts) {
    // Keeps the order of the parts. A part that has neither text nor a media entry with a string
    // url adds nothing, so the returned list can be empty.
    OrderedJson content = OrderedJson::array();
    for (const OrderedJson& part : parts) {
        // Text is tried first, so a part that carries both text and media goes out as text alone.
        if (const auto text = partText(part)) {
            content.push_back(OrderedJson{{"type", "text"}, {"text", *text}});
        } else if (const OrderedJson& url = json_util::valueAt(json_util::valueAt(part, "media"), "url");
                   url.is_string()) {
            content.push_back(OrderedJson{{"type", "image_url"}, {"image_url", OrderedJson{{"url", url}}}});
        }
    }
    return content;
}

// Concatenates with no separator and skips parts without text: "a", an image and "b" give "ab".
// Callers get an empty string when no part has text.
std::string joinedText(const OrderedJson& parts) {
    std::string text;
    for (const OrderedJson& part : parts)
        if (const auto t = partText(part)) text += *t;
    return text;
}

// Appends the wire form of one stored message to `out`. The count varies: a tool message becomes
// one entry per response it holds, the other roles become a single entry, and a message whose
// content is not an array adds nothing.
void appendMessages(const OrderedJson& message, bool deepseek, OrderedJson& out) {
    const std::string role = agentMessageRole(message);
    const OrderedJson& parts = json_util::valueAt(message, agent_part::kContent);
    if (!parts.is_array()) return;
    if (role == agent_role::kSystem) {
        // System content is sent as plain text, so media in a system message is dropped here.
        out.push_back(OrderedJson{{"role", "system"}, {"content", joinedText(parts)}});
    } else if (role == agent_role::kModel) {
        OrderedJson m = OrderedJson{{"role", "assistant"}};
        const std::string text = joinedText(parts);
        OrderedJson calls = OrderedJson::array();
        // Reasoning is gathered apart from the text so that it cannot end up in the visible
        // content of the assistant message.
        std::string reasoning;
        for (const OrderedJson& part : parts) {
            if (const std::optional<AgentToolRequest> request = AgentToolRequest::fromPart(part)) {
                calls.push_back(OrderedJson{
                    {"id", request->ref.toStdString()},
                    {"type", "function"},
                    {"function", OrderedJson{{"name", request->name.toStdString()},
                                             {"arguments", json_util::compactDump(request->input)}}}});
            } else if (const OrderedJson& r = json_util::valueAt(part, "reasoning"); r.is_string()) {
                reasoning += r.get<std::string>();
            }
        }
        // A turn made of calls alone is sent with null content, while a turn with neither text nor
        // calls keeps an empty string. This has to come before `calls` is moved from below,
        // because the choice depends on whether it is empty.
        m["content"] = text.empty() && !calls.empty() ? OrderedJson(nullptr) : OrderedJson(text);
        // Stored reasoning goes back just to endpoints built with the deepseek flag; for the
        // others it is left out of the conversation.
        if (deepseek && !reasoning.empty()) m["reasoning_content"] = reasoning;
        if (!calls.empty()) m["tool_calls"] = std::move(calls);
        out.push_back(std::move(m));
    } else if (role == agent_role::kTool) {
        // The wire format ties each tool message to one call through tool_call_id, so a stored
        // message with two responses becomes two wire messages. Parts that are not tool responses
        // are skipped.
        for (const OrderedJson& part : parts) {
            const std::optional<AgentToolResponse> response = AgentToolResponse::fromPart(part);
            if (!response) continue;
            out.push_back(OrderedJson{{"role", "tool"},
                                      {"tool_call_id", response->ref.toStdString()},
                                      {"content", json_util::compactDump(response->output)}});
        }
    } else {
        // A missing role counts as user; an unknown role is passed through unchanged.
        out.push_back(OrderedJson{{"role", role.empty() ? std::string("user") : role},
                                  {"content", contentParts(parts)}});
    }
}

}  // namespace

ChatCompletionsAdapter::ChatCompletionsAdapter(QString baseUrl, bool deepseek)
    : m_baseUrl(std::move(baseUrl)), m_deepseek(deepseek) {}

// Builds the whole POST without sending it or changing the adapter. Optional settings are left out
// of the body rather than sent as null or as empty lists.
AiHttpRequest ChatCompletionsAdapter::request(const AiGenerationRequest& r) const {
    OrderedJson body = OrderedJson::object();
    body["model"] = r.model.toStdString();
    OrderedJson messages = OrderedJson::array();
    if (r.messages.is_array())
        for (const OrderedJson& message : r.messages) appendMessages(message, m_deepseek, messages);
    body["messages"] = std::move(messages);
    body["stream"] = true;
    // Without this option a stream carries no token counts. They come in a late chunk whose
    // choices list is empty, which is why `read` takes the usage before it looks at the choices.
    body["stream_options"] = OrderedJson{{"include_usage", true}};
    body["max_completion_tokens"] = r.maxOutputTokens;
    if (r.reasoningEffort) body["reasoning_effort"] = r.reasoningEffort->toStdString();
    if (!r.tools.isEmpty()) {
        OrderedJson tools = OrderedJson::array();
        for (const AgentToolDefinition& tool : r.tools)
            tools.push_back(OrderedJson{{"type", "function"},
                                        {"function", OrderedJson{{"name", tool.name.toStdString()},
                                                                 {"description", tool.description.toStdString()},
                                                                 {"parameters", tool.parameters}}}});
        body["tools"] = std::move(tools);
    }
    AiHttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_baseUrl + u"/chat/completions"_s);
    request.headers = {{"Authorization", "Bearer " + r.apiKey.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"Accept", "text/event-stream"}};
    request.body = QByteArray::fromStdString(json_util::compactDump(body));
    return request;
}

// Takes the data of one event, adds it to the state that `result` later assembles, and returns
// just the answer text this event brought. Reasoning and tool calls are collected silently, so an
// event with nothing else returns an empty string.
QString ChatCompletionsAdapter::read(const QByteArray& data) {
    // The end marker is not JSON, so it has to be caught before the data is parsed.
    if (data.trimmed() == "[DONE]") return {};
    const OrderedJson event = eventObject(data);
    if (const OrderedJson& error = json_util::valueAt(event, "error"); !error.is_null())
        throw AiGenerationError("chat-completions stream reported an error");
    // Counts replace the earlier ones instead of being added up, so the last report wins. A count
    // that is missing or not an integer leaves the earlier value in place.
    if (const OrderedJson& usage = json_util::valueAt(event, "usage"); usage.is_object()) {
        static constexpr std::pair<const char*, const char*> kCounts[] = {
            {"prompt_tokens", "inputTokens"}, {"completion_tokens", "outputTokens"}, {"total_tokens", "totalTokens"}};
        for (const auto& [wire, key] : kCounts)
            if (const OrderedJson& n = json_util::valueAt(usage, wire); n.is_number_integer()) m_usage[key] = n;
    }
    std::string text;
    const OrderedJson& choices = json_util::valueAt(event, "choices");
    if (!choices.is_array()) return {};
    for (const OrderedJson& choice : choices) {
        // One answer is asked for; another index would be a second answer.
        if (const OrderedJson& index = json_util::valueAt(choice, "index"); index.is_number() && index != 0) continue;
        // Set even when the delta is empty, so a stream that answered with nothing still yields a
        // message, with empty content.
        m_sawChoice = true;
        const OrderedJson& delta = json_util::valueAt(choice, "delta");
        if (const OrderedJson& content = json_util::valueAt(delta, "content"); content.is_string())
            text += content.get<std::string>();
        if (const OrderedJson& reasoning = json_util::valueAt(delta, "reasoning_content"); reasoning.is_string())
            m_reasoning += reasoning.get<std::string>();
        if (const OrderedJson& calls = json_util::valueAt(delta, "tool_calls"); calls.is_array()) {
            for (const OrderedJson& call : calls) {
                const OrderedJson& index = json_util::valueAt(call, "index");
                // Fragments of one call are joined by their index. A fragment without an integer
                // index is filed under the current number of calls: with entries 0 and 1 present
                // it goes to 2.
                StreamedCall& c = m_calls[index.is_number_integer() ? index.get<qint64>() : qint64(m_calls.size())];
                // As with the name, the first non-empty id holds; later chunks of the same call
                // may leave it out or repeat it.
                if (const OrderedJson& id = json_util::valueAt(call, "id"); id.is_string() && c.id.empty())
                    c.id = id.get<std::string>();
                const OrderedJson& function = json_util::valueAt(call, "function");
                // Some endpoints resend the whole name in every chunk of a
                // call; a name never arrives in pieces, so the first one holds.
                if (const OrderedJson& name = json_util::valueAt(function, "name");
                    name.is_string() && c.name.empty())
                    c.name = name.get<std::string>();
                // Arguments do arrive in pieces, for example {"a": and then 1}, and are valid JSON
                // only once joined. They are therefore kept as text here and handed to
                // `toolArguments` in `result`.
                if (const OrderedJson& args = json_util::valueAt(function, "arguments"); args.is_string())
                    c.arguments += args.get<std::string>();
            }
        }
        // Chunks before the last carry a null finish_reason, which must not overwrite a reason
        // already seen.
        if (const OrderedJson& finish = json_util::valueAt(choice, "finish_reason"); !finish.is_null())
            m_finish = finish;
    }
    // `m_text` holds the whole answer for `result`, while the return value is this event's share
    // alone.
    m_text += text;
    return QString::fromStdString(text);
}

// Assembles the answer from what `read` has collected and clears nothing. It belongs after the
// last event, since before that the argument text of a call may still be cut off.
AiGenerationResult ChatCompletionsAdapter::result() const {
    AiGenerationResult result;
    result.usage = m_usage;
    if (!m_finish.is_null()) {
        result.raw["choices"] = OrderedJson::array({OrderedJson{{"finish_reason", m_finish}}});
        if (m_finish == "stop")
            result.finishReason = QString::fromLatin1(ai_finish::kStop);
        else if (m_finish == "length")
            result.finishReason = QString::fromLatin1(ai_finish::kLength);
        else if (m_finish == "content_filter")
            result.finishReason = QString::fromLatin1(ai_finish::kBlocked);
        // Anything else ("tool_calls" included) is left unknown; the client
        // decides what a tool-call ending means.
    }
    // Without a choice there is no answer to store, so the message stays unset and the caller gets
    // the usage alone.
    if (!m_sawChoice) return result;
    OrderedJson content = OrderedJson::array();
    // The parts are ordered as reasoning, text, calls, whatever order they streamed in. The
    // reasoning part has the shape that `appendMessages` reads when the message is sent back.
    if (!m_reasoning.empty()) content.push_back(OrderedJson{{"reasoning", m_reasoning}});
    if (!m_text.empty()) content.push_back(OrderedJson{{"text", m_text}});
    // A call without a name cannot be carried out, so it fails the whole result instead of being
    // dropped. A missing id is tolerated here and passed on empty.
    for (const auto& [index, call] : m_calls) {
        if (call.name.empty()) throw AiRequestException(u"模型返回的工具调用不完整，请重试。"_s);
        content.push_back(toolRequestPart(call.id, call.name, toolArguments(call.arguments)));
    }
    result.message = OrderedJson{{"role", agent_role::kModel}, {"content", std::move(content)}};
    return result;
}

}  // namespace qiwu::ai_generation_detail
