// The agent run loop driven by a scripted model: tool batches and receipts,
// replay after a context cut, the stopping sentences and limits, held-back
// answers, cancellation and resuming from a checkpoint.
#include "agent/agent_runtime.h"

#include <QPromise>
#include <QTimer>
#include <QtTest>

#include "support/test_registry.h"
#include <deque>

#include "agent/agent_context.h"
#include "agent/agent_tool_errors.h"
#include "service/ai_request_exception.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "model/ai_config.h"
#include "service/ai_context_profile.h"
#include "support/test_env.h"
#include "support/future_wait.h"
#include "support/scripted_model.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// The task id is the first half of each operation id: the call with ref a runs as task1:a.
const QString kTask = u"task1"_s;

// Built once and handed out by reference. Its high reasoning effort is what the last test expects
// to find in the task policy.
const AiModelConfig& testConfig() {
    static const AiModelConfig kConfig(u"deepseek"_s, u"https://api.deepseek.com"_s, u"deepseek-chat"_s, std::nullopt,
                                       AiReasoningEffort::high);
    return kConfig;
}

using test::answer;
using test::calls;
using test::failing;
using test::modelMessage;
using test::Script;
using test::Turn;

OrderedJson text(const std::string& t) { return test::textPart(t); }
// Without an input the call carries an empty object, not null.
OrderedJson call(const std::string& ref, const std::string& name, OrderedJson input = OrderedJson::object()) {
    return test::callPart(ref, name, std::move(input));
}

}  // namespace

// Runs the agent loop against a scripted model, a scripted clock and local tools. The members hold
// the script and settings a test prepares, and record what the runtime sent back through its
// callbacks. Since they belong to the test object and not to a runtime, a test can run a second
// runtime on a stored checkpoint and still compare the counts of both runs.
class AgentRuntimeTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each data row, so counters and
    // scripts do not carry over.
    void init();

    void completesATurnWithoutTools();
    void batchAnswersInRequestOrderWithReceipts();
    void resumeAnswersFromReceiptsAndRunsThePendingCall();
    void secondKnowledgeReadInABatchIsDeferred();
    void missingRefsAreCompleted();
    void endsWithItsSentence_data();
    void endsWithItsSentence();
    void toolErrorsBecomeResults_data();
    void toolErrorsBecomeResults();
    void failuresInARowResetBySuccess();
    void repeatedCreateAfterContextLimitIsAnsweredFromTheFirstReceipt();
    void repeatedCreateWithoutContextLimitRunsAgain();
    void contextLimitRetryLowersTheBudget();
    void nudgedAnswersAreHeldBack();
    void heldBackAnswerArrivesInOnePiece();
    void knowledgeEvidenceResetsTheNudgeCount();
    void cancelMidStream();
    void cancelDuringAToolCallKeepsItsReceipt();
    void eachRunGetsItsOwnTimeLimit();
    void diagnosticsSpans();
    void profileOfTheConfiguration();

private:
    // The task's registry: echo, a mutating case creation, a knowledge
    // search, a failing tool, a tool without progress, a throwing tool and
    // a tool that advances the clock.
    std::shared_ptr<ToolRegistry> makeRegistry();
    std::unique_ptr<AgentRuntime> makeRuntime();
    AgentRunState newState(const std::string& request = "你好");
    // A state whose history holds a long old tool result, so that a retry
    // after a context limit can fit a smaller budget.
    AgentRunState longHistoryState(const std::string& request = "你好");
    // Runs to the end; the error's sentence, or "" for a normal end.
    QString runToEnd(AgentRuntime& runtime, AgentRunState& state);
    // A state without a status gives an empty text instead of an exception.
    static QString statusOf(const AgentRunState& state) {
        return json_util::toQt(state.json().value("status", std::string()));
    }
    OrderedJson lastToolMessage(const AgentRunState& state) const;

    // The replies for the coming turns are pushed here before a run. Afterwards it shows what the
    // runtime sent, the keys it used, how many clients it took and how often they were cancelled.
    Script m_script;
    // The time the runtime sees, in milliseconds. During a run only the tick tool moves it, so the
    // limits are tested without waiting.
    qint64 m_nowMs = 0;
    // The answer pieces in the order the runtime passed them on. How they are cut matters: an
    // answer that was held back comes as one piece.
    QStringList m_deltas;
    // The status lines in order. An empty one clears the line at the end of a run.
    QStringList m_statuses;
    // Copies of the state's JSON, one for each checkpoint, so later changes to the state do not
    // alter them. Resume tests build a new state from the last one.
    QList<OrderedJson> m_checkpoints;
    // Makes each checkpoint fail after its copy has been recorded.
    bool m_failCheckpoints = false;
    // Numbers the system prompts, so a test can see that the prompt was built anew and which one
    // was sent.
    int m_prompts = 0;
    // What the registry answers when asked whether the model still needs a nudge; no value means
    // the answer may stand.
    std::function<std::optional<QString>()> m_followUp;
    // How often each tool's handler was entered, including calls that then threw. Calls answered
    // from a receipt, deferred or sent to an unknown tool do not count.
    QMap<QString, int> m_calls;
    // The operation ids the handlers received, in the order they ran.
    QStringList m_operationIds;
    // Runs inside the tool named throws; a test sets it to raise the exception it needs.
    std::function<void()> m_throw;
    // How far one call of tick moves the clock, in milliseconds.
    qint64 m_tickMs = 0;
    // Gives the future that the slow tool returns, so a test decides when the call ends.
    std::function<QFuture<OrderedJson>()> m_slowResult;
    // The limits and route given to the runtime in place of those of the configuration.
    AgentModelProfile m_profile;
};

void AgentRuntimeTest::init() {
    m_script = Script();
    m_nowMs = 1'000'000;
    m_deltas.clear();
    m_statuses.clear();
    m_checkpoints.clear();
    m_failCheckpoints = false;
    m_prompts = 0;
    // This and the throwing hook need a callable default, because calling an empty std::function
    // throws std::bad_function_call. The slow tool's hook stays empty: a test that calls that tool
    // must set it first.
    m_followUp = [] { return std::optional<QString>(); };
    m_calls.clear();
    m_operationIds.clear();
    m_throw = [] {};
    m_tickMs = 0;
    m_slowResult = {};
    m_profile = AgentModelProfile{};
    m_profile.route = u"openai|https://api.example.com|m1"_s;
    m_profile.reasoningEffort = u"high"_s;
    m_profile.source = u"builtin"_s;
    // Far above what the short conversations here need, so a context cut happens only where a test
    // scripts a refusal by the model.
    m_profile.hardInputTokens = 100'000;
    m_profile.compressionTokens = 75'000;
    m_profile.outputTokens = 8192;
}

