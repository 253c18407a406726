// The Anthropic adapter: the Messages interface at the base address plus
// "/v1/messages", with its event stream of content blocks.
#include <QUrl>

#include "service/ai_generation_internal.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ai_generation_detail {
namespace {

// A URL that parseDataUrl can split is sent inline, with its media type and base64 text in
// separate fields. Every other text goes out unchanged as a "url" source, which leaves the
// fetching to the provider.
OrderedJson imageBlock(const std::string& url) {
    if (const std::optional<DataUrl> data = parseDataUrl(url)) {
        return OrderedJson{{"type", "image"},
                           {"source", OrderedJson{{"type", "base64"},
                                                  {"media_type", data->mediaType.toStdString()},
                                                  {"data", data->base64}}}};
    }
    return OrderedJson{{"type", "image"}, {"source", OrderedJson{{"type", "url"}, {"url", url}}}};
}

// The blocks of one message; tool answers become tool_result blocks of a
// user turn.
OrderedJson blocksOf(const OrderedJson& parts) {
    // The first matching test decides what a part becomes, so each part gives at most one block. A
    // part that matches none of them, such as a reasoning item written by another model client, is
    // dropped from the request, and the list can end up empty.
    OrderedJson blocks = OrderedJson::array();
    for (const OrderedJson& part : parts) {
        if (const auto text = partText(part)) {
            // Anthropic rejects empty text blocks, so an empty text gives no block. The check sits
            // inside the branch so that such a part still counts as text and is not tried as
            // another kind.
            if (!text->empty()) blocks.push_back(OrderedJson{{"type", "text"}, {"text", *text}});
        } else if (const OrderedJson& url = json_util::valueAt(json_util::valueAt(part, "media"), "url");
                   url.is_string()) {
            blocks.push_back(imageBlock(url.get<std::string>()));
        } else if (const std::optional<AgentToolRequest> request = AgentToolRequest::fromPart(part)) {
            // The id sent here is the request's ref, and the matching tool_result below repeats
            // the response's ref; the provider pairs the two by that value. The interface takes
            // only an object as input, so arguments of any other JSON kind are replaced by {}.
            blocks.push_back(OrderedJson{{"type", "tool_use"},
                                         {"id", request->ref.toStdString()},
                                         {"name", request->name.toStdString()},
                                         {"input", request->input.is_object() ? request->input
                                                                                : OrderedJson::object()}});
        } else if (const std::optional<AgentToolResponse> response = AgentToolResponse::fromPart(part)) {
            // The output map travels as JSON text inside a string, not as nested JSON: {"ok":true}
            // is sent as the text "{\"ok\":true}".
            blocks.push_back(OrderedJson{{"type", "tool_result"},
                                         {"tool_use_id", response->ref.toStdString()},
                                         {"content", json_util::compactDump(response->output)}});
        }
    }
    return blocks;
}

}  // namespace

