/*
 * Carries one turn over the Responses interface, translating in both directions. `turn` has
 * `input` flatten the message maps into items, wraps them with `body`, sends the request and reads
 * the event stream. Deltas go to the sink as they arrive, but the final message is built by
 * `message` from the completed response, not from the deltas. What `message` stores beside the
 * text, namely reasoning items with their route and the phase of a text, is what `input` reads
 * back on a later turn, so the two must change together. `failure` turns the service's error
 * shapes into the errors the user reads.
 */
#include "service/ai_openai_responses.h"

#include <QUrl>

#include "service/ai_context_profile.h"
#include "service/ai_event_stream.h"
#include "service/ai_image_store.h"
#include "service/ai_openai_responses_internal.h"
#include "service/ai_request_exception.h"
#include "service/ai_transport.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace ai_openai_responses_detail {
namespace {

const QString kIncompleteCall = u"模型返回的工具调用不完整，请重试。"_s;

bool isText(const OrderedJson& v) { return v.is_string(); }

std::string textOf(const OrderedJson& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The message item being put together from the text and image parts of one
// message map.
struct Pending {
    // Text and image parts gather here until something that needs an item of its own, a change of
    // phase or the end of the message calls `flush`.
    OrderedJson content = OrderedJson::array();
    std::optional<std::string> phase;
};

// Closes the open message item, if it has content, and starts a new one. With no content nothing
// is added, so calling it twice in a row does no harm, but the phase is reset either way. The
// phase is written for model messages only.
void flush(Pending& pending, const std::string& role, bool model, OrderedJson& items) {
    if (!pending.content.empty()) {
        OrderedJson item = OrderedJson::object();
        item["type"] = "message";
        item["role"] = role;
        item["content"] = std::move(pending.content);
        if (model && pending.phase) item["phase"] = *pending.phase;
        items.push_back(std::move(item));
    }
    pending = Pending();
}

}  // namespace

// Turns message maps into the flat item list of a request, keeping the order of the parts. One map
// can give several items: a model message with text, a tool request and more text becomes a
// message, a function_call and a second message. A map without usable parts gives none. `messages`
// is taken by value, so references into it survive the wait for an image.
async::Task<OrderedJson> input(OrderedJson messages, QString route, ImageUrl imageUrl) {
    OrderedJson items = OrderedJson::array();
    if (!messages.is_array()) co_return items;
    for (const OrderedJson& message : messages) {
        const std::string ownRole = agentMessageRole(message);
        const bool model = ownRole == agent_role::kModel;
        const std::string role = model ? std::string("assistant") : ownRole;
        const OrderedJson& parts = json_util::valueAt(message, agent_part::kContent);
        if (!parts.is_array()) continue;
        Pending pending;
        for (const OrderedJson& part : parts) {
            if (!part.is_object()) continue;
            const OrderedJson& custom = json_util::valueAt(json_util::valueAt(part, "custom"), "openaiResponses");
            if (custom.is_object()) {
                // The open text must go out first, or the reasoning item would land ahead of text
                // that came before it.
                flush(pending, role, model, items);
                // A stored item goes back only in a model message and only to the route that
                // produced it. Otherwise it is left out, while the texts around it still become
                // separate items.
                if (model && json_util::valueAt(custom, "route") == route.toStdString() &&
                    custom.contains("item"))
                    items.push_back(custom["item"]);
                continue;
            }
            if (const OrderedJson& request = json_util::valueAt(part, agent_part::kToolRequest); request.is_object()) {
                flush(pending, role, model, items);
                OrderedJson item = OrderedJson::object();
                item["type"] = "function_call";
                // The same "ref" becomes the call_id of the call and of its output below; that is
                // how the service pairs the two.
                item["call_id"] = json_util::valueAt(request, "ref");
                item["name"] = json_util::valueAt(request, "name");
                // The interface wants the arguments as a string of JSON, not as an object: an
                // input {"n":1} is sent as the text "{\"n\":1}". `message` parses it back on the
                // way in.
                item["arguments"] = json_util::compactDump(json_util::valueAt(request, "input"));
                items.push_back(std::move(item));
                continue;
            }
            if (const OrderedJson& response = json_util::valueAt(part, agent_part::kToolResponse);
                response.is_object()) {
                flush(pending, role, model, items);
                OrderedJson item = OrderedJson::object();
                item["type"] = "function_call_output";
                item["call_id"] = json_util::valueAt(response, "ref");
                item["output"] = json_util::compactDump(json_util::valueAt(response, "output"));
                items.push_back(std::move(item));
                continue;
            }
            if (const OrderedJson& text = json_util::valueAt(part, agent_part::kText); isText(text)) {
                const OrderedJson& phaseValue =
                    json_util::valueAt(json_util::valueAt(part, "metadata"), "openaiResponsesPhase");
                const std::optional<std::string> phase =
                    phaseValue.is_string() ? std::optional(phaseValue.get<std::string>()) : std::nullopt;
                // An item has one phase, so a change of phase starts a new item. Texts A and B
                // with phase "x" followed by C without one give an item of A and B marked "x",
                // then an item of C. For the first text the content is still empty, so a flush
                // adds nothing.
                if (phase != pending.phase) flush(pending, role, model, items);
                pending.phase = phase;
                // Earlier answers of the model have to be sent as output_text; input_text is for
                // the other roles.
                if (model)
                    pending.content.push_back(OrderedJson{
                        {"type", "output_text"}, {"text", text}, {"annotations", OrderedJson::array()}});
                else
                    pending.content.push_back(OrderedJson{{"type", "input_text"}, {"text", text}});
                continue;
            }
            if (const OrderedJson& url = json_util::valueAt(json_util::valueAt(part, agent_part::kMedia), "url");
                url.is_string()) {
                // An image has no check of phase: it joins the open item and goes out with that
                // item's phase.
                QString address = QString::fromStdString(url.get<std::string>());
                if (address.startsWith(AiImage::kUrlScheme)) {
                    // Built outside the co_await: GCC 12 destroys temporaries
                    // of an awaited expression twice.
                    const QString id = address.mid(AiImage::kUrlScheme.size());
                    // This `pending` hides the message item of the same name, but only inside this
                    // block; the push below is to the item again.
                    const QFuture<QString> pending = imageUrl(id);
                    address = co_await async::wait(pending);
                }
                pending.content.push_back(
                    OrderedJson{{"type", "input_image"}, {"image_url", address.toStdString()}});
            }
        }
        // Flushed for each message, so that contents of two messages never share an item.
        flush(pending, role, model, items);
    }
    co_return items;
}

// Builds the request body. Reasoning effort and tools are left out altogether when not given,
// rather than sent as null or as an empty list.
OrderedJson body(const QString& model, const OrderedJson& input, qint64 maxOutputTokens,
                 const std::optional<QString>& reasoningEffort, const QList<AgentToolDefinition>& tools) {
    OrderedJson body = OrderedJson::object();
    body["model"] = model.toStdString();
    body["input"] = input;
    body["stream"] = true;
    // Asks the service not to keep the response. The body refers to no earlier response either, so
    // the conversation has to travel in `input` on every turn.
    body["store"] = false;
    body["max_output_tokens"] = maxOutputTokens;
    if (reasoningEffort) body["reasoning"] = OrderedJson{{"effort", reasoningEffort->toStdString()}};
    if (!tools.isEmpty()) {
        OrderedJson list = OrderedJson::array();
        for (const AgentToolDefinition& tool : tools)
            list.push_back(OrderedJson{{"type", "function"},
                                       {"name", tool.name.toStdString()},
                                       {"description", tool.description.toStdString()},
                                       {"parameters", tool.parameters},
                                       {"strict", false}});
        body["tools"] = std::move(list);
    }
    return body;
}

// Turns the output items of a completed response into one model message, in their order. An output
// that is not an array gives an empty message, which `turn` then rejects as incomplete.
OrderedJson message(const OrderedJson& output, const QString& route) {
    OrderedJson content = OrderedJson::array();
    if (output.is_array()) {
        for (const OrderedJson& item : output) {
            const OrderedJson& type = json_util::valueAt(item, "type");
            if (type == "reasoning") {
                // The reasoning item is kept whole, unread, together with the route that `input`
                // compares before sending it back.
                content.push_back(OrderedJson{
                    {"custom", OrderedJson{{"openaiResponses",
                                            OrderedJson{{"route", route.toStdString()}, {"item", item}}}}}});
            } else if (type == "function_call") {
                const OrderedJson& id = json_util::valueAt(item, "call_id");
                const OrderedJson& name = json_util::valueAt(item, "name");
                const OrderedJson& status = json_util::valueAt(item, "status");
                const OrderedJson& args = json_util::valueAt(item, "arguments");
                json_util::ParsedJson input;
                if (args.is_string()) input = json_util::parse(args.get<std::string>());
                // A call is accepted only with an id, a name, arguments that parse to an object,
                // and a status that is absent or "completed". Arguments cut off as {"n": fail to
                // parse, and [1] parses but is no object; both throw. One bad call rejects the
                // whole answer, so its other calls do not reach the caller either.
                if (textOf(id).empty() || textOf(name).empty() || !args.is_string() || !input.ok() ||
                    !input.value.is_object() || !(status.is_null() || status == "completed"))
                    throw AiRequestException(kIncompleteCall);
                content.push_back(OrderedJson{
                    {agent_part::kToolRequest, OrderedJson{{"name", name}, {"ref", id}, {"input", input.value}}}});
            } else if (type == "message") {
                const OrderedJson& status = json_util::valueAt(item, "status");
                if (!status.is_null() && status != "completed")
                    throw AiTransientRequestException::incompleteReply();
                const OrderedJson& phase = json_util::valueAt(item, "phase");
                const OrderedJson& parts = json_util::valueAt(item, "content");
                if (!parts.is_array()) continue;
                for (const OrderedJson& part : parts) {
                    const OrderedJson& partType = json_util::valueAt(part, "type");
                    OrderedJson text;
                    // A refusal is kept as ordinary text, so the user sees it as the answer.
                    // Content parts of other types are skipped, whereas an output item of an
                    // unknown type is an error.
                    if (partType == "output_text")
                        text = json_util::valueAt(part, "text");
                    else if (partType == "refusal")
                        text = json_util::valueAt(part, "refusal");
                    else
                        continue;
                    OrderedJson converted = OrderedJson{{"text", text}};
                    // Kept beside the text so that `input` can group the texts by phase again and
                    // send it back.
                    if (!phase.is_null()) converted["metadata"] = OrderedJson{{"openaiResponsesPhase", phase}};
                    content.push_back(std::move(converted));
                }
            } else {
                throw AiRequestException(u"模型返回了暂不支持的响应类型，请重试。"_s);
            }
        }
    }
    return OrderedJson{{"role", agent_role::kModel}, {"content", std::move(content)}};
}

// Takes either a response object or a bare "error" event. The code is looked up in a nested
// "error" object if there is one, else in the map itself: {"type":"error","code":"server_error"}
// has none, so its own code is read and gives the transient error. The reason of an incomplete
// response sits beside "error", which is why it is read from `map`.
std::exception_ptr failure(const OrderedJson& map) {
    const OrderedJson& nested = json_util::valueAt(map, "error");
    const OrderedJson& error = nested.is_object() ? nested : map;
    const OrderedJson& code = json_util::valueAt(error, "code");
    if (code == "context_length_exceeded")
        return std::make_exception_ptr(AiContextLimitException::contextExceeded());
    if (json_util::valueAt(json_util::valueAt(map, "incomplete_details"), "reason") == "max_output_tokens")
        return std::make_exception_ptr(AiRequestException(u"回复达到长度上限，可发送「继续」接着回答。"_s));
    if (code == "server_error" || code == "rate_limit_exceeded")
        return std::make_exception_ptr(AiTransientRequestException::serviceUnavailable());
    return std::make_exception_ptr(AiRequestException(u"模型请求失败，请检查接口、模型和网络后重试。"_s));
}

}  // namespace ai_openai_responses_detail