// Builds the tools from small work functions wrapped in one common handler that does the counting.
// The handlers keep a pointer to the test object, and their results depend on its counters, which
// lets a test tell a real second call from a replayed receipt.
std::shared_ptr<ToolRegistry> AgentRuntimeTest::makeRegistry() {
    QList<AgentTool> tools;
    auto add = [&](const QString& name, std::optional<QString> label, bool mutates,
                   std::function<OrderedJson(const OrderedJson&, const QString&)> work) {
        AgentTool tool;
        tool.definition = {name, u"测试工具"_s, OrderedJson{{"type", "object"}}};
        tool.statusLabel = std::move(label);
        tool.mutates = mutates;
        // Name and work are copied into the handler, because it is called long after this function
        // has returned. Counting comes before the work, so a call that throws is still counted.
        tool.handler = [this, name, work](const OrderedJson& input, const QString& operationId) {
            ++m_calls[name];
            m_operationIds << operationId;
            // This tool has no work function, so it must branch off before work is called.
            if (name == u"slow"_s) return m_slowResult();
            // The work runs at once, inside the handler. An exception from it therefore leaves the
            // handler itself and is not stored in a future.
            return QtFuture::makeReadyFuture(work(input, operationId));
        };
        tools.append(tool);
    };
    // Returns its input, so calls with different inputs bring different results.
    add(u"echo"_s, u"正在回显…"_s, false,
        [](const OrderedJson& input, const QString&) { return OrderedJson{{"ok", true}, {"echo", input}}; });
    // The only tool with work that is marked as mutating. Its id is the running count, so a second
    // execution would give 2 where a replay still gives 1, and the operation id in the result
    // tells which call made it.
    add(u"cases_create"_s, u"正在保存案例…"_s, true, [this](const OrderedJson&, const QString& operationId) {
        return OrderedJson{{"ok", true}, {"id", m_calls[u"cases_create"_s]}, {"operationId", operationId.toStdString()}};
    });
    // The count makes each result new. With no label of its own, the tool shows the general status
    // line.
    add(u"knowledge_search"_s, std::nullopt, false, [this](const OrderedJson& input, const QString&) {
        return OrderedJson{{"ok", true}, {"sections", OrderedJson::array({input})}, {"n", m_calls[u"knowledge_search"_s]}};
    });
    // Reports its failure as an ordinary result, without an exception; these results feed the
    // count of failures in a row.
    add(u"fail"_s, std::nullopt, false,
        [](const OrderedJson&, const QString&) { return OrderedJson{{"ok", false}, {"error", "失败了。"}}; });
    // Succeeds but says that nothing changed, which the runtime counts as a call without progress.
    add(u"unchanged"_s, std::nullopt, false,
        [](const OrderedJson&, const QString&) { return OrderedJson{{"ok", true}, {"syncStatus", "unchanged"}}; });
    add(u"throws"_s, std::nullopt, false, [this](const OrderedJson&, const QString&) {
        m_throw();
        return OrderedJson{{"ok", true}};
    });
    add(u"tick"_s, std::nullopt, false, [this](const OrderedJson&, const QString&) {
        m_nowMs += m_tickMs;
        return OrderedJson{{"ok", true}, {"n", m_calls[u"tick"_s]}};
    });
    // Between calls the result differs only in the operation id and in asOf, the parts that must
    // not pass for progress.
    add(u"stats"_s, std::nullopt, false, [this](const OrderedJson&, const QString& operationId) {
        return OrderedJson{{"ok", true},
                           {"operationId", operationId.toStdString()},
                           {"statistics", {{"total", 3}, {"asOf", m_calls[u"stats"_s]}}}};
    });
    add(u"slow"_s, std::nullopt, true, {});

    auto registry = std::make_shared<ToolRegistry>(
        tools, AgentTaskPolicy::query,
        [tools] {
            // The lambda holds its own copy of the tool list, since it may be called after the
            // local list is gone.
            QSet<QString> names;
            for (const AgentTool& tool : tools) names.insert(tool.definition.name);
            return names;
        },
        [this] { return u"系统提示 %1"_s.arg(++m_prompts); }, [] { return QtFuture::makeReadyFuture(); },
        [this] { return QtFuture::makeReadyFuture(m_followUp()); });
    return registry;
}

// Each runtime gets its own registry, while script, clock, counters and checkpoints are shared
// through the test object. A second runtime in the same test thus continues the same records.
std::unique_ptr<AgentRuntime> AgentRuntimeTest::makeRuntime() {
    auto runtime = std::make_unique<AgentRuntime>();
    // Asked for a client at each model attempt, so the number of clients handed out is the number
    // of attempts.
    runtime->clientFactory = [this] { return m_script.next(); };
    runtime->registry = makeRegistry();
    runtime->onCheckpoint = [this](const AgentRunState& state) {
        // Recorded before the failure below, so a test with failing checkpoints can still read the
        // state the runtime tried to save.
        m_checkpoints.append(state.json());
        if (m_failCheckpoints) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(u"无法保存会话，请重试。"_s)));
        }
        return QtFuture::makeReadyFuture();
    };
    runtime->onDelta = [this](const QString& piece) { m_deltas << piece; };
    runtime->onStatus = [this](const QString& line) { m_statuses << line; };
    runtime->clock = [this] { return m_nowMs; };
    // Ignores the configuration it is given; the last test removes this callback to reach the
    // configuration's own profile.
    runtime->modelProfile = [this](const AiModelConfig&) { return m_profile; };
    return runtime;
}

