/*
 * Checks how a task's run state is read from stored JSON text, changed and written back. One long
 * stored state serves most tests: it goes through fromText and toText and must come back as the
 * same characters, its keys are read through the typed getters, and single writes must leave the
 * rest of the text where it was. The expected text after writes is made by editing the stored text
 * itself, so key order counts as much as values. The remaining tests cover status names and stored
 * texts that give no state.
 */
#include "agent/agent_run_state.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/agent_protocol.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

// Declared before the fixture: moc reads escaped quotes in raw strings as
// the end of the string.
class AgentRunStateTest : public QObject {
    Q_OBJECT
private slots:
    void storedStateRoundTripsCharacterForCharacter();
    void readsTheTaskKeys();
    void writesKeepEveryOtherKeyInPlace();
    void statusNames_data();
    void statusNames();
    void malformedStoredTextIsNoState_data();
    void malformedStoredTextIsNoState();
};

namespace {

// A run state as a task leaves it: every key the agent keeps, a model message
// with a reasoning item and two tool requests, the tool message answering
// both, a real, a null and non-ASCII text.
const char kStoredState[] =
    R"({"schemaVersion":1,"id":"m-17","status":"interrupted","turns":2,"availableArtifacts":[{"kind":"cases","total":3}],)"
    R"("allowedUndo":["m-9:turn2_0"],"charts":{"42":"{\"kind\":\"liuyao\"}"},)"
    R"("messages":[{"role":"system","content":[{"text":"你是助手"}]},)"
    R"({"role":"user","content":[{"text":"帮我找伏神的案例"},{"media":{"url":"vek-image:0f","contentType":"image/png"}}]},)"
    R"({"role":"user","content":[{"text":"{\"currentTime\":\"2024-05-01T10:00:00.000\",\"utcOffsetMinutes\":480,\"recentResults\":[]}"}]},)"
    R"({"role":"model","content":[{"reasoning":{"id":"rs_1","encrypted":"AbC=","summary":[]}},{"text":"先查找。","metadata":{"signature":"x"}},)"
    R"({"toolRequest":{"ref":"call_a","name":"cases_search","input":{"keyword":"伏神","limit":5}}},)"
    R"({"toolRequest":{"ref":"call_b","name":"knowledge_search","input":{"query":"伏神"}}}]},)"
    R"({"role":"tool","content":[{"toolResponse":{"name":"cases_search","ref":"call_a","output":{"ok":true,"cases":[]}}},)"
    R"({"toolResponse":{"name":"knowledge_search","ref":"call_b","output":{"ok":true,"score":0.75}}}]}],)"
    R"("contextStart":1,"contextDataIndex":2,"modelSequence":3,)"
    R"("receipts":{"call_a":{"name":"cases_search","fingerprint":"{\"name\":\"cases_search\",\"input\":{\"keyword\":\"伏神\",\"limit\":5}}","result":{"ok":true,"cases":[]}}},)"
    R"("pendingCall":"call_b","taskPolicy":{"kind":"query","reasoningEffort":null,"reviewAnswer":false},)"
    R"("contextPolicy":{"source":"window","hardInputTokens":null,"compressionTokens":96000,"outputTokens":16384},)"
    R"("contextInputBudget":96000,"contextUsageAnchor":{"route":"openai|https://api.example.com/v1|m","tools":"ab","messages":["cd"],"raw":1200,"input":1320},)"
    R"("usage":{"inputTokens":1320,"outputTokens":85,"inputTokensComplete":true},"cancelRequested":true,"answerOnly":false,)"
    R"("binding":{"databaseId":"0123456789abcdef0123456789abcdef","databaseName":"default","actor":"local"},)"
    R"("toolGroups":["cases","knowledge"],"latestChart":"{\"kind\":\"bazi\"}","selectedChartId":"42",)"
    R"("artifacts":[{"kind":"mutation","receipt":{"operationId":"m-17:call_a"}}],"sources":[{"bookId":"b1","page":3}],)"
    R"("knowledgeAttempted":true,"knowledgeOutline":{"s1":{"title":"伏神"}},"knowledgeCandidates":{},"knowledgePending":{"s1":{"offset":1200}},)"
    R"("knowledgeCompleted":["s0"],"bookTextScoped":false,"memoryScope":"local","memoryRevision":4,"newConversationRequested":false,)"
    R"("futureKey":{"kept":[1,2.5,null]}})";

}  // namespace

