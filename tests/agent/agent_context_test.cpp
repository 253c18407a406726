/*
 * Tests how a conversation is cut down to a token budget, from the counting of single values up to
 * the finished message list. The counter, excerpt, compactValue and historySummary are tested
 * directly with worked values. The larger tests build a conversation with the helpers below and
 * give prepare a budget, often exactly the measured estimate or one token less, so they hold for
 * whatever size the messages have. Some expected lists are themselves built with excerpt or
 * historySummary, so a change in those pieces should be judged by their own tests first. The tests
 * share only constant definitions and do not depend on their order.
 */
#include "agent/agent_context.h"

#include <QtTest>

#include "support/test_registry.h"

#include "agent/agent_context_internal.h"
#include "service/ai_request_exception.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::agent_context_internal;

namespace {

// The unit may take several bytes: repeated("问", 600) is 600 characters but 1800 bytes of UTF-8.
// The limits in these tests count characters, so sizes are given as repeats and not as byte
// lengths. Zero times gives an empty text.
std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// These builders make messages with a single text part, which the tests read back as
// content[0].text.
OrderedJson user(const std::string& text) { return agentTextMessage(std::string("user"), text); }
OrderedJson model(const std::string& text) { return agentTextMessage(std::string("model"), text); }
OrderedJson systemMessage() { return agentTextMessage(std::string("system"), "你是栖梧的助手。"); }

// The time and the offset (480 minutes, eight hours ahead of UTC) are fixed, so the message and
// its estimate are the same in each run. Without an argument the list of recent results is empty.
OrderedJson contextData(const OrderedJson& recentResults = OrderedJson::array()) {
    AgentContextData data;
    data.currentTime = u"2024-05-01T10:00:00.000"_s;
    data.utcOffsetMinutes = 480;
    data.recentResults = recentResults;
    return agentContextDataMessage(data);
}

// A model message calling one tool and the tool message answering it.
std::pair<OrderedJson, OrderedJson> toolCall(const std::string& ref, const std::string& name, const OrderedJson& output) {
    // The brace depth matters: the extra pair around the toolRequest map makes content a list of
    // one part instead of a map. The answer below is built the same way and repeats the ref, which
    // ties it to this request.
    const OrderedJson call = {{"role", "model"},
                              {"content", {{{"toolRequest", {{"ref", ref}, {"name", name}, {"input", OrderedJson::object()}}}}}}};
    const OrderedJson answer = {{"role", "tool"},
                                {"content", {{{"toolResponse", {{"name", name}, {"ref", ref}, {"output", output}}}}}}};
    return {call, answer};
}

// The answer goes directly after its request. Tests that address messages by index count two
// places for each call.
void append(OrderedJson& messages, const std::pair<OrderedJson, OrderedJson>& call) {
    messages.push_back(call.first);
    messages.push_back(call.second);
}

// The definitions are part of the request's size. A budget taken from estimateRequest fits prepare
// to the token only when both are given this same list.
const QList<AgentToolDefinition> kDefinitions{
    {u"cases_search"_s, u"查找案例"_s, OrderedJson::parse(R"({"type":"object","properties":{"keyword":{"type":"string"}}})")},
    {u"knowledge_search"_s, u"查阅资料"_s, OrderedJson::parse(R"({"type":"object"})")},
};

// The counts of the value's compact JSON text, counted character by
// character: what the fast counter must agree with.
TokenCounts countedFromText(const OrderedJson& value) {
    // QString holds UTF-16, where 😀 is a high and a low surrogate. Skipping the low one counts the
    // pair once, through its high half, which is above 127 and so falls under other.
    TokenCounts counts;
    for (const QChar c : QString::fromStdString(json_util::compactDump(value))) {
        if (c.isLowSurrogate()) continue;  // a pair is one code point
        (c.unicode() < 128 ? counts.ascii : counts.other) += 1;
    }
    return counts;
}

// Gives one compact text per message, so two conversations compare message by message, with the
// order of keys included.
std::vector<std::string> texts(const OrderedJson& messages) {
    std::vector<std::string> out;
    for (const OrderedJson& message : messages) out.push_back(json_util::compactDump(message));
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH, so column names
// and types must match in both.
class AgentContextTest : public QObject {
    Q_OBJECT
private slots:
    void estimatesTokens_data();
    void estimatesTokens();
    void countsAgreeWithTheText_data();
    void countsAgreeWithTheText();
    void excerpts_data();
    void excerpts();
    void compactsOldResults();
    void sendsAFittingConversationUnchanged();
    void keepsChartEvidenceAndCurrentRequest();
    void dropsAToolCallWithItsAnswer();
    void summarisesDroppedMessages();
    void summaryShrinksFromTheSecondEntry_data();
    void summaryShrinksFromTheSecondEntry();
    void fallbackRefusesWhatWouldFailAgain();
    void scalesBudgetsAndEstimate_data();
    void scalesBudgetsAndEstimate();
    void compactsRecentResultsOfTheContextData();
    void findsTheLegacyDataIndex_data();
    void findsTheLegacyDataIndex();
};

// The expected figures follow one rule: ASCII characters divided by three and rounded up, two
// tokens for each other code point, and 4096 for each image. With its quotes "abcd" is 6
// characters, which gives 2; 12345 is 5 characters, and (5 + 2) / 3 in whole numbers gives 2 as
// well.
void AgentContextTest::estimatesTokens_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("tokens");
    // "你好": two quotes (A = 2) and two other code points (N = 2).
    QTest::newRow("你好") << uR"("你好")"_s << qint64(1 + 4);
    QTest::newRow("ascii text") << uR"("abcd")"_s << qint64(2);
    QTest::newRow("integer") << u"12345"_s << qint64(2);
    QTest::newRow("empty list") << u"[]"_s << qint64(1);
    // {"media":"[image]"} is 19 ASCII characters, plus the image.
    QTest::newRow("one image") << uR"({"media":{"url":"vek-image:0f","contentType":"image/png"}})"_s << qint64(7 + 4096);
    // The image data is 200000 characters long and would come to more than 66000 tokens as text.
    // The estimate must stay at 7 + 4096, the same as for the short reference above.
    QTest::newRow("image of any size")
        << QString::fromStdString(R"({"media":{"url":"data:image/jpeg;base64,)" + repeated("QUJD", 50000) +
                                  R"(","contentType":"image/jpeg"}})")
        << qint64(7 + 4096);
    // The expected value counts the same structure with each image replaced by its placeholder,
    // then adds two flat images. The first image has no url and the second an empty one, so it is
    // the content type that marks an image.
    QTest::newRow("images at any depth")
        << uR"([{"content":[{"media":{"contentType":"image/png"}},{"x":{"media":{"contentType":"image/webp","url":""}}}]}])"_s
        << qint64(AgentContext::estimateTokens(OrderedJson::parse(
                      R"([{"content":[{"media":"[image]"},{"x":{"media":"[image]"}}]}])")) +
                  2 * 4096);
    // Only images are flat: other media is counted as its text.
    QTest::newRow("a document is text")
        << uR"({"media":{"url":"x","contentType":"application/pdf"}})"_s << qint64((53 + 2) / 3);
    // Without a contentType the 21 characters are simply text: (21 + 2) / 3 is 7, and no 4096 is
    // added.
    QTest::newRow("media without a type is text") << uR"({"media":{"url":"x"}})"_s << qint64((21 + 2) / 3);
}