// Builds a queued task with a system message and one user request. The system text is a
// placeholder that the first turn replaces with the registry's prompt.
AgentRunState AgentRuntimeTest::newState(const std::string& request) {
    AgentRunState state;
    state.json()["schemaVersion"] = 1;
    state.json()["id"] = kTask.toStdString();
    state.json()["status"] = "queued";
    state.json()["turns"] = 0;
    OrderedJson messages = OrderedJson::array();
    messages.push_back(agentTextMessage(u"system"_s, u"初始提示"_s));
    messages.push_back(agentTextMessage(u"user"_s, json_util::toQt(request)));
    state.json()["messages"] = messages;
    // Index 1 is the request, the first message after the system prompt.
    state.setContextStart(1);
    return state;
}

// Puts an earlier exchange before the request: a question, a tool call, its result of 6000
// characters and an answer. That old result is what a retry can cut, while the present request has
// to stay.
AgentRunState AgentRuntimeTest::longHistoryState(const std::string& request) {
    AgentRunState state = newState(request);
    OrderedJson& messages = state.json()["messages"];
    OrderedJson output{{"ok", true}, {"text", std::string(6000, 'x')}};
    OrderedJson response{{"name", "echo"}, {"ref", "old"}, {"output", output}};
    // Each insertion asks for begin() again, as inserting may invalidate earlier iterators. The
    // four go to indexes 1 to 4 and move the request from 1 to 5.
    messages.insert(messages.begin() + 1, agentTextMessage(u"user"_s, u"旧问题"_s));
    messages.insert(messages.begin() + 2, modelMessage(OrderedJson::array({call("old", "echo")})));
    messages.insert(messages.begin() + 3,
                    OrderedJson{{"role", "tool"}, {"content", OrderedJson::array({OrderedJson{{"toolResponse", response}}})}});
    messages.insert(messages.begin() + 4, modelMessage(OrderedJson::array({text("旧回答")})));
    // The request's new index, so the four older messages lie before the start of the current
    // context.
    state.setContextStart(5);
    return state;
}

// Turns the end of a run into a text that can be compared in one line: empty for a normal end, the
// bare sentence of an AiRequestException, or a marked text for another exception or a run that did
// not finish in time. A cancelled run also gives an empty text, so callers check the status as
// well.
QString AgentRuntimeTest::runToEnd(AgentRuntime& runtime, AgentRunState& state) {
    QFuture<void> done = runtime.run(state, testConfig(), u"sk-test"_s);
    if (!test::waitFor(done)) return u"(still running)"_s;
    try {
        // The future is already finished here; this call rethrows the exception stored in it.
        done.waitForFinished();
    } catch (const AiRequestException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return u"(other) "_s + QString::fromUtf8(e.what());
    }
    return {};
}

// Searches from the end, because a history or a resumed task may hold several tool messages.
// Without one it returns a null value.
OrderedJson AgentRuntimeTest::lastToolMessage(const AgentRunState& state) const {
    const OrderedJson& messages = state.json().at("messages");
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if ((*it).at("role") == "tool") return *it;
    }
    return {};
}

void AgentRuntimeTest::completesATurnWithoutTools() {
    Turn turn = answer("你好，有什么可以帮你？", {u"你好，"_s, u"有什么可以帮你？"_s});
    turn.usage = OrderedJson{{"inputTokens", 1200}, {"outputTokens", 9}};
    m_script.turns.push_back(turn);
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());

    QCOMPARE(statusOf(state), u"completed"_s);
    QCOMPARE(m_deltas, (QStringList{u"你好，"_s, u"有什么可以帮你？"_s}));
    // The empty line at the end removes the status once the answer is complete.
    QCOMPARE(m_statuses, (QStringList{u"正在回答…"_s, QString()}));
    const OrderedJson& messages = state.json().at("messages");
    QCOMPARE(messages.size(), 3u);
    // The placeholder text of the new state is gone: the message at index 0 was replaced, not
    // joined by a second system message.
    QCOMPARE(messages[0], agentTextMessage(u"system"_s, u"系统提示 1"_s));
    QCOMPARE(messages[2], *turn.message);
    QCOMPARE(state.json().at("usage"), turn.usage);
    QCOMPARE(state.json().at("turns").get<int>(), 1);
    // The new state has no sequence yet, so the first turn makes it 1.
    QCOMPARE(state.json().at("modelSequence").get<int>(), 1);
    // The kind comes from the registry and the effort from the model profile.
    QCOMPARE(json_util::compactDump(state.json().at("taskPolicy")),
             std::string(R"({"kind":"query","reasoningEffort":"high","reviewAnswer":false})"));
    QCOMPARE(json_util::compactDump(state.json().at("contextPolicy")),
             std::string(R"({"source":"builtin","hardInputTokens":100000,"compressionTokens":75000,"outputTokens":8192})"));
    QVERIFY(state.json().contains("contextUsageAnchor"));
    QCOMPARE(m_script.keys, QStringList{u"sk-test"_s});
    // One client for the turn, cancelled after it.
    QCOMPARE(m_script.clients, 1);
    QVERIFY(m_script.cancels >= 1);
    // Checkpoints: start, turn count, before the attempt, the answer, completed.
    QCOMPARE(m_checkpoints.size(), 5);
    QCOMPARE(m_checkpoints.first().at("status"), "running");
    QCOMPARE(m_checkpoints.last().at("status"), "completed");
    // What the model got: the prompt of this turn, then the request.
    QCOMPARE(m_script.sent.first()[0], agentTextMessage(u"system"_s, u"系统提示 1"_s));
}