// Storing and resuming a task must not reorder, retype or drop anything: a
// receipt's fingerprint is compared as text, and parts of unknown kinds go
// back to the model as they came.
void AgentRunStateTest::storedStateRoundTripsCharacterForCharacter() {
    // Starts from UTF-8 in a std::string; the second pass below starts from a QString, so both
    // ways of reading are covered.
    const std::optional<AgentRunState> state = AgentRunState::fromText(std::string(kStoredState));
    QVERIFY(state);
    // Comparing text rather than parsed values also catches a moved key, a respelled number such
    // as 0.75 or a dropped null. This works because the stored text is already compact, with no
    // spaces between its tokens.
    QCOMPARE(QString::fromStdString(state->toText()), QString::fromUtf8(kStoredState));

    const std::optional<AgentRunState> again = AgentRunState::fromText(QString::fromStdString(state->toText()));
    QVERIFY(again);
    // Reading its own output must give that output again, so repeated saving and resuming does not
    // make the text drift.
    QCOMPARE(again->toText(), state->toText());

    // The reasoning item is still the first part of the model message.
    const OrderedJson& model = again->messages()[3];
    // Index 3 is the model message: the system message and two user messages come before it, the
    // tool message after it.
    QCOMPARE(QString::fromStdString(json_util::compactDump(model["content"][0])),
             uR"({"reasoning":{"id":"rs_1","encrypted":"AbC=","summary":[]}})"_s);
    // Its two requests, in part order; other parts are not requests.
    const std::vector<AgentToolRequest> requests = agentToolRequests(model);
    QCOMPARE(requests.size(), std::size_t(2));
    QCOMPARE(requests[0].ref, u"call_a"_s);
    QCOMPARE(requests[1].name, u"knowledge_search"_s);
    // The receipt's fingerprint is the call's JSON text in the order the model gave.
    QCOMPARE(again->receipt(u"call_a"_s)->fingerprint, agentCallFingerprint(requests[0].name, requests[0].input));
}

void AgentRunStateTest::readsTheTaskKeys() {
    // The result is dereferenced without a check; the round-trip test is the one that reports a
    // stored text that cannot be read.
    const AgentRunState state = *AgentRunState::fromText(std::string(kStoredState));
    // Getters for keys that a task may not have yet return an optional, so the expected value is
    // wrapped in one too. The turn count is a plain number.
    QCOMPARE(state.schemaVersion(), std::optional<qint64>(1));
    QCOMPARE(state.id(), u"m-17"_s);
    QCOMPARE(state.status(), std::optional(AgentRunStatus::interrupted));
    QCOMPARE(state.turns(), qint64(2));
    QCOMPARE(state.modelSequence(), std::optional<qint64>(3));
    QCOMPARE(state.messages().size(), std::size_t(5));
    QCOMPARE(state.pendingCall(), std::optional(u"call_b"_s));
    QCOMPARE(state.contextInputBudget(), std::optional<qint64>(96000));
    QVERIFY(state.cancelRequested());
    QVERIFY(!state.answerOnly());
    QCOMPARE(state.contextStart(), std::optional<qint64>(1));
    QCOMPARE(state.contextDataIndex(), std::optional<qint64>(2));
    // This call is still marked as pending. The tool message has an answer for it, but receipts
    // are looked up by ref in their own map, which holds only call_a.
    QVERIFY(!state.receipt(u"call_b"_s));

    // A new task's map has none of them yet.
    const AgentRunState empty;
    // A missing turn count reads as 0 and missing messages as an empty list, while a missing
    // status or context start reads as no value.
    QCOMPARE(empty.turns(), qint64(0));
    QVERIFY(!empty.status());
    QVERIFY(empty.messages().empty());
    QVERIFY(!empty.contextStart());
}