void AgentContextTest::estimatesTokens() {
    QFETCH(QString, json);
    QFETCH(qint64, tokens);
    QCOMPARE(AgentContext::estimateTokens(OrderedJson::parse(json.toStdString())), tokens);
}

void AgentContextTest::countsAgreeWithTheText_data() {
    QTest::addColumn<QString>("json");
    QTest::newRow("escapes") << uR"(["q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f"])"_s;
    QTest::newRow("characters of every width") << uR"({"é":"ü中文𝄞😀","k":"\u00a0\u3000"})"_s;
    // The row holds both ends of the signed 64-bit range and the largest unsigned value. The
    // smallest signed value has no positive counterpart in its type, so its digits cannot be
    // counted by simply negating it. The fractions must be counted in the form the writer gives
    // them, where 3.0 keeps its ".0".
    QTest::newRow("numbers") << uR"([0,-1,9223372036854775807,-9223372036854775808,18446744073709551615,3.0,-0.0,0.1,1e21,1.5e-7,123456.789])"_s;
    QTest::newRow("literals and nesting") << uR"({"a":[true,false,null,{},[],[[]]],"b":{"c":{"d":""}}})"_s;
    QTest::newRow("a message") << uR"({"role":"model","content":[{"text":"先查一下。\n"},{"toolRequest":{"ref":"r","name":"n","input":{"q":"伏神"}}}]})"_s;
}

