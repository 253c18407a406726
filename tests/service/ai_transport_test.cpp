// The guarded transport against the fake provider over real TLS: requests
// held to the configured origin, redirects refused, failed answers mapped to
// their sentences, chat bodies adjusted per provider, Anthropic usage read
// off the stream, time limits, closing, and a server certificate from a CA
// the client does not trust.
#include "service/ai_transport.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "service/ai_transport_internal.h"
#include "service/sse_parser.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/request_outcome.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for one wait; a passing wait ends as soon as its condition holds. It
// is half of kPatient, so a request that hangs fails the test after 60 s, before the transport's
// default limit could end it with a time-out.
constexpr int kTransportWaitMs = 60000;
// Long enough never to fire in a test whose server answers, however loaded
// the machine; the time-out tests use stalled scenarios instead.
constexpr auto kPatient = 120s;

// The model name is the "m" that the chat bodies below use too. Only "deepseek" gets an explicit
// effort, low; with other provider names it stays unspecified.
AiModelConfig transportConfig(const QString& provider, const QString& base) {
    return AiModelConfig(provider, base, u"m"_s, std::nullopt,
                         provider == u"deepseek" ? AiReasoningEffort::low : AiReasoningEffort::unspecified)
        .validated();
}

// Builds a new transport for each call, so the closed state, last error and usage of one data row
// cannot reach the next.
std::unique_ptr<AiTransport> transportFor(const QString& provider, const QString& base,
                                          std::chrono::milliseconds timeout = kPatient) {
    return std::make_unique<AiTransport>(AiHttpClient::create(), transportConfig(provider, base), timeout);
}

// A GET leaves the body empty. The bearer value is the one chatBodyPerProvider() expects to find
// in the echoed headers, so change both together.
AiHttpRequest request(const QByteArray& method, const QString& url, const QByteArray& body = {}) {
    AiHttpRequest r;
    r.method = method;
    r.url = QUrl(url);
    r.headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

// Returns a base URL whose path comes from the script. Callers use it both as the configured base
// and as the prefix of the request URL, which keeps the request on the configured origin. With
// stallAfter the chunks are sent and the answer is then left open, so a test can act while the
// body is incomplete.
QString scripted(const QString& fake, int status, const QList<QByteArray>& chunks,
                 const QList<std::pair<QByteArray, QByteArray>>& headers = {}, bool stallAfter = false) {
    FakeScript s;
    s.status = status;
    s.chunks = chunks;
    s.headers = headers;
    s.stallAfterChunks = stallAfter;
    return fake + s.path();
}

// Checks the state first because result() would block on an unfinished future. An exception stored
// in a QFuture also marks it as canceled, so a failed send gives null here instead of being
// rethrown into the test.
std::shared_ptr<AiHttpResponse> responseOf(QFuture<std::shared_ptr<AiHttpResponse>> f) {
    return f.isFinished() && !f.isCanceled() ? f.result() : nullptr;
}

}  // namespace

// Every test but anthropicUsageReader() goes through the fake provider and is skipped without it.
// Sending is asynchronous: tests wait with the QTRY macros, which keep the event loop running.
// Where isFinished() is checked straight after send() with no wait, the missing wait is the point,
// as it shows that the refusal happened inside send().
class AiTransportTest : public QObject {
    Q_OBJECT
private slots:
    void requestsStayOnTheOrigin_data();
    void requestsStayOnTheOrigin();
    void failedAnswers_data();
    void failedAnswers();
    void chatBodyPerProvider_data();
    void chatBodyPerProvider();
    void chatBodyThatIsNotAnObject();
    void streamedAnswerArrivesInPieces();
    void anthropicUsageReadOffTheStream();
    void anthropicUsageReader_data();
    void anthropicUsageReader();
    void noHeadersWithinTheLimit();
    void stalledBodyTimesOut();
    void closeAbortsInFlightAndLater();
    void closeAbortsAStreamingBody();
    void certificateFromAnotherCaRefused();
};

