/*
 * Pins the JSON text that the agent message helpers produce and the rule for recognising context
 * data. Values are built, dumped compactly and compared as strings, so a changed key order fails
 * just as a changed value does. Tool calls are followed through their whole path: requests are
 * read out of a model message, answered in a loop and packed into one tool message. Recognition
 * works on raw text instead, with one data row for each shape accepted or refused.
 */
#include "service/agent_protocol.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// compactDump gives UTF-8 bytes and fromStdString decodes them as UTF-8, so Chinese text compares
// correctly with the u"" literals.
QString protocolCompactText(const OrderedJson& value) { return QString::fromStdString(json_util::compactDump(value)); }

}  // namespace

class AgentProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void messagesAreBuiltInTheirKeyOrder();
    void toolMessageAnswersRequestsInTheirOrder();
    void contextDataIsRecognised_data();
    void contextDataIsRecognised();
};

void AgentProtocolTest::messagesAreBuiltInTheirKeyOrder() {
    QCOMPARE(protocolCompactText(agentTextMessage(u"user"_s, u"你好"_s)), uR"({"role":"user","content":[{"text":"你好"}]})"_s);

    // The fingerprint keeps the input's own key order and writes text as it is.
    const OrderedJson input = OrderedJson::parse(R"({"limit":5,"keyword":"伏神"})");
    QCOMPARE(agentCallFingerprint(u"cases_search"_s, input),
             uR"({"name":"cases_search","input":{"limit":5,"keyword":"伏神"}})"_s);
    QCOMPARE(agentOperationId(u"m-17"_s, u"turn3_0"_s), u"m-17:turn3_0"_s);

    // With no chart selected both chart keys are left out, while recentResults stays as an empty
    // array. The object travels as an escaped JSON string inside the single text part of a user
    // message.
    AgentContextData data;
    data.currentTime = u"2024-05-01T10:00:00.000"_s;
    data.utcOffsetMinutes = 480;
    QCOMPARE(protocolCompactText(agentContextDataMessage(data)),
             uR"({"role":"user","content":[{"text":"{\"currentTime\":\"2024-05-01T10:00:00.000\",\"utcOffsetMinutes\":480,\"recentResults\":[]}"}]})"_s);
    // Once set, the two chart keys take their place between utcOffsetMinutes and recentResults,
    // not at the end.
    data.selectedChartId = u"42"_s;
    data.selectedChart = OrderedJson{{"kind", "bazi"}};
    QCOMPARE(protocolCompactText(data.toJson()),
             uR"({"currentTime":"2024-05-01T10:00:00.000","utcOffsetMinutes":480,"selectedChartId":"42","selectedChart":{"kind":"bazi"},"recentResults":[]})"_s);

    const AgentToolDefinition definition{u"cases_get"_s, u"读取案例"_s, OrderedJson{{"type", "object"}}};
    QCOMPARE(protocolCompactText(definition.toJson()),
             uR"({"name":"cases_get","description":"读取案例","parameters":{"type":"object"}})"_s);
}

// The tool message answers a model message part for part: one response per
// request, in request order, each with the request's ref and name.
void AgentProtocolTest::toolMessageAnswersRequestsInTheirOrder() {
    // Only the two requests whose value is an object get an answer; the text, the reasoning and
    // the string "broken" are passed over. The refs run b, a and the ids 2, 1, so sorting by
    // either would break the expected text.
    const OrderedJson model = OrderedJson::parse(
        R"({"role":"model","content":[{"text":"查一下"},{"toolRequest":{"ref":"b","name":"cases_get","input":{"id":2}}},)"
        R"({"reasoning":{"id":"rs"}},{"toolRequest":{"ref":"a","name":"cases_get","input":{"id":1}}},{"toolRequest":"broken"}]})");
    QVERIFY(agentHasToolRequest(model));
    QVERIFY(!agentHasToolRequest(agentTextMessage(u"model"_s, u"好"_s)));

    std::vector<AgentToolResponse> responses;
    for (const AgentToolRequest& request : agentToolRequests(model)) {
        // Copying the input's id into the output ties each answer to its request, so swapped
        // answers would show in the comparison.
        responses.push_back({request.name, request.ref, OrderedJson{{"ok", true}, {"id", request.input["id"]}}});
    }
    QCOMPARE(protocolCompactText(agentToolMessage(responses)),
             uR"({"role":"tool","content":[{"toolResponse":{"name":"cases_get","ref":"b","output":{"ok":true,"id":2}}},)"
             uR"({"toolResponse":{"name":"cases_get","ref":"a","output":{"ok":true,"id":1}}}]})"_s);

    const OrderedJson part = OrderedJson::parse(R"({"toolRequest":{"ref":"a","name":"cases_get","input":{"id":1}}})");
    // Reading a part and writing it back must lose nothing, the order ref, name, input included.
    QCOMPARE(protocolCompactText(AgentToolRequest::fromPart(part)->toPart()), protocolCompactText(part));
    // A request the model left without a ref keeps an empty one for the run loop to fill.
    const auto unnamed = AgentToolRequest::fromPart(OrderedJson::parse(R"({"toolRequest":{"name":"cases_get","input":{}}})"));
    QVERIFY(unnamed && unnamed->ref.isEmpty());
}

void AgentProtocolTest::contextDataIsRecognised_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isData");
    QTest::newRow("the three keys")
        << uR"({"currentTime":"2024-05-01T10:00:00","utcOffsetMinutes":0,"recentResults":[]})"_s << true;
    QTest::newRow("with a chart")
        << uR"({"currentTime":"t","utcOffsetMinutes":480,"selectedChartId":"4","selectedChart":{},"recentResults":[{}]})"_s
        << true;
    QTest::newRow("no recent results") << uR"({"currentTime":"t","utcOffsetMinutes":480})"_s << false;
    // All three keys are there as text, but the array is left open, so the whole does not parse.
    QTest::newRow("malformed") << uR"({"currentTime":"t","utcOffsetMinutes":480,"recentResults":[})"_s << false;
    // A JSON parser would skip the leading space; recognition refuses it, because the brace has to
    // be the first character.
    QTest::newRow("space before the brace")
        << uR"( {"currentTime":"t","utcOffsetMinutes":0,"recentResults":[]})"_s << false;
    // The object inside would be accepted by itself; it is the outermost value that counts.
    QTest::newRow("a list") << uR"([{"currentTime":"t","utcOffsetMinutes":0,"recentResults":[]}])"_s << false;
    // Begins with a brace as context data does, which is not enough without the JSON behind it.
    QTest::newRow("plain question") << u"{八字}怎么看"_s << false;
}

void AgentProtocolTest::contextDataIsRecognised() {
    QFETCH(QString, text);
    QFETCH(bool, isData);
    QCOMPARE(isAgentContextData(text.toStdString()), isData);
}

QIWU_TEST_GUILESS_MAIN(AgentProtocolTest)
#include "agent_protocol_test.moc"
