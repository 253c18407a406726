// One streamed model turn over every protocol against the fake provider over
// real TLS: text pieces before the end, tool calls and their answers going
// back, finish reasons, usage, stopping, time limits, failures shown with
// their real cause, and what goes on the wire.
#include "service/ai_model_client.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_image_store.h"
#include "service/ai_request_exception.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/future_wait.h"
#include "support/manual_timer_source.h"
#include "support/redirecting_http_client.h"
#include "support/request_outcome.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Ceiling in milliseconds for waits on a real TLS exchange. The QTRY macros poll and go on as soon
// as their condition holds, so the full minute is used up only by a test that is about to fail.
constexpr int kTurnWaitMs = 60000;

// What a turn reported, in order.
struct Turn {
    // Kept as separate pieces rather than joined, so a test can tell "你" and "好" from a single
    // "你好".
    QStringList deltas;
    // Stays empty when a turn is stopped or fails. A stop also comes out as kind "ok", so this
    // field is what tells a stopped turn from an answered one.
    std::optional<AgentTurnFinished> finished;
    // A counter and not a flag, so that an end reported twice shows up as 2.
    int ends = 0;
    std::exception_ptr error;
    QStringList order;  // "delta", "finished", "end"

    bool ended() const { return ends > 0; }
    RequestOutcome outcome() const { return outcomeOf(error); }
    // Joins the text parts of the finished message, not the deltas, so a test can hold the final
    // answer against the streamed pieces. Parts without "text", such as tool requests, are
    // skipped, and a turn that never finished gives an empty string.
    QString text() const {
        QString all;
        if (!finished) return all;
        for (const OrderedJson& part : finished->message["content"])
            if (part.contains("text")) all += QString::fromStdString(part["text"].get<std::string>());
        return all;
    }
};

// An inner client that counts the requests it is asked to start.
class RequestCountingHttpClient : public AiHttpClient {
public:
    // The deleter closes the client when the last owner lets go and leaves the destruction to the
    // event loop. The object is therefore not destroyed underneath code of its own that may still
    // be running at that moment.
    static std::shared_ptr<RequestCountingHttpClient> create() {
        return std::shared_ptr<RequestCountingHttpClient>(new RequestCountingHttpClient,
                                                          [](RequestCountingHttpClient* client) {
                                                              client->close();
                                                              client->deleteLater();
                                                          });
    }
    // Counts before handing the request on, so an attempt that then fails is counted too.
    QNetworkReply* start(const AiHttpRequest& request) override {
        ++started;
        return AiHttpClient::start(request);
    }
    int started = 0;
};

// Each callback holds its own share of the record. A callback that arrives late still writes to a
// live Turn, even if the test has dropped its pointer.
AgentTurnCallbacks recordInto(const std::shared_ptr<Turn>& t) {
    AgentTurnCallbacks c;
    c.onEvent = [t](const AgentModelEvent& event) {
        if (const auto* d = std::get_if<AgentTextDelta>(&event)) {
            t->deltas.append(d->delta);
            t->order.append(u"delta"_s);
        } else {
            // Whatever is not a text delta must be the finished event; std::get throws on another
            // alternative. A second finished event would replace the first here, but "finished"
            // would then stand twice in the order list.
            t->finished = std::get<AgentTurnFinished>(event);
            t->order.append(u"finished"_s);
        }
    };
    c.onEnd = [t](std::exception_ptr e) {
        ++t->ends;
        t->error = e;
        t->order.append(u"end"_s);
    };
    return c;
}

// Builds the config a test sends, with the preset's own default reasoning effort. The provider
// must be the id of a preset, because the one found is dereferenced straight after the search.
AiModelConfig configFor(const QString& provider, const QString& base, const QString& model = u"fake-chat"_s) {
    const AiProviderPreset* preset = nullptr;
    for (const AiProviderPreset& p : aiProviderPresets())
        if (p.id == provider) preset = &p;
    // Gemini only takes its official address; its requests are sent on to
    // the fake by the inner client.
    const QString address = preset->protocol == AiProtocol::gemini ? preset->baseUrl : base;
    return AiModelConfig(provider, address, model, std::nullopt, preset->defaultConfig().reasoningEffort());
}

OrderedJson userMessage(const QString& text) { return agentTextMessage(u"user"_s, text); }

// The single tool offered in the tool tests. Its required "keyword" matches the argument those
// tests expect back, {"keyword":"用神"}.
QList<AgentToolDefinition> searchTool() {
    AgentToolDefinition d;
    d.name = u"search_cases"_s;
    d.description = u"按关键词查找案例"_s;
    // OrderedJson keeps the keys in the order written here, which lets responsesRequestBody
    // compare the schema on the wire as dumped text.
    d.parameters = OrderedJson::parse(R"({"type":"object","properties":{"keyword":{"type":"string"}},"required":["keyword"]})");
    return {d};
}

// Frames one server-sent event. The blank line is what completes the event for a parser, and
// dump() without indentation escapes line breaks inside strings, so the payload stays on one data
// line.
QByteArray sse(const OrderedJson& data) { return "data: " + QByteArray::fromStdString(data.dump()) + "\n\n"; }

// A null text leaves "content" out, while "" sends an empty one; the tests need both. For example,
// chatDelta(nullptr, "length") gives an empty delta with finish_reason "length", and
// chatDelta("你") gives the text with finish_reason null.
QByteArray chatDelta(const char* text, const OrderedJson& finish = nullptr) {
    OrderedJson delta = OrderedJson::object();
    if (text) delta["content"] = text;
    // A braced list of pairs that start with a string becomes a JSON object, so array() is spelled
    // out where the protocol wants a list, even one with a single entry.
    return sse({{"choices", OrderedJson::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}});
}

