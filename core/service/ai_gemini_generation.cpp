// The Gemini adapter: streamGenerateContent with server-sent events at
// Google's own address.
#include <QUrl>

#include "service/ai_generation_internal.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ai_generation_detail {
namespace {

// Gemini 3 models refuse a function call sent back without the signature
// they gave it; it travels on the part as metadata.
constexpr char kSignatureKey[] = "thoughtSignature";

// The caller must have checked that url is a string, as `partsOf` does; the conversion throws on
// anything else. A data URL is unpacked and its content sent inline, any other address is passed
// on as a file reference.
OrderedJson mediaPart(const OrderedJson& media) {
    const std::string url = json_util::valueAt(media, "url").get<std::string>();
    if (const std::optional<DataUrl> data = parseDataUrl(url))
        return OrderedJson{{"inlineData", OrderedJson{{"mimeType", data->mediaType.toStdString()},
                                                      {"data", data->base64}}}};
    // A reference without a string contentType is declared as image/png.
    const OrderedJson& type = json_util::valueAt(media, "contentType");
    return OrderedJson{{"fileData", OrderedJson{{"mimeType", type.is_string() ? type : OrderedJson("image/png")},
                                                {"fileUri", url}}}};
}

// Translates the parts of one message in their order and is handed to `wireConversation` as the
// callback for it. Each part goes out as the first kind it matches, and a part of no listed kind,
// such as stored reasoning, is dropped.
OrderedJson partsOf(const OrderedJson& parts) {
    OrderedJson out = OrderedJson::array();
    for (const OrderedJson& part : parts) {
        if (const auto text = partText(part)) {
            // An empty text is skipped, yet the part still counts as text and is not tried as
            // another kind.
            if (!text->empty()) out.push_back(OrderedJson{{"text", *text}});
        } else if (const OrderedJson& media = json_util::valueAt(part, "media");
                   json_util::valueAt(media, "url").is_string()) {
            out.push_back(mediaPart(media));
        } else if (const std::optional<AgentToolRequest> request = AgentToolRequest::fromPart(part)) {
            // Arguments that are not an object are replaced by {}.
            OrderedJson call = OrderedJson{
                {"functionCall", OrderedJson{{"name", request->name.toStdString()},
                                             {"args", request->input.is_object() ? request->input
                                                                                 : OrderedJson::object()}}}};
            // The signature is placed beside functionCall on the part, not inside it, which is
            // also where `read` finds it.
            if (const OrderedJson& signature = json_util::valueAt(json_util::valueAt(part, "metadata"), kSignatureKey);
                signature.is_string())
                call[kSignatureKey] = signature;
            out.push_back(std::move(call));
        } else if (const std::optional<AgentToolResponse> response = AgentToolResponse::fromPart(part)) {
            // The answer must be an object; any other value is wrapped.
            OrderedJson answer = response->output.is_object() ? response->output
                                                              : OrderedJson{{"output", response->output}};
            // The response is matched to its call by name and position; the stored ref is not
            // sent.
            out.push_back(OrderedJson{{"functionResponse", OrderedJson{{"name", response->name.toStdString()},
                                                                       {"response", std::move(answer)}}}});
        }
    }
    return out;
}

}  // namespace

// Builds the POST for one streamed answer. System text travels apart from the turns in
// systemInstruction, which is left out when there is none.
AiHttpRequest GeminiAdapter::request(const AiGenerationRequest& r) const {
    WireConversation conversation = wireConversation(r.messages, "model", "parts", &partsOf);
    OrderedJson body = OrderedJson::object();
    body["contents"] = std::move(conversation.turns);
    if (!conversation.system.empty())
        body["systemInstruction"] =
            OrderedJson{{"parts", OrderedJson::array({OrderedJson{{"text", conversation.system}}})}};
    if (!r.tools.isEmpty()) {
        OrderedJson declarations = OrderedJson::array();
        for (const AgentToolDefinition& tool : r.tools)
            declarations.push_back(OrderedJson{{"name", tool.name.toStdString()},
                                               {"description", tool.description.toStdString()},
                                               {"parametersJsonSchema", tool.parameters}});
        // The declarations share a single tool entry rather than getting one entry each.
        body["tools"] = OrderedJson::array({OrderedJson{{"functionDeclarations", std::move(declarations)}}});
    }
    body["generationConfig"] = OrderedJson{{"maxOutputTokens", r.maxOutputTokens}};
    AiHttpRequest request;
    request.method = "POST";
    // The model id is percent-encoded because it becomes a path segment: "a/b" turns into "a%2Fb"
    // and cannot split the path. The alt=sse query selects server-sent events; without it the
    // service streams a JSON array, which the event reader could not split.
    request.url = QUrl(QString::fromLatin1(kOfficialBase) + u"/models/"_s +
                       QString::fromLatin1(QUrl::toPercentEncoding(r.model)) +
                       u":streamGenerateContent?alt=sse"_s);
    request.headers = {{"x-goog-api-key", r.apiKey.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"Accept", "text/event-stream"}};
    request.body = QByteArray::fromStdString(json_util::compactDump(body));
    return request;
}