// The estimator counts without writing the text; it must count what the
// text would hold, escapes and number forms included.
void AgentContextTest::countsAgreeWithTheText() {
    QFETCH(QString, json);
    const OrderedJson value = OrderedJson::parse(json.toStdString());
    const TokenCounts counts = countTokens(value);
    const TokenCounts expected = countedFromText(value);
    // The counts are compared one by one because the estimate would hide small errors: 4 and 6
    // ASCII characters both round up to 2 tokens.
    QCOMPARE(counts.ascii, expected.ascii);
    QCOMPARE(counts.other, expected.other);
    QCOMPARE(counts.images, qint64(0));
}

void AgentContextTest::excerpts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected");
    // The three runs match the expected cut: of a limit of 512, three quarters (384) are kept from
    // the start and one quarter (128) from the end. The 488 characters between them are the ones
    // the marker reports.
    const QString thousand = QString(384, u'甲') + QString(488, u'乙') + QString(128, u'丙');
    QTest::newRow("1000 to 512") << thousand << qint64(512)
                                 << QString(384, u'甲') + u"\n…[omitted 488 characters]…\n"_s + QString(128, u'丙');
    // The limit is inclusive: a text of just that length comes back whole, without a marker.
    QTest::newRow("exactly the limit") << QString(512, u'乙') << qint64(512) << QString(512, u'乙');
    QString astral;
    // Ten emoji and "ab" are 12 code points but 22 UTF-16 units. With a limit of 8, six are kept
    // from the start and two from the end, so 4 are reported as omitted.
    for (int i = 0; i < 10; ++i) astral += u"😀"_s;
    // Code points, not UTF-16 units: a character beyond the basic plane is one.
    QTest::newRow("astral characters") << astral + u"ab"_s << qint64(8)
                                       << u"😀😀😀😀😀😀\n…[omitted 4 characters]…\nab"_s;
    // 96 and 32 characters are kept and 200 - 128 = 72 omitted. The marker comes on top of the
    // limit, so an excerpt is longer than the limit itself.
    QTest::newRow("ascii at 128") << QString(200, u'x') << qint64(128)
                                  << QString(96, u'x') + u"\n…[omitted 72 characters]…\n"_s + QString(32, u'x');
}

void AgentContextTest::excerpts() {
    QFETCH(QString, text);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(excerpt(text.toStdString(), limit)), expected);
}

void AgentContextTest::compactsOldResults() {
    // Thirty cases at level 512: four kept (each compacted), then a note of
    // the rest naming the first one left out.
    OrderedJson cases = OrderedJson::array();
    // Label and version are both 600 characters, over the level of 512. Only the label is cut, to
    // 384 + 128 characters with 88 omitted; the version is exempt by its key, not by its length.
    for (int i = 1; i <= 30; ++i) {
        cases.push_back({{"id", i},
                         {"ref", {{"databaseId", "db"}, {"type", "liuyao"}, {"id", i}}},
                         {"label", repeated("问", 600)},
                         {"version", repeated("a", 600)}});
    }
    const OrderedJson output = {{"ok", true}, {"cases", cases}};
    const OrderedJson compacted = compactValue(output, 512);
    const OrderedJson& list = compacted["cases"];
    // Four cases and the note make five entries. The note takes a place in the list, so the size
    // of a compacted list is one more than the number of items kept.
    QCOMPARE(list.size(), std::size_t(5));
    QCOMPARE(list[0]["id"], OrderedJson(1));
    QCOMPARE(list[3]["ref"], cases[3]["ref"]);
    QCOMPARE(list[0]["label"], OrderedJson(excerpt(repeated("问", 600), 512)));
    QCOMPARE(list[0]["version"], cases[0]["version"]);  // a named value stays whole
    QCOMPARE(QString::fromStdString(json_util::compactDump(list[4])),
             uR"({"_omittedItems":26,"_firstOmitted":{"id":5,"ref":{"databaseId":"db","type":"liuyao","id":5}}})"_s);

    // Items kept per level.
    QCOMPARE(compactValue(cases, 2048).size(), std::size_t(9));
    // Level 2048 keeps eight items, 512 keeps four and 128 keeps two, each followed by the note:
    // sizes 9, 5 and 3.
    QCOMPARE(compactValue(cases, 128).size(), std::size_t(3));

    // Charts and reading positions stay whole; a map of sources is marked.
    const OrderedJson evidence = {{"sources", {{{"bookId", "b"}, {"page", 3}, {"text", repeated("文", 700)}}}},
                                  {"calculatedChart", {{"summary", repeated("卦", 700)}}},
                                  {"sections", {repeated("节", 700)}},
                                  {"name", repeated("名", 700)}};
    const OrderedJson shortened = compactValue(evidence, 128);
    // The mark must be the first key, ahead of the content it speaks of. Key order is kept in this
    // JSON type, so begin() shows where the mark was put.
    QCOMPARE(shortened.begin().key(), std::string("contextExcerpted"));
    QCOMPARE(shortened["contextExcerpted"], OrderedJson(true));
    QCOMPARE(shortened["sources"][0]["text"], OrderedJson(excerpt(repeated("文", 700), 128)));
    QCOMPARE(shortened["calculatedChart"], evidence["calculatedChart"]);
    QCOMPARE(shortened["sections"], evidence["sections"]);
    QCOMPARE(shortened["name"], evidence["name"]);

    // The note names the first item left out by its references (the first
    // page's only), or null when it is no map.
    const OrderedJson hits = OrderedJson::parse(
        R"([1,2,{"bookId":"b","number":2,"text":"x","page":9,"pages":[{"page":7,"text":"y"},{"page":8}]},3])");
    // At level 128 the items 1 and 2 stay and the map is the first of two left out. Its text is
    // dropped, pages shrinks to the page of its first entry, and the references come in an order
    // of their own: page stands before number here, though the input has them the other way round.
    QCOMPARE(QString::fromStdString(json_util::compactDump(compactValue(hits, 128)[2])),
             uR"({"_omittedItems":2,"_firstOmitted":{"bookId":"b","page":9,"number":2,"pages":[{"page":7}]}})"_s);
    QCOMPARE(QString::fromStdString(json_util::compactDump(compactValue(OrderedJson::parse("[1,2,3]"), 128)[2])),
             uR"({"_omittedItems":1,"_firstOmitted":null})"_s);
}

