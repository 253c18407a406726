// The assistant's tool set of one agent task: every tool with its
// description, parameters, status line and handler, the tool groups the task
// starts with (chosen from the words of the user's request and grown by
// tools_load), the request texts all tools read, and the registry the run loop
// works with. Every handler's result is wrapped so that it carries "ok" true
// and so that the case store's and the book library's own errors reach the
// model as their one Chinese sentence.
//
// Tool families register here through `add`; the table of names, status
// lines and flags is domain_tool_table. A family is a function over a
// DomainTools (addCaseTools, addChartTools, addKnowledgeTools, …) that `build` calls; a tool of
// the table whose family is not built is never offered.
//
// Thread: the UI thread. Handlers run one after another there; long chart
// computations run on the background pool and come back to it.
// Lifetime: one per agent task, owned by a std::shared_ptr. The registry that
// `build` returns keeps it alive; the run state must outlive both.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "agent/agent_run_state.h"
#include "agent/agent_task_policy.h"
#include "agent/tool_registry.h"
#include "utils/json_util.h"

namespace qiwu {

class AiModelConfig;
class BookTools;
class CaseStore;
class ChartEngine;
class KnowledgeTools;
class MemoryTools;
class PresentationCoordinator;

class DomainTools : public std::enable_shared_from_this<DomainTools> {
public:
    // The task's binding check: fails (AiRequestException) once the case
    // database, the account or a stop request no longer let the task go on.
    using Validate = std::function<QFuture<void>()>;
    using LoadConfig = std::function<QFuture<AiModelConfig>()>;
    using SaveConfig = std::function<QFuture<void>(const AiModelConfig& config)>;
    // Whether a request is a professional question the built-in corpus
    // should answer before the model does.
    using NeedsEvidence = std::function<QFuture<bool>(const QString& request)>;

    struct Services {
        // The task's case store; its check is `validate`.
        std::shared_ptr<CaseStore> caseStore;
        std::shared_ptr<PresentationCoordinator> presentation;
        Validate validate;
        // Refreshed once by the maker of the tool set before `build`.
        std::shared_ptr<MemoryTools> memoryTools;
        // The selected provider's model settings, for the settings tools.
        LoadConfig loadConfig;
        SaveConfig saveConfig;
        // Whether a request needs corpus evidence first; empty: the
        // knowledge tools' own judgement.
        NeedsEvidence needsEvidence;
        // The built-in corpus; empty: the application's bundled corpus.
        std::shared_ptr<const KnowledgeTools> knowledgeTools;
        // The user's PDF library; empty: made over the application's library
        // when a book tool first needs it.
        std::shared_ptr<BookTools> bookTools;
        // Empty: an engine with the secure random source and the system clock.
        std::shared_ptr<const ChartEngine> chartEngine;
    };

    // Requires: made by std::make_shared; `state` outlives this and the
    // registry; caseStore, presentation and memoryTools are set.
    DomainTools(AgentRunState& state, Services services);
    ~DomainTools();
    DomainTools(const DomainTools&) = delete;
    DomainTools& operator=(const DomainTools&) = delete;

    // Tidies the chart keys of the run state, registers every tool, chooses
    // the starting groups (unless the state already has some), resolves the
    // task policy and returns the task's registry. An answer-only task keeps
    // only the reading tools. Requires: called once.
    std::shared_ptr<const ToolRegistry> build();

    // ---- what the tool families use ---------------------------------------

    // Registers a tool of the table: its status line and flags come from the
    // table; the handler is wrapped by `build`. Throws std::logic_error for a
    // name not in the table.
    void add(const QString& name, const QString& description, OrderedJson parameters, AgentTool::Handler handler,
             AgentTool::ReplayIdentity replayIdentity = {});

    AgentRunState& state() { return *m_state; }
    CaseStore& caseStore() const { return *m_services.caseStore; }
    PresentationCoordinator& presentation() { return *m_services.presentation; }
    const Services& services() const { return m_services; }
    // Shared so that work on the thread pool may hold it.
    const std::shared_ptr<const ChartEngine>& chartEngine() const { return m_chartEngine; }
    const KnowledgeTools& knowledgeTools() const { return *m_knowledgeTools; }
    BookTools& bookTools();
    // Awaits the binding check.
    QFuture<void> validate() const;

    // {"databaseId", "type" ("liuyao" | "bazi"), "id"}, all required.
    const OrderedJson& refSchema() const { return m_refSchema; }

    // The text parts of the message at "contextStart", joined with "\n";
    // empty when there is no such message.
    QString currentRequest() const { return currentRequestOf(m_state->json()); }
    // The user messages before "contextStart" as texts, oldest first.
    QStringList previousRequests() const { return previousRequestsOf(m_state->json()); }
    static QString currentRequestOf(const OrderedJson& state);
    static QStringList previousRequestsOf(const OrderedJson& state);

    // The chart JSON text kept under a chart id. Throws AiRequestException
    // "该盘面未在本次会话中找到，请重新选择。" when there is none.
    QString chart(const QString& chartId) const;
    // Keeps a chart under its id as the latest and selected chart and gives
    // the chart tools' result {"chartId", "calculatedChart", "saved"}.
    // Throws AiChartError for a text that is no chart with a record id.
    OrderedJson keepChart(const QString& chartJson);
    // Appends an artifact unless an equal one (as JSON text) is listed.
    void artifact(const OrderedJson& artifact);
    // An ISO-8601 date-time text (local time without a zone); none for null
    // or an absent value. Throws AgentFormatError for text that does not parse.
    static std::optional<QDateTime> date(const OrderedJson& value);

    // The groups loaded so far, in the order they were first loaded.
    const QStringList& liveGroups() const { return m_liveGroups; }

private:
    struct Entry {
        AgentToolDefinition definition;
        AgentTool::Handler handler;
        AgentTool::ReplayIdentity replayIdentity;
    };

    void tidyCharts();
    void chooseGroups(bool requestHasImage);
    void addHousekeepingTools();
    QList<AgentTool> wrappedTools(bool answerOnly);
    QSet<QString> activeNames(const QStringList& allNames) const;
    QString systemPrompt() const;
    QFuture<void> beforeStep();
    QFuture<std::optional<QString>> followUp();

    AgentRunState* m_state;
    Services m_services;
    std::shared_ptr<const ChartEngine> m_chartEngine;
    std::shared_ptr<const KnowledgeTools> m_knowledgeTools;
    OrderedJson m_refSchema;
    QList<Entry> m_entries;
    QStringList m_liveGroups;
    bool m_images = false;
    AgentTaskPolicy m_policy;
};

}  // namespace qiwu