void AiTransportTest::requestsStayOnTheOrigin_data() {
    QTest::addColumn<QString>("url");  // "%1" is the fake's port
    // The first three rows each change one part of the origin: port, host or scheme. "localhost"
    // normally leads to this same machine, so that row shows that hosts are compared as written
    // and not by the address they resolve to.
    QTest::newRow("other port") << u"https://127.0.0.1:1/echo/v1/models"_s;
    QTest::newRow("other host") << u"https://localhost:%1/echo/v1/models"_s;
    QTest::newRow("other scheme") << u"http://127.0.0.1:%1/echo/v1/models"_s;
    QTest::newRow("elsewhere") << u"https://example.com/v1/models"_s;
}

// Refused before anything is sent: the future is already finished.
void AiTransportTest::requestsStayOnTheOrigin() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    QFETCH(QString, url);
    auto t = transportFor(u"custom"_s, fake + u"/echo/v1"_s);
    // arg() is called only for rows with a place marker, since QString::arg() prints a warning
    // when there is none to fill.
    const auto f = t->send(request("GET", url.contains(u"%1") ? url.arg(QUrl(fake).port()) : url));
    QVERIFY(f.isFinished());
    const RequestOutcome o = outcomeOf(f);
    QCOMPARE(o.kind, u"request"_s);
    QCOMPARE(o.message, u"请求地址与所选接口不一致。"_s);
    // A refused address is not remembered as the last error, unlike the failed answers below,
    // which came from the provider.
    QVERIFY(!t->lastError());

    // The same path on the configured origin goes through.
    const auto ok = t->send(request("GET", fake + u"/echo/v1/models"_s));
    QTRY_VERIFY_WITH_TIMEOUT(ok.isFinished(), kTransportWaitMs);
    QCOMPARE(outcomeOf(ok).kind, u"ok"_s);
}

void AiTransportTest::failedAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString key = u"API Key 无效或没有模型权限，请检查配置。"_s;
    const QString refused = u"接口或模型不接受此请求，请检查配置。"_s;
    const QString image = u"当前模型不支持图片，请在 AI 设置中切换支持识图的模型后重试。"_s;
    const QString context = u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
    const QString unavailable = u"模型服务暂时不可用，请稍后重试。"_s;
    // Contains none of the image or context wording, so the rows that use it test the mapping from
    // the status alone.
    const QByteArray openAiError = R"({"error":{"message":"Invalid request","type":"invalid_request_error"}})";
    QTest::newRow("401") << 401 << openAiError << u"request"_s << key;
    QTest::newRow("403") << 403 << openAiError << u"request"_s << key;
    QTest::newRow("402") << 402 << openAiError << u"request"_s << u"模型账户余额不足，请充值后重试。"_s;
    QTest::newRow("429") << 429 << openAiError << u"request"_s << u"请求过于频繁或额度不足，请稍后重试。"_s;
    QTest::newRow("404") << 404 << openAiError << u"request"_s << refused;
    QTest::newRow("400 plain") << 400 << openAiError << u"request"_s << refused;
    QTest::newRow("422 plain") << 422 << openAiError << u"request"_s << refused;
    // In a raw literal \n stays a backslash and an n, so the wire carries a JSON escape and no
    // real line feed. The mixed case shows that the match ignores case.
    QTest::newRow("400 image across a line break")
        << 400 << QByteArray(R"({"error":{"message":"Image input is\nNOT Supported by this model"}})") << u"request"_s
        << image;
    // The body is plain text and not JSON, and the words come in the opposite order to the row
    // above.
    QTest::newRow("400 unsupported before vision")
        << 400 << QByteArray("unsupported content type: vision") << u"request"_s << image;
    // 120 filler characters separate the two halves of the phrase, so they no longer count as one
    // statement and the general refusal applies.
    QTest::newRow("400 image too far from not supported")
        << 400 << QByteArray("image " + QByteArray(120, 'x') + " not supported") << u"request"_s << refused;
    QTest::newRow("400 maximum context length")
        << 400 << QByteArray(R"({"error":{"message":"This model's Maximum Context Length is 8192 tokens"}})")
        << u"context"_s << context;
    // Here \n is a real line feed, as the literal is not raw. The context wording has to stand on
    // one line to count, so this falls back to the general refusal.
    QTest::newRow("400 context words split by a line break")
        << 400 << QByteArray("input token count 9000\nexceeds the limit") << u"request"_s << refused;
    QTest::newRow("400 Chinese context") << 400 << QByteArray("{\"message\":\"输入内容长度超过限制\"}") << u"context"_s
                                         << context;
    // The 16384 spaces fill 16 × 1024 bytes exactly, so the phrase starts at the first byte past
    // the part that is searched.
    QTest::newRow("400 image pattern beyond the first 16 KiB")
        << 400 << QByteArray(16384, ' ') + "image not supported" << u"request"_s << refused;
    // For 413 the status is enough: nothing in this text names a context limit. The next row shows
    // that image wording still takes precedence over it.
    QTest::newRow("413 any body") << 413 << QByteArray("Request Entity Too Large") << u"context"_s << context;
    QTest::newRow("413 image wins") << 413 << QByteArray("vision is not supported") << u"request"_s << image;
    QTest::newRow("422 prompt too long") << 422 << QByteArray("prompt is too long") << u"context"_s << context;
    // The same phrase means a context limit under 400, but under 500 the status decides and the
    // text is not used.
    QTest::newRow("500") << 500 << QByteArray("maximum context length") << u"request"_s << unavailable;
    QTest::newRow("503") << 503 << QByteArray() << u"request"_s << unavailable;
}