void AgentRuntimeTest::batchAnswersInRequestOrderWithReceipts() {
    // The text part in front shows that only tool requests are answered: three parts go in, two
    // responses come out.
    m_script.turns.push_back(calls(OrderedJson::array(
        {text("先查一下。"), call("a", "echo", OrderedJson{{"q", "甲"}, {"n", 1}}), call("b", "knowledge_search", {{"q", "伏神"}})})));
    m_script.turns.push_back(answer("好了。"));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());

    const OrderedJson& messages = state.json().at("messages");
    QCOMPARE(messages.size(), 5u);  // system, user, model, tool, model
    const OrderedJson& tool = messages[3];
    QCOMPARE(tool.at("role"), "tool");
    QCOMPARE(tool.at("content").size(), 2u);
    QCOMPARE(tool.at("content")[0].at("toolResponse").at("ref"), "a");
    QCOMPARE(tool.at("content")[0].at("toolResponse").at("name"), "echo");
    QCOMPARE(tool.at("content")[0].at("toolResponse").at("output").at("echo").at("q"), "甲");
    QCOMPARE(tool.at("content")[1].at("toolResponse").at("ref"), "b");

    const OrderedJson& receipt = state.json().at("receipts").at("a");
    QCOMPARE(receipt.at("name"), "echo");
    // The fingerprint keeps the keys in the order the model gave, q before n. Sorting them would
    // change the text and the receipt would no longer match its call.
    QCOMPARE(receipt.at("fingerprint"), R"({"name":"echo","input":{"q":"甲","n":1}})");
    QCOMPARE(receipt.at("result"), tool.at("content")[0].at("toolResponse").at("output"));
    // The pending mark must be gone after the batch, or a resume would take a finished call for an
    // unfinished one.
    QVERIFY(!state.json().contains("pendingCall"));
    // Task id, a colon and the ref. The same call has the same id in a later run, which a tool can
    // use to recognise it.
    QCOMPARE(m_operationIds, (QStringList{u"task1:a"_s, u"task1:b"_s}));
    // Each tool's label, or the general one, before it runs.
    QCOMPARE(m_statuses, (QStringList{u"正在回答…"_s, u"正在回显…"_s, u"正在处理…"_s, u"正在回答…"_s, QString()}));
    // The pending call is on record while it runs.
    bool pendingSeen = false;
    for (const OrderedJson& saved : m_checkpoints) pendingSeen |= saved.value("pendingCall", std::string()) == "b";
    QVERIFY(pendingSeen);
    // The second turn is sent the tool message.
    QCOMPARE(m_script.sent[1].back(), tool);
}

void AgentRuntimeTest::resumeAnswersFromReceiptsAndRunsThePendingCall() {
    // The first run: a creation, then a call whose handler fails hard.
    m_script.turns.push_back(calls(OrderedJson::array({call("c", "cases_create", {{"label", "甲"}}), call("t", "throws")})));
    // A std::runtime_error is not turned into a tool result, unlike the argument and range errors
    // of the later table, so it ends the run.
    m_throw = [] { throw std::runtime_error("disk gone"); };
    auto first = makeRuntime();
    AgentRunState state = newState("保存一个案例");
    QCOMPARE(runToEnd(*first, state), u"(other) disk gone"_s);
    QCOMPARE(statusOf(state), u"interrupted"_s);
    // The mark is set before the handler runs and stays when it throws. Together with the receipt
    // of c it tells the next run which half of the batch is done.
    QCOMPARE(m_checkpoints.last().at("pendingCall"), "t");
    QVERIFY(m_checkpoints.last().at("receipts").contains("c"));

    // Resume from the stored state, as the chat does.
    AgentRunState resumed(m_checkpoints.last());
    // The caller starts the turn count again for the new run; the runtime continues from the
    // number it finds.
    resumed.json()["turns"] = 0;
    m_throw = [] {};
    m_statuses.clear();
    m_operationIds.clear();
    const int checkpointsBefore = int(m_checkpoints.size());
    // One reply is enough: the open batch is finished from receipts and tools before the model is
    // asked again.
    m_script.turns.push_back(answer("已保存。"));
    auto second = makeRuntime();
    QCOMPARE(runToEnd(*second, resumed), QString());

    // The creation ran once over both runs and its receipt answered the resumed one. The
    // interrupted call ran twice, since it had no receipt.
    QCOMPARE(m_calls[u"cases_create"_s], 1);
    QCOMPARE(m_calls[u"throws"_s], 2);
    QCOMPARE(m_operationIds, QStringList{u"task1:t"_s});  // the same id as before
    // No status line for the call answered from its receipt.
    QCOMPARE(m_statuses.first(), u"正在处理…"_s);
    const OrderedJson tool = lastToolMessage(resumed);
    QCOMPARE(tool.at("content").size(), 2u);
    QCOMPARE(tool.at("content")[0].at("toolResponse").at("ref"), "c");
    QCOMPARE(tool.at("content")[0].at("toolResponse").at("output"), resumed.json().at("receipts").at("c").at("result"));
    QCOMPARE(tool.at("content")[1].at("toolResponse").at("ref"), "t");
    QCOMPARE(statusOf(resumed), u"completed"_s);
    // The sequence goes on across runs; the turn count starts again.
    QCOMPARE(resumed.json().at("modelSequence").get<int>(), 2);
    QCOMPARE(resumed.json().at("turns").get<int>(), 1);
    // Checkpoints of the resumed run: start, before and after the pending
    // call, the tool message, the turn count, before the attempt, the answer,
    // completed. None for the call answered from its receipt.
    QCOMPARE(int(m_checkpoints.size()) - checkpointsBefore, 8);
}

void AgentRuntimeTest::secondKnowledgeReadInABatchIsDeferred() {
    // The searches differ in their input, so the second is put off for being another read in the
    // batch, not for being a repeat.
    m_script.turns.push_back(calls(OrderedJson::array({call("k1", "knowledge_search", {{"q", "用神"}}),
                                                       call("k2", "knowledge_search", {{"q", "原神"}}),
                                                       call("e", "echo")})));
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());
    QCOMPARE(m_calls[u"knowledge_search"_s], 1);
    const OrderedJson expected = OrderedJson::parse(
        R"({"ok":true,"deferred":true,"message":"本次读取尚未执行。请先理解本轮已返回的正文，再单独发起此读取；每轮只读取一份知识资料。"})");
    // The deferred call gets a receipt and a response like the others, so no request stays
    // unanswered. The model can ask again in a later turn under a new ref.
    QCOMPARE(state.json().at("receipts").at("k2").at("result"), expected);
    QCOMPARE(lastToolMessage(state).at("content")[1].at("toolResponse").at("output"), expected);
    // Only the knowledge read is put off; the call after it still runs.
    QCOMPARE(m_calls[u"echo"_s], 1);
}

