// One model turn of the provider "openai" over its Responses interface with
// server-sent events: message maps become Responses input items, the answer
// streams as text deltas, and the completed response becomes one model
// message. The model's reasoning items are kept in that message, tagged with
// the model route, and sent back on later turns of the same route only.
//
// Thread: the UI thread, inside the owning model client's turn.
// Lifetime: one instance per turn; the transport and the image store must
// outlive the turn.
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "service/agent_protocol.h"
#include "model/ai_config.h"
#include "utils/async_task.h"
#include "utils/json_types.h"
#include "utils/timer_source.h"

namespace qiwu {

class AiImageStore;
class AiTransport;

class AiOpenAiResponses {
public:
    using Sink = std::function<void(const AgentModelEvent& event)>;
    using Cancelled = std::function<bool()>;

    // Requires: `config` is validated. `idleLimit` bounds the wait for each
    // event, on `timers` (the system's when null).
    AiOpenAiResponses(std::shared_ptr<AiTransport> transport, const AiImageStore& images, AiModelConfig config,
                      Cancelled cancelled, std::chrono::milliseconds idleLimit,
                      std::shared_ptr<TimerSource> timers = {});

    // Streams the turn into `sink`: text deltas, then one AgentTurnFinished.
    // Ends without error and without further events once `cancelled` says
    // so; fails with the transport's errors, the request errors of a failed
    // response, "回复未完整生成，请重试。" for a stream that ends without a
    // completed response, or an image's error.
    async::Task<void> turn(QString apiKey, qint64 maxOutputTokens, OrderedJson messages,
                           QList<AgentToolDefinition> tools, Sink sink);

private:
    std::shared_ptr<AiTransport> m_transport;
    const AiImageStore& m_images;
    AiModelConfig m_config;
    Cancelled m_cancelled;
    std::chrono::milliseconds m_idleLimit;
    std::shared_ptr<TimerSource> m_timers;
};

}  // namespace qiwu
