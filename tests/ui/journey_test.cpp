// One user's way through the program, from a cast to an undone answer of the
// assistant, over a real PocketBase with a second device of the same account:
// a liuyao reading cast and saved on the liuyao page reaches the other
// device; "问 AI" on the saved case opens the chat, where the assistant
// searches the built-in classics, reads the chapter's pages, rewrites the
// case's summary and cites what it read; asking the chat to undo that brings
// the case back as it was, on both devices.
//
// Everything runs as in the program: the pages, the chat controller, the run
// loop with the tools every chat task gets, the model client speaking the
// chat-completions wire format over TLS to the local fake provider. Only the
// provider's answers are scripted: each request is answered from what it
// carries, as a model would answer.
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/case_ai_button.h"
#include "components/chat_markdown.h"
#include "components/icon_button.h"
#include "components/liuyao_input_widget.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "model/ai_config.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "pages/ai_chat_page.h"
#include "pages/liuyao_page.h"
#include "pages/page_test_support.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "service/ai_http_client.h"
#include "service/ai_key_store.h"
#include "service/ai_model_client.h"
#include "service/sync_device.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/manual_timer_source.h"
#include "support/test_env.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using json_util::toQt;

namespace {

constexpr int kWaitMs = 120000;
const QDateTime kCastAt(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);
const QString kQuestion = u"此行顺利否"_s;
const std::string kNewSummary = "用神持世，此行可成。";

// The provider's side: one answer per request, made from the request's JSON body.
using Answerer = std::function<FakeScript(const OrderedJson& body)>;

// The inner client of the chat's model client: sends each request to the
// fake provider with the answer the test makes for it in the path.
class ScriptedProviderClient : public AiHttpClient {
public:
    static std::shared_ptr<AiHttpClient> create(const QString& fake, Answerer answerer) {
        return std::shared_ptr<AiHttpClient>(new ScriptedProviderClient(fake, std::move(answerer)),
                                             [](AiHttpClient* client) {
                                                 client->close();
                                                 client->deleteLater();
                                             });
    }