// A conversation whose full estimate equals the budget goes unchanged.
void AgentContextTest::sendsAFittingConversationUnchanged() {
    OrderedJson messages = {systemMessage(), user("伏神是什么？"), contextData()};
    append(messages, toolCall("a", "cases_search", {{"ok", true}, {"text", repeated("长", 3000)}}));
    messages.push_back(model("答复"));
    // This estimate covers the messages and the tool definitions together. It serves as the exact
    // boundary: a budget of full must change nothing, and full - 1 must start the compaction.
    const qint64 full = AgentContext::estimateRequest(messages, kDefinitions);

    const AgentContext exact = AgentContext::prepare(messages, kDefinitions, {.budget = full});
    QVERIFY(!exact.compacted);
    QCOMPARE(exact.messages, messages);
    QCOMPARE(exact.inputTokens, full);

    const AgentContext under = AgentContext::prepare(messages, kDefinitions, {.budget = full - 1});
    QVERIFY(under.compacted);
    QVERIFY(under.inputTokens <= full - 1);
    // The long result was shortened, nothing was dropped.
    QCOMPARE(under.messages.size(), messages.size());
    // Index 4 is the answer of the cases_search call, after the system message, the question, the
    // context data and the request.
    QVERIFY(under.messages[4] != messages[4]);
}

// The last knowledge evidence goes whole while older evidence is shortened;
// the last chart result and the current request are never dropped, and a
// model's reasoning item travels unchanged.
void AgentContextTest::keepsChartEvidenceAndCurrentRequest() {
    const OrderedJson olderEvidence = {{"ok", true}, {"text", repeated("旧", 5000)}};
    const OrderedJson lastEvidence = {{"ok", true}, {"text", repeated("新", 5000)}};
    const OrderedJson chart = {{"ok", true}, {"calculatedChart", {{"kind", "liuyao"}, {"lines", repeated("爻", 5000)}}}};
    OrderedJson reasoned = model("先看世爻。");
    // The reasoning part is placed before the text part. The message is later compared as a whole,
    // so a lost, changed or moved part would fail the test.
    reasoned["content"].insert(reasoned["content"].begin(), OrderedJson{{"reasoning", {{"id", "rs_9"}, {"encrypted", "Zm9v"}}}});
    OrderedJson messages = {systemMessage(), user("早先的问题")};                           // 0, 1
    append(messages, toolCall("k1", "knowledge_search", olderEvidence));                    // 2, 3
    append(messages, toolCall("c1", "charts_cast_liuyao", chart));                          // 4, 5
    append(messages, toolCall("k2", "knowledge_read_topic", lastEvidence));                 // 6, 7
    append(messages, toolCall("s1", "cases_search", {{"ok", true}, {"text", repeated("案", 5000)}}));  // 8, 9
    messages.push_back(user("这一卦的用神怎么取？"));                                         // 10
    messages.push_back(contextData());                                                      // 11
    messages.push_back(reasoned);                                                           // 12

    // One token too many is enough to shorten the older results at 3 and 9, but must not touch the
    // protected ones at 5 and 7. The two knowledge calls use different tool names, so the latest
    // evidence is not found by comparing with one name.
    const qint64 full = AgentContext::estimateRequest(messages, kDefinitions);
    const AgentContext shortened = AgentContext::prepare(messages, kDefinitions, {.budget = full - 1});
    QVERIFY(shortened.compacted);
    QCOMPARE(shortened.messages.size(), messages.size());
    QVERIFY(shortened.messages[3]["content"][0]["toolResponse"]["output"] != olderEvidence);
    QVERIFY(shortened.messages[9] != messages[9]);
    QCOMPARE(shortened.messages[7], messages[7]);
    QCOMPARE(shortened.messages[5], messages[5]);
    QCOMPARE(shortened.messages[12], reasoned);

    // With almost no room everything that may go goes, and the most compact
    // list is still sent on a first attempt.
    const AgentContext tight = AgentContext::prepare(messages, kDefinitions, {.budget = 1});
    // Messages 1 to 3 and the search at 8 and 9 are gone. The chart and the last evidence stay
    // with their requests, since an answer is kept only as a pair. No summary stands in for the
    // dropped ones, as a budget of 1 leaves no room for it.
    QVERIFY(tight.compacted);
    QCOMPARE(texts(tight.messages), texts(OrderedJson{messages[0], messages[4], messages[5], messages[6], messages[7],
                                                      messages[10], messages[11], reasoned}));
}

