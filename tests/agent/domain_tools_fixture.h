// Test fixture for the assistant's domain tools: a case database and a memory
// database in a temporary folder, the task's case store with a binding that a
// test can switch off, a scripted chat screen on the presentation bridge, a
// chart engine with a seeded random source and a fixed clock, and task runs
// of a scripted model over the real run loop.
#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QtTest>
#include <atomic>
#include <deque>
#include <memory>

#include "agent/agent_runtime.h"
#include "agent/book_tools.h"
#include "agent/domain_tools.h"
#include "agent/knowledge_tools.h"
#include "agent/memory_tools.h"
#include "agent/presentation_coordinator.h"
#include "model/ai_config.h"
#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/ai_liuyao.h"
#include "service/ai_memory_store.h"
#include "service/ai_request_exception.h"
#include "service/case_store.h"
#include "service/chart_engine.h"
#include "service/case_store_fixture.h"
#include "support/future_wait.h"
#include "support/scripted_model.h"
#include "support/test_env.h"

namespace qiwu::test {

inline const QString kBindingGone = QStringLiteral("账号或案例数据库已切换，请回到原环境继续，或开始新任务。");

// The "error" of a tool's output; "" when it has none.
inline QString error(const OrderedJson& output) {
    const OrderedJson& e = json_util::valueAt(output, "error");
    return e.is_string() ? json_util::toQt(e.get<std::string>()) : QString();
}

// The artifacts the task has kept in its state so far.
inline OrderedJson artifactsOf(const AgentRunState& state) { return json_util::valueAt(state.json(), "artifacts"); }

// The moment every scripted cast happens at.
inline QDateTime castingMoment() { return QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::LocalTime); }

class DomainToolsFixture {
public:
    struct Asked {
        QString kind;
        OrderedJson payload;
    };

    DomainToolsFixture() : rng(20240305) {
        caseDb = ObjectDatabase::open(caseCollectionSchemas(), env.root(), QStringLiteral("default"));
        memoryDb = ObjectDatabase::open({&settingSchema()}, env.root(), QStringLiteral("ai_memory"));
        store = std::make_shared<CaseStore>(caseDb, QStringLiteral("local"), [this] {
            if (!current) throw AiRequestException(kBindingGone);
        });
        presentation = std::make_shared<PresentationCoordinator>();
        liuyao = std::make_shared<const AiLiuyao>(&rng, [this] {
            if (onRandomCast) onRandomCast();
            return castingMoment();
        });
        engine = std::make_shared<const ChartEngine>(liuyao);
    }

    // The chat screen opens: every request is recorded and answered by
    // `screenAnswer` (by default: confirmed, opened).
    void openChat() {
        attachment = presentation->attach([this](const QString& kind, const OrderedJson& payload) {
            asked.append({kind, payload});
            if (screenAnswer) return QtFuture::makeReadyFuture(screenAnswer(kind, payload));
            return QtFuture::makeReadyFuture(OrderedJson{{"confirmed", true}, {"opened", true}});
        });
    }
    void closeChat() {
        if (attachment) presentation->detach(*attachment);
        attachment.reset();
    }

    // A new task for `request`, after the earlier user requests of the
    // conversation; the context-data message follows the request when given.
    AgentRunState newState(const QString& request, const QStringList& earlier = {},
                           const std::optional<OrderedJson>& contextData = std::nullopt) {
        AgentRunState state;
        state.json()["schemaVersion"] = 1;
        state.json()["id"] = "task1";
        state.json()["status"] = "queued";
        state.json()["turns"] = 0;
        OrderedJson messages = OrderedJson::array();
        messages.push_back(agentTextMessage(QStringLiteral("system"), QStringLiteral("初始提示")));
        for (const QString& text : earlier) {
            messages.push_back(agentTextMessage(QStringLiteral("user"), text));
            messages.push_back(agentTextMessage(QStringLiteral("model"), QStringLiteral("好的。")));
        }
        messages.push_back(agentTextMessage(QStringLiteral("user"), request));
        state.json()["messages"] = messages;
        state.setContextStart(qint64(messages.size()) - 1);
        if (contextData) {
            state.json()["messages"].push_back(
                agentTextMessage(QStringLiteral("user"), QString::fromStdString(json_util::compactDump(*contextData))));
            state.setContextDataIndex(qint64(messages.size()));
        }
        return state;
    }

