// The translations of a Responses turn: message maps to input items (the
// model's reasoning only back to its own route, phases kept apart, tool calls
// and answers, images), output items to the model message, and failed
// responses to the request errors.
#include "service/ai_openai_responses_internal.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "support/request_outcome.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::ai_openai_responses_detail;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Route used by the rows that name no other. The same text is spelled out in the JSON of the
// reasoning rows and of outputItems, so changing it here alone makes those comparisons fail.
const QString kRoute = u"openai|https://api.openai.com/v1|gpt-5-mini"_s;

OrderedJson jsonOf(const char* text) { return OrderedJson::parse(text); }

// Runs input() to its end and returns the items as one compact JSON text. The comparison is
// therefore by text: key order and the absence of spaces count as much as the values.
QString inputOf(const OrderedJson& messages, const QString& route = kRoute) {
    // Stands in for the image store by echoing the id it is asked for. "vek-image:abc" has to come
    // out as "data:image/png;base64,abc", which shows that the scheme is cut off before the
    // lookup.
    const ImageUrl image = [](const QString& id) { return QtFuture::makeReadyFuture(u"data:image/png;base64,"_s + id); };
    const QFuture<OrderedJson> items = async::startTask(input(messages, route, image));
    return QString::fromStdString(items.result().dump());
}

// Gives "kind: message" for whatever f throws, whatever its type. "ok" matches no expected
// sentence in the tables, so a call that fails to throw fails its row too.
QString thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        // std::current_exception() is null outside a handler, so the outcome has to be taken here.
        const RequestOutcome o = outcomeOf(std::current_exception());
        return o.kind + u": "_s + o.message;
    }
    return u"ok"_s;
}

}  // namespace

// QtTest runs each slot that has a _data partner once for every row of that table, and outputItems
// once on its own. No state is kept between rows.
class AiOpenAiResponsesTest : public QObject {
    Q_OBJECT
private slots:
    void inputItems_data();
    void inputItems();
    void outputItems();
    void brokenOutputItems_data();
    void brokenOutputItems();
    void failures_data();
    void failures();
};

void AiOpenAiResponsesTest::inputItems_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("items");
    // Shared by the next two rows, which differ only in the route they ask for. The reasoning item
    // sits in a custom part beside the route that produced it.
    const char* reasoning = R"([{"role":"model","content":[
        {"custom":{"openaiResponses":{"route":"openai|https://api.openai.com/v1|gpt-5-mini","item":{"type":"reasoning","id":"rs_1"}}}},
        {"text":"好"}]}])";
    QTest::newRow("reasoning goes back to its own route")
        << kRoute << QString::fromUtf8(reasoning)
        << uR"([{"type":"reasoning","id":"rs_1"},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"好","annotations":[]}]}])"_s;
    // Only the model name differs from the stored route, and that is enough to drop the reasoning.
    // The text after it still goes out.
    QTest::newRow("and is dropped after the model changed")
        << u"openai|https://api.openai.com/v1|gpt-5.5"_s << QString::fromUtf8(reasoning)
        << uR"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"好","annotations":[]}]}])"_s;
    // The phase is a field of the whole message item, not of a text, so a change of phase has to
    // close one item and begin the next.
    QTest::newRow("two phases are two items")
        << kRoute
        << uR"([{"role":"model","content":[{"text":"a","metadata":{"openaiResponsesPhase":"a"}},
               {"text":"b","metadata":{"openaiResponsesPhase":"b"}}]}])"_s
        << uR"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a","annotations":[]}],"phase":"a"},{"type":"message","role":"assistant","content":[{"type":"output_text","text":"b","annotations":[]}],"phase":"b"}])"_s;
    QTest::newRow("texts without phase are one item")
        << kRoute << uR"([{"role":"model","content":[{"text":"a"},{"text":"b"}]}])"_s
        << uR"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a","annotations":[]},{"type":"output_text","text":"b","annotations":[]}]}])"_s;
    // The text before the call becomes an item of its own, keeping the order. Arguments and output
    // travel as JSON text inside a string, hence the escaped quotes, and the ref becomes the
    // call_id that ties the answer to its call.
    QTest::newRow("tool call and its answer")
        << kRoute
        << uR"([{"role":"model","content":[{"text":"查"},{"toolRequest":{"ref":"c1","name":"search_cases","input":{"keyword":"用神"}}}]},
               {"role":"tool","content":[{"toolResponse":{"ref":"c1","name":"search_cases","output":{"ok":true}}}]}])"_s
        << uR"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"查","annotations":[]}]},{"type":"function_call","call_id":"c1","name":"search_cases","arguments":"{\"keyword\":\"用神\"}"},{"type":"function_call_output","call_id":"c1","output":"{\"ok\":true}"}])"_s;
    // User texts become input_text, not output_text. Only the stored image goes through the
    // lookup; the https address is passed on as it is.
    QTest::newRow("user text and a stored image, phase ignored")
        << kRoute
        << uR"([{"role":"user","content":[{"text":"看","metadata":{"openaiResponsesPhase":"x"}},
               {"media":{"url":"vek-image:abc","contentType":"image/png"}},{"media":{"url":"https://e.com/a.png"}}]}])"_s
        << uR"([{"type":"message","role":"user","content":[{"type":"input_text","text":"看"},{"type":"input_image","image_url":"data:image/png;base64,abc"},{"type":"input_image","image_url":"https://e.com/a.png"}]}])"_s;
}