AnthropicMessagesAdapter::AnthropicMessagesAdapter(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

AiHttpRequest AnthropicMessagesAdapter::request(const AiGenerationRequest& r) const {
    // The Messages interface calls the model's role "assistant" and has no system role among its
    // turns, so the system text is taken separately and sent as a field of its own below.
    WireConversation conversation = wireConversation(r.messages, "assistant", "content", &blocksOf);
    OrderedJson body = OrderedJson::object();
    body["model"] = r.model.toStdString();
    // The interface requires this field. A reply cut off by it ends with the stop reason
    // "max_tokens", which result() maps to kLength.
    body["max_tokens"] = r.maxOutputTokens;
    if (!conversation.system.empty()) body["system"] = conversation.system;
    body["messages"] = std::move(conversation.turns);
    // The key is left out entirely when no tool is offered, rather than sent as an empty list.
    if (!r.tools.isEmpty()) {
        OrderedJson tools = OrderedJson::array();
        for (const AgentToolDefinition& tool : r.tools)
            tools.push_back(OrderedJson{{"name", tool.name.toStdString()},
                                        {"description", tool.description.toStdString()},
                                        {"input_schema", tool.parameters}});
        body["tools"] = std::move(tools);
    }
    body["stream"] = true;
    AiHttpRequest request;
    request.method = "POST";
    // The path is joined as plain text, so the base address has to come without a trailing slash
    // and without "/v1".
    request.url = QUrl(m_baseUrl + u"/v1/messages"_s);
    request.headers = {{"x-api-key", r.apiKey.toUtf8()},
                       {"anthropic-version", "2023-06-01"},
                       {"Content-Type", "application/json"},
                       {"Accept", "text/event-stream"}};
    request.body = QByteArray::fromStdString(json_util::compactDump(body));
    return request;
}

// Takes one stream event and returns the answer text it adds, empty when it adds none. Everything
// else gathers in m_blocks, m_usage, m_stopReason and m_started, which result() reads once the
// stream is over. Message-level events are handled before the index check because they carry no
// block index.
QString AnthropicMessagesAdapter::read(const QByteArray& data) {
    // Cleared before decoding, so that an event which fails to decode cannot leave the previous
    // event's true behind.
    m_carried = false;
    const OrderedJson event = eventObject(data);
    const OrderedJson& type = json_util::valueAt(event, "type");
    // "ping" and event kinds this adapter does not read leave m_carried false.
    m_carried = type == "message_start" || type == "message_delta" || type == "message_stop" ||
                type == "content_block_start" || type == "content_block_delta" || type == "content_block_stop";
    // Counts replace earlier ones and are not summed, because the stream reports running totals:
    // output 1 at the start and 15 in a later message_delta leave 15, not 16. A missing or
    // non-integer count keeps the value already held.
    auto readUsage = [this](const OrderedJson& usage) {
        if (const OrderedJson& n = json_util::valueAt(usage, "input_tokens"); n.is_number_integer())
            m_usage["inputTokens"] = n;
        if (const OrderedJson& n = json_util::valueAt(usage, "output_tokens"); n.is_number_integer())
            m_usage["outputTokens"] = n;
    };
    if (type == "error") throw AiGenerationError("messages stream reported an error");
    if (type == "message_start") {
        m_started = true;
        readUsage(json_util::valueAt(json_util::valueAt(event, "message"), "usage"));
        return {};
    }
    // The stop reason arrives here, near the end of the stream. A null one leaves the stored
    // reason as it was.
    if (type == "message_delta") {
        if (const OrderedJson& stop = json_util::valueAt(json_util::valueAt(event, "delta"), "stop_reason");
            stop.is_string())
            m_stopReason = stop.get<std::string>();
        readUsage(json_util::valueAt(event, "usage"));
        return {};
    }
    const OrderedJson& index = json_util::valueAt(event, "index");
    // "ping" and "message_stop" end here, since neither names a block.
    if (!index.is_number_integer()) return {};
    if (type == "content_block_start") {
        const OrderedJson& start = json_util::valueAt(event, "content_block");
        // Blocks are keyed by the event's index, so later deltas find their own block even when
        // several are open.
        Block& block = m_blocks[index.get<qint64>()];
        block.type = json_util::valueAt(start, "type").is_string() ? json_util::valueAt(start, "type").get<std::string>()
                                                                   : std::string();
        // A call's start usually carries an empty {} as a placeholder. Storing it would put "{}"
        // in front of the streamed pieces and spoil the JSON, so only a non-empty input is kept.
        if (block.type == "tool_use") {
            if (const OrderedJson& id = json_util::valueAt(start, "id"); id.is_string()) block.call.id = id.get<std::string>();
            if (const OrderedJson& name = json_util::valueAt(start, "name"); name.is_string()) block.call.name = name.get<std::string>();
            // A call without arguments streams none; one with a complete
            // input in its start is taken as it is.
            if (const OrderedJson& input = json_util::valueAt(start, "input"); input.is_object() && !input.empty())
                block.call.arguments = json_util::compactDump(input);
        } else if (block.type == "text") {
            if (const auto text = partText(start)) block.text = *text;
            // Text already present in the start is returned like a delta, so the pieces handed out
            // add up to the stored text.
            return QString::fromStdString(block.text);
        }
        return {};
    }
    if (type == "content_block_delta") {
        const OrderedJson& delta = json_util::valueAt(event, "delta");
        Block& block = m_blocks[index.get<qint64>()];
        const OrderedJson& deltaType = json_util::valueAt(delta, "type");
        if (deltaType == "text_delta") {
            if (const auto text = partText(delta)) {
                // A block whose start was missed or had no type becomes a text block at its first
                // text; otherwise result() would skip it.
                if (block.type.empty()) block.type = "text";
                block.text += *text;
                // Only the new piece is returned while the block keeps the whole: "Hel" and then
                // "lo" store "Hello" and return "lo" the second time.
                return QString::fromStdString(*text);
            }
        } else if (deltaType == "input_json_delta") {
            // A piece need not be valid JSON by itself, for example {"a": followed by 1}, so
            // pieces are only joined here and are decoded in result().
            if (const OrderedJson& piece = json_util::valueAt(delta, "partial_json"); piece.is_string())
                block.call.arguments += piece.get<std::string>();
        }
    }
    return {};
}

AiGenerationResult AnthropicMessagesAdapter::result() const {
    AiGenerationResult result;
    result.usage = m_usage;
    // A turn that ends in order to call tools counts as a normal stop. A reason not listed here
    // becomes kOther, and with no reason at all finishReason keeps its default.
    if (m_stopReason == "end_turn" || m_stopReason == "stop_sequence" || m_stopReason == "tool_use")
        result.finishReason = QString::fromLatin1(ai_finish::kStop);
    else if (m_stopReason == "max_tokens")
        result.finishReason = QString::fromLatin1(ai_finish::kLength);
    else if (m_stopReason == "refusal")
        result.finishReason = QString::fromLatin1(ai_finish::kBlocked);
    else if (!m_stopReason.empty())
        result.finishReason = QString::fromLatin1(ai_finish::kOther);
    // Without a message_start there is no message to report, so only the usage and any finish
    // reason are returned.
    if (!m_started) return result;
    OrderedJson content = OrderedJson::array();
    for (const auto& [index, block] : m_blocks) {
        // Empty texts and blocks of other types are left out of the stored message.
        if (block.type == "text" && !block.text.empty()) {
            content.push_back(OrderedJson{{"text", block.text}});
        } else if (block.type == "tool_use") {
            // A call without a name cannot be matched to a tool, so the whole result fails instead
            // of passing on part of the message.
            if (block.call.name.empty()) throw AiRequestException(u"模型返回的工具调用不完整，请重试。"_s);
            content.push_back(toolRequestPart(block.call.id, block.call.name, toolArguments(block.call.arguments)));
        }
    }
    // The role is the agent's own "model", not the wire's "assistant"; request() translates it
    // when the message is sent again.
    result.message = OrderedJson{{"role", agent_role::kModel}, {"content", std::move(content)}};
    return result;
}

}  // namespace qiwu::ai_generation_detail