// Anthropic names the type on the event line and again in the data. Taking the line from the data
// keeps the two equal; an event without a "type" string makes get throw.
QByteArray anthropicEvents(const QList<OrderedJson>& events) {
    QByteArray out;
    for (const OrderedJson& e : events)
        out += "event: " + QByteArray::fromStdString(e["type"].get<std::string>()) + "\n" + sse(e);
    return out;
}

// Opens the message and its text block 0. It has to come before anthropicText, whose deltas refer
// to that block by index.
QByteArray anthropicStart() {
    return anthropicEvents({OrderedJson::parse(R"({"type":"message_start","message":{"id":"m","type":"message",
        "role":"assistant","content":[],"usage":{"input_tokens":5,"output_tokens":1}}})"),
                            OrderedJson::parse(R"({"type":"content_block_start","index":0,
        "content_block":{"type":"text","text":""}})")});
}

// The text is set on the parsed object instead of being pasted into the literal, so quotes and
// other special characters are escaped.
QByteArray anthropicText(const char* text) {
    OrderedJson e = OrderedJson::parse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})");
    e["delta"]["text"] = text;
    return anthropicEvents({e});
}

// Each Gemini event carries a whole candidate. Without a finish the "finishReason" key is left
// out, which makes the event a middle piece of the answer.
QByteArray geminiText(const char* text, const char* finish = nullptr) {
    OrderedJson candidate = {{"content", {{"role", "model"}, {"parts", OrderedJson::array({{{"text", text}}})}}}};
    if (finish) candidate["finishReason"] = finish;
    return sse({{"candidates", OrderedJson::array({candidate})}});
}

QByteArray responsesEvent(const OrderedJson& event) { return sse(event); }

QByteArray responsesDelta(const char* text) {
    return responsesEvent({{"type", "response.output_text.delta"}, {"delta", text}});
}

// The closing event repeats the complete output beside the usage, so the client sees the text
// again after the deltas that already carried it.
QByteArray responsesCompleted(const OrderedJson& output, const char* status = "completed") {
    return responsesEvent({{"type", "response.completed"},
                           {"response", {{"status", status}, {"output", output},
                                         {"usage", {{"input_tokens", 7}, {"output_tokens", 1}}}}}});
}

// An output list with one assistant message that holds one text part, in the shape
// responsesCompleted puts under "response".
OrderedJson outputText(const char* text) {
    return OrderedJson::array({{{"type", "message"}, {"status", "completed"}, {"role", "assistant"},
                                {"content", OrderedJson::array({{{"type", "output_text"}, {"text", text}}})}}});
}

}  // namespace

// Each test makes its own client, since one client serves a single turn, and records the turn in a
// Turn that it polls while the event loop runs. The helpers client() and run() hide the
// differences between the providers.
class AiModelClientTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void streamsTheAnswer_data();
    void streamsTheAnswer();
    void piecesArriveBeforeTheEndAndStopEndsAtOnce_data();
    void piecesArriveBeforeTheEndAndStopEndsAtOnce();
    void toolCallsGoAndComeBack_data();
    void toolCallsGoAndComeBack();
    void howATurnEnds_data();
    void howATurnEnds();
    void aStalledStreamTimesOut();
    void pingsAloneDoNotKeepAnAnswerAlive();
    void aToolNameResentInEveryChunkIsKeptOnce_data();
    void aToolNameResentInEveryChunkIsKeptOnce();
    void aStopBeforeTheTimeLimitStaysSilent();
    void noHeadersWithinTheLimit();
    void failuresShowTheirCause_data();
    void failuresShowTheirCause();
    void spentOrCancelledClientsEndEmpty();
    void replyAndImagesOnTheWire();
    void responsesRequestBody();
    void invalidConfigFailsBeforeAnyRequest();

private:
    std::unique_ptr<AiModelClient> client(const QString& provider, const QString& fake,
                                          std::shared_ptr<TimerSource> timers = {},
                                          std::chrono::milliseconds timeout = AiModelClient::kDefaultTimeout);
    std::shared_ptr<Turn> run(AiModelClient& c, const AiModelConfig& config, const OrderedJson& messages,
                              const QList<AgentToolDefinition>& tools = {}, const QString& key = u"sk-test"_s);

    QTemporaryDir m_dir;
    // The clients get a bare pointer to this object, so it must outlive them. init() replaces it
    // between tests, when the clients local to the last test are gone.
    std::unique_ptr<Preferences> m_prefs;
    QString m_fake;
};

// Runs once before the tests and points the application's paths at the temporary directory. The
// directory is checked first because a failed QTemporaryDir has an empty path.
void AiModelClientTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    AppPaths::setOverrideRoot(m_dir.path());
}

// Qt calls this before each test function and again before each data row. When there is no fake to
// talk to, the test is skipped with the reason given, not failed.
void AiModelClientTest::init() {
    QString whyNot;
    m_fake = fakeModelUrl(&whyNot);
    if (m_fake.isEmpty()) QSKIP(qPrintable(whyNot));
    m_prefs = std::make_unique<Preferences>(m_dir.filePath(u"prefs.json"_s));
}