void AiOpenAiResponsesTest::inputItems() {
    QFETCH(QString, route);
    QFETCH(QString, messages);
    QFETCH(QString, items);
    QCOMPARE(inputOf(OrderedJson::parse(messages.toStdString()), route), items);
}

// The way back from inputItems: the route is stored with the reasoning so that a later turn can
// compare it. Both texts take the phase of their item, a refusal becomes plain text, the content
// part of unknown type is left out, and the arguments string is parsed into an object.
void AiOpenAiResponsesTest::outputItems() {
    const OrderedJson out = message(jsonOf(R"([
        {"type":"reasoning","id":"rs_1","summary":[]},
        {"type":"message","status":"completed","phase":"final","content":[
            {"type":"output_text","text":"你"},{"type":"refusal","refusal":"不"},{"type":"other"}]},
        {"type":"function_call","call_id":"c1","name":"search_cases","arguments":"{\"keyword\":\"用神\"}"}])"),
                                    kRoute);
    QCOMPARE(QString::fromStdString(out.dump()),
             uR"({"role":"model","content":[{"custom":{"openaiResponses":{"route":"openai|https://api.openai.com/v1|gpt-5-mini","item":{"type":"reasoning","id":"rs_1","summary":[]}}}},{"text":"你","metadata":{"openaiResponsesPhase":"final"}},{"text":"不","metadata":{"openaiResponsesPhase":"final"}},{"toolRequest":{"name":"search_cases","ref":"c1","input":{"keyword":"用神"}}}]})"_s);
}

void AiOpenAiResponsesTest::brokenOutputItems_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("thrown");
    const QString incompleteCall = u"request: 模型返回的工具调用不完整，请重试。"_s;
    QTest::newRow("call without id") << uR"([{"type":"function_call","name":"a","arguments":"{}"}])"_s << incompleteCall;
    QTest::newRow("call without name") << uR"([{"type":"function_call","call_id":"c","arguments":"{}"}])"_s
                                       << incompleteCall;
    // "[1]" parses as JSON, but tool input has to be an object.
    QTest::newRow("arguments not an object") << uR"([{"type":"function_call","call_id":"c","name":"a","arguments":"[1]"}])"_s
                                             << incompleteCall;
    // Every field is present here; the status alone makes the call incomplete. A call without any
    // status is accepted, as in outputItems.
    QTest::newRow("call still running")
        << uR"([{"type":"function_call","call_id":"c","name":"a","arguments":"{}","status":"in_progress"}])"_s
        << incompleteCall;
    // An unfinished message is a transient error, while an unfinished call is a request error.
    QTest::newRow("message still running") << uR"([{"type":"message","status":"incomplete","content":[]}])"_s
                                           << u"transient: 回复未完整生成，请重试。"_s;
    // An unknown item fails the whole turn, unlike an unknown part inside a message, which is
    // skipped.
    QTest::newRow("item of another kind") << uR"([{"type":"web_search_call"}])"_s
                                          << u"request: 模型返回了暂不支持的响应类型，请重试。"_s;
}

void AiOpenAiResponsesTest::brokenOutputItems() {
    QFETCH(QString, output);
    QFETCH(QString, thrown);
    QCOMPARE(thrownBy([&] { (void)message(OrderedJson::parse(output.toStdString()), kRoute); }), thrown);
}

void AiOpenAiResponsesTest::failures_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("context") << uR"({"error":{"code":"context_length_exceeded"}})"_s
                             << u"context: 会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
    // The code is found at the top level as well as under "error", with the same result.
    QTest::newRow("context on the event itself") << uR"({"type":"error","code":"context_length_exceeded"})"_s
                                                 << u"context: 会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
    // This response has no error object; the reason comes from incomplete_details.
    QTest::newRow("output limit") << uR"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})"_s
                                  << u"request: 回复达到长度上限，可发送「继续」接着回答。"_s;
    QTest::newRow("server error") << uR"({"error":{"code":"server_error"}})"_s
                                  << u"transient: 模型服务暂时不可用，请稍后重试。"_s;
    QTest::newRow("anything else") << uR"({"error":{"code":"invalid_prompt"}})"_s
                                   << u"request: 模型请求失败，请检查接口、模型和网络后重试。"_s;
}

void AiOpenAiResponsesTest::failures() {
    QFETCH(QString, map);
    QFETCH(QString, thrown);
    // failure() returns the exception instead of throwing it, so it is rethrown here for thrownBy
    // to catch.
    QCOMPARE(thrownBy([&] { std::rethrow_exception(failure(OrderedJson::parse(map.toStdString()))); }), thrown);
}

QIWU_TEST_GUILESS_MAIN(AiOpenAiResponsesTest)
#include "ai_openai_responses_test.moc"
