/*
 * Exercises a meter that corrects a local token estimate with the input count a provider reported.
 * record() leaves an anchor in the run state: the route, hashes of the tools and messages, the raw
 * estimate and the reported count. scale() returns the factor to apply to a later raw estimate
 * while that anchor still fits the request; otherwise it returns 1.0 and the estimate stands. The
 * tests cover when an anchor is written, the arithmetic on it, what rules it out, and messages
 * edited between calls on one meter.
 */
#include "agent/agent_token_meter.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

const QString kRoute = u"openai|https://api.example.com/v1|model-a"_s;

// Roles alternate from user at index 0, and the index in the text keeps messages distinct, so
// their hashes differ. A message does not depend on count: a shorter conversation is a prefix of a
// longer one.
OrderedJson conversation(int count) {
    OrderedJson messages = OrderedJson::array();
    for (int i = 0; i < count; ++i) {
        messages.push_back(agentTextMessage(i % 2 ? u"model"_s : u"user"_s, u"第%1条：伏神与飞神"_s.arg(i) + QString(300, u'爻')));
    }
    return messages;
}

const QList<AgentToolDefinition> kTools{{u"cases_search"_s, u"查找案例"_s, OrderedJson{{"type", "object"}}}};

// The anchor a turn over the first ten messages leaves, with its raw estimate
// and reported count chosen.
OrderedJson anchorOver(const OrderedJson& messages, qint64 raw, qint64 input, const QString& route = kRoute,
                       const QList<AgentToolDefinition>& tools = kTools) {
    // The loop indexes without a bounds check, so callers must pass at least ten messages.
    OrderedJson hashes = OrderedJson::array();
    for (int i = 0; i < 10; ++i) hashes.push_back(AgentTokenMeter::hashOf(messages[i]).toStdString());
    return {{"route", route.toStdString()},
            {"tools", AgentTokenMeter::hashOf(agentDefinitionList(tools)).toStdString()},
            {"messages", hashes},
            {"raw", raw},
            {"input", input}};
}

}  // namespace

class AgentTokenMeterTest : public QObject {
    Q_OBJECT
private slots:
    void recordsTheAnchor_data();
    void recordsTheAnchor();
    void scalesFromTheAnchor();
    void ignoresAnAnchorThatDoesNotApply_data();
    void ignoresAnAnchorThatDoesNotApply();
    void sameMeterSeesAMessageChangedInPlace_data();
    void sameMeterSeesAMessageChangedInPlace();
};

void AgentTokenMeterTest::recordsTheAnchor_data() {
    QTest::addColumn<bool>("anthropic");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<qint64>("anchored");  // 0: no anchor
    QTest::newRow("reported count") << false << uR"({"inputTokens":26000,"outputTokens":12})"_s << qint64(26000);
    QTest::newRow("a real is truncated") << false << uR"({"inputTokens":26000.7})"_s << qint64(26000);
    QTest::newRow("no count") << false << uR"({"outputTokens":12})"_s << qint64(0);
    QTest::newRow("zero") << false << uR"({"inputTokens":0})"_s << qint64(0);
    QTest::newRow("a text") << false << uR"({"inputTokens":"26000"})"_s << qint64(0);
    // Valid JSON, but far outside the range of qint64, so no anchor may come of it.
    QTest::newRow("beyond any model") << false << uR"({"inputTokens":1e300})"_s << qint64(0);
    // An Anthropic count covers the whole request only when the usage says so.
    QTest::newRow("anthropic, partial") << true << uR"({"inputTokens":26000})"_s << qint64(0);
    QTest::newRow("anthropic, not true") << true << uR"({"inputTokens":26000,"inputTokensComplete":"true"})"_s << qint64(0);
    QTest::newRow("anthropic, complete") << true << uR"({"inputTokens":26000,"inputTokensComplete":true})"_s << qint64(26000);
}

void AgentTokenMeterTest::recordsTheAnchor() {
    QFETCH(bool, anthropic);
    QFETCH(QString, usage);
    QFETCH(qint64, anchored);
    AgentRunState state;
    state.json()["contextUsageAnchor"] = {{"route", "old"}};  // replaced or removed, never kept
    AgentTokenMeter meter(kRoute, anthropic, state);
    const OrderedJson messages = conversation(3);
    meter.record(messages, kTools, OrderedJson::parse(usage.toStdString()));

    if (anchored == 0) {
        // Asked through contains(), since json()[...] would insert a null under a missing key.
        QVERIFY(!state.contains(run_state_key::kContextUsageAnchor));
        QCOMPARE(meter.scale(messages, kTools), 1.0);
        return;
    }
    const OrderedJson& anchor = state.json()["contextUsageAnchor"];
    OrderedJson expected = {{"route", kRoute.toStdString()},
                            {"tools", AgentTokenMeter::hashOf(agentDefinitionList(kTools)).toStdString()},
                            {"messages", OrderedJson::array()},
                            {"raw", AgentTokenMeter::rawEstimate(messages, kTools)},
                            {"input", anchored}};
    for (const OrderedJson& message : messages) {
        // Hashed step by step instead of through hashOf(), which fixes a message's hash as the
        // SHA-256 of its compact dump.
        expected["messages"].push_back(json_util::sha256Hex(json_util::compactDump(message)).toStdString());
    }
    // Compared as text because JSON equality takes 26000 and 26000.0 for the same number; the dump
    // also shows whether the count was stored as an integer.
    QCOMPARE(QString::fromStdString(json_util::compactDump(anchor)), QString::fromStdString(json_util::compactDump(expected)));
    // The same request is then measured in the provider's units.
    QCOMPARE(meter.scale(messages, kTools),
             double(anchored) / double(AgentTokenMeter::rawEstimate(messages, kTools)));
}