// The target is used for Gemini alone. That is why some tests pass the address with "/v1" and
// others the bare scenario path: the other providers get their address from the config.
std::unique_ptr<AiModelClient> AiModelClientTest::client(const QString& provider, const QString& target,
                                                         std::shared_ptr<TimerSource> timers,
                                                         std::chrono::milliseconds timeout) {
    AiModelClient::Options options;
    // A Gemini config holds the official address, so without this inner client its requests would
    // leave for the real service.
    if (provider == u"gemini") options.client = RedirectingHttpClient::create(target);
    options.timers = std::move(timers);
    options.timeout = timeout;
    options.preferences = m_prefs.get();
    return std::make_unique<AiModelClient>(options);
}

// Starts a turn and returns its record while the turn is still running; the caller has to wait for
// ended(). The check uses qFatal because QVERIFY leaves with a plain return, which a function with
// a result cannot do.
std::shared_ptr<Turn> AiModelClientTest::run(AiModelClient& c, const AiModelConfig& config,
                                             const OrderedJson& messages, const QList<AgentToolDefinition>& tools,
                                             const QString& key) {
    auto t = std::make_shared<Turn>();
    c.turn(key, config, messages, tools, recordInto(t));
    // Nothing is reported from inside the call.
    if (t->ends != 0 || !t->order.isEmpty()) qFatal("a turn reported from inside turn()");
    return t;
}

void AiModelClientTest::streamsTheAnswer_data() {
    QTest::addColumn<QString>("provider");
    // Usage is compared as dumped text, so key order counts as well as the numbers. The Responses
    // row has inputTokensComplete second, the Anthropic rows have it last. In the Anthropic rows
    // 1020 input tokens are the 900 cached ones plus 120 others.
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QString>("scenario");
    QTest::newRow("chat completions (deepseek)") << u"deepseek"_s
                                                 << uR"({"inputTokens":12,"outputTokens":2,"totalTokens":14})"_s
                                                 << u"ok"_s;
    QTest::newRow("chat completions (kimi)") << u"kimi"_s
                                             << uR"({"inputTokens":12,"outputTokens":2,"totalTokens":14})"_s
                                             << u"ok"_s;
    // The input count includes the 900 cached tokens.
    QTest::newRow("anthropic messages") << u"anthropic"_s
                                        << uR"({"inputTokens":1020,"outputTokens":2,"inputTokensComplete":true})"_s
                                        << u"ok"_s;
    // Lines ended by a lone CR are lines too, for the usage as for the text.
    QTest::newRow("anthropic messages, lone CR line ends")
        << u"anthropic"_s << uR"({"inputTokens":1020,"outputTokens":2,"inputTokensComplete":true})"_s << u"cr"_s;
    QTest::newRow("chat completions, lone CR line ends")
        << u"kimi"_s << uR"({"inputTokens":12,"outputTokens":2,"totalTokens":14})"_s << u"cr"_s;
    QTest::newRow("gemini") << u"gemini"_s << uR"({"inputTokens":12,"outputTokens":2,"totalTokens":14})"_s << u"ok"_s;
    QTest::newRow("responses (openai)")
        << u"openai"_s << uR"({"inputTokens":12,"inputTokensComplete":true,"outputTokens":2,"totalTokens":14})"_s
        << u"ok"_s;
}

void AiModelClientTest::streamsTheAnswer() {
    QFETCH(QString, provider);
    QFETCH(QString, usage);
    QFETCH(QString, scenario);
    // Most providers take an address that ends in "/v1". The Gemini redirect below gets the same
    // place without it.
    const QString base = m_fake + u'/' + scenario + u"/v1"_s;
    auto c = client(provider, m_fake + u'/' + scenario);
    auto t = run(*c, configFor(provider, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"ok"_s);
    // Two separate pieces are expected, so a client that gathers the answer and hands it over in
    // one go fails here.
    QCOMPARE(t->deltas, QStringList({u"你"_s, u"好"_s}));
    QCOMPARE(t->order, QStringList({u"delta"_s, u"delta"_s, u"finished"_s, u"end"_s}));
    QCOMPARE(t->text(), u"你好"_s);
    // The role is the layer's own word "model", even where the protocol itself says "assistant".
    QCOMPARE(QString::fromStdString(t->finished->message["role"].get<std::string>()), u"model"_s);
    QCOMPARE(QString::fromStdString(t->finished->usage.dump()), usage);
    QCOMPARE(t->ends, 1);
    QVERIFY(c->isCancelled());  // a finished turn spends its client
}

void AiModelClientTest::piecesArriveBeforeTheEndAndStopEndsAtOnce_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QByteArray>("firstPiece");
    QTest::newRow("chat completions") << u"deepseek"_s << chatDelta("你");
    // Anthropic text needs an opened message and block before it, so both go out in the same chunk
    // as the first piece.
    QTest::newRow("anthropic") << u"anthropic"_s << anthropicStart() + anthropicText("你");
    QTest::newRow("gemini") << u"gemini"_s << geminiText("你");
    QTest::newRow("responses") << u"openai"_s << responsesDelta("你");
}