// Each failed answer raises its request error, and the transport remembers
// that same error as its last.
void AiTransportTest::failedAnswers() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // The one scripted answer serves as both the configured base and the requested address, so the
    // origin check passes and the status and body decide the outcome.
    const QString base = scripted(fake, status, {body}, {{"Content-Type", "application/json"}});
    auto t = transportFor(u"custom"_s, base);
    const auto f = t->send(request("GET", base + u"/models"_s));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    const RequestOutcome o = outcomeOf(f);
    QCOMPARE(o.kind, kind);
    QCOMPARE(o.message, message);
    QCOMPARE(outcomeOf(t->lastError()).message, message);
    QCOMPARE(outcomeOf(t->lastError()).kind, kind);

}

void AiTransportTest::chatBodyPerProvider_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("received");
    // The three messages cover the cases of a content list: text parts only, no parts at all, and
    // text next to an image.
    const QByteArray parts =
        R"({"model":"m","max_completion_tokens":4096,"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},{"role":"user","content":[]},{"role":"user","content":[{"type":"text","text":"c"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}]})";
    // "a" and "b" become the string "ab", the empty list becomes an empty string, and the list
    // with an image stays a list because a string could not hold it. max_completion_tokens
    // disappears and its 4096 comes back under max_tokens at the end of the object, since that key
    // is new there.
    QTest::newRow("kimi: max_tokens, text parts joined, image list kept")
        << u"kimi"_s << parts
        << QByteArray(
               R"({"model":"m","messages":[{"role":"user","content":"ab"},{"role":"user","content":""},{"role":"user","content":[{"type":"text","text":"c"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}],"max_tokens":4096})");
    QTest::newRow("openai untouched") << u"openai"_s << parts << parts;
    // With max_tokens already present, the key keeps its first place and takes the value 2 from
    // max_completion_tokens, which is removed. Compare the kimi row, where the key is appended.
    QTest::newRow("existing max_tokens replaced in place")
        << u"custom"_s << QByteArray(R"({"max_tokens":1,"model":"m","max_completion_tokens":2})")
        << QByteArray(R"({"max_tokens":2,"model":"m"})");
    QTest::newRow("minimax splits reasoning") << u"minimax"_s << QByteArray(R"({"model":"m"})")
                                              << QByteArray(R"({"model":"m","reasoning_split":true})");
    // Three assistant turns: one with a tool call and no reasoning_content, one whose tool_calls
    // list is empty, and one that already has reasoning_content. Only the first may change,
    // gaining an empty string; the second made no call and the third must keep its "kept".
    const QByteArray toolTurn =
        R"({"messages":[{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},{"role":"assistant","content":"x","tool_calls":[]},{"role":"assistant","tool_calls":[{"id":"c2"}],"reasoning_content":"kept"}],"tools":[{"type":"function","function":{"name":"f"}}]})";
    QTest::newRow("deepseek tool calls get reasoning_content")
        << u"deepseek"_s << toolTurn
        << QByteArray(
               R"({"messages":[{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}],"reasoning_content":""},{"role":"assistant","content":"x","tool_calls":[]},{"role":"assistant","tool_calls":[{"id":"c2"}],"reasoning_content":"kept"}],"tools":[{"type":"function","function":{"name":"f"}}]})");
    QByteArray noTools = toolTurn;
    // Empties the tools list and leaves the messages as they are, so this row shows that the list
    // alone decides whether the turns are adjusted.
    noTools.replace(R"("tools":[{"type":"function","function":{"name":"f"}}])", R"("tools":[])");
    QTest::newRow("deepseek without tools untouched") << u"deepseek"_s << noTools << noTools;
}

