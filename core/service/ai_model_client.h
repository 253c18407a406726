// One streamed model turn against the provider the user configured: text
// pieces while the answer streams, then one finished event with the model
// message and the token usage. Chat completions, Anthropic Messages and
// Gemini go through the generation layer's adapters; the provider "openai"
// goes through its Responses interface. Every request passes the turn's own
// guarded transport, and images named "vek-image:" are sent as data urls.
//
// Thread: the UI thread; callbacks are delivered there from its event loop,
// never from inside `turn`, `reply` or `cancel`.
// Lifetime: one instance serves one turn; a second turn ends at once without
// events. Destroying the client cancels it, and no callback follows.
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "service/agent_protocol.h"
#include "model/ai_config.h"
#include "service/ai_http_client.h"
#include "utils/timer_source.h"

namespace qiwu {

class AiImageStore;
class Preferences;

// One message of a plain reply (the settings page's connection test).
struct AiReplyMessage {
    QString role;  // "assistant" is sent as the model's message
    QString content;
    std::optional<QString> imageId;
};

class AiModelClient final : public AgentModel {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{120'000};

    struct Options {
        // The inner client of every transport of this instance (a new one
        // when null); closed by `cancel`.
        std::shared_ptr<AiHttpClient> client;
        // Resolves "vek-image:" references (the shared store when null).
        const AiImageStore* imageStore = nullptr;
        // Idle limit of the stream and of the transport.
        std::chrono::milliseconds timeout = kDefaultTimeout;
        // Runs the stream's idle limit (Qt's timers when null).
        std::shared_ptr<TimerSource> timers;
        // Where token budgets are remembered (the program's store when null).
        Preferences* preferences = nullptr;
    };

    AiModelClient() : AiModelClient(Options{}) {}
    explicit AiModelClient(Options options);
    ~AiModelClient() override;
    AiModelClient(const AiModelClient&) = delete;
    AiModelClient& operator=(const AiModelClient&) = delete;

    // Streams one turn: text deltas, then AgentTurnFinished at a good end;
    // `onEnd` once, last, with null after a good or cancelled end, else with
    // the configuration's format error or a request error.
    void turn(const QString& apiKey, const AiModelConfig& config, const OrderedJson& messages,
              const QList<AgentToolDefinition>& tools, AgentTurnCallbacks callbacks) override;

    // A turn without tools over plain messages, reporting only the text.
    struct ReplyCallbacks {
        std::function<void(const QString& text)> onText;
        std::function<void(std::exception_ptr error)> onEnd;
    };
    void reply(const QString& apiKey, const AiModelConfig& config, const QList<AiReplyMessage>& messages,
               ReplyCallbacks callbacks);

    // Stops for good: aborts the request in flight and closes the
    // connection. Safe at any time and more than once.
    void cancel() override;
    bool isCancelled() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The message maps of a plain reply: role "model" for "assistant", one text
// part, then the image's media part when an image id is given.
OrderedJson aiReplyMessages(const QList<AiReplyMessage>& messages);

}  // namespace qiwu