// The stream stays open after its first piece: the piece must reach the
// caller while the answer is still running, and a stop must end the turn at
// once, silently, with nothing after it.
void AiModelClientTest::piecesArriveBeforeTheEndAndStopEndsAtOnce() {
    QFETCH(QString, provider);
    QFETCH(QByteArray, firstPiece);
    // Set the fields before path() is read, because the path is all that this test hands to the
    // fake.
    FakeScript script;
    script.chunks = {firstPiece};
    // Keeps the connection open. If the stream were allowed to close, the turn could end by itself
    // before the cancel and the test would prove nothing about stopping.
    script.stallAfterChunks = true;
    const QString target = m_fake + script.path();
    auto c = client(provider, target);
    auto t = run(*c, configFor(provider, target + u"/v1"_s), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_COMPARE_WITH_TIMEOUT(t->deltas, QStringList{u"你"_s}, kTurnWaitMs);
    QVERIFY(!t->ended());
    c->cancel();
    // A second cancel must change nothing: the turn still ends once, as checked below.
    c->cancel();
    QVERIFY(!t->ended());  // never from inside cancel
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    // A stop is not an error, so the kind is "ok". The missing finished event is the sign that no
    // answer was completed.
    QCOMPARE(t->outcome().kind, u"ok"_s);
    QVERIFY(!t->finished);
    QCOMPARE(t->order, QStringList({u"delta"_s, u"end"_s}));
    drainPostedWork();  // nothing trails the end
    QCOMPARE(t->ends, 1);
    QCOMPARE(t->order, QStringList({u"delta"_s, u"end"_s}));
}

void AiModelClientTest::toolCallsGoAndComeBack_data() {
    QTest::addColumn<QString>("provider");
    // The id the provider gave the call. Gemini's row has a null string, which QCOMPARE treats as
    // equal to the empty ref the client reports.
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QString>("usage");
    // Chat completions end a tool-call turn with "tool_calls", which the
    // layer does not count as a plain stop.
    QTest::newRow("chat completions") << u"zhipu"_s << u"call_fake_1"_s
                                      << uR"({"inputTokens":30,"outputTokens":9,"totalTokens":39})"_s;
    QTest::newRow("deepseek") << u"deepseek"_s << u"call_fake_1"_s
                              << uR"({"inputTokens":30,"outputTokens":9,"totalTokens":39})"_s;
    QTest::newRow("anthropic") << u"anthropic"_s << u"toolu_fake_1"_s
                               << uR"({"inputTokens":30,"outputTokens":9,"inputTokensComplete":true})"_s;
    // Gemini names no call; the run loop does.
    QTest::newRow("gemini") << u"gemini"_s << QString()
                            << uR"({"inputTokens":30,"outputTokens":9,"totalTokens":39})"_s;
    QTest::newRow("responses") << u"openai"_s << u"call_fake_1"_s
                               << uR"({"inputTokens":30,"inputTokensComplete":true,"outputTokens":9,"totalTokens":39})"_s;
}

// Plays both halves of a tool exchange: the first turn brings the call, then the call and its
// answer go back with the history and the second turn brings text. Each half needs a client of its
// own, because a finished turn spends it.
void AiModelClientTest::toolCallsGoAndComeBack() {
    QFETCH(QString, provider);
    QFETCH(QString, ref);
    QFETCH(QString, usage);
    const QString base = m_fake + u"/ok/v1"_s;
    const AiModelConfig config = configFor(provider, base);
    OrderedJson messages = OrderedJson::array({agentTextMessage(u"system"_s, u"你是助手。"_s),
                                               userMessage(u"查一下用神的案例"_s)});
    auto first = client(provider, m_fake + u"/ok"_s);
    auto t = run(*first, config, messages, searchTool());
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"ok"_s);
    QCOMPARE(t->deltas, QStringList{u"让我查一下。"_s});
    QVERIFY(t->finished);
    const std::vector<AgentToolRequest> calls = agentToolRequests(t->finished->message);
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(calls[0].name, u"search_cases"_s);
    QCOMPARE(calls[0].ref, ref);
    QCOMPARE(QString::fromStdString(calls[0].input.dump()), uR"({"keyword":"用神"})"_s);
    QCOMPARE(QString::fromStdString(t->finished->usage.dump()), usage);

    // The call and its answer go back; the model then answers in text.
    OrderedJson model = t->finished->message;
    // Does the naming that the run loop would do. A call without a ref, as from Gemini, becomes
    // "turn1_1", while one that came with "call_fake_1" keeps it. value() also gives "" when the
    // key is missing altogether.
    for (OrderedJson& part : model["content"])
        if (part.contains("toolRequest") && part["toolRequest"].value("ref", "").empty())
            part["toolRequest"]["ref"] = "turn1_1";
    // Must be the same ref as in the model message above, since the ref ties the answer to its
    // call.
    const QString answeredRef = ref.isEmpty() ? u"turn1_1"_s : ref;
    // The message with the call goes in before the message that answers it; the history has to
    // read in that order.
    messages.push_back(model);
    messages.push_back(agentToolMessage({AgentToolResponse{u"search_cases"_s, answeredRef,
                                                           OrderedJson{{"ok", true}, {"count", 2}}}}));
    auto second = client(provider, m_fake + u"/ok"_s);
    auto answer = run(*second, config, messages, searchTool());
    QTRY_VERIFY_WITH_TIMEOUT(answer->ended(), kTurnWaitMs);
    // An empty message stands for no error, and should the turn fail, the comparison prints the
    // cause. It also guards the checks below, which read the finished message.
    QCOMPARE(answer->outcome().message, QString());
    QCOMPARE(answer->text(), u"你好"_s);
    QVERIFY(!agentHasToolRequest(answer->finished->message));
}

