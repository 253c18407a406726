// The generation layer under a model turn: one adapter per wire protocol
// (OpenAI-compatible chat completions, Anthropic Messages, Gemini
// streamGenerateContent) turns message maps and tool definitions into the
// provider's streaming request, and reads the provider's server-sent events
// back into text chunks and one result: the final model message, the finish
// reason, the token usage and, for chat completions, the raw finish reasons.
// Adapters only translate; sending, time limits and cancellation belong to
// the model client and its transport.
//
// Thread: an adapter serves one turn on one thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "service/agent_protocol.h"
#include "model/ai_config.h"
#include "service/ai_http_client.h"
#include "utils/json_util.h"

namespace qiwu {

// The provider's stream could not be read: an event that is not JSON, an
// error event, a tool call that cannot be put together. No user sentence:
// the model client shows the transport's recorded error or its own.
class AiGenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AiGenerationRequest {
    QString apiKey;
    QString model;
    // Message maps; a media url is a data url or an address the provider
    // fetches itself.
    OrderedJson messages = OrderedJson::array();
    QList<AgentToolDefinition> tools;
    qint64 maxOutputTokens = 1;
    // The wire value of the reasoning effort (chat completions only).
    std::optional<QString> reasoningEffort;
};

// How a generation ended, in the layer's own terms.
namespace ai_finish {
inline constexpr char kStop[] = "stop";
inline constexpr char kLength[] = "length";
inline constexpr char kBlocked[] = "blocked";
inline constexpr char kOther[] = "other";
inline constexpr char kUnknown[] = "unknown";
}  // namespace ai_finish

struct AiGenerationResult {
    // {"role": "model", "content": [parts]}: text, then tool requests; none
    // when the stream gave no candidate at all.
    std::optional<OrderedJson> message;
    QString finishReason = QString::fromLatin1(ai_finish::kUnknown);
    // "inputTokens", "outputTokens", "totalTokens" and further counts the
    // provider reports, each only when reported.
    OrderedJson usage = OrderedJson::object();
    // Chat completions: {"choices": [{"finish_reason": the provider's last
    // value}]}; empty otherwise.
    OrderedJson raw = OrderedJson::object();
};

class AiGenerationAdapter {
public:
    virtual ~AiGenerationAdapter() = default;

    // The streaming request. Requires: the request's messages hold no
    // "vek-image:" url (the client resolves them first).
    virtual AiHttpRequest request(const AiGenerationRequest& request) const = 0;
    // Reads the data of one event and returns the text it adds to the answer
    // (empty when none). Throws AiGenerationError for an unreadable event or
    // an error event, AiRequestException for a broken tool call.
    virtual QString read(const QByteArray& data) = 0;
    // Whether the event read last carried generation (the answer's start,
    // text, a tool call, usage or the end). A keep-alive such as Anthropic's
    // "ping", or an event the adapter does not know, does not: it must not
    // keep a stalled answer alive by restarting the stream's idle limit.
    virtual bool lastEventCarriedGeneration() const { return true; }
    // What the events read so far amount to. Throws AiRequestException
    // "模型返回的工具调用不完整，请重试。" for a tool call without a name or
    // whose arguments are not an object.
    virtual AiGenerationResult result() const = 0;
};

// The adapter of the config's protocol: chat completions (with the DeepSeek
// profile for "deepseek"), Anthropic Messages at the base address, or Gemini
// at its official address. Requires: `config` is validated.
std::unique_ptr<AiGenerationAdapter> makeGenerationAdapter(const AiModelConfig& config);

}  // namespace qiwu
