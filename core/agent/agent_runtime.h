// The run loop of one agent task: model turns and batches of tool calls over
// the task's run state until a model turn ends without tool calls, with the
// run state persisted after every step so that an interrupted task resumes
// from its receipts without running a finished tool call twice.
//
// The loop guards against what a tool-using model typically gets wrong: a
// task that runs too long, calls that keep failing or bring nothing new, a
// call reference reused for another operation, mutating calls repeated after
// a retry or a context cut, several knowledge reads at once, an answer given
// before the evidence was fetched, and requests too long for the model.
//
// Thread: the UI thread (or any thread with an event loop): the run is a
// chain of asynchronous steps there, and `cancel` may be called between any
// two of them.
// Lifetime: one runtime serves one run. The run state and the model
// configuration given to `run` must outlive the future it returns; the
// runtime itself may go earlier (the run then goes on to its end as if it had
// been cancelled).
#pragma once

#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "service/agent_protocol.h"
#include "agent/agent_run_state.h"
#include "agent/tool_registry.h"

namespace qiwu {

// What a run needs to know of its model configuration besides handing it to
// the model client: the token profile of the model route and how the
// provider counts input.
struct AgentModelProfile {
    // Protocol, base address and model joined by "|": the token meter's key.
    QString route;
    // The provider's input counts cover the whole request only when a turn's
    // usage says so.
    bool anthropicProtocol = false;
    // The wire value of the configured reasoning effort; none when unspecified.
    std::optional<QString> reasoningEffort;
    // Where the limits came from ("configured", "catalog", "builtin", "default").
    QString source = QStringLiteral("default");
    // The input a request may not exceed; none when unknown.
    std::optional<qint64> hardInputTokens;
    // The input budget compaction aims at.
    qint64 compressionTokens = 128000;
    qint64 outputTokens = 1;
};

// The profile of a configuration: its route and token budget as
// AiContextProfile loads them, whether its provider speaks the Anthropic
// protocol, and the wire value of its reasoning effort.
// Throws what AiContextProfile::route and AiModelConfig::preset throw for a
// configuration that is not valid.
AgentModelProfile agentModelProfile(const AiModelConfig& config);

class AgentRuntime {
public:
    // A new model client; asked before every model-turn attempt.
    using ClientFactory = std::function<std::unique_ptr<AgentModel>()>;
    // Persists the run state (the chat stores a JSON copy with its answer).
    using Checkpoint = std::function<QFuture<void>(const AgentRunState& state)>;
    // Answer text to append to the answer being shown.
    using Delta = std::function<void(const QString& text)>;
    // The short progress line; the empty text clears it.
    using Status = std::function<void(const QString& line)>;
    // Monotonic milliseconds; every time check of a run compares with the
    // reading taken when it started.
    using Clock = std::function<qint64()>;
    // The token profile of a configuration.
    using ProfileOf = std::function<AgentModelProfile(const AiModelConfig& config)>;

    static constexpr std::chrono::milliseconds kTaskLimit{300'000};

    // Set by the creator before `run`.
    ClientFactory clientFactory;
    std::shared_ptr<const ToolRegistry> registry;
    Checkpoint onCheckpoint;
    Delta onDelta;
    Status onStatus;
    // Longest time one run may take, measured from its start.
    std::chrono::milliseconds taskLimit = kTaskLimit;
    // Empty: the system's steady clock.
    Clock clock;
    // Empty: agentModelProfile.
    ProfileOf modelProfile;

    AgentRuntime();
    ~AgentRuntime();
    AgentRuntime(const AgentRuntime&) = delete;
    AgentRuntime& operator=(const AgentRuntime&) = delete;

    // Runs the task over `state` (read and changed in place) with the model
    // configuration and API key. The future finishes when the run ends with
    // status "completed" or "cancelled"; it fails with the error that ended
    // the run otherwise (status "interrupted", or "cancelled" when a stop had
    // been requested): an AiRequestException with the reason's sentence, an
    // AiContextLimitException, the error of `beforeStep`, of the model client,
    // of a checkpoint, or a tool handler's error that is neither an
    // AiRequestException nor an argument or format error.
    // Requires: called once; `registry` is set.
    QFuture<void> run(AgentRunState& state, const AiModelConfig& config, const QString& apiKey);

    // Asks the run to stop: sets the cancelled flag (never reset), writes
    // "cancelRequested" into the run state once `run` has been called, and
    // cancels the current model client. Synchronous; it neither persists nor
    // waits. The run stops at its next check with status "cancelled".
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    class Run;
    std::shared_ptr<Run> m_run;
    bool m_cancelled = false;
};

}  // namespace qiwu
