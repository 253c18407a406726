// The assistant's three long-term memory tools (memory_list, memory_save,
// memory_delete) over the memory store of one account, with the memory part
// of the system prompt. One agent task pins the account scope and the memory
// revision it started from in its run state, so a task cannot write after the
// account switched or after memory changed elsewhere.
//
// Thread: the agent task's thread (the UI thread).
// Lifetime: one per agent task; the run state and the store must outlive it.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "agent/agent_run_state.h"
#include "agent/tool_registry.h"
#include "service/ai_memory_store.h"

namespace qiwu {

class MemoryTools {
public:
    // The text of the task's current user request (empty when there is none).
    using CurrentRequest = std::function<QString()>;

    MemoryTools(std::shared_ptr<AiMemoryStore> store, AgentRunState& state, CurrentRequest currentRequest);

    // Reads the snapshot again. The first refresh of a task records the
    // store's scope ("memoryScope") and the revision read ("memoryRevision").
    // Throws AiRequestException: "账号已切换，请新建会话后再使用记忆。" when the
    // task recorded another scope, and the store's own failures.
    void refresh();

    // memory_list, memory_save and memory_delete, in this order. Their
    // handlers give ready futures; a refusal is a failed future carrying an
    // AiRequestException.
    QList<AgentTool> tools();

    // The memory part of the system prompt: the rules of memory use and the
    // excerpt for the current request after "userMemory="; empty before the
    // first refresh. Once a refresh of the task found the stored memory
    // damaged and set aside, a line before the excerpt says so.
    QString prompt() const;

    // The snapshot read last; none before the first refresh.
    const std::optional<AiMemorySnapshot>& snapshot() const { return m_snapshot; }

private:
    OrderedJson list(const OrderedJson& input);
    OrderedJson save(const OrderedJson& input);
    OrderedJson remove(const OrderedJson& input);
    void checkWrite(qint64 revision);
    OrderedJson commit(const AiMemorySnapshot& snapshot);

    std::shared_ptr<AiMemoryStore> m_store;
    AgentRunState* m_state;
    CurrentRequest m_currentRequest;
    std::optional<AiMemorySnapshot> m_snapshot;
    bool m_memoriesSetAside = false;
};

}  // namespace qiwu