// Adds one event to the collected state and returns its visible text. The steps run from the event
// as a whole down to its parts, because usage and block reasons can come in events that have no
// candidate and leave early.
QString GeminiAdapter::read(const QByteArray& data) {
    const OrderedJson event = eventObject(data);
    if (const OrderedJson& error = json_util::valueAt(event, "error"); !error.is_null())
        throw AiGenerationError("generateContent stream reported an error");
    // Counts are running totals that later events repeat, so each replaces the earlier value: 5
    // and then 12 output tokens mean 12, not 17.
    if (const OrderedJson& usage = json_util::valueAt(event, "usageMetadata"); usage.is_object()) {
        static constexpr std::pair<const char*, const char*> kCounts[] = {
            {"promptTokenCount", "inputTokens"},
            {"candidatesTokenCount", "outputTokens"},
            {"totalTokenCount", "totalTokens"},
            {"cachedContentTokenCount", "cachedContentTokens"},
            {"thoughtsTokenCount", "thoughtsTokens"}};
        for (const auto& [wire, key] : kCounts)
            if (const OrderedJson& n = json_util::valueAt(usage, wire); n.is_number_integer()) m_usage[key] = n;
    }
    // A refused prompt gets no candidates, so the reason has to be stored before the early return
    // below.
    if (const OrderedJson& block = json_util::valueAt(json_util::valueAt(event, "promptFeedback"), "blockReason");
        block.is_string())
        m_blockReason = block.get<std::string>();
    const OrderedJson& candidates = json_util::valueAt(event, "candidates");
    if (!candidates.is_array() || candidates.empty()) return {};
    // Further candidates would be alternative answers and are ignored.
    const OrderedJson& candidate = candidates.front();
    m_sawCandidate = true;
    // Read before the parts, since a closing event can bring a finish reason without any content
    // and return just below.
    if (const OrderedJson& finish = json_util::valueAt(candidate, "finishReason"); finish.is_string())
        m_finish = finish.get<std::string>();
    std::string text;
    const OrderedJson& parts = json_util::valueAt(json_util::valueAt(candidate, "content"), "parts");
    if (!parts.is_array()) return {};
    for (const OrderedJson& part : parts) {
        // Tested first because a thought part also carries text, which would otherwise be mixed
        // into the answer.
        if (json_util::valueAt(part, "thought") == true) continue;  // the model's own notes
        if (const auto t = partText(part)) {
            text += *t;
        } else if (const OrderedJson& call = json_util::valueAt(part, "functionCall"); call.is_object()) {
            const OrderedJson& name = json_util::valueAt(call, "name");
            const OrderedJson& args = json_util::valueAt(call, "args");
            // A function call comes whole in one part, so a faulty one can be refused here instead
            // of in `result`. Absent arguments are fine and become {}; arguments of another type
            // are not.
            if (!name.is_string() || name.get<std::string>().empty() || !(args.is_null() || args.is_object()))
                throw AiRequestException(u"模型返回的工具调用不完整，请重试。"_s);
            const OrderedJson& id = json_util::valueAt(call, "id");
            // A missing id is passed on as an empty string.
            OrderedJson request = toolRequestPart(id.is_string() ? id.get<std::string>() : std::string(),
                                                  name.get<std::string>(),
                                                  args.is_object() ? args : OrderedJson::object());
            // Kept as metadata so that `partsOf` can return it with the call in the next request.
            if (const OrderedJson& signature = json_util::valueAt(part, kSignatureKey); signature.is_string())
                request["metadata"] = OrderedJson{{kSignatureKey, signature}};
            m_calls.push_back(std::move(request));
        }
    }
    // The running text serves `result`; the caller gets this event's piece alone.
    m_text += text;
    return QString::fromStdString(text);
}

// Assembles the answer without changing the collected state, so it is meant to follow the last
// event.
AiGenerationResult GeminiAdapter::result() const {
    AiGenerationResult result;
    result.usage = m_usage;
    // Finish reasons that mean the answer was withheld. A reason outside this list, STOP and
    // MAX_TOKENS is reported as kOther, and a stream that gave none leaves the field as it was.
    static const std::string kBlocked[] = {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII",
                                           "IMAGE_SAFETY"};
    // A blocked prompt takes precedence over whatever finish reason a candidate gave.
    if (!m_blockReason.empty())
        result.finishReason = QString::fromLatin1(ai_finish::kBlocked);
    else if (m_finish == "STOP")
        result.finishReason = QString::fromLatin1(ai_finish::kStop);
    else if (m_finish == "MAX_TOKENS")
        result.finishReason = QString::fromLatin1(ai_finish::kLength);
    else if (std::find(std::begin(kBlocked), std::end(kBlocked), m_finish) != std::end(kBlocked))
        result.finishReason = QString::fromLatin1(ai_finish::kBlocked);
    else if (!m_finish.empty())
        result.finishReason = QString::fromLatin1(ai_finish::kOther);
    // A refused prompt ends here: it has a finish reason and perhaps usage, but no message.
    if (!m_sawCandidate) return result;
    OrderedJson content = OrderedJson::array();
    // Text that was spread between calls is merged into one part ahead of them; the calls keep
    // their own order. A candidate that brought neither gives a message with empty content.
    if (!m_text.empty()) content.push_back(OrderedJson{{"text", m_text}});
    for (const OrderedJson& call : m_calls) content.push_back(call);
    result.message = OrderedJson{{"role", agent_role::kModel}, {"content", std::move(content)}};
    return result;
}

}  // namespace qiwu::ai_generation_detail
