// Fitting a conversation into a model's input budget. Tokens are estimated
// without a tokenizer (three ASCII characters a token, two tokens for any
// other character, a flat cost per image) and calibrated by the token meter.
// When the whole conversation does not fit, a compacted copy is built: old
// tool results are shortened level by level, old exchanges are dropped and
// summarised, while the system messages, the current request, the last chart
// result, the last knowledge evidence and the newest exchange stay.
//
// Only the copy sent to the model is compacted; the run state keeps the full
// messages.
//
// Thread: pure functions over values, callable from any thread; `prepare`
// records a "contextPrepare" span in the process-wide diagnostics log.
#pragma once

#include <QList>
#include <optional>

#include "service/agent_protocol.h"
#include "utils/json_util.h"

namespace qiwu {

// What a preparation is allowed to spend.
struct AgentContextLimits {
    // True on the first attempt of a model turn and for a new task: the hard
    // limit does not cap the fallback, and without a fallback the most
    // compact list is returned rather than an error.
    bool bestEffort = true;
    // Tokens compaction aims at (in the provider's units).
    qint64 budget = 0;
    // Index in the messages of the context-data message, and of the current
    // request; none for a state stored before they were recorded.
    std::optional<qint64> contextDataIndex;
    std::optional<qint64> contextStart;
    // The model route's hard input limit; none when unknown.
    std::optional<qint64> hardInputTokens;
    // Provider tokens per estimated token (the token meter's scale). A value
    // that is not a positive finite number counts as 1.
    double tokenScale = 1.0;
    // On a retry: the request must end up below the failed one's size.
    std::optional<qint64> fallbackInputTokens;
};

// The result of a preparation: what to send.
class AgentContext {
public:
    // Stands for an absent limit.
    static constexpr qint64 kNoLimit = qint64(1) << 50;
    // Added for every message of a request.
    static constexpr qint64 kMessageOverhead = 16;
    // Added for the history-summary message.
    static constexpr qint64 kSummaryOverhead = 18;
    // Per image part, whatever the image's size.
    static constexpr qint64 kImageTokens = 4096;

    // A deep copy that shares nothing with the run state.
    OrderedJson messages = OrderedJson::array();
    // Estimated input tokens of the messages and the definitions, in the
    // provider's units (times the token scale, rounded up).
    qint64 inputTokens = 0;
    // False when the messages are the full list unchanged.
    bool compacted = false;

    // ceil(A / 3) + 2 N + 4096 I over the value's compact JSON text, A and N
    // counting its ASCII and other code points and I the image media maps
    // (each counted as the text "[image]").
    static qint64 estimateTokens(const OrderedJson& value);

    // The estimate of a request: the messages' estimate, 16 per message and
    // the estimate of the definitions' maps. The total the budgets compare with.
    static qint64 estimateRequest(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions);

    // Fits `messages` (a list of message maps) and the definitions into the
    // limits.
    // Throws AiContextLimitException ("当前问题或必要资料过长，请分段发送或新建会话。
    // 已完成的操作仍保留。") when no compacted list gets under the fallback.
    static AgentContext prepare(const OrderedJson& messages, const QList<AgentToolDefinition>& definitions,
                                const AgentContextLimits& limits);

    // The index of the context-data message of a run state stored without
    // "contextStart": from the end down to 1, the first user message that
    // follows a user message and whose content is exactly one context-data
    // text part. The current request starts one before it.
    static std::optional<qint64> legacyDataIndex(const OrderedJson& messages);
};

}  // namespace qiwu
