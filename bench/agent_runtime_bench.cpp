// The run loop's own cost per model turn: a scripted task of 20 turns with
// three tool calls each, then the answer, over a 200-message history. Time
// spent inside the scripted model and the tools is measured and taken out;
// what is left is the loop (context preparation, token calibration,
// receipts, progress accounting, checkpoints, the event-loop hops).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/agent_runtime.h"
#include "model/ai_config.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

// Twenty tool turns and the closing answer make 21 model turns per run, with 60 tool calls in all.
constexpr int kToolTurns = 20;
// Also indexes `kNames` in script(), which has three entries, so a larger value needs more names
// there.
constexpr int kCallsPerTurn = 3;

std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// Time spent in the tools' own work, to be taken out.
qint64 g_excludedNs = 0;

// Adds the lifetime of its scope to `g_excludedNs` when it is destroyed. Scopes must not nest, or
// the inner time would be counted twice, and the sum is a plain integer, so the tools have to run
// on the thread that reads it.
struct Excluded {
    QElapsedTimer timer;
    Excluded() { timer.start(); }
    ~Excluded() { g_excludedNs += timer.nsecsElapsed(); }
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for every run.
const AiModelConfig& benchConfig() {
    static const AiModelConfig kConfig(QStringLiteral("deepseek"), QStringLiteral("https://api.deepseek.com"),
                                       QStringLiteral("deepseek-chat"), std::nullopt, AiReasoningEffort::unspecified);
    return kConfig;
}

// Shared by history() and script(), so that old and new tool requests have the same shape.
OrderedJson toolCall(const std::string& ref, const std::string& name, OrderedJson input) {
    return {{"toolRequest", {{"ref", ref}, {"name", name}, {"input", std::move(input)}}}};
}

// The system prompt, then 199 messages of earlier questions, answers and
// case look-ups (about 110 KB of JSON), ending with the current request.
OrderedJson history() {
    OrderedJson messages = OrderedJson::array();
    messages.push_back(agentTextMessage(std::string("system"), repeated("你是栖梧的命理助手。", 300)));
    int i = 0;
    // Each pass adds four messages: question, tool request, tool result, answer. Starting from the
    // system prompt alone, 49 passes bring the count to 197, the first value of 1 + 4n that is not
    // below 196.
    while (messages.size() < 196) {
        messages.push_back(agentTextMessage(std::string("user"), "第" + std::to_string(i) + "个问题：这个卦的应期怎么看？"));
        // The "h" prefix keeps these refs apart from those of script(), which begin with "t".
        const std::string ref = "h" + std::to_string(i);
        messages.push_back({{"role", "model"},
                            {"content", {{{"text", "先查一下案例。"}}, toolCall(ref, "cases_search", {{"keyword", "应期"}})}}});
        OrderedJson cases = OrderedJson::array();
        for (int c = 0; c < 3; ++c) {
            // Three ids per pass without overlap: pass 2 gives 6, 7 and 8.
            cases.push_back({{"id", i * 3 + c}, {"label", "问事业"}, {"summary", repeated("世爻持官鬼，月建生扶。", 12)}});
        }
        messages.push_back({{"role", "tool"},
                            {"content",
                             {{{"toolResponse", {{"name", "cases_search"}, {"ref", ref}, {"output", {{"ok", true}, {"cases", cases}}}}}}}}});
        messages.push_back(agentTextMessage(std::string("model"), repeated("此卦用神旺相，应期在寅月。", 10)));
        ++i;
    }
    messages.push_back(agentTextMessage(std::string("user"), "把这些案例的应期整理一下。"));
    AgentContextData data;
    data.currentTime = QStringLiteral("2024-05-01T10:00:00.000");
    data.utcOffsetMinutes = 480;
    // This is message 199, so the loop below inserts one greeting right after the system prompt.
    // That moves the current request from index 197 to 198 and the context data from 198 to 199,
    // the two indices BM_RunLoopPerTurn sets.
    messages.push_back(agentContextDataMessage(data));
    while (messages.size() < 200) messages.insert(messages.begin() + 1, agentTextMessage(std::string("user"), "你好"));
    return messages;
}

struct Turn {
    OrderedJson message;
};

// Plays exactly one prepared message as one model turn. The client factory in BM_RunLoopPerTurn
// makes a new one for each turn.
class ScriptedModel : public AgentModel {
public:
    explicit ScriptedModel(OrderedJson message) : m_message(std::move(message)) {}
    void turn(const QString&, const AiModelConfig&, const OrderedJson&, const QList<AgentToolDefinition>&,
              AgentTurnCallbacks callbacks) override {
        // What the model does is only handing over events: the loop's
        // handling of them is part of what is measured.
        m_callbacks = std::move(callbacks);
        // The events come from the event loop, after `turn` has returned, as they would from a
        // network reply. The timer captures `this`, so the model has to live until it fires.
        // `onEnd` comes last, after the text and the finished message.
        QTimer::singleShot(0, [this] {
            m_callbacks.onEvent(AgentTextDelta{QStringLiteral("好的。")});
            m_callbacks.onEvent(AgentTurnFinished{m_message, OrderedJson{{"inputTokens", 60000}}});
            m_callbacks.onEnd(nullptr);
        });
    }
    // There is nothing to interrupt: events already queued by `turn` still play.
    void cancel() override {}

private:
    OrderedJson m_message;
    AgentTurnCallbacks m_callbacks;
};

// Three tools that share one schema and one kind of handler and answer at once with a ready
// future. One registry serves all iterations.
std::shared_ptr<ToolRegistry> registry() {
    QList<AgentTool> tools;
    for (const char* name : {"cases_search", "cases_get", "knowledge_search"}) {
        AgentTool tool;
        tool.definition = {QString::fromLatin1(name), QStringLiteral("查找或读取资料的工具。"),
                           toolObject({{"keyword", {{"type", "string"}}}, {"offset", {{"type", "integer"}, {"minimum", 0}}}},
                                      {"keyword"})};
        tool.statusLabel = QStringLiteral("正在查找…");
        tool.handler = [](const OrderedJson& input, const QString& operationId) {
            // Has to be a named local at the top: an unnamed temporary would end at once and
            // measure nothing. It is destroyed after the return value is built, so building the
            // result is taken out of the loop's time too.
            Excluded excluded;
            OrderedJson cases = OrderedJson::array();
            for (int c = 0; c < 3; ++c) cases.push_back({{"id", c}, {"label", "问事业"}, {"input", input}});
            return QtFuture::makeReadyFuture(
                OrderedJson{{"ok", true}, {"cases", cases}, {"operationId", operationId.toStdString()}});
        };
        tools.append(tool);
    }
    // Captured by value below, because the registry keeps the lambda after this function has
    // returned.
    const QSet<QString> names{QStringLiteral("cases_search"), QStringLiteral("cases_get"), QStringLiteral("knowledge_search")};
    // The prompt lambda builds its text anew on each call and has no `Excluded`, so whatever time
    // it takes stays in the loop's figure.
    return std::make_shared<ToolRegistry>(
        tools, AgentTaskPolicy::analysis, [names] { return names; },
        [] { return QString::fromStdString(repeated("你是栖梧的命理助手。", 300)); },
        [] { return QtFuture::makeReadyFuture(); },
        [] { return QtFuture::makeReadyFuture(std::optional<QString>()); });
}

// Yields the turns in playing order: twenty with three tool requests each, then a plain text
// answer with none, which lets the task complete.
std::deque<OrderedJson> script() {
    static const char* kNames[] = {"cases_search", "cases_get", "knowledge_search"};
    std::deque<OrderedJson> turns;
    for (int t = 0; t < kToolTurns; ++t) {
        OrderedJson content = OrderedJson::array({OrderedJson{{"text", "继续查找。"}}});
        for (int c = 0; c < kCallsPerTurn; ++c) {
            // No two calls in a run are alike: the name differs within a turn and the keyword
            // between turns. Turn 4's last call has ref "t4_2", asks knowledge_search for keyword
            // 应期4 and has offset 20.
            content.push_back(toolCall("t" + std::to_string(t) + "_" + std::to_string(c), kNames[c],
                                       {{"keyword", "应期" + std::to_string(t)}, {"offset", c * 10}}));
        }
        turns.push_back({{"role", "model"}, {"content", content}});
    }
    turns.push_back(agentTextMessage(std::string("model"), "整理完毕。"));
    return turns;
}

// Runs the whole scripted task once per iteration and reports the time per model turn, less what
// the tools took.
void BM_RunLoopPerTurn(benchmark::State& state) {
    const OrderedJson messages = history();
    const auto tools = registry();
    qint64 turns = 0;
    for (auto _ : state) {
        // Each iteration starts from a new state with its own copy of the history, so messages
        // added by one run do not lengthen the next.
        AgentRunState run;
        run.json()["schemaVersion"] = 1;
        run.json()["id"] = "bench";
        run.json()["turns"] = 0;
        run.json()["messages"] = messages;
        run.setContextStart(198);
        run.setContextDataIndex(199);
        // Rebuilt for each run because the factory moves the messages out. It is declared before
        // `runtime`, whose factory refers to it, and so outlives it.
        std::deque<OrderedJson> turnsLeft = script();
        const qint64 modelTurns = qint64(turnsLeft.size());

        AgentRuntime runtime;
        runtime.registry = tools;
        // Hands out the next scripted turn. The deque is not checked for being empty, so a run may
        // ask for at most 21 clients.
        runtime.clientFactory = [&turnsLeft] {
            OrderedJson next = std::move(turnsLeft.front());
            turnsLeft.pop_front();
            return std::make_unique<ScriptedModel>(std::move(next));
        };
        // A checkpoint is done at once, so the figure holds the loop's work around it but no
        // storage.
        runtime.onCheckpoint = [](const AgentRunState&) { return QtFuture::makeReadyFuture(); };
        // The scripted model reports 60000 input tokens on every turn, which lies under both
        // limits given here.
        runtime.modelProfile = [](const AiModelConfig&) {
            AgentModelProfile profile;
            profile.hardInputTokens = 120000;
            profile.compressionTokens = 90000;
            return profile;
        };

        // Reset right before the timer starts, so both cover the same span and the setup above is
        // in neither.
        g_excludedNs = 0;
        QElapsedTimer timer;
        timer.start();
        // The run advances through events on this thread, so the loop below must keep processing
        // them. Blocking on the future here instead would stop the timers that drive the model.
        QFuture<void> done = runtime.run(run, benchConfig(), QStringLiteral("key"));
        while (!done.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 totalNs = timer.nsecsElapsed();
        // The future is already finished, so this does not wait. It is here because Qt rethrows an
        // exception stored in the future at this point.
        done.waitForFinished();
        if (run.json().value("status", std::string()) != "completed") state.SkipWithError("the task did not complete");
        // The nanoseconds become seconds, then are shared among the turns. A run of 50 ms with 8
        // ms in the tools gives (50 - 8) / 21 = 2 ms.
        state.SetIterationTime(double(totalNs - g_excludedNs) / 1e9 / double(modelTurns));
        turns = modelTurns;
        state.counters["messagesAtEnd"] = double(run.json()["messages"].size());
    }
    state.counters["modelTurns"] = double(turns);
    state.counters["historyBytes"] = double(json_util::compactDump(messages).size());
}
BENCHMARK(BM_RunLoopPerTurn)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the timers and processEvents need a
// QCoreApplication that exists before the first benchmark runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
