// The asynchronous operations of AiChatController, shared by its two source
// files (the chat's own operations and the agent turn). Each coroutine holds
// the controller through `self` for as long as it runs.
//
// Thread: the UI thread.
#pragma once

#include <memory>
#include <optional>

#include "providers/ai_chat_controller.h"
#include "utils/async_task.h"

namespace qiwu {

class AiChatController::Ops {
public:
    using Self = std::shared_ptr<AiChatController>;

    // Writes the whole open conversation; leaves `unsaved` set when it fails.
    static async::Task<void> save(Self self);
    static async::Task<bool> setReasoningEffort(Self self, AiReasoningEffort level, std::optional<QString> prompt);
    static async::Task<void> open(Self self, AiConversation conversation);
    static async::Task<bool> openCase(Self self, AiCaseContext context);
    static async::Task<void> remove(Self self, qint64 id);
    static async::Task<void> retrySave(Self self);
    static async::Task<void> saveChart(Self self, QString messageId, ChartSaver saver);

    // The agent turn: without a prompt, a retry of the last answer.
    static async::Task<bool> start(Self self, std::optional<QString> prompt, std::optional<QString> attachedChart,
                                   std::optional<AiImage> attachedImage);
    // Never fails.
    static async::Task<void> generateAgent(Self self, QString apiKey, AiModelConfig config);
    static async::Task<void> runAgent(Self self, QString apiKey, AiModelConfig config);
    static QFuture<void> checkpoint(Self self, const AgentRunState& state);
};

}  // namespace qiwu