void AgentRunStateTest::writesKeepEveryOtherKeyInPlace() {
    AgentRunState state = *AgentRunState::fromText(std::string(kStoredState));
    state.setStatus(AgentRunStatus::running);
    state.setTurns(0);
    // Removing a key must close the gap without moving its neighbours: receipts is then followed
    // directly by taskPolicy.
    state.remove(run_state_key::kPendingCall);
    // A new ref goes after call_a inside the existing map. The three values are the tool's name,
    // the call's fingerprint and its result.
    state.setReceipt(u"call_b"_s, {u"knowledge_search"_s, u"{}"_s, {{"ok", true}}});
    state.setTaskPolicy(u"analysis"_s, u"high"_s);
    // The values are the source, the hard input limit, the compression limit and the output limit.
    // The last one equals the stored value, so the expected text below leaves it alone.
    state.setContextPolicy(u"catalog"_s, 182592, 136944, 16384);

    std::string expected = kStoredState;
    // Edits the first place where the text occurs. A text that is not found marks the test as
    // failed, which keeps an outdated pattern from passing unnoticed.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        QVERIFY(at != std::string::npos);
        expected.replace(at, from.size(), to);
    };
    replace(R"("status":"interrupted","turns":2)", R"("status":"running","turns":0)");
    replace(R"("pendingCall":"call_b",)", "");
    // The three closing braces end the result, call_a and the receipts map. The new entry goes in
    // before the last of them, and the result key keeps the pattern off the tool message, where
    // the same object stands under output.
    replace(R"(,"result":{"ok":true,"cases":[]}}},)",
            R"(,"result":{"ok":true,"cases":[]}},"call_b":{"name":"knowledge_search","fingerprint":"{}","result":{"ok":true}}},)");
    // The pattern stops before reviewAnswer, which must still read false after the policy is set.
    replace(R"({"kind":"query","reasoningEffort":null,)", R"({"kind":"analysis","reasoningEffort":"high",)");
    replace(R"({"source":"window","hardInputTokens":null,"compressionTokens":96000,)",
            R"({"source":"catalog","hardInputTokens":182592,"compressionTokens":136944,)");
    QCOMPARE(QString::fromStdString(state.toText()), QString::fromStdString(expected));
}

void AgentRunStateTest::statusNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("queued") << u"queued"_s << int(AgentRunStatus::queued);
    QTest::newRow("running") << u"running"_s << int(AgentRunStatus::running);
    QTest::newRow("completed") << u"completed"_s << int(AgentRunStatus::completed);
    QTest::newRow("cancelled") << u"cancelled"_s << int(AgentRunStatus::cancelled);
    QTest::newRow("interrupted") << u"interrupted"_s << int(AgentRunStatus::interrupted);
}

void AgentRunStateTest::statusNames() {
    QFETCH(QString, name);
    QFETCH(int, status);
    // Both directions are checked from the same row, so a name that is written but cannot be read
    // back would fail.
    QCOMPARE(QString::fromStdString(agentRunStatusName(AgentRunStatus(status))), name);
    QCOMPARE(agentRunStatusFromName(name.toStdString()), std::optional(AgentRunStatus(status)));
    // Names are matched by case: QUEUED gives no status.
    QVERIFY(!agentRunStatusFromName(name.toUpper().toStdString()));
}

void AgentRunStateTest::malformedStoredTextIsNoState_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("cut off") << u"{\"id\":\"m-1\",\"messages\":["_s;
    // This row and the next are valid JSON, yet neither is an object, and a state needs an object
    // to hold its keys.
    QTest::newRow("a list") << u"[1,2]"_s;
    QTest::newRow("a text") << u"\"queued\""_s;
}

void AgentRunStateTest::malformedStoredTextIsNoState() {
    QFETCH(QString, text);
    // Bad text gives an empty optional rather than an exception or an empty state, so a caller can
    // tell it from a new task.
    QVERIFY(!AgentRunState::fromText(text));
}

QIWU_TEST_GUILESS_MAIN(AgentRunStateTest)
#include "agent_run_state_test.moc"