void AiTransportTest::chatBodyPerProvider() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    QFETCH(QString, provider);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, received);
    const QString base = fake + u"/echo/v1"_s;
    auto t = transportFor(provider, base);
    const auto f = t->send(request("POST", base + u"/chat/completions"_s, sent));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    QCOMPARE(outcomeOf(f).kind, u"ok"_s);
    // Call this only after the outcome was "ok": result() would rethrow the exception of a failed
    // send.
    const auto body = readWholeBody(f.result());
    QTRY_VERIFY_WITH_TIMEOUT(body.isFinished(), kTransportWaitMs);
    const OrderedJson echo = OrderedJson::parse(body.result().toStdString());
    // The comparison is on text, so key order counts. The expected bodies must therefore be
    // written compactly, without blanks, and in the order the transport leaves them.
    QCOMPARE(QByteArray::fromStdString(echo["body"].dump()), received);
    QCOMPARE(QByteArray::fromStdString(echo["headers"]["authorization"]), QByteArray("Bearer sk-test"));
}

// Only chat completions are adjusted, and only what can be read as an object.
void AiTransportTest::chatBodyThatIsNotAnObject() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const QString base = fake + u"/echo/v1"_s;
    auto t = transportFor(u"kimi"_s, base);
    // This is valid JSON of the wrong type. The request ends inside send() as "unreadable" and is
    // not remembered as the last error, because no provider has answered.
    const auto refused = t->send(request("POST", base + u"/chat/completions"_s, "[1,2]"));
    QVERIFY(refused.isFinished());
    QCOMPARE(outcomeOf(refused).kind, u"unreadable"_s);
    QVERIFY(!t->lastError());
    // The same transport passes a body that is not JSON at all when the path is not the chat one,
    // so the body is not parsed there.
    const auto other = t->send(request("POST", base + u"/embeddings"_s, "not json"));
    QTRY_VERIFY_WITH_TIMEOUT(other.isFinished(), kTransportWaitMs);
    QCOMPARE(outcomeOf(other).kind, u"ok"_s);
}

// The body is handed on as it arrives; a reader that connects after the
// headers loses nothing.
void AiTransportTest::streamedAnswerArrivesInPieces() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const QString base = fake + u"/ok"_s;
    auto t = transportFor(u"deepseek"_s, base);
    const auto f = t->send(request("POST", base + u"/chat/completions"_s, R"({"model":"m","stream":true})"));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    const std::shared_ptr<AiHttpResponse> response = responseOf(f);
    QVERIFY(response);
    QCOMPARE(response->status(), 200);
    QStringList deltas;
    // The end marker is not JSON, so it has to be handled before parse(), which would throw on it.
    SseParser parser([&](const QByteArray& data) {
        if (data == "[DONE]") return deltas.append(u"[DONE]"_s);
        const OrderedJson event = OrderedJson::parse(data.toStdString());
        for (const auto& choice : event["choices"])
            if (choice["delta"].contains("content")) deltas.append(QString::fromStdString(choice["delta"]["content"]));
    });
    // Connect first, then feed what has already arrived. With the order reversed, a piece
    // signalled between the two steps could stay unread. Both calls feed the same parser, so an
    // event may be split between them.
    connect(response.get(), &AiHttpResponse::readyRead, this, [&] { parser.feed(response->read()); });
    parser.feed(response->read());
    QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), kTransportWaitMs);
    QVERIFY(!response->error());
    // The first entry comes from an opening delta whose content is empty; it equals QString()
    // because Qt treats null and empty strings as equal in comparisons.
    QCOMPARE(deltas, QStringList({QString(), u"你"_s, u"好"_s, u"[DONE]"_s}));
    QVERIFY(t->contextUsage().empty());  // not an Anthropic route
}

