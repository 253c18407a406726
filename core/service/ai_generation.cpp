/*
 * Helpers that translate between the program's message maps and provider JSON, plus the factory
 * that picks an adapter. On the way out, wireConversation splits off the system text and groups
 * the rest into turns through the caller's convert function. On the way back, eventObject checks a
 * stream event, and toolArguments and toolRequestPart rebuild a tool call. The helpers keep no
 * state between calls.
 */
#include "service/ai_generation.h"

#include "service/ai_generation_internal.h"
#include "service/ai_request_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

namespace ai_generation_detail {

std::optional<DataUrl> parseDataUrl(const std::string& url) {
    static constexpr std::string_view kPrefix = "data:";
    static constexpr std::string_view kBase64 = ";base64,";
    if (!url.starts_with(kPrefix)) return std::nullopt;
    const std::size_t marker = url.find(kBase64);
    if (marker == std::string::npos) return std::nullopt;
    DataUrl out;
    // For "data:image/png;base64,AAAA" the marker is found at 14, so the type is the 9 characters
    // from 5 and the data starts at 14 + 8 = 22. The data is neither decoded nor checked here.
    out.mediaType = QString::fromStdString(url.substr(kPrefix.size(), marker - kPrefix.size()));
    out.base64 = url.substr(marker + kBase64.size());
    return out;
}

OrderedJson eventObject(const QByteArray& data) {
    const json_util::ParsedJson parsed = json_util::parse(std::string_view(data.constData(), data.size()));
    if (!parsed.ok() || !parsed.value.is_object()) throw AiGenerationError("stream event is not a JSON object");
    return parsed.value;
}

std::optional<std::string> partText(const OrderedJson& part) {
    const OrderedJson& text = json_util::valueAt(part, "text");
    if (!text.is_string()) return std::nullopt;
    return text.get<std::string>();
}

WireConversation wireConversation(const OrderedJson& messages, const char* modelRole, const char* partsKey,
                                  const std::function<OrderedJson(const OrderedJson&)>& convert) {
    WireConversation out;
    if (!messages.is_array()) return out;
    for (const OrderedJson& message : messages) {
        const std::string role = agentMessageRole(message);
        const OrderedJson& parts = json_util::valueAt(message, agent_part::kContent);
        if (!parts.is_array()) continue;
        if (role == agent_role::kSystem) {
            for (const OrderedJson& part : parts)
                if (const auto text = partText(part)) out.system += (out.system.empty() ? "" : "\n\n") + *text;
            // System text is gathered from any position in the conversation and never becomes a
            // turn.
            continue;
        }
        OrderedJson converted = convert(parts);
        // Dropped before the roles are compared, so two user messages around an empty model
        // message still merge into one turn.
        if (converted.empty()) continue;
        const char* wireRole = role == agent_role::kModel ? modelRole : "user";
        if (!out.turns.empty() && out.turns.back()["role"] == wireRole) {
            // The last turn's parts are already a non-empty array here; convert must return an
            // array for this to hold.
            for (OrderedJson& part : converted) out.turns.back()[partsKey].push_back(std::move(part));
        } else {
            out.turns.push_back(OrderedJson{{"role", wireRole}, {partsKey, std::move(converted)}});
        }
    }
    return out;
}

OrderedJson toolArguments(const std::string& text) {
    if (text.empty()) return OrderedJson::object();
    const json_util::ParsedJson parsed = json_util::parse(text);
    // Valid JSON of another kind, such as "[]" or "3", is refused just like text cut off midway.
    if (!parsed.ok() || !parsed.value.is_object())
        throw AiRequestException(u"模型返回的工具调用不完整，请重试。"_s);
    return parsed.value;
}

OrderedJson toolRequestPart(const std::string& ref, const std::string& name, OrderedJson input) {
    OrderedJson request = OrderedJson::object();
    if (!ref.empty()) request["ref"] = ref;
    request["name"] = name;
    request["input"] = std::move(input);
    OrderedJson part = OrderedJson::object();
    part[agent_part::kToolRequest] = std::move(request);
    return part;
}

}  // namespace ai_generation_detail

std::unique_ptr<AiGenerationAdapter> makeGenerationAdapter(const AiModelConfig& config) {
    using namespace ai_generation_detail;
    switch (config.preset().protocol) {
    case AiProtocol::gemini: return std::make_unique<GeminiAdapter>();
    case AiProtocol::anthropic: return std::make_unique<AnthropicMessagesAdapter>(config.baseUrl());
    // Leaves the switch for the shared return below, which also covers a value outside the cases.
    case AiProtocol::openai: break;
    }
    return std::make_unique<ChatCompletionsAdapter>(config.baseUrl(), config.providerId() == u"deepseek");
}

}  // namespace qiwu