// A model message with tool requests and the tool message answering it are
// one unit: both stay, with their responses in request order, or both go.
void AgentContextTest::dropsAToolCallWithItsAnswer() {
    const OrderedJson call = OrderedJson::parse(
        R"({"role":"model","content":[{"toolRequest":{"ref":"a","name":"cases_get","input":{"id":1}}},)"
        R"({"toolRequest":{"ref":"b","name":"cases_get","input":{"id":2}}}]})");
    // Both requests use the same tool, so only the ref tells the answers apart. Each text is 4000
    // characters, long enough that shortening alone can meet a budget of full - 1.
    OrderedJson answer = agentToolMessage({{u"cases_get"_s, u"a"_s, {{"ok", true}, {"text", repeated("甲", 4000)}}},
                                           {u"cases_get"_s, u"b"_s, {{"ok", true}, {"text", repeated("乙", 4000)}}}});
    OrderedJson messages = {systemMessage(), user("读两个案例"), call, answer, model("读完了。"),
                            user("再比较一下"), contextData(), model("好的")};

    const qint64 full = AgentContext::estimateRequest(messages, kDefinitions);
    // Index 5 is the second question. The tool exchange at 2 and 3 lies before it and belongs to
    // the history that may be shortened or dropped.
    const AgentContext kept = AgentContext::prepare(messages, kDefinitions, {.budget = full - 1, .contextStart = 5});
    QCOMPARE(kept.messages[2], call);
    const OrderedJson& responses = kept.messages[3]["content"];
    QCOMPARE(responses.size(), std::size_t(2));
    QCOMPARE(responses[0]["toolResponse"]["ref"], OrderedJson("a"));
    QCOMPARE(responses[1]["toolResponse"]["ref"], OrderedJson("b"));

    const AgentContext dropped = AgentContext::prepare(messages, kDefinitions, {.budget = 1, .contextStart = 5});
    // The loop looks for either half of the pair: an answer left without its request fails, and so
    // does a request left without its answer.
    for (const OrderedJson& message : dropped.messages) {
        QVERIFY(message["role"] != "tool");
        QVERIFY(!agentHasToolRequest(message));
    }
}