void AgentRuntimeTest::missingRefsAreCompleted() {
    AgentRunState state = newState();
    state.json()["modelSequence"] = 4;  // this turn is the fifth of the task
    m_script.turns.push_back(calls(OrderedJson::array({text("查询"), call("", "echo", {{"n", 1}}), call("", "echo", {{"n", 2}})})));
    // The second request gets an empty text as its ref explicitly, and it is completed like the
    // first.
    m_script.turns.back().message->at("content")[2].at("toolRequest")["ref"] = "";
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    QCOMPARE(runToEnd(*runtime, state), QString());
    const OrderedJson& model = state.json().at("messages")[2];
    // The generated ref joins the turn's sequence number and the part's index in the message. The
    // stored sequence of 4 makes this turn 5, and the text takes index 0, so the calls become
    // turn5_1 and turn5_2.
    QCOMPARE(model.at("content")[1].at("toolRequest").at("ref"), "turn5_1");
    QCOMPARE(model.at("content")[2].at("toolRequest").at("ref"), "turn5_2");
    QVERIFY(state.json().at("receipts").contains("turn5_1"));
    // The completed refs are used from the start, in the operation ids as well as in the receipts,
    // so a resume finds the same names.
    QCOMPARE(m_operationIds, (QStringList{u"task1:turn5_1"_s, u"task1:turn5_2"_s}));
}

void AgentRuntimeTest::endsWithItsSentence_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("301 s") << u"time"_s << u"本次任务用时较长，已保留完成的操作，可继续执行。"_s;
    QTest::newRow("ref not text") << u"missingRef"_s << u"模型未提供完整操作标识，请重试。"_s;
    QTest::newRow("request not a map") << u"requestNotMap"_s << u"模型未提供完整操作标识，请重试。"_s;
    QTest::newRow("ref reused") << u"reusedRef"_s << u"模型重复使用了不同操作的标识，已停止执行。"_s;
    QTest::newRow("cut reply") << u"cut"_s << u"回复中断，已完成的操作仍然保留。"_s;
    QTest::newRow("four failures") << u"failures"_s << u"连续多次操作失败，已保留完成的结果，可补充信息后继续。"_s;
    QTest::newRow("four without progress") << u"stalls"_s << u"多次操作没有新进展，已保留完成的结果，可调整要求后继续。"_s;
    QTest::newRow("same result, other operation id")
        << u"operationIds"_s << u"多次操作没有新进展，已保留完成的结果，可调整要求后继续。"_s;
    QTest::newRow("context limit three times") << u"limit3"_s << u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
    QTest::newRow("context limit after text") << u"limitAfterText"_s
                                              << u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
    QTest::newRow("model error") << u"modelError"_s << u"模型服务暂时不可用，请稍后重试。"_s;
    QTest::newRow("checkpoint fails") << u"checkpoint"_s << u"无法保存会话，请重试。"_s;
}

// Each kind prepares a script that leads to one way of stopping; the checks after the run are
// shared. In each case the task ends as interrupted, with that status saved, so it can be resumed.
void AgentRuntimeTest::endsWithItsSentence() {
    QFETCH(QString, kind);
    QFETCH(QString, sentence);
    const auto limit = std::make_exception_ptr(AiContextLimitException::contextExceeded());
    if (kind == u"time"_s) {
        // One second past the limit of 300 s. The first call moves the clock by 301 s, so the
        // second call of the same batch is not started and the count stays at 1.
        m_tickMs = 301'000;
        m_script.turns.push_back(calls(OrderedJson::array({call("a", "tick"), call("b", "tick")})));
    } else if (kind == u"missingRef"_s) {
        m_script.turns.push_back(calls(OrderedJson::array({call("a", "echo")})));
        // A number where a text belongs. An empty ref would be completed, but one of the wrong
        // type stops the run.
        m_script.turns.back().message->at("content")[0].at("toolRequest")["ref"] = 7;
    } else if (kind == u"requestNotMap"_s) {
        m_script.turns.push_back(calls(OrderedJson::array({OrderedJson{{"toolRequest", "echo"}}})));
    } else if (kind == u"reusedRef"_s) {
        m_script.turns.push_back(calls(OrderedJson::array({call("a", "echo", {{"n", 1}})})));
        // The ref of the first turn with another input: the fingerprints differ in n, so the old
        // receipt cannot answer this call.
        m_script.turns.push_back(calls(OrderedJson::array({call("a", "echo", {{"n", 2}})})));
    } else if (kind == u"cut"_s) {
        // A turn with a piece of text but no final message stands for a reply that broke off.
        Turn turn;
        turn.deltas = {u"答"_s};
        m_script.turns.push_back(turn);
    } else if (kind == u"failures"_s) {
        // Three failures here and one in the next turn make four in a row, so the count goes on
        // across turns. The echo after the fourth is not reached, which is why four receipts are
        // expected below.
        m_script.turns.push_back(calls(OrderedJson::array({call("a", "fail"), call("b", "fail"), call("c", "fail")})));
        m_script.turns.push_back(calls(OrderedJson::array({call("d", "fail"), call("e", "echo")})));
    } else if (kind == u"stalls"_s) {
        m_script.turns.push_back(calls(OrderedJson::array(
            {call("a", "unchanged"), call("b", "unchanged"), call("c", "unchanged"), call("d", "unchanged")})));
    } else if (kind == u"operationIds"_s) {
        // The same statistics under a new operation id and a new time of
        // reading: nothing new.
        for (const char* ref : {"a", "b", "c", "d", "e"}) {
            // Five readings leave four that repeat an earlier one, which is the number the runtime
            // accepts before it stops.
            m_script.turns.push_back(calls(OrderedJson::array({call(ref, "stats")})));
        }
    } else if (kind == u"limit3"_s) {
        // The first attempt and two retries, each refused; there is no fourth client.
        m_script.turns.push_back(failing(limit));
        m_script.turns.push_back(failing(limit));
        m_script.turns.push_back(failing(limit));
        m_profile.hardInputTokens.reset();
    } else if (kind == u"limitAfterText"_s) {
        Turn turn = failing(limit);
        // Once text has reached the reader a retry would send the answer a second time, so the run
        // ends after this one attempt.
        turn.deltas = {u"部分回答"_s};
        m_script.turns.push_back(turn);
    } else if (kind == u"modelError"_s) {
        m_script.turns.push_back(failing(std::make_exception_ptr(AiTransientRequestException::serviceUnavailable())));
    } else if (kind == u"checkpoint"_s) {
        // The first checkpoint already fails, so the run ends without needing a scripted reply.
        m_failCheckpoints = true;
    }
    auto runtime = makeRuntime();
    // A retry must have something to cut. The short state holds only the prompt and the request,
    // so the row with three refusals needs the long history.
    AgentRunState state = kind == u"limit3"_s ? longHistoryState() : newState();
    QCOMPARE(runToEnd(*runtime, state), sentence);
    QCOMPARE(statusOf(state), u"interrupted"_s);
    QCOMPARE(m_checkpoints.last().at("status"), "interrupted");
    QCOMPARE(m_statuses.last(), QString());
    if (kind == u"time"_s) QCOMPARE(m_calls[u"tick"_s], 1);
    if (kind == u"limit3"_s) QCOMPARE(m_script.clients, 3);
    if (kind == u"limitAfterText"_s) QCOMPARE(m_script.clients, 1);
    if (kind == u"stalls"_s || kind == u"failures"_s) {
        // The finished calls keep their receipts for a resume.
        QCOMPARE(m_checkpoints.last().at("receipts").size(), 4u);
    }
}