void AiTransportTest::anthropicUsageReadOffTheStream() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const QString base = fake + u"/ok"_s;
    auto t = transportFor(u"anthropic"_s, base);
    QVERIFY(t->contextUsage().empty());
    // The helper's bearer headers are replaced as a whole, because the Anthropic API takes its key
    // in x-api-key and requires a version header.
    AiHttpRequest r = request("POST", base + u"/v1/messages"_s, R"({"model":"m","stream":true})");
    r.headers = {{"x-api-key", "sk-test"}, {"anthropic-version", "2023-06-01"}};
    const auto f = t->send(r);
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    // The body has to be read to its end before the usage is checked, since the final input count
    // comes in the closing delta.
    const auto body = readWholeBody(f.result());
    QTRY_VERIFY_WITH_TIMEOUT(body.isFinished(), kTransportWaitMs);
    QVERIFY(body.result().contains("message_stop"));  // passed on unchanged
    // 120 new input tokens from the closing delta, 0 + 900 from the cache.
    QCOMPARE(t->contextUsage(), OrderedJson::parse(R"({"inputTokens":1020,"inputTokensComplete":true})"));
}

void AiTransportTest::anthropicUsageReader_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("usage");  // the usage map as JSON
    // message_start carries the usage inside "message", message_delta at the top level. The later
    // 120 replaces the 100 and is not added to it, while 900 survives because the delta does not
    // mention that count.
    QTest::newRow("start then delta")
        << QByteArray("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":"
                      "{\"input_tokens\":100,\"cache_read_input_tokens\":900}}}\n\n"
                      "data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":120}}\n\n")
        << QByteArray(R"({"cache_read_input_tokens":900,"input_tokens":120})");
    // Lines end as the event-stream parser ends them: LF, CR LF or a lone CR.
    QTest::newRow("lone CR line ends")
        << QByteArray("event: message_start\rdata: {\"type\":\"message_start\",\"message\":{\"usage\":"
                      "{\"input_tokens\":100,\"cache_read_input_tokens\":900}}}\r\r"
                      "data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":120}}\r\r")
        << QByteArray(R"({"cache_read_input_tokens":900,"input_tokens":120})");
    // The test also cuts this stream between a CR and its LF, so a pair divided over two pieces
    // must give the same usage as one that arrives whole.
    QTest::newRow("CR LF line ends")
        << QByteArray("event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":"
                      "{\"input_tokens\":100,\"cache_read_input_tokens\":900}}}\r\n\r\n"
                      "data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":120}}\r\n\r\n")
        << QByteArray(R"({"cache_read_input_tokens":900,"input_tokens":120})");
    // No line end ever arrives, so only finish() can tell the reader that this line is complete.
    QTest::newRow("last line without line feed")
        << QByteArray("data: {\"type\":\"message_delta\",\"usage\":{\"cache_creation_input_tokens\":7}}")
        << QByteArray(R"({"cache_creation_input_tokens":7})");
    // 2.0 is a whole number but a JSON real, and "3" is a string; only non-negative JSON integers
    // are taken. With all three refused the map stays empty.
    QTest::newRow("negative, real and text counts ignored")
        << QByteArray("data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":-1,"
                      "\"cache_read_input_tokens\":2.0,\"cache_creation_input_tokens\":\"3\"}}\n")
        << QByteArray("{}");
    // The first line has a type that is not read and the second is cut off within its JSON. The
    // third still counts, although it has no blank after "data:" and ends in CR LF, so a bad line
    // does not stop the reader.
    QTest::newRow("other events and bad JSON ignored")
        << QByteArray("data: {\"type\":\"content_block_delta\",\"usage\":{\"input_tokens\":5}}\n"
                      "data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":\n"
                      "data:{\"type\":\"message_delta\",\"usage\":{\"input_tokens\":6}}\r\n")
        << QByteArray(R"({"input_tokens":6})");
    // The padding of 70000 bytes pushes the first line over 65536, and its count of 9 must not
    // appear. The second line is read normally but holds only output_tokens, which is not
    // collected, so the result is empty.
    QTest::newRow("a line over 64 KiB is skipped")
        << QByteArray("data: {\"type\":\"message_delta\",\"usage\":{\"input_tokens\":9},\"pad\":\"" +
                      QByteArray(70000, 'x') + "\"}\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":1}}\n")
        << QByteArray("{}");
}