namespace {

using namespace ai_openai_responses_detail;

// Thrown inside the event handler to leave the stream: the turn was
// cancelled, or it is complete.
struct StopResponsesReading {
    bool completed = false;
};

}  // namespace

AiOpenAiResponses::AiOpenAiResponses(std::shared_ptr<AiTransport> transport, const AiImageStore& images,
                                     AiModelConfig config, Cancelled cancelled, std::chrono::milliseconds idleLimit,
                                     std::shared_ptr<TimerSource> timers)
    : m_transport(std::move(transport)),
      m_images(images),
      m_config(std::move(config)),
      m_cancelled(std::move(cancelled)),
      m_idleLimit(idleLimit),
      m_timers(std::move(timers)) {}

// Members are read again after the waits, so this object has to live until the task is done;
// `runTurn` keeps it in its own frame.
async::Task<void> AiOpenAiResponses::turn(QString apiKey, qint64 maxOutputTokens, OrderedJson messages,
                                          QList<AgentToolDefinition> tools, Sink sink) {
    // One route string serves both directions: it selects the stored reasoning items to send and
    // marks the new ones.
    const QString route = AiContextProfile::route(m_config);
    const AiImageStore* images = &m_images;
    const ImageUrl imageUrl = [images](const QString& id) { return images->dataUrl(AiImage(id)); };
    const OrderedJson items = co_await input(std::move(messages), route, imageUrl);
    if (m_cancelled()) co_return;

    AiHttpRequest request;
    request.method = "POST";
    // The base address already ends in its version path, if it has one: a base ending in "/v1"
    // gives "/v1/responses".
    request.url = QUrl(m_config.baseUrl() + u"/responses"_s);
    request.headers = {{"Authorization", "Bearer " + apiKey.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"Accept", "text/event-stream"}};
    request.body = QByteArray::fromStdString(json_util::compactDump(
        body(m_config.model(), items, maxOutputTokens, aiReasoningEffortParameter(m_config.reasoningEffort()),
             tools)));
    const QFuture<std::shared_ptr<AiHttpResponse>> sent = m_transport->send(std::move(request));
    const std::shared_ptr<AiHttpResponse> response = co_await async::wait(sent);
    if (m_cancelled()) co_return;

    // Tells whether any text has reached the sink, which decides below if the completed text still
    // has to be sent.
    bool streamed = false;
    Cancelled cancelled = m_cancelled;
    auto onEvent = [&streamed, &sink, cancelled, route](const QByteArray& data) {
        if (cancelled()) throw StopResponsesReading{};
        // This end mark is not JSON and would fail the parse below.
        if (data == "[DONE]") return;
        const json_util::ParsedJson parsed = json_util::parse(std::string_view(data.constData(), data.size()));
        if (!parsed.ok() || !parsed.value.is_object()) throw std::runtime_error("event is not a JSON object");
        const OrderedJson& event = parsed.value;
        const OrderedJson& type = json_util::valueAt(event, "type");
        if (type == "response.output_text.delta" || type == "response.refusal.delta") {
            const OrderedJson& delta = json_util::valueAt(event, "delta");
            // An empty delta does not count as streamed, so it cannot keep the completed text from
            // being sent.
            if (delta.is_string() && !delta.get_ref<const std::string&>().empty()) {
                streamed = true;
                sink(AgentTextDelta{QString::fromStdString(delta.get<std::string>())});
            }
        } else if (type == "response.failed" || type == "response.incomplete") {
            std::rethrow_exception(failure(json_util::valueAt(event, "response")));
        } else if (type == "error") {
            std::rethrow_exception(failure(event));
        } else if (type == "response.completed") {
            const OrderedJson& completed = json_util::valueAt(event, "response");
            // The event's name alone is not trusted to mean success; a response with another
            // status is treated as a failure.
            if (json_util::valueAt(completed, "status") != "completed") std::rethrow_exception(failure(completed));
            OrderedJson answer = message(json_util::valueAt(completed, "output"), route);
            std::string text;
            for (const OrderedJson& part : answer["content"])
                if (const OrderedJson& t = json_util::valueAt(part, "text"); t.is_string()) text += t.get<std::string>();
            // An answer of reasoning items alone has nothing to show and nothing to run, so it
            // counts as incomplete.
            if (text.empty() && !agentHasToolRequest(answer)) throw AiTransientRequestException::incompleteReply();
            // Without deltas the whole text is sent as one piece. After deltas it is not sent
            // again, as the user would read it twice.
            if (!streamed && !text.empty()) sink(AgentTextDelta{QString::fromStdString(text)});
            OrderedJson usage = OrderedJson::object();
            const OrderedJson& reported = json_util::valueAt(completed, "usage");
            // Only counts that are reported as integers are passed on; none is made up. With
            // input_tokens 120 and output_tokens 30 but no total, usage holds 120, the complete
            // mark and 30, and no totalTokens.
            if (const OrderedJson& n = json_util::valueAt(reported, "input_tokens"); n.is_number_integer()) {
                usage["inputTokens"] = n;
                usage["inputTokensComplete"] = true;
            }
            if (const OrderedJson& n = json_util::valueAt(reported, "output_tokens"); n.is_number_integer())
                usage["outputTokens"] = n;
            if (const OrderedJson& n = json_util::valueAt(reported, "total_tokens"); n.is_number_integer())
                usage["totalTokens"] = n;
            // The sink may have led to a stop while it took the text above, and a cancelled turn
            // must not finish.
            if (cancelled()) throw StopResponsesReading{};
            sink(AgentTurnFinished{std::move(answer), std::move(usage)});
            // Leaves the stream at once, without waiting for the server to close it.
            throw StopResponsesReading{true};
        }
    };
    AiEventStream stream(response, onEvent, m_idleLimit, m_timers, true);
    try {
        // Both a finished and a cancelled turn leave through the catch. If the wait returns
        // normally, the stream ran out without a completed response, which is an error unless the
        // turn was stopped meanwhile.
        co_await async::wait(stream.done());
    } catch (const StopResponsesReading&) {
        co_return;
    }
    if (m_cancelled()) co_return;
    throw AiTransientRequestException::incompleteReply();
}

}  // namespace qiwu