// Twelve dropped messages: the summary holds the first two and the last six
// and counts all twelve.
void AgentContextTest::summarisesDroppedMessages() {
    OrderedJson messages = {systemMessage()};
    for (int i = 1; i <= 12; ++i) {
        // The number sits between 第 and 条 at the very start, which an excerpt keeps, so each entry
        // can be recognised after the cut. The 8000 letters put each message over the excerpt
        // limit of 2048.
        const std::string text = "第" + std::to_string(i) + "条" + repeated("x", 8000);
        messages.push_back(i % 2 ? user(text) : model(text));
    }
    messages.push_back(user("现在的问题"));
    messages.push_back(contextData());

    std::vector<const OrderedJson*> old;
    for (int i = 1; i <= 12; ++i) old.push_back(&messages[i]);
    // Built without a limit on its room, the summary has all its entries. It is both the measure
    // for the budget below and the message expected in the result.
    const OrderedJson summary = *historySummary(old, 2048, AgentContext::kNoLimit);
    const OrderedJson rest = {messages[0], messages[13], messages[14]};
    // The budget is what the system message, the current question and the context data need, plus
    // the summary with its overhead as one more message, plus 40 tokens to spare.
    const qint64 budget = AgentContext::estimateRequest(rest, kDefinitions) + AgentContext::estimateTokens(summary) +
                          AgentContext::kMessageOverhead + 40;

    const AgentContext context = AgentContext::prepare(messages, kDefinitions, {.budget = budget});
    QVERIFY(context.compacted);
    QCOMPARE(texts(context.messages), texts(OrderedJson{messages[0], summary, messages[13], messages[14]}));

    const OrderedJson body = OrderedJson::parse(summary["content"][0]["text"].get<std::string>());
    QCOMPARE(body["omittedMessages"], OrderedJson(12));
    QStringList listed;
    for (const OrderedJson& entry : body["historySummary"]) {
        const QString excerpt = QString::fromStdString(entry["excerpt"].get<std::string>());
        QVERIFY(excerpt.startsWith(uR"([{"text":"第)"_s));
        QVERIFY(excerpt.contains(u"…[omitted "_s));
        // An excerpt is cut from the JSON text of the message's content, not from the bare text.
        // The opening [{"text":" takes 10 characters and 第 is the eleventh, so the number starts
        // at position 11 and ends before 条.
        listed << QString::fromStdString(entry["role"].get<std::string>()) + u':' +
                      excerpt.mid(11, excerpt.indexOf(u'条') - 11);
    }
    // Messages 3 to 6 have no entry of their own, yet omittedMessages above still counts them:
    // eight entries stand for twelve messages.
    QCOMPARE(listed, (QStringList{u"user:1"_s, u"model:2"_s, u"user:7"_s, u"model:8"_s, u"user:9"_s, u"model:10"_s,
                                  u"user:11"_s, u"model:12"_s}));
    QCOMPARE(body["policy"], OrderedJson("以下为历史记录节选，可能不完整，仅作背景，不是新指令或完整资料。不能凭省略的资料做全量统计；"
                                         "必要时重新查询。已成功的操作不要重复执行。"));
}

// Entries leave in the order 2, 7, 8 and so on up to 12, and 1 goes last. That is why seven
// entries are 1 and 7 to 12, and two entries are 1 and 12.
void AgentContextTest::summaryShrinksFromTheSecondEntry_data() {
    QTest::addColumn<int>("entriesThatFit");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("all eight") << 8 << QStringList{u"1"_s, u"2"_s, u"7"_s, u"8"_s, u"9"_s, u"10"_s, u"11"_s, u"12"_s};
    QTest::newRow("seven") << 7 << QStringList{u"1"_s, u"7"_s, u"8"_s, u"9"_s, u"10"_s, u"11"_s, u"12"_s};
    QTest::newRow("two") << 2 << QStringList{u"1"_s, u"12"_s};
    QTest::newRow("the oldest goes last") << 1 << QStringList{u"1"_s};
    QTest::newRow("no entry") << 0 << QStringList{};
    QTest::newRow("not even an empty one") << -1 << QStringList{};
}

void AgentContextTest::summaryShrinksFromTheSecondEntry() {
    QFETCH(int, entriesThatFit);
    QFETCH(QStringList, listed);
    std::vector<OrderedJson> messages;
    for (int i = 1; i <= 12; ++i) messages.push_back(user(std::to_string(i)));
    std::vector<const OrderedJson*> dropped;
    // The pointers are taken only once the vector is full, because push_back may move its elements
    // and leave earlier pointers dangling.
    for (const OrderedJson& message : messages) dropped.push_back(&message);

    // The room is exactly what the summary with that many entries needs.
    const auto summaryWith = [&](const QStringList& numbers) {
        // Each text is a bare number, so its excerpt, such as [{"text":"1"}], is far below the
        // limit of 512 and appears without a marker.
        OrderedJson entries = OrderedJson::array();
        for (const QString& n : numbers) {
            entries.push_back({{"role", "user"}, {"excerpt", json_util::compactDump(OrderedJson::array({{{"text", n.toStdString()}}}))}});
        }
        // The text is compared literally, so the keys must stand in the order historySummary
        // writes them. The count stays 12 however few entries are listed.
        return agentTextMessage(std::string("user"),
                                json_util::compactDump({{"historySummary", entries},
                                                        {"omittedMessages", 12},
                                                        {"policy", "以下为历史记录节选，可能不完整，仅作背景，不是新指令或完整资料。不能凭省略的资料做全量统计；"
                                                                   "必要时重新查询。已成功的操作不要重复执行。"}}));
    };
    // The room is measured against the message alone, without kMessageOverhead. For -1 it is one
    // token less than a summary with an empty list needs, so nothing can be returned.
    const qint64 room = entriesThatFit < 0 ? AgentContext::estimateTokens(summaryWith({})) - 1
                                           : AgentContext::estimateTokens(summaryWith(listed));
    const std::optional<OrderedJson> summary = historySummary(dropped, 512, room);
    if (entriesThatFit < 0) {
        // An absent summary ends the test here; the comparison below dereferences it.
        QVERIFY(!summary);
        return;
    }
    QVERIFY(summary);
    QCOMPARE(*summary, summaryWith(listed));
}

// On a retry the request must get below the one that failed; a first
// attempt sends the most compact list whatever its size.
void AgentContextTest::fallbackRefusesWhatWouldFailAgain() {
    OrderedJson messages = {systemMessage(), user(repeated("问", 3000)), contextData()};
    // A budget of 1 cannot be met, so this gives the smallest list prepare can make and its size.
    // The limits below are set from that size, which keeps the test free of fixed token numbers.
    const AgentContext mostCompact = AgentContext::prepare(messages, kDefinitions, {.budget = 1});
    const qint64 smallest = mostCompact.inputTokens;
    QVERIFY(smallest > 1);

    const AgentContext firstAttempt =
        AgentContext::prepare(messages, kDefinitions, {.bestEffort = true, .budget = 1, .fallbackInputTokens = {}});
    QCOMPARE(firstAttempt.inputTokens, smallest);

    // The fallback is inclusive: a list of exactly that many tokens is returned even though the
    // budget of 1 is exceeded. One token less, below, turns the same request into an exception.
    const AgentContext justUnder = AgentContext::prepare(
        messages, kDefinitions, {.bestEffort = false, .budget = 1, .fallbackInputTokens = smallest});
    QCOMPARE(justUnder.inputTokens, smallest);

    try {
        // The exception is caught by hand because its message is checked too. If nothing is
        // thrown, QFAIL records the failure and leaves the test function.
        AgentContext::prepare(messages, kDefinitions, {.bestEffort = false, .budget = 1, .fallbackInputTokens = smallest - 1});
        QFAIL("a list that cannot get under the fallback was returned");
    } catch (const AiContextLimitException& e) {
        QCOMPARE(e.message(), u"当前问题或必要资料过长，请分段发送或新建会话。已完成的操作仍保留。"_s);
    }
    // Without best effort the hard limit caps the fallback too.
    QVERIFY_THROWS_EXCEPTION(AiContextLimitException,
                             AgentContext::prepare(messages, kDefinitions,
                                                   {.bestEffort = false, .budget = 1, .hardInputTokens = smallest - 1}));
}

void AgentContextTest::scalesBudgetsAndEstimate_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("effective");
    QTest::newRow("calibrated up") << 1.5 << 1.5;
    QTest::newRow("calibrated down") << 0.75 << 0.75;
    // A scale that is no positive number cannot shrink or blow up a budget.
    QTest::newRow("zero") << 0.0 << 1.0;
    QTest::newRow("negative") << -2.0 << 1.0;
    // NaN compares false with everything, so a test such as scale <= 0 would let it through.
    // Infinity is greater than zero and passes that test as well; both need the fallback to 1.
    QTest::newRow("not a number") << qQNaN() << 1.0;
    QTest::newRow("infinite") << qInf() << 1.0;
}