void AgentRuntimeTest::toolErrorsBecomeResults_data() {
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("error");
    QTest::newRow("request exception") << std::function<void()>([] { throw AiRequestException(u"案例已删除。"_s); })
                                       << u"throws"_s << u"案例已删除。"_s;
    // Three different exception types lead to the same sentence for the model. The text inside the
    // exception, such as the argument's name, is not passed on.
    QTest::newRow("argument error") << std::function<void()>([] { throw AgentArgumentError("limit"); }) << u"throws"_s
                                    << u"参数无效，请核对后重新操作。"_s;
    QTest::newRow("range error") << std::function<void()>([] { throw std::out_of_range("index 9"); }) << u"throws"_s
                                 << u"参数无效，请核对后重新操作。"_s;
    QTest::newRow("the program's argument errors")
        << std::function<void()>([] { throw std::invalid_argument("bad"); }) << u"throws"_s
        << u"参数无效，请核对后重新操作。"_s;
    // Format errors have their own sentence, as the model can mend them by correcting a date, a
    // page or an id.
    QTest::newRow("format error") << std::function<void()>([] { throw AgentFormatError("date"); }) << u"throws"_s
                                  << u"参数格式不正确，请核对日期、页码或记录标识。"_s;
    // This name is not in the registry, so no handler runs and the raise function stays unused.
    QTest::newRow("unknown tool") << std::function<void()>([] {}) << u"no_such_tool"_s
                                  << u"此功能暂不可用，请选择已提供的操作。"_s;
}

void AgentRuntimeTest::toolErrorsBecomeResults() {
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, tool);
    QFETCH(QString, error);
    m_throw = raise;
    m_script.turns.push_back(calls(OrderedJson::array({call("a", tool.toStdString())})));
    m_script.turns.push_back(answer("出错了。"));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    // A failed tool does not end the run: the error goes to the model as a result and the next
    // scripted turn answers.
    QCOMPARE(runToEnd(*runtime, state), QString());
    const OrderedJson output = state.json().at("receipts").at("a").at("result");
    QCOMPARE(output, (OrderedJson{{"ok", false}, {"error", error.toStdString()}}));
    QCOMPARE(statusOf(state), u"completed"_s);
}

// Six failures in all, but the echo in the middle divides them into three and three. The count
// carries over from the first turn to the second, so without the reset the first failure after the
// echo would have been the fourth.
void AgentRuntimeTest::failuresInARowResetBySuccess() {
    m_script.turns.push_back(calls(OrderedJson::array({call("a", "fail"), call("b", "fail"), call("c", "fail")})));
    m_script.turns.push_back(calls(OrderedJson::array({call("d", "echo"), call("e", "fail"), call("f", "fail"), call("g", "fail")})));
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());
}

void AgentRuntimeTest::repeatedCreateAfterContextLimitIsAnsweredFromTheFirstReceipt() {
    const OrderedJson input{{"label", "测试案例"}, {"chartId", "17"}};
    // Runs for real and leaves the receipt c1. The refusal in the next turn makes the runtime cut
    // the history, after which the model may no longer see that the case exists.
    m_script.turns.push_back(calls(OrderedJson::array({call("c1", "cases_create", input)})));
    m_script.turns.push_back(failing(std::make_exception_ptr(AiContextLimitException::contextExceeded())));
    // After the cut the model does the creation again under a new ref.
    m_script.turns.push_back(calls(OrderedJson::array({call("c2", "cases_create", input)})));
    m_script.turns.push_back(answer("已保存。"));
    auto runtime = makeRuntime();
    AgentRunState state = longHistoryState("保存这个盘");
    QCOMPARE(runToEnd(*runtime, state), QString());

    // The second request has another ref but the same name and input, hence the same fingerprint,
    // and is answered from c1. Running it would save the case twice.
    QCOMPARE(m_calls[u"cases_create"_s], 1);
    const OrderedJson& receipts = state.json().at("receipts");
    QCOMPARE(receipts.at("c2").at("result"), receipts.at("c1").at("result"));
    QCOMPARE(receipts.at("c2").at("fingerprint"), R"({"name":"cases_create","input":{"label":"测试案例","chartId":"17"}})");
    // The result is copied unchanged: it names the operation that made the case, not the ref that
    // asked for it again.
    QCOMPARE(lastToolMessage(state).at("content")[0].at("toolResponse").at("output").at("operationId"), "task1:c1");
}