// Each row is a raw stream for one provider with the outcome it must lead to. Text that arrived
// before a failure is still expected among the deltas, because it was handed out as it came.
void AiModelClientTest::howATurnEnds_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString length = u"回复达到长度上限，可发送「继续」接着回答。"_s;
    const QString incomplete = u"回复未完整生成，请重试。"_s;
    const QString generic = u"模型请求失败，请检查接口、模型和网络后重试。"_s;
    QTest::newRow("length after text") << u"kimi"_s << QList<QByteArray>{chatDelta("你"), chatDelta(nullptr, "length")}
                                       << QStringList{u"你"_s} << u"request"_s << length;
    // The finish is a proper "stop", but the only content was empty. An answer with nothing in it
    // counts as incomplete and transient.
    QTest::newRow("stop without text or tools")
        << u"kimi"_s << QList<QByteArray>{chatDelta(""), chatDelta(nullptr, "stop")} << QStringList() << u"transient"_s
        << incomplete;
    // The [DONE] marker is not a finish reason. Without one the text may be cut short, so the turn
    // fails although "你" was delivered.
    QTest::newRow("end without a finish") << u"kimi"_s << QList<QByteArray>{chatDelta("你"), "data: [DONE]\n\n"}
                                          << QStringList{u"你"_s} << u"transient"_s << incomplete;
    // Same empty opening piece as in the row for a stop without text, but real text follows, so
    // the turn succeeds and the empty piece leaves no delta.
    QTest::newRow("an empty piece is no delta")
        << u"kimi"_s << QList<QByteArray>{chatDelta(""), chatDelta("好"), chatDelta(nullptr, "stop")}
        << QStringList{u"好"_s} << u"ok"_s << QString();
    // The error comes after text has already streamed. The user gets the general message, not the
    // provider's own word "overloaded".
    QTest::newRow("error event in the stream")
        << u"kimi"_s << QList<QByteArray>{chatDelta("你"), sse({{"error", {{"message", "overloaded"}}}})}
        << QStringList{u"你"_s} << u"request"_s << generic;
    // The arguments stop after {"keyword": and so are not valid JSON, although the finish reason
    // claims a complete call. The turn must fail rather than pass on half a call.
    QTest::newRow("tool call with broken arguments")
        << u"kimi"_s
        << QList<QByteArray>{sse(OrderedJson::parse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,
               "id":"c1","function":{"name":"search_cases","arguments":"{\"keyword\":"}}]},"finish_reason":"tool_calls"}]})"))}
        << QStringList() << u"request"_s << u"模型返回的工具调用不完整，请重试。"_s;
    QTest::newRow("anthropic max_tokens")
        << u"anthropic"_s
        << QList<QByteArray>{anthropicStart() + anthropicText("你"),
                             anthropicEvents({OrderedJson::parse(R"({"type":"message_delta",
                                 "delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":1}})")})}
        << QStringList{u"你"_s} << u"request"_s << length;
    // Text and limit come in the same event: "你" has to be delivered before the turn fails for
    // length.
    QTest::newRow("gemini MAX_TOKENS") << u"gemini"_s << QList<QByteArray>{geminiText("你", "MAX_TOKENS")}
                                       << QStringList{u"你"_s} << u"request"_s << length;
    // A safety stop without text is treated like other answers that end empty.
    QTest::newRow("gemini safety stop") << u"gemini"_s << QList<QByteArray>{geminiText("", "SAFETY")}
                                        << QStringList() << u"transient"_s << incomplete;
    // The Responses interface.
    QTest::newRow("responses: deltas, an empty one, then completion")
        << u"openai"_s
        << QList<QByteArray>{responsesDelta("你"), responsesDelta(""), responsesDelta("好"),
                             responsesCompleted(outputText("你好"))}
        << QStringList{u"你"_s, u"好"_s} << u"ok"_s << QString();
    // With no delta before it, the text of the completion becomes the one delta. In the row above
    // the completion repeats "你好" after both pieces were streamed, and no third delta may follow.
    QTest::newRow("responses: completion alone is one delta")
        << u"openai"_s << QList<QByteArray>{responsesCompleted(outputText("好"))} << QStringList{u"好"_s} << u"ok"_s
        << QString();
    QTest::newRow("responses: incomplete at max_output_tokens")
        << u"openai"_s
        << QList<QByteArray>{responsesDelta("你"),
                             responsesEvent({{"type", "response.incomplete"},
                                             {"response", {{"status", "incomplete"},
                                                           {"incomplete_details", {{"reason", "max_output_tokens"}}}}}})}
        << QStringList{u"你"_s} << u"request"_s << length;
    // The code in the event decides the outcome: a rate limit is transient, so trying again later
    // makes sense, unlike the plain error event in the chat row.
    QTest::newRow("responses: rate limit event")
        << u"openai"_s
        << QList<QByteArray>{responsesEvent({{"type", "error"}, {"code", "rate_limit_exceeded"}, {"message", "slow"}})}
        << QStringList() << u"transient"_s << u"模型服务暂时不可用，请稍后重试。"_s;
    QTest::newRow("responses: ends without completion") << u"openai"_s << QList<QByteArray>{responsesDelta("你")}
                                                        << QStringList{u"你"_s} << u"transient"_s << incomplete;
    // The one row with kind "context". The code, and not the event type, sets it apart from other
    // failed responses.
    QTest::newRow("responses: context too long")
        << u"openai"_s
        << QList<QByteArray>{responsesEvent(
               {{"type", "response.failed"},
                {"response", {{"status", "failed"}, {"error", {{"code", "context_length_exceeded"}}}}}})}
        << QStringList() << u"context"_s << u"会话内容超过模型容量，请新建会话或分段发送。已完成的操作仍保留。"_s;
}