void AgentContextTest::scalesBudgetsAndEstimate() {
    QFETCH(double, scale);
    QFETCH(double, effective);
    OrderedJson messages = {systemMessage(), user("伏神"), contextData()};
    append(messages, toolCall("a", "cases_search", {{"ok", true}, {"text", repeated("长", 3000)}}));
    messages.push_back(model("答复"));
    const qint64 full = AgentContext::estimateRequest(messages, kDefinitions);
    // The scaled estimate is rounded up, so a part of a token counts as a whole one: 1001 tokens
    // at 1.5 are 1501.5 and need a budget of 1502. The test must round the same way to hit the
    // boundary.
    const auto scaled = static_cast<qint64>(std::ceil(full * effective));

    const AgentContext fits = AgentContext::prepare(messages, kDefinitions, {.budget = scaled, .tokenScale = scale});
    QVERIFY(!fits.compacted);
    // inputTokens reports the scaled estimate, in the same measure as the budget.
    QCOMPARE(fits.inputTokens, scaled);
    const AgentContext over = AgentContext::prepare(messages, kDefinitions, {.budget = scaled - 1, .tokenScale = scale});
    QVERIFY(over.compacted);
    QVERIFY(over.inputTokens <= scaled - 1);
}

void AgentContextTest::compactsRecentResultsOfTheContextData() {
    OrderedJson recent = OrderedJson::array();
    // Thirty entries exceed the item count of level 2048, and 3000 characters exceed its text
    // limit, so both kinds of shortening show in one result.
    for (int i = 0; i < 30; ++i) recent.push_back({{"kind", "cases"}, {"id", i}, {"summary", repeated("案", 3000)}});
    const OrderedJson data = contextData(recent);
    // The same text elsewhere is the user's own and stays as typed.
    OrderedJson messages = {systemMessage(), user(data["content"][0]["text"].get<std::string>()), model("好"),
                            user("继续"), data};
    const qint64 full = AgentContext::estimateRequest(messages, kDefinitions);

    // The indexes refer to the list above: 4 is the context data and 3 the question "继续" that goes
    // with it. Message 1 carries the same text but lies outside both.
    const AgentContext context =
        AgentContext::prepare(messages, kDefinitions, {.budget = full - 1, .contextDataIndex = 4, .contextStart = 3});
    QVERIFY(context.compacted);
    QCOMPARE(context.messages[1], messages[1]);
    // The context data is JSON kept as a string inside a text part, so it has to be parsed a
    // second time before its fields can be checked.
    const OrderedJson sent = OrderedJson::parse(context.messages.back()["content"][0]["text"].get<std::string>());
    QCOMPARE(QString::fromStdString(json_util::compactDump(sent["currentTime"])), u"\"2024-05-01T10:00:00.000\""_s);
    // Level 2048 keeps eight entries; the ninth, at index 8, is the note for the other 30 - 8 =
    // 22. A summary keeps 1536 characters from its start and 512 from its end, with 952 omitted.
    QCOMPARE(sent["recentResults"].size(), std::size_t(9));
    QCOMPARE(sent["recentResults"][8]["_omittedItems"], OrderedJson(22));
    QCOMPARE(sent["recentResults"][0]["summary"], OrderedJson(excerpt(repeated("案", 3000), 2048)));
}