    // The registry of one run of the task, as the task binding makes it.
    std::shared_ptr<const ToolRegistry> build(AgentRunState& state) {
        auto memoryStore = std::make_shared<AiMemoryStore>(memoryDb, QStringLiteral("local"), AiMemoryStore::Guard{});
        AgentRunState* s = &state;
        memoryTools = std::make_shared<MemoryTools>(memoryStore, state,
                                                    [s] { return DomainTools::currentRequestOf(s->json()); });
        memoryTools->refresh();
        DomainTools::Services services;
        services.caseStore = store;
        services.presentation = presentation;
        services.validate = [this] {
            if (current) return QtFuture::makeReadyFuture();
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(kBindingGone)));
        };
        services.loadConfig = [this] { return QtFuture::makeReadyFuture(modelConfig); };
        services.saveConfig = [this](const AiModelConfig& config) {
            savedConfigs.append(config);
            modelConfig = config;
            return QtFuture::makeReadyFuture();
        };
        services.memoryTools = memoryTools;
        // Without a corpus of its own a task is never nudged to fetch
        // evidence, so the scripted turns stay as the test wrote them.
        services.needsEvidence = needsEvidence;
        if (!needsEvidence && !knowledgeTools)
            services.needsEvidence = [](const QString&) { return QtFuture::makeReadyFuture(false); };
        services.knowledgeTools = knowledgeTools;
        services.bookTools = bookTools;
        services.chartEngine = engine;
        tools = std::make_shared<DomainTools>(state, services);
        return tools->build();
    }

    // Runs the task once with these model turns; the sentence that ended the
    // run, "" for a normal end.
    QString run(AgentRunState& state, std::deque<Turn> turns) {
        script = Script();
        script.turns = std::move(turns);
        AgentRuntime runtime;
        runtime.clientFactory = [this] { return script.next(); };
        runtime.registry = build(state);
        runtime.onCheckpoint = [this](const AgentRunState& saved) {
            checkpoints.append(saved.json());
            return QtFuture::makeReadyFuture();
        };
        runtime.onStatus = [this](const QString& line) { statuses << line; };
        runtime.modelProfile = [](const AiModelConfig&) {
            AgentModelProfile profile;
            profile.route = QStringLiteral("openai|https://api.example.com|m1");
            profile.hardInputTokens = 200'000;
            profile.compressionTokens = 150'000;
            profile.outputTokens = 8192;
            return profile;
        };
        static const AiModelConfig kConfig(QStringLiteral("deepseek"), QStringLiteral("https://api.deepseek.com"),
                                           QStringLiteral("deepseek-chat"), std::nullopt, AiReasoningEffort::unspecified);
        QFuture<void> done = runtime.run(state, kConfig, QStringLiteral("sk-test"));
        if (!waitFor(done)) return QStringLiteral("(still running)");
        try {
            done.waitForFinished();
        } catch (const AiRequestException& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("(other) ") + QString::fromUtf8(e.what());
        }
        return {};
    }

    // One tool call in its own run of the task, as the model sees its
    // answer; `ended` keeps what ended the run ("" for a normal end).
    OrderedJson call(AgentRunState& state, const std::string& name, const OrderedJson& input,
                     std::string ref = {}) {
        if (ref.empty()) ref = "c" + std::to_string(++m_refs);
        ended = run(state, {calls(OrderedJson::array({callPart(ref, name, input)})), answer("好的。")});
        return toolOutput(state.json().at("messages"), ref);
    }

    // Stores records directly, as the chart panels would have.
    template <class R>
    R put(R record) {
        caseDb->writeTxn([&] {
            if constexpr (std::is_same_v<R, Bazi>)
                record.id = bazis(*caseDb).put(record);
            else
                record.id = liuyaos(*caseDb).put(record);
        });
        return record;
    }

    OrderedJson ref(const QString& type, qint64 id) const {
        return OrderedJson{{"databaseId", store->databaseId().toStdString()}, {"type", type.toStdString()}, {"id", id}};
    }

    qint64 settingRows(const QString& prefix) const {
        return settings(*caseDb).where(SettingQueryFilter::keyStartsWith(prefix)).count();
    }

    TempAppEnv env;
    QRandomGenerator rng;
    std::shared_ptr<ObjectDatabase> caseDb;
    std::shared_ptr<ObjectDatabase> memoryDb;
    std::shared_ptr<CaseStore> store;
    std::shared_ptr<PresentationCoordinator> presentation;
    std::shared_ptr<const AiLiuyao> liuyao;
    std::shared_ptr<const ChartEngine> engine;
    DomainTools::NeedsEvidence needsEvidence;
    std::shared_ptr<const KnowledgeTools> knowledgeTools;
    std::shared_ptr<BookTools> bookTools;
    // The binding of the task still holds; a random cast may switch it off
    // from the thread pool.
    std::atomic<bool> current = true;
    // Called on the thread pool when a random cast takes its time.
    std::function<void()> onRandomCast;

    // The selected provider's model settings, and every configuration saved.
    AiModelConfig modelConfig{QStringLiteral("deepseek"), QStringLiteral("https://api.deepseek.com"),
                              QStringLiteral("deepseek-flash"), std::nullopt, AiReasoningEffort::low};
    QList<AiModelConfig> savedConfigs;

    std::function<OrderedJson(const QString& kind, const OrderedJson& payload)> screenAnswer;
    std::optional<PresentationCoordinator::Attachment> attachment;
    QList<Asked> asked;

    Script script;
    QList<OrderedJson> checkpoints;
    QString ended;
    QStringList statuses;
    std::shared_ptr<MemoryTools> memoryTools;
    std::shared_ptr<DomainTools> tools;

private:
    int m_refs = 0;
};

}  // namespace qiwu::test