// The reader sees the same usage however the stream is cut into pieces.
void AiTransportTest::anthropicUsageReader() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, usage);
    // Short streams are cut at each position, including 0 and the full size, where one piece is
    // empty. The padded stream of some 70,000 bytes is cut every 997 bytes instead, about 70
    // times, because trying each position would parse it 70,000 times over.
    const qsizetype step = stream.size() > 1000 ? 997 : 1;
    for (qsizetype cut = 0; cut <= stream.size(); cut += step) {
        // A new map for each cut, so that a count left by an earlier pass cannot hide one the
        // reader missed. The reader writes into this map, so the map is declared first and
        // outlives it.
        std::map<std::string, qint64> map;
        ai_transport_detail::AnthropicUsageReader reader(map);
        reader.feed(QByteArrayView(stream).first(cut));
        reader.feed(QByteArrayView(stream).sliced(cut));
        reader.finish();
        // Starting from an explicit object makes an empty map print as {} and not as null.
        // std::map iterates in key order, which is why the expected texts list their keys
        // alphabetically.
        OrderedJson json = OrderedJson::object();
        for (const auto& [k, v] : map) json[k] = v;
        QCOMPARE(QByteArray::fromStdString(json.dump()), usage);
    }
}

void AiTransportTest::noHeadersWithinTheLimit() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const QString base = fake + u"/stall"_s;
    // The fake sends no headers on this path, so the 200 ms limit is the only thing that can end
    // the request.
    auto t = transportFor(u"custom"_s, base, 200ms);
    const auto f = t->send(request("GET", base + u"/models"_s));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    QCOMPARE(outcomeOf(f).kind, u"transient"_s);
    QCOMPARE(outcomeOf(f).message, u"连接超时，请稍后重试。"_s);
    // A time-out is remembered as the last error, unlike the aborts in the close tests.
    QCOMPARE(outcomeOf(t->lastError()).message, u"连接超时，请稍后重试。"_s);
}

// A body that stops arriving ends with the time-out (when the machine is so
// slow that even the headers miss the limit, the send itself ends with it).
void AiTransportTest::stalledBodyTimesOut() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    // One complete event is sent and the connection then stays open without further data, so the
    // time-out has to strike in the middle of the body.
    const QString base = scripted(fake, 200, {"data: {}\n\n"}, {{"Content-Type", "text/event-stream"}}, true);
    auto t = transportFor(u"custom"_s, base, 300ms);
    const auto f = t->send(request("GET", base + u"/models"_s));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    // Holds the outcome of the send at first and is replaced by that of the body if the headers
    // came in time. Both paths then meet the same checks.
    RequestOutcome o = outcomeOf(f);
    if (o.kind == u"ok") {
        const auto body = readWholeBody(f.result());
        QTRY_VERIFY_WITH_TIMEOUT(body.isFinished(), kTransportWaitMs);
        o = outcomeOf(body);
    }
    QCOMPARE(o.kind, u"transient"_s);
    QCOMPARE(o.message, u"连接超时，请稍后重试。"_s);
    QCOMPARE(outcomeOf(t->lastError()).message, u"连接超时，请稍后重试。"_s);
}