void AiModelClientTest::howATurnEnds() {
    QFETCH(QString, provider);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, deltas);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    FakeScript script;
    script.chunks = chunks;
    const QString target = m_fake + script.path();
    auto c = client(provider, target);
    auto t = run(*c, configFor(provider, target + u"/v1"_s), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->deltas, deltas);
    QCOMPARE(t->outcome().kind, kind);
    QCOMPARE(t->outcome().message, message);
    // The finished event may come with kind "ok" alone. In the length rows, for example, text was
    // streamed but no message is handed over as if it were whole.
    QCOMPARE(t->finished.has_value(), kind == u"ok");
}

void AiModelClientTest::aStalledStreamTimesOut() {
    // This clock moves only when the test advances it, so a limit of two minutes is checked
    // without waiting for it and a slow machine cannot trip it.
    auto timers = std::make_shared<ManualTimerSource>();
    FakeScript script;
    script.chunks = {chatDelta("你")};
    script.stallAfterChunks = true;
    const QString base = m_fake + script.path() + u"/v1"_s;
    auto c = client(u"kimi"_s, base, timers);
    auto t = run(*c, configFor(u"kimi"_s, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_COMPARE_WITH_TIMEOUT(t->deltas, QStringList{u"你"_s}, kTurnWaitMs);
    // One millisecond short of the default limit: 119,999 must leave the turn running, and the 1
    // added below makes 120,000 and must end it. The clock stood still until the first piece came,
    // so the idle time starts at zero.
    timers->advance(119'999);
    drainPostedWork();  // an end the timer caused would be delivered by now
    QVERIFY(!t->ended());
    timers->advance(1);
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"transient"_s);
    QCOMPARE(t->outcome().message, u"连接超时，请稍后重试。"_s);
    QVERIFY(!t->finished);
}

// Anthropic sends "ping" events while a turn is alive; they carry no
// generation, so a turn that gives nothing else still ends at the idle
// limit, counted from its last piece of text.
void AiModelClientTest::pingsAloneDoNotKeepAnAnswerAlive() {
    auto timers = std::make_shared<ManualTimerSource>();
    const QString base = m_fake + u"/ping/10/v1"_s;
    auto c = client(u"anthropic"_s, base, timers);
    auto t = run(*c, configFor(u"anthropic"_s, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_COMPARE_WITH_TIMEOUT(t->deltas, QStringList{u"你"_s}, kTurnWaitMs);
    // A real wait, because the pings cross a real connection while the manual clock stands still.
    QTest::qWait(100);  // pings arrive
    timers->advance(60'000);
    // The clock now reads 60,000. If these pings counted as activity, the limit would move to
    // 180,000 and the next step, to 120,000, would not end the turn.
    QTest::qWait(100);  // more pings arrive, now at the later time
    QVERIFY(!t->ended());
    timers->advance(60'000);
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), 5000);
    QCOMPARE(t->outcome().kind, u"transient"_s);
    QCOMPARE(t->outcome().message, u"连接超时，请稍后重试。"_s);
    QVERIFY(!t->finished);
}

void AiModelClientTest::aToolNameResentInEveryChunkIsKeptOnce_data() {
    QTest::addColumn<QString>("provider");
    QTest::newRow("chat completions") << u"zhipu"_s;
    QTest::newRow("deepseek") << u"deepseek"_s;
}

// Some endpoints repeat the whole function name (and the call id) in every
// chunk of a streamed call; the call still names the tool once.
void AiModelClientTest::aToolNameResentInEveryChunkIsKeptOnce() {
    QFETCH(QString, provider);
    const QString base = m_fake + u"/repeated-name/v1"_s;
    auto c = client(provider, m_fake + u"/repeated-name"_s);
    auto t = run(*c, configFor(provider, base), OrderedJson::array({userMessage(u"查一下用神的案例"_s)}),
                 searchTool());
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"ok"_s);
    QVERIFY(t->finished);
    const std::vector<AgentToolRequest> calls = agentToolRequests(t->finished->message);
    QCOMPARE(calls.size(), std::size_t(1));
    // Joining the repeated names like text pieces would give "search_casessearch_cases", and the
    // id on the next line would grow in the same way.
    QCOMPARE(calls[0].name, u"search_cases"_s);
    QCOMPARE(calls[0].ref, u"call_fake_1"_s);
    QCOMPARE(QString::fromStdString(calls[0].input.dump()), uR"({"keyword":"用神"})"_s);
}

void AiModelClientTest::aStopBeforeTheTimeLimitStaysSilent() {
    auto timers = std::make_shared<ManualTimerSource>();
    FakeScript script;
    script.chunks = {chatDelta("你")};
    script.stallAfterChunks = true;
    const QString base = m_fake + script.path() + u"/v1"_s;
    auto c = client(u"kimi"_s, base, timers);
    auto t = run(*c, configFor(u"kimi"_s, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_COMPARE_WITH_TIMEOUT(t->deltas, QStringList{u"你"_s}, kTurnWaitMs);
    // The event loop does not run between the stop and the jump far past 120,000 ms, so both could
    // claim the end. The stop came first and must win: no timeout error, and a single end.
    c->cancel();
    timers->advance(200'000);
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"ok"_s);
    QCOMPARE(t->ends, 1);
}

// The server never answers: the transport's own limit ends the wait for the
// headers (a stall, so the outcome does not depend on the machine's speed).
void AiModelClientTest::noHeadersWithinTheLimit() {
    const QString base = m_fake + u"/stall/v1"_s;
    // No manual timers here: the 300 ms run in real time.
    auto c = client(u"deepseek"_s, base, {}, 300ms);
    auto t = run(*c, configFor(u"deepseek"_s, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    // Same kind and message as for a stream that stalls midway, so the user sees one text for both
    // timeouts.
    QCOMPARE(t->outcome().kind, u"transient"_s);
    QCOMPARE(t->outcome().message, u"连接超时，请稍后重试。"_s);
}

void AiModelClientTest::failuresShowTheirCause_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    const QString key = u"API Key 无效或没有模型权限，请检查配置。"_s;
    // Without a key the fake answers 401 in every protocol.
    for (const char* provider : {"deepseek", "anthropic", "gemini", "openai"})
        QTest::newRow(qPrintable(u"401 %1"_s.arg(QLatin1String(provider))))
            << QString::fromLatin1(provider) << u"/ok"_s << key;
    FakeScript busy;
    // The request fails on its HTTP status, before a stream begins.
    busy.status = 503;
    QTest::newRow("503 gemini") << u"gemini"_s << busy.path() << u"模型服务暂时不可用，请稍后重试。"_s;
    FakeScript notJson;
    // The event is framed correctly, with its blank line, so it is the JSON inside that cannot be
    // read.
    notJson.chunks = {"data: {not json\n\n"};
    QTest::newRow("unreadable stream") << u"qwen"_s << notJson.path()
                                       << u"模型请求失败，请检查接口、模型和网络后重试。"_s;
}

void AiModelClientTest::failuresShowTheirCause() {
    QFETCH(QString, provider);
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    const QString target = m_fake + scenario;
    auto c = client(provider, target);
    // The "/ok" rows are the ones without a key, which is what makes the fake refuse them. The
    // other rows send one, so that the scripted status or body is the cause of the failure.
    auto t = run(*c, configFor(provider, target + u"/v1"_s), OrderedJson::array({userMessage(u"你好"_s)}), {},
                 scenario == u"/ok" ? QString() : u"sk-test"_s);
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().message, message);
    QVERIFY(!t->finished);
}

void AiModelClientTest::spentOrCancelledClientsEndEmpty() {
    const QString base = m_fake + u"/ok/v1"_s;
    const AiModelConfig config = configFor(u"deepseek"_s, base);
    const OrderedJson messages = OrderedJson::array({userMessage(u"你好"_s)});

    auto cancelledFirst = client(u"deepseek"_s, base);
    // A cancel before the turn is remembered: the turn still reports its end, but with no text, no
    // finished event and no error.
    cancelledFirst->cancel();
    auto t = run(*cancelledFirst, config, messages);
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->order, QStringList{u"end"_s});
    QCOMPARE(t->outcome().kind, u"ok"_s);

    auto spent = client(u"deepseek"_s, base);
    auto first = run(*spent, config, messages);
    QTRY_VERIFY_WITH_TIMEOUT(first->ended(), kTurnWaitMs);
    QVERIFY(first->finished);
    // The client is used up by the first turn. A second one on it ends empty instead of sending
    // the messages again.
    auto again = run(*spent, config, messages);
    QTRY_VERIFY_WITH_TIMEOUT(again->ended(), kTurnWaitMs);
    QCOMPARE(again->order, QStringList{u"end"_s});

    // A dropped client says nothing more.
    auto dropped = client(u"deepseek"_s, base);
    auto gone = run(*dropped, config, messages);
    // Dropped before the event loop has run, so the turn could not have reported yet. Unlike a
    // cancel, this brings no end either, so a caller waiting for one must not drop its client.
    dropped.reset();
    drainPostedWork();
    QCOMPARE(gone->order, QStringList());
}

// What a plain reply sends: the assistant's words as the model's, the image
// after the text as a data url, and the answer limit and level of the route.
void AiModelClientTest::replyAndImagesOnTheWire() {
    // Starts a server inside the test instead of using the shared address, because the test has to
    // read back the request that arrived.
    const TestPki* pki = testPki();
    QVERIFY(pki);
    FakeModelServer server(pki->serverCert, pki->serverKey);
    QVERIFY(server.listen());

    QImage picture(40, 20, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it is encoded.
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QFuture<AiImage> imported = AiImageStore::instance().importBytes(png);
    // The import runs asynchronously. Polling keeps the event loop going, whereas calling result()
    // at once would block this thread.
    QTRY_VERIFY_WITH_TIMEOUT(imported.isFinished(), kTurnWaitMs);
    const AiImage image = imported.result();

    const QString base = server.baseUrl() + u"/ok/v1"_s;
    auto c = client(u"deepseek"_s, base);
    // The callbacks below write to these locals by reference, so the end has to be awaited before
    // they are read and before the function returns.
    QStringList texts;
    int ends = 0;
    std::exception_ptr error;
    c->reply(u"sk-test"_s, configFor(u"deepseek"_s, base),
             {{u"assistant"_s, u"x"_s, std::nullopt}, {u"user"_s, u"看图"_s, image.id()}},
             {[&](const QString& text) { texts.append(text); }, [&](std::exception_ptr e) {
                  ++ends;
                  error = e;
              }});
    QTRY_COMPARE_WITH_TIMEOUT(ends, 1, kTurnWaitMs);
    QCOMPARE(outcomeOf(error).kind, u"ok"_s);
    QCOMPARE(texts, QStringList({u"你"_s, u"好"_s}));

    // Exactly one request: the image travels inside the body and not by a separate upload to this
    // server.
    QCOMPARE(server.requests().size(), 1);
    const OrderedJson body = OrderedJson::parse(server.requests().first().body.toStdString());
    QCOMPARE(QString::fromStdString(body["messages"][0].dump()), uR"({"role":"assistant","content":"x"})"_s);
    // A message with an image has a list as its content, text first, while the plain message above
    // has a bare string.
    const OrderedJson& content = body["messages"][1]["content"];
    QCOMPARE(content.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(content[0].dump()), uR"({"type":"text","text":"看图"})"_s);
    // The expected url comes from the store itself, so it is compared in full; the check on the
    // prefix then fixes the PNG type separately.
    const QFuture<QString> dataUrl = AiImageStore::instance().dataUrl(image);
    QTRY_VERIFY_WITH_TIMEOUT(dataUrl.isFinished(), kTurnWaitMs);
    QCOMPARE(QString::fromStdString(content[1]["image_url"]["url"].get<std::string>()), dataUrl.result());
    QVERIFY(QString::fromStdString(content[1]["image_url"]["url"].get<std::string>()).startsWith(u"data:image/png;base64,"));
    // deepseek's default level is low; its answer limit is the built-in one.
    QCOMPARE(QString::fromStdString(body["reasoning_effort"].get<std::string>()), u"low"_s);
    // Checks that a limit is sent as a whole number without tying the test to its value.
    QVERIFY(body["max_tokens"].is_number_integer());
    QVERIFY(!body.contains("tools"));
}

// The Responses body: no "reasoning" for the default level, no "tools"
// without tools, the fields in the documented order.
void AiModelClientTest::responsesRequestBody() {
    const TestPki* pki = testPki();
    QVERIFY(pki);
    FakeModelServer server(pki->serverCert, pki->serverKey);
    QVERIFY(server.listen());
    const QString base = server.baseUrl() + u"/ok/v1"_s;
    // Two clients again, one for each turn. The first turn is awaited before the second starts, so
    // requests()[0] is surely the plain one.
    auto plain = client(u"openai"_s, base);
    auto t = run(*plain, configFor(u"openai"_s, base), OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    AiModelConfig high = configFor(u"openai"_s, base).withReasoningEffort(AiReasoningEffort::high);
    auto withTools = client(u"openai"_s, base);
    auto u = run(*withTools, high, OrderedJson::array({userMessage(u"查"_s)}), searchTool());
    QTRY_VERIFY_WITH_TIMEOUT(u->ended(), kTurnWaitMs);

    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[0].path, QByteArray("/ok/v1/responses"));
    const OrderedJson first = OrderedJson::parse(server.requests()[0].body.toStdString());
    QStringList keys;
    // OrderedJson iterates in the order received. The exact list of keys also proves that
    // "reasoning" and "tools" are left out, not sent empty.
    for (auto it = first.begin(); it != first.end(); ++it) keys.append(QString::fromStdString(it.key()));
    QCOMPARE(keys, QStringList({u"model"_s, u"input"_s, u"stream"_s, u"store"_s, u"max_output_tokens"_s}));
    QCOMPARE(QString::fromStdString(first["input"].dump()),
             uR"([{"type":"message","role":"user","content":[{"type":"input_text","text":"你好"}]}])"_s);
    const OrderedJson second = OrderedJson::parse(server.requests()[1].body.toStdString());
    QCOMPARE(QString::fromStdString(second["reasoning"].dump()), uR"({"effort":"high"})"_s);
    // The Responses tool is flat, with the name and parameters beside "type" and not inside a
    // "function" object. The comparison is on dumped text, so the order of the keys is checked
    // too.
    QCOMPARE(QString::fromStdString(second["tools"][0].dump()),
             QString::fromStdString(OrderedJson{{"type", "function"},
                                                {"name", "search_cases"},
                                                {"description", "按关键词查找案例"},
                                                {"parameters", searchTool()[0].parameters},
                                                {"strict", false}}
                                        .dump()));
}

void AiModelClientTest::invalidConfigFailsBeforeAnyRequest() {
    // Takes the place of the inner client, so the count shows whether the turn ever got as far as
    // the network.
    const auto requests = RequestCountingHttpClient::create();
    AiModelClient::Options options;
    options.client = requests;
    options.preferences = m_prefs.get();
    AiModelClient c(options);
    // Building the config does not reject it. The refusal comes from the turn, and like other
    // failures it arrives through the end callback, here with kind "format".
    const AiModelConfig broken(u"custom"_s, u"http://127.0.0.1/v1"_s, u"m"_s, std::nullopt,
                               AiReasoningEffort::unspecified);
    auto t = run(c, broken, OrderedJson::array({userMessage(u"你好"_s)}));
    QTRY_VERIFY_WITH_TIMEOUT(t->ended(), kTurnWaitMs);
    QCOMPARE(t->outcome().kind, u"format"_s);
    // Lets work that was still queued run first, so a request started late would be in the count.
    drainPostedWork();
    QCOMPARE(requests->started, 0);
}

// The .moc file is included after this because the Q_OBJECT class is defined in a source file;
// without it the class's meta-object code would be missing at link time.
QIWU_TEST_MAIN(AiModelClientTest)
#include "ai_model_client_test.moc"