    QNetworkReply* start(const AiHttpRequest& request) override {
        AiHttpRequest moved = request;
        const OrderedJson body = OrderedJson::parse(request.body.toStdString(), nullptr, false);
        const QUrl fake(m_fake);
        QUrl url = request.url;
        url.setScheme(fake.scheme());
        url.setHost(fake.host());
        url.setPort(fake.port());
        url.setPath(m_answerer(body).path() + request.url.path());
        moved.url = url;
        return AiHttpClient::start(moved);
    }

private:
    ScriptedProviderClient(QString fake, Answerer answerer) : m_fake(std::move(fake)), m_answerer(std::move(answerer)) {}
    QString m_fake;
    Answerer m_answerer;
};

// Chat-completions stream pieces.
QByteArray sse(const OrderedJson& chunk) { return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n"; }
OrderedJson chunk(OrderedJson delta, OrderedJson finish) {
    return OrderedJson{{"id", "chatcmpl-journey"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
                       {"model", "deepseek-chat"},
                       {"choices", OrderedJson::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}
FakeScript stream(QList<QByteArray> pieces, const char* finish) {
    FakeScript s;
    s.headers = {{"Content-Type", "text/event-stream"}};
    s.chunks = std::move(pieces);
    s.chunks << sse(chunk(OrderedJson::object(), finish));
    OrderedJson usage = chunk(OrderedJson::object(), nullptr);
    usage["choices"] = OrderedJson::array();
    usage["usage"] = {{"prompt_tokens", 900}, {"completion_tokens", 40}, {"total_tokens", 940}};
    s.chunks << sse(usage) << "data: [DONE]\n\n";
    return s;
}
// Tool calls: {id, name, arguments}.
FakeScript toolCalls(const QList<std::tuple<std::string, std::string, OrderedJson>>& calls) {
    QList<QByteArray> pieces;
    int index = 0;
    for (const auto& [id, name, arguments] : calls) {
        pieces << sse(chunk({{"tool_calls", OrderedJson::array({{{"index", index++}, {"id", id}, {"type", "function"},
                                                                 {"function", {{"name", name}, {"arguments", arguments.dump()}}}}})}},
                            nullptr));
    }
    return stream(pieces, "tool_calls");
}
FakeScript text(const std::string& t) {
    QList<QByteArray> pieces;
    const QString all = toQt(t);
    for (int i = 0; i < all.size(); i += 6)
        pieces << sse(chunk({{"content", all.mid(i, 6).toStdString()}}, nullptr));
    return stream(pieces, "stop");
}

// The result of the tool call `id` as the request carries it; null when absent.
OrderedJson toolResult(const OrderedJson& body, const std::string& id) {
    for (const OrderedJson& m : body.value("messages", OrderedJson::array())) {
        if (m.value("role", "") != "tool" || m.value("tool_call_id", "") != id) continue;
        const OrderedJson& content = m.at("content");
        return content.is_string() ? OrderedJson::parse(content.get<std::string>(), nullptr, false) : content;
    }
    return nullptr;
}

// Every text of the user's messages, the chat's context data included.
QString userText(const OrderedJson& body) {
    QString all;
    for (const OrderedJson& m : body.value("messages", OrderedJson::array())) {
        if (m.value("role", "") != "user") continue;
        const OrderedJson& content = m.at("content");
        if (content.is_string()) all += toQt(content.get<std::string>());
        else
            for (const OrderedJson& part : content) all += toQt(part.value("text", std::string()));
        all += u'\n';
    }
    return all;
}

// The first value under `key` anywhere in a JSON value, also inside texts
// that hold JSON (the chat's context data); null when there is none.
OrderedJson find(const OrderedJson& v, const char* key) {
    if (v.is_object()) {
        if (v.contains(key)) return v.at(key);
        for (const auto& [name, item] : v.items())
            if (OrderedJson found = find(item, key); !found.is_null()) return found;
    } else if (v.is_array()) {
        for (const OrderedJson& item : v)
            if (OrderedJson found = find(item, key); !found.is_null()) return found;
    } else if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (!s.empty() && s.front() == '{') return find(OrderedJson::parse(s, nullptr, false), key);
    }
    return nullptr;
}

// What a device shows of a case, without the stamps a sync rewrites.
OrderedJson shown(const Liuyao& record) {
    OrderedJson j = record.toJson();
    j.erase("id");
    j.erase("updatedAt");
    return j;
}

}  // namespace

class JourneyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void castSyncAskAndUndo();

private:
    bool outboxSettled(SyncDevice& device);
    // The provider's answer to one request of the conversation.
    FakeScript answer(const OrderedJson& body);
    FakeScript scripted(const OrderedJson& body);
    void send(AiChatContent* chat, const QString& text);

    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<PocketBaseServer> m_server;
    QString m_fake;
    OrderedJson m_caseRef;
    QString m_cited;
    std::string m_undoneId;
    QString m_scriptError;
};

void JourneyTest::initTestCase() {
    Theme::apply(Theme::light());
    m_env = std::make_unique<TempAppEnv>();
    QString whyNot;
    m_fake = fakeModelUrl(&whyNot);
    if (m_fake.isEmpty()) QSKIP(qPrintable(whyNot));
    m_server = PocketBaseServer::obtain(false, &whyNot);
    if (!m_server) QSKIP(qPrintable(whyNot));
}

void JourneyTest::cleanupTestCase() {
    m_server.reset();
    m_env.reset();
}

bool JourneyTest::outboxSettled(SyncDevice& device) {
    return settings(*device.db).query().where(Filter::startsWith(u"key"_s, u"agent.outbox."_s)).count() == 0;
}

FakeScript JourneyTest::answer(const OrderedJson& body) {
    // A request without what the script reads ends the turn with a note the test reports.
    try {
        return scripted(body);
    } catch (const std::exception& e) {
        m_scriptError = QString::fromUtf8(e.what());
        return text("脚本无法回答。");
    }
}

FakeScript JourneyTest::scripted(const OrderedJson& body) {
    if (userText(body).contains(u"撤销"_s)) {
        if (OrderedJson undone = toolResult(body, "x1"); !undone.is_null()) return text("已撤销对断语的修改。");
        // The operation comes from what the chat passed on of the earlier answer.
        m_undoneId = find(body.at("messages"), "operationId").get<std::string>();
        return toolCalls({{"x1", "cases_undo", {{"operationId", m_undoneId}}}});
    }
    const OrderedJson found = toolResult(body, "k1");
    if (found.is_null()) {
        // The case the chat is bound to comes with the question.
        m_caseRef = find(body.at("messages"), "caseRef");
        return toolCalls({{"k1", "knowledge_search", {{"query", "用神"}, {"domain", "liuyao"}}},
                          {"g1", "cases_get", {{"ref", m_caseRef}}}});
    }
    const OrderedJson read = toolResult(body, "k2");
    if (read.is_null()) {
        const OrderedJson section = found.at("sections").at(0);
        return toolCalls({{"k2", "knowledge_read_section",
                           {{"bookId", section.at("bookId")}, {"chapter", section.at("chapter")}}}});
    }
    if (toolResult(body, "u1").is_null())
        return toolCalls({{"u1", "cases_update",
                           {{"ref", m_caseRef},
                            {"version", toolResult(body, "g1").at("case").at("version")},
                            {"patch", {{"summary", kNewSummary}, {"summaryMode", "replace"}}}}}});
    const OrderedJson source = read.at("sources").at(0);
    m_cited = u"《%1·%2》"_s.arg(toQt(source.at("book").get<std::string>()), toQt(source.at("chapter").get<std::string>()));
    return text("据" + m_cited.toStdString() + "，" + kNewSummary);
}

void JourneyTest::send(AiChatContent* chat, const QString& words) {
    // Chinese reaches the composer as an input method's commit.
    chat->composer()->setFocus();
    QInputMethodEvent typed;
    typed.setCommitString(words);
    QCoreApplication::sendEvent(chat->composer(), &typed);
    QCOMPARE(chat->composer()->toPlainText(), words);
    QTRY_VERIFY(chat->sendButton()->isEnabled());
    AiChatController& controller = *chat->controller();
    const qsizetype before = controller.messages().size();
    chat->sendButton()->click();
    // The question and its answer, ended.
    QTRY_VERIFY_WITH_TIMEOUT(controller.messages().size() == before + 2 && !controller.busy() &&
                                 controller.messages().last().status != AiMessageStatus::streaming,
                             kWaitMs);
    QVERIFY(chat->composer()->toPlainText().isEmpty());
    QCOMPARE(m_scriptError, QString());
    const AiMessage last = controller.messages().last();
    QCOMPARE(last.error, std::optional<QString>());
    QCOMPARE(last.status, AiMessageStatus::complete);
}

void JourneyTest::castSyncAskAndUndo() {
    const PbTestUser user = m_server->createUser(u"journey"_s);
    QVERIFY(!user.id.isEmpty());
    auto phone = std::make_unique<SyncDevice>(m_server->url());
    auto desk = std::make_unique<SyncDevice>(m_server->url());
    // The phone is the program on screen: the assistant's key in its
    // credential storage, its model client answered by the fake provider.
    auto keys = std::make_shared<SecureAiKeyStore>(std::make_shared<MemorySecureStore>());
    const AiModelConfig config = AiSettings().selected();
    QVERIFY(awaitResult(keys->save(u"sk-test"_s, config.keySlot()).then([] { return true; })));
    {
        PbEnvironment env{.endpoint = m_server->url(), .secrets = phone->secrets, .preferences = phone->prefs.get()};
        auto database = phone->db;
        const QString fake = m_fake;
        phone->container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; }),
            isarClientProvider.overrideWith([database](const Ref&) { return QtFuture::makeReadyFuture(database); }),
            aiKeyStoreProvider.overrideWith([keys](const Ref&) -> std::shared_ptr<AiKeyStore> { return keys; }),
            aiClientFactoryProvider.overrideWith([this, fake](const Ref&) -> AiClientFactory {
                return [this, fake] {
                    AiModelClient::Options options;
                    options.client = ScriptedProviderClient::create(fake, [this](const OrderedJson& body) { return answer(body); });
                    return std::make_unique<AiModelClient>(std::move(options));
                };
            })});
    }
    QVERIFY(phone->login(user).success);
    QVERIFY(desk->login(user).success);

    // Cast from typed counts on the liuyao page and save.
    auto clock = std::make_shared<ManualTimerSource>();
    PageWindow window(new QLabel(u"home"_s), QSize(900, 1000));
    LiuyaoInputWidget::Options options;
    options.timers = clock;
    options.clock = [] { return kCastAt; };
    auto* page = new LiuyaoPage(*phone->container, LiuyaoPageArgs{}, options);
    window.navigator->push(page, u"/liuyao"_s);
    LiuyaoForm* form = page->form();
    QTest::keyClicks(form->input()->countField(), u"301"_s);
    form->input()->startButton()->click();
    clock->advance(300);
    LiuyaoPanel* panel = form->panel();
    QVERIFY(panel);
    panel->questionField()->setText(kQuestion);
    panel->saveButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(phone->liuyaoQuestions(), QStringList{kQuestion}, kWaitMs);
    const Liuyao saved = liuyaos(*phone->db).query().findFirst().value();

    // The save reaches the backend by itself; the other device takes it in.
    QTRY_VERIFY_WITH_TIMEOUT(outboxSettled(*phone), kWaitMs);
    desk->sync();
    QCOMPARE(desk->liuyaoQuestions(), QStringList{kQuestion});
    const Liuyao before = liuyaos(*desk->db).query().findFirst().value();
    QCOMPARE(before.yaoList, saved.yaoList);

    // "问 AI" on the saved case opens the chat bound to it.
    QTRY_VERIFY_WITH_TIMEOUT(window.navigator->routes().size() == 1, kWaitMs);
    LiuyaoPageArgs open;
    open.caseId = saved.id;
    auto* casePage = new LiuyaoPage(*phone->container, std::move(open), options);
    window.navigator->defineRoute(u"/ai-assistant"_s, [&] { return new AiChatPage(*phone->container); });
    window.navigator->push(casePage, u"/liuyao"_s);
    QTRY_VERIFY_WITH_TIMEOUT(casePage->form() && casePage->form()->panel(), kWaitMs);
    CaseAiButton* askButton = casePage->form()->panel()->findChild<CaseAiButton*>();
    QVERIFY(askButton);
    QCOMPARE(askButton->text(), u"问 AI"_s);
    askButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window.top()->name(), u"/ai-assistant"_s, kWaitMs);
    auto* chatPage = qobject_cast<AiChatPage*>(window.top()->widget());
    QVERIFY(chatPage);
    QTRY_VERIFY_WITH_TIMEOUT(chatPage->content() && chatPage->content()->controller(), kWaitMs);
    AiChatContent* chat = chatPage->content();
    QVERIFY(chat->controller()->caseContext());

    send(chat, u"结合古籍看看这一卦，把断语写进案例"_s);
    QVERIFY(!m_cited.isEmpty());
    QCOMPARE(m_caseRef.at("id"), saved.id);
    const AiMessage reply = chat->controller()->messages().last();
    QVERIFY(reply.content.contains(m_cited));
    // The stored answer keeps the cited chapter with the corpus pages it was read from.
    QVERIFY(reply.agentData);
    bool pageKept = false;
    for (const OrderedJson& source : reply.agentData->at("sources")) {
        if (u"《%1·%2》"_s.arg(toQt(source.at("book").get<std::string>()), toQt(source.at("chapter").get<std::string>())) ==
                m_cited &&
            !source.at("pages").empty() && source.at("pages").at(0).at("number").get<qint64>() > 0)
            pageKept = true;
    }
    QVERIFY(pageKept);
    QCOMPARE(liuyaos(*phone->db).get(saved.id)->summary, std::optional(toQt(kNewSummary)));
    // The answer with its citation is on screen.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (ChatMarkdownView* view : chat->findChildren<ChatMarkdownView*>())
                if (view->isVisible() && view->toPlainText().contains(m_cited)) return true;
            return false;
        }(),
        kWaitMs);

    // The change travels too.
    QTRY_VERIFY_WITH_TIMEOUT(outboxSettled(*phone), kWaitMs);
    desk->sync();
    QCOMPARE(liuyaos(*desk->db).query().findFirst()->summary, std::optional(toQt(kNewSummary)));

    // Undo it from the chat.
    send(chat, u"撤销刚才对断语的修改"_s);
    QVERIFY(!m_undoneId.empty());
    QCOMPARE(liuyaos(*phone->db).get(saved.id)->summary, saved.summary);

    // The second device sees the case as it was before the assistant touched it.
    QTRY_VERIFY_WITH_TIMEOUT(outboxSettled(*phone), kWaitMs);
    desk->sync();
    const QList<Liuyao> onDesk = liuyaos(*desk->db).query().findAll();
    QCOMPARE(onDesk.size(), 1);
    QCOMPARE(shown(onDesk[0]), shown(before));
}

QIWU_TEST_MAIN(JourneyTest)
#include "journey_test.moc"
