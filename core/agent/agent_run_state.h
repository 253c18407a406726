// The run state: the one map an agent task keeps between its steps and
// across interruptions. The chat stores it with the answer it belongs to and
// resumes from it; the run loop, the tools and the memory tools read and
// write it in place during a run. It is insertion-ordered JSON throughout, so
// a stored state reads back and writes out character for character, and keys
// this build does not know are carried unchanged.
//
// Thread: a plain value; one task uses it from the UI thread.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "service/agent_protocol.h"
#include "utils/json_util.h"

namespace qiwu {

// Every key of a run state, defined once.
namespace run_state_key {
// Task and progress.
inline constexpr char kSchemaVersion[] = "schemaVersion";
inline constexpr char kId[] = "id";
inline constexpr char kStatus[] = "status";
inline constexpr char kTurns[] = "turns";
inline constexpr char kModelSequence[] = "modelSequence";
inline constexpr char kMessages[] = "messages";
inline constexpr char kReceipts[] = "receipts";
inline constexpr char kPendingCall[] = "pendingCall";
inline constexpr char kTaskPolicy[] = "taskPolicy";
inline constexpr char kContextPolicy[] = "contextPolicy";
inline constexpr char kContextInputBudget[] = "contextInputBudget";
inline constexpr char kContextUsageAnchor[] = "contextUsageAnchor";
inline constexpr char kUsage[] = "usage";
inline constexpr char kCancelRequested[] = "cancelRequested";
inline constexpr char kAnswerOnly[] = "answerOnly";
inline constexpr char kContextStart[] = "contextStart";
inline constexpr char kContextDataIndex[] = "contextDataIndex";
// Binding, tools and their bookkeeping.
inline constexpr char kBinding[] = "binding";
inline constexpr char kToolGroups[] = "toolGroups";
inline constexpr char kCharts[] = "charts";
inline constexpr char kLatestChart[] = "latestChart";
inline constexpr char kSelectedChartId[] = "selectedChartId";
inline constexpr char kArtifacts[] = "artifacts";
inline constexpr char kAvailableArtifacts[] = "availableArtifacts";
inline constexpr char kAllowedUndo[] = "allowedUndo";
inline constexpr char kSources[] = "sources";
inline constexpr char kKnowledgeAttempted[] = "knowledgeAttempted";
inline constexpr char kKnowledgeOutline[] = "knowledgeOutline";
inline constexpr char kKnowledgeCandidates[] = "knowledgeCandidates";
inline constexpr char kKnowledgePending[] = "knowledgePending";
inline constexpr char kKnowledgeCompleted[] = "knowledgeCompleted";
inline constexpr char kBookTextScoped[] = "bookTextScoped";
inline constexpr char kMemoryScope[] = "memoryScope";
inline constexpr char kMemoryRevision[] = "memoryRevision";
inline constexpr char kNewConversationRequested[] = "newConversationRequested";
}  // namespace run_state_key

// The task's "status". A stored "completed" task is resumed as an answer-only
// run; any other status resumes where it stopped.
enum class AgentRunStatus {
    queued,       // a new task's state is built
    running,      // every start of a run
    completed,    // a model turn ended without tool requests and without a nudge
    cancelled,    // a stop was requested (also when an error then ended the run)
    interrupted,  // an error ended the run without a stop request
};

std::string agentRunStatusName(AgentRunStatus status);
std::optional<AgentRunStatus> agentRunStatusFromName(std::string_view name);

class AgentRunState {
public:
    static constexpr int kSchemaVersion = 1;

    // An empty map.
    AgentRunState();
    // Requires: `value` is a map.
    explicit AgentRunState(OrderedJson value);

    // The state of a stored JSON text; nullopt unless it decodes to a map.
    static std::optional<AgentRunState> fromText(const std::string& text);
    static std::optional<AgentRunState> fromText(const QString& text);
    // Compact JSON text in the map's own key order.
    std::string toText() const;

    // The whole map, for the keys the tools keep and for storing.
    OrderedJson& json() { return m_value; }
    const OrderedJson& json() const { return m_value; }

    bool contains(const char* key) const { return m_value.contains(key); }
    void remove(const char* key) { m_value.erase(key); }

    // Task and progress. A getter of a key that is absent or of another
    // type gives nullopt (or the stated default).
    std::optional<qint64> schemaVersion() const;
    QString id() const;  // empty when absent
    std::optional<AgentRunStatus> status() const;
    void setStatus(AgentRunStatus status);
    qint64 turns() const;  // 0 when absent
    void setTurns(qint64 turns);
    std::optional<qint64> modelSequence() const;
    void setModelSequence(qint64 sequence);

    // The task's conversation, made an empty list when absent or no list.
    OrderedJson& messages();
    // A static empty list when absent.
    const OrderedJson& messages() const;

    // The receipt map ref -> receipt, made an empty map when absent or no map.
    OrderedJson& receipts();
    std::optional<AgentReceipt> receipt(const QString& ref) const;
    void setReceipt(const QString& ref, const AgentReceipt& receipt);

    std::optional<QString> pendingCall() const;
    void setPendingCall(const QString& ref);

    // {"kind": policy name, "reasoningEffort": wire value or null, "reviewAnswer": false}.
    void setTaskPolicy(const QString& kind, const std::optional<QString>& reasoningEffort);
    // {"source", "hardInputTokens" (null when unknown), "compressionTokens", "outputTokens"}.
    void setContextPolicy(const QString& source, std::optional<qint64> hardInputTokens, qint64 compressionTokens,
                          qint64 outputTokens);

    std::optional<qint64> contextInputBudget() const;
    void setContextInputBudget(qint64 tokens);

    void setUsage(const OrderedJson& usage);

    bool cancelRequested() const;  // false when absent
    void setCancelRequested(bool requested);
    bool answerOnly() const;  // false when absent
    void setAnswerOnly(bool answerOnly);

    std::optional<qint64> contextStart() const;
    void setContextStart(qint64 index);
    std::optional<qint64> contextDataIndex() const;
    void setContextDataIndex(qint64 index);

private:
    std::optional<qint64> integerAt(const char* key) const;
    bool flagAt(const char* key) const;

    OrderedJson m_value;
};

}  // namespace qiwu