void AgentRuntimeTest::repeatedCreateWithoutContextLimitRunsAgain() {
    // Receipts made before the run are replayed (a resumed task); those of
    // the run itself only after a context cut.
    const OrderedJson input{{"label", "甲"}};
    AgentRunState state = newState();
    // Present before the run starts, so it can answer a call with the same fingerprint. Its id of
    // 99 cannot come from the counter, which tells the replay from a new creation.
    state.setReceipt(u"old"_s, AgentReceipt{u"cases_create"_s, agentCallFingerprint(u"cases_create"_s, OrderedJson{{"label", "乙"}}),
                                            OrderedJson{{"ok", true}, {"id", 99}}});
    // A failure is not worth replaying: the same request must get a new chance to succeed.
    state.setReceipt(u"failed"_s, AgentReceipt{u"cases_create"_s, agentCallFingerprint(u"cases_create"_s, OrderedJson{{"label", "丙"}}),
                                               OrderedJson{{"ok", false}, {"error", "失败。"}}});
    m_script.turns.push_back(calls(OrderedJson::array({call("c1", "cases_create", input)})));
    // The first repeats c1 of this same run, the second the stored success, the third the stored
    // failure. Only the second is answered from a receipt.
    m_script.turns.push_back(calls(OrderedJson::array({call("c2", "cases_create", input),
                                                       call("c3", "cases_create", {{"label", "乙"}}),
                                                       call("c4", "cases_create", {{"label", "丙"}})})));
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    QCOMPARE(runToEnd(*runtime, state), QString());
    // c1 and c2 both ran; c3 repeated the earlier creation; c4 repeated a failure and ran.
    QCOMPARE(m_calls[u"cases_create"_s], 3);
    QCOMPARE(state.json().at("receipts").at("c3").at("result").at("id").get<int>(), 99);
    // Calls that were replayed reach no handler, so c3 has no operation id here.
    QCOMPARE(m_operationIds, (QStringList{u"task1:c1"_s, u"task1:c2"_s, u"task1:c4"_s}));
}

void AgentRuntimeTest::contextLimitRetryLowersTheBudget() {
    AgentRunState state = longHistoryState();
    m_script.turns.push_back(failing(std::make_exception_ptr(AiContextLimitException::contextExceeded())));
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    QCOMPARE(runToEnd(*runtime, state), QString());

    QCOMPARE(m_script.clients, 2);
    const QList<AgentToolDefinition> definitions = runtime->registry->definitions();
    // Both requests are measured with the runtime's own estimate, tools included, as the budget
    // covers the whole request.
    const qint64 failed = AgentContext::estimateRequest(m_script.sent[0], definitions);
    const qint64 retried = AgentContext::estimateRequest(m_script.sent[1], definitions);
    // The new budget is 55 percent of the estimate that was refused, rounded down: a request of
    // 2001 would give 1100.
    const qint64 lowered = qint64(std::floor(double(failed) * 0.55));
    QVERIFY(retried <= lowered);
    // The checkpoint before the second attempt records the lowered budget.
    bool recorded = false;
    for (const OrderedJson& saved : m_checkpoints) recorded |= saved.value("contextInputBudget", qint64(0)) == lowered;
    QVERIFY(recorded);
    // The lowered budget stays in the state after the run, so later turns and a resumed task do
    // not run into the same limit again.
    QCOMPARE(state.json().at("contextInputBudget").get<qint64>(), lowered);
}

void AgentRuntimeTest::nudgedAnswersAreHeldBack() {
    // The nudge stays due whatever the model says. After the first and second answers it is sent
    // as a user message; the third answer ends the run.
    m_followUp = [] { return std::optional<QString>(u"请先检索依据。"_s); };
    m_script.turns.push_back(answer("第一次回答"));
    m_script.turns.push_back(answer("第二次回答"));
    m_script.turns.push_back(answer("第三次回答"));
    auto runtime = makeRuntime();
    AgentRunState state = newState("什么是伏神");
    QCOMPARE(runToEnd(*runtime, state), u"相关规则尚未读取完整，已停止生成不完整的结论，请重试。"_s);
    // While a nudge is due the pieces are kept back, so the reader sees nothing of an answer that
    // is then rejected.
    QVERIFY(m_deltas.isEmpty());
    const OrderedJson& messages = state.json().at("messages");
    QCOMPARE(messages.size(), 4u);  // system, request, two nudges; no answer
    QCOMPARE(messages[2], agentTextMessage(u"user"_s, u"请先检索依据。"_s));
    QCOMPARE(messages[3], agentTextMessage(u"user"_s, u"请先检索依据。"_s));
}

void AgentRuntimeTest::heldBackAnswerArrivesInOnePiece() {
    int asked = 0;
    // The nudge is due before the turn, but not once the answer is in.
    m_followUp = [&asked] { return ++asked == 1 ? std::optional<QString>(u"请先检索依据。"_s) : std::nullopt; };
    m_script.turns.push_back(answer("伏神是……", {u"伏神"_s, u"是……"_s}));
    auto runtime = makeRuntime();
    AgentRunState state = newState("什么是伏神");
    QCOMPARE(runToEnd(*runtime, state), QString());
    QCOMPARE(m_deltas, QStringList{u"伏神是……"_s});
    QCOMPARE(statusOf(state), u"completed"_s);
}

void AgentRuntimeTest::knowledgeEvidenceResetsTheNudgeCount() {
    // Two nudged answers, a knowledge read that brings evidence, two more
    // nudged answers: the count starts again after the evidence, so the
    // sixth turn may answer.
    m_followUp = [this] {
        // Counts the requests sent so far. Before the sixth turn there are five, so that turn
        // still starts held back; once its answer is in there are six and no nudge is due.
        return m_script.sent.size() < 6 ? std::optional<QString>(u"请先检索依据。"_s) : std::nullopt;
    };
    m_script.turns.push_back(answer("未检索的回答"));
    m_script.turns.push_back(answer("未检索的回答"));
    // Between the two pairs of nudged answers. Without the fresh count the fourth turn's answer
    // would have been the third rejected one and ended the run.
    m_script.turns.push_back(calls(OrderedJson::array({call("k", "knowledge_search", {{"q", "伏神"}})})));
    m_script.turns.push_back(answer("还是没有依据"));
    m_script.turns.push_back(answer("还是没有依据"));
    m_script.turns.push_back(answer("有依据的回答", {u"有依据"_s, u"的回答"_s}));
    auto runtime = makeRuntime();
    AgentRunState state = newState("什么是伏神");
    QCOMPARE(runToEnd(*runtime, state), QString());
    // One piece although the script sends two, because the sixth turn was held back from its
    // start.
    QCOMPARE(m_deltas, QStringList{u"有依据的回答"_s});
}