void AgentTokenMeterTest::scalesFromTheAnchor() {
    const OrderedJson messages = conversation(14);
    const qint64 raw = AgentTokenMeter::rawEstimate(messages, kTools);
    AgentRunState state;
    // Built before any anchor is written, so the expectations below hold only if the meter reads
    // the caller's state at each call and not a copy taken here.
    AgentTokenMeter meter(kRoute, false, state);

    // The request grew by 2000 since the anchored one of 20000 reported as 26000.
    state.json()["contextUsageAnchor"] = anchorOver(messages, raw - 2000, 26000);
    // Growth is added at its raw size: raw times this factor is 26000 + 2000 = 28000, whatever raw
    // is.
    QCOMPARE(meter.scale(messages, kTools), (26000.0 + 2000.0) / double(raw));
    // A request no larger than the anchored one is scaled by the count alone.
    state.json()["contextUsageAnchor"] = anchorOver(messages, raw + 5, 26000);
    // Growth is -5 here and counts as 0, giving 26000 / raw and not 25995 / raw.
    QCOMPARE(meter.scale(messages, kTools), 26000.0 / double(raw));
}

void AgentTokenMeterTest::ignoresAnAnchorThatDoesNotApply_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another model") << u"route"_s;
    QTest::newRow("another tool set") << u"tools"_s;
    QTest::newRow("an earlier message changed") << u"message"_s;
    QTest::newRow("longer than the request") << u"longer"_s;
    QTest::newRow("count not positive") << u"input"_s;
    QTest::newRow("raw estimate a real") << u"raw"_s;
}

void AgentTokenMeterTest::ignoresAnAnchorThatDoesNotApply() {
    QFETCH(QString, change);
    OrderedJson messages = conversation(12);
    QList<AgentToolDefinition> tools = kTools;
    const qint64 raw = AgentTokenMeter::rawEstimate(messages, tools);
    // Fits the request as built; each row then breaks one condition. It is made before tools or
    // messages are altered, so it keeps their old hashes.
    OrderedJson anchor = anchorOver(messages, raw, 30000);
    if (change == u"route") anchor = anchorOver(messages, raw, 30000, u"anthropic|https://api.example.com|model-b"_s);
    if (change == u"tools") tools.append({u"charts_show"_s, u"显示排盘"_s, OrderedJson{{"type", "object"}}});
    // Index 3 is among the ten hashed messages; a change at 10 or 11 would lie beyond the anchor
    // and not rule it out.
    if (change == u"message") messages[3] = agentTextMessage(u"model"_s, u"改过"_s);
    // Leaves nine messages against ten hashes, though all nine still match.
    if (change == u"longer") messages.erase(messages.begin() + 9, messages.end());
    if (change == u"input") anchor["input"] = 0;
    // The same number, but held as a JSON real instead of an integer.
    if (change == u"raw") anchor["raw"] = double(raw);

    AgentRunState state;
    state.json()["contextUsageAnchor"] = anchor;
    QCOMPARE(AgentTokenMeter(kRoute, false, state).scale(messages, tools), 1.0);
}

void AgentTokenMeterTest::sameMeterSeesAMessageChangedInPlace_data() {
    QTest::addColumn<OrderedJson>("before");
    QTest::addColumn<OrderedJson>("after");
    QTest::newRow("other text") << agentTextMessage(u"user"_s, u"甲"_s) << agentTextMessage(u"user"_s, u"乙"_s);
    // Equal as values, yet written (and so hashed) differently.
    QTest::newRow("integer and real") << OrderedJson{{"role", "tool"}, {"n", 1}} << OrderedJson{{"role", "tool"}, {"n", 1.0}};
    QTest::newRow("zero and minus zero") << OrderedJson{{"n", 0.0}} << OrderedJson{{"n", -0.0}};
    QTest::newRow("key order") << OrderedJson{{"a", 1}, {"b", 2}} << OrderedJson{{"b", 2}, {"a", 1}};
}

void AgentTokenMeterTest::sameMeterSeesAMessageChangedInPlace() {
    // One meter serves a whole run and remembers what it hashed: a message
    // replaced at the same position must not keep its old hash.
    QFETCH(OrderedJson, before);
    QFETCH(OrderedJson, after);
    OrderedJson messages = conversation(6);
    messages[2] = before;
    AgentRunState state;
    AgentTokenMeter meter(kRoute, false, state);
    meter.record(messages, kTools, OrderedJson{{"inputTokens", 5000}});
    // Shows the anchor is in use first, so that the 1.0 below can only come from the changed
    // message.
    QVERIFY(meter.scale(messages, kTools) != 1.0);
    messages[2] = after;
    QCOMPARE(meter.scale(messages, kTools), 1.0);
    // scale() turns the anchor down without removing or rewriting it: the hash from the first
    // record() is still there.
    QCOMPARE(state.json()["contextUsageAnchor"]["messages"][2].get<std::string>(),
             AgentTokenMeter::hashOf(before).toStdString());
    // Recording again with the same meter must hash position 2 afresh, not store the hash it
    // remembered for the old message.
    meter.record(messages, kTools, OrderedJson{{"inputTokens", 5000}});
    QCOMPARE(state.json()["contextUsageAnchor"]["messages"][2].get<std::string>(),
             AgentTokenMeter::hashOf(after).toStdString());
}

QIWU_TEST_GUILESS_MAIN(AgentTokenMeterTest)
#include "agent_token_meter_test.moc"