void AiTransportTest::closeAbortsInFlightAndLater() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const QString base = fake + u"/stall"_s;
    // Uses the patient default limit, so a time-out cannot be what ends the request. If close()
    // had no effect, the wait below would fail first.
    auto t = transportFor(u"custom"_s, base);
    const auto inFlight = t->send(request("GET", base + u"/models"_s));
    // The event loop has not run since send(), so the request cannot have ended yet and close() is
    // sure to meet it in flight.
    QVERIFY(!inFlight.isFinished());
    t->close();
    // Closing a second time must be harmless.
    t->close();
    QTRY_VERIFY_WITH_TIMEOUT(inFlight.isFinished(), kTransportWaitMs);
    QCOMPARE(outcomeOf(inFlight).kind, u"aborted"_s);
    const auto later = t->send(request("GET", base + u"/models"_s));
    QVERIFY(later.isFinished());  // refused without reaching the network
    QCOMPARE(outcomeOf(later).kind, u"aborted"_s);
    QVERIFY(!t->lastError());  // an abort is not a failure to report
}

void AiTransportTest::closeAbortsAStreamingBody() {
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    // The script sends one event and stalls, which leaves the response open for close() to
    // interrupt.
    const QString base = scripted(fake, 200, {"data: {}\n\n"}, {{"Content-Type", "text/event-stream"}}, true);
    auto t = transportFor(u"custom"_s, base);
    const auto f = t->send(request("GET", base + u"/models"_s));
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), kTransportWaitMs);
    const std::shared_ptr<AiHttpResponse> response = responseOf(f);
    QVERIFY(response);
    QByteArray body;
    // The macro evaluates its expression repeatedly, possibly once more after it has held.
    // Appending to body keeps the condition true then, where a bare read() could come back empty.
    QTRY_VERIFY_WITH_TIMEOUT(!(body += response->read()).isEmpty(), kTransportWaitMs);
    QVERIFY(!response->isFinished());
    t->close();
    QTRY_VERIFY_WITH_TIMEOUT(response->isFinished(), kTransportWaitMs);
    // The headers have already completed the future of send(), so the abort can only show up as
    // the error of the response.
    QCOMPARE(outcomeOf(response->error()).kind, u"aborted"_s);
    QVERIFY(!t->lastError());
}

// The client trusts only the test CA here (and only the system's certificates
// outside tests): a server certificate signed by another CA ends the request
// before it is sent, as a network failure and not as a remembered error.
void AiTransportTest::certificateFromAnotherCaRefused() {
    // The address is not used below, as the test starts its own servers; the macro is here for its
    // skip.
    QIWU_FAKE_MODEL_URL_OR_SKIP(fake);
    const TestPki* pki = testPki();
    // Runs one request against a server with the given certificate and returns the outcome as a
    // word. The QTest check macros return without a value and so cannot be used in a lambda that
    // returns a string; each failed step returns its own word, which then appears in the failed
    // comparison.
    const auto outcomeWith = [](const QString& cert, const QString& key, int expectedRequests) {
        FakeModelServer server(cert, key);
        if (!server.listen()) return u"not listening"_s;
        const QString base = server.baseUrl() + u"/echo/v1"_s;
        auto t = transportFor(u"custom"_s, base);
        const auto f = t->send(request("GET", base + u"/models"_s));
        if (!QTest::qWaitFor([&] { return f.isFinished(); }, kTransportWaitMs)) return u"no end"_s;
        if (t->lastError()) return u"remembered"_s;
        // The handshake comes before the HTTP request, so a refused certificate must leave the
        // server with no request at all, and an accepted one with exactly one.
        if (server.requests().size() != expectedRequests) return u"request count"_s;
        return outcomeOf(f).kind;
    };
    QCOMPARE(outcomeWith(pki->foreignServerCert, pki->foreignServerKey, 0), u"network"_s);
    // The counterpart with the certificate the client accepts: the same steps succeed, so the
    // failure above comes from the certificate and not from the setup.
    QCOMPARE(outcomeWith(pki->serverCert, pki->serverKey, 1), u"ok"_s);
}

QIWU_TEST_GUILESS_MAIN(AiTransportTest)
#include "ai_transport_test.moc"