void AgentRuntimeTest::cancelMidStream() {
    Turn turn = answer("一半", {u"一"_s});
    // The turn stops after its piece until the client is cancelled, so the cancellation falls in
    // the middle of the stream.
    turn.hold = true;
    m_script.turns.push_back(turn);
    auto runtime = makeRuntime();
    m_script.onHeld = [&] { runtime->cancel(); };
    AgentRunState state = newState();
    // A cancelled run ends normally, without an error sentence.
    QCOMPARE(runToEnd(*runtime, state), QString());
    QCOMPARE(statusOf(state), u"cancelled"_s);
    QCOMPARE(state.json().at("cancelRequested"), true);
    QCOMPARE(state.json().at("messages").size(), 2u);  // no answer appended
    // The piece passed on before the cancellation stays with the reader, although the unfinished
    // answer is not stored in the messages.
    QCOMPARE(m_deltas, QStringList{u"一"_s});
    QCOMPARE(m_statuses.last(), QString());
    QCOMPARE(m_checkpoints.last().at("status"), "cancelled");
    QVERIFY(m_script.cancels >= 1);
}

void AgentRuntimeTest::cancelDuringAToolCallKeepsItsReceipt() {
    QPromise<OrderedJson> pending;
    // The future stays open until the test finishes it. Both promise and hook are used by
    // reference, so the promise must outlive the run.
    m_slowResult = [&] {
        pending.start();
        return pending.future();
    };
    m_script.turns.push_back(calls(OrderedJson::array({call("s", "slow"), call("e", "echo")})));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QFuture<void> done = runtime->run(state, testConfig(), u"sk"_s);
    // Waits until the handler has been entered. Cancelling earlier would stop the run before the
    // call and test something else.
    QTRY_COMPARE(m_calls[u"slow"_s], 1);
    runtime->cancel();
    // Set at once, while the handler is still working, so a checkpoint made before it returns
    // already carries the request.
    QCOMPARE(state.json().at("cancelRequested"), true);
    // The running handler is not interrupted; its result is kept.
    pending.addResult(OrderedJson{{"ok", true}, {"id", 5}});
    pending.finish();
    QVERIFY(test::waitFor(done));
    // Rethrows an error of the run, which would otherwise go unseen here.
    done.waitForFinished();
    QCOMPARE(statusOf(state), u"cancelled"_s);
    // A mutating call may have done its work, so its result is recorded even after the
    // cancellation. Without the receipt a resume would run it again.
    QCOMPARE(state.json().at("receipts").at("s").at("result").at("id").get<int>(), 5);
    // The next call of the batch is not started, and with the batch incomplete no tool message is
    // written.
    QCOMPARE(m_calls[u"echo"_s], 0);
    QCOMPARE(state.json().at("messages").back().at("role"), "model");  // no tool message
}

void AgentRuntimeTest::eachRunGetsItsOwnTimeLimit() {
    m_tickMs = 300'000;
    // Exactly 300 s is still within the limit.
    m_script.turns.push_back(calls(OrderedJson::array({call("a", "tick")})));
    m_script.turns.push_back(calls(OrderedJson::array({call("b", "tick")})));
    auto first = makeRuntime();
    AgentRunState state = newState();
    // The first call brings the run to exactly 300 s and the second to 600 s, which is past the
    // limit. Both handlers finish before the run stops.
    QCOMPARE(runToEnd(*first, state), u"本次任务用时较长，已保留完成的操作，可继续执行。"_s);
    QCOMPARE(m_calls[u"tick"_s], 2);

    // The clock is not set back. The second run succeeds because it counts from its own start, not
    // from that of the task.
    AgentRunState resumed(m_checkpoints.last());
    m_script.turns.push_back(answer("继续完成。"));
    auto second = makeRuntime();
    QCOMPARE(runToEnd(*second, resumed), QString());
    QCOMPARE(statusOf(resumed), u"completed"_s);
}

void AgentRuntimeTest::diagnosticsSpans() {
    DiagnosticMemorySink sink;
    // The log is global, so the sink must be taken out again below before it goes out of scope.
    DiagnosticLog::setInstance(sink.log());
    m_script.turns.push_back(calls(OrderedJson::array({call("a", "echo"), call("b", "echo", {{"n", 2}})})));
    m_script.turns.push_back(answer("好。"));
    auto runtime = makeRuntime();
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());
    DiagnosticLog::setInstance(nullptr);

    QList<qint64> toolCounts;
    int checkpoints = 0;
    int requests = 0;
    for (const OrderedJson& record : sink.records("operation_start")) {
        const std::string operation = record.at("operation");
        if (operation == "agentTool") toolCounts << record.at("count").get<qint64>();
        if (operation == "agentCheckpoint") ++checkpoints;
        if (operation == "modelRequest") {
            ++requests;
            QVERIFY(record.at("count").get<qint64>() > 0);
        }
    }
    // For a tool span the count is the call's place in its batch, starting from 0.
    QCOMPARE(toolCounts, (QList<qint64>{0, 1}));
    // One span for each checkpoint callback, so no save goes unlogged.
    QCOMPARE(checkpoints, int(m_checkpoints.size()));
    QCOMPARE(requests, 2);
    // Each operation that starts must also end, or a log would show it as still running.
    QCOMPARE(sink.records("operation_end").size(), sink.records("operation_start").size());
}

void AgentRuntimeTest::profileOfTheConfiguration() {
    test::TempAppEnv env;
    Turn turn = answer("好。");
    turn.usage = OrderedJson{{"inputTokens", 100}};
    m_script.turns.push_back(turn);
    auto runtime = makeRuntime();
    // Without this callback the runtime takes the limits from the configuration it is run with.
    runtime->modelProfile = nullptr;  // the configuration's own
    AgentRunState state = newState();
    QCOMPARE(runToEnd(*runtime, state), QString());

    const AiContextProfile profile = AiContextProfile::load(testConfig());
    AgentRunState expected;
    // The expected value is written by the same setter into an empty state, so keys and their
    // order match and only the numbers and the source are in question.
    expected.setContextPolicy(profile.source, profile.hardInputTokens(), profile.compressionTokens(),
                              profile.outputTokens);
    QCOMPARE(state.json().at("contextPolicy"), expected.json().at("contextPolicy"));
    QCOMPARE(state.json().at("taskPolicy").at("reasoningEffort"), "high");
    // The anchor carries the route of the configuration, not that of the test profile, which has
    // another host and model.
    QCOMPARE(json_util::toQt(state.json().at("contextUsageAnchor").value("route", std::string())),
             AiContextProfile::route(testConfig()));
}

QIWU_TEST_GUILESS_MAIN(AgentRuntimeTest)
#include "agent_runtime_test.moc"