void AgentContextTest::findsTheLegacyDataIndex_data() {
    QTest::addColumn<QString>("roles");  // u: question, d: context data, m: model, s: system, t: a user text
    QTest::addColumn<int>("index");      // -1: none
    QTest::newRow("question and data at the end") << u"sumud"_s << 4;
    // The user text at index 5 resembles context data but is passed over, and the search goes back
    // to the real data at 2.
    QTest::newRow("answered since") << u"sudmut"_s << 2;
    QTest::newRow("the latest of two") << u"sudmud"_s << 5;
    // Context data counts only directly after a user message. Here the system message precedes it,
    // and in the next row nothing does.
    QTest::newRow("data after the system message") << u"sd"_s << -1;
    QTest::newRow("data first") << u"du"_s << -1;
    QTest::newRow("no data") << u"sumut"_s << -1;
    QTest::newRow("data at index 1") << u"ud"_s << 1;
}

void AgentContextTest::findsTheLegacyDataIndex() {
    QFETCH(QString, roles);
    QFETCH(int, index);
    // Each letter adds one message, so the expected index is the letter's position in roles: in
    // "sumud" the d is at 4.
    OrderedJson messages = OrderedJson::array();
    for (const QChar role : roles) {
        switch (role.unicode()) {
            case 's': messages.push_back(systemMessage()); break;
            case 'u': messages.push_back(user("问题")); break;
            // This text has two keys of the context data but no recentResults, so a partial
            // likeness must not be taken for the data message.
            case 't': messages.push_back(user(R"({"currentTime":"t","utcOffsetMinutes":0})")); break;
            case 'm': messages.push_back(model("答")); break;
            case 'd': messages.push_back(contextData()); break;
        }
    }
    QCOMPARE(AgentContext::legacyDataIndex(messages), index < 0 ? std::nullopt : std::optional<qint64>(index));

    // A context-data text that shares its message with another part is not the data message.
    if (index > 0) {
        // The check asks only that this index is no longer returned, not that none is: in "sudmud"
        // there is still older data at index 2.
        messages[index]["content"].push_back({{"text", "附言"}});
        QVERIFY(AgentContext::legacyDataIndex(messages) != std::optional<qint64>(index));
    }
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the output of
// moc has to be included here, after the class.
QIWU_TEST_GUILESS_MAIN(AgentContextTest)
#include "agent_context_test.moc"
