// One user's way through the program, from a cast to an undone answer of the
// assistant, over a real PocketBase with a second device of the same account:
// a liuyao reading cast and saved on the liuyao page reaches the other
// device; the assistant, asked about it, searches the built-in classics, reads
// the chapter's pages, rewrites the case's summary and cites what it read (the
// task's evidence keeps the corpus pages behind the citation); undoing that
// change from the next question brings the case back as it was, on both
// devices.
//
// The assistant's turns run on the real run loop with the tool registry every
// chat task gets (bound to the case database and account, its case store
// pushing like the shared one); the model's side is scripted.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "agent/agent_runtime.h"
#include "components/liuyao_input_widget.h"
#include "components/liuyao_panel.h"
#include "components/outlined_text_area.h"
#include "components/theme.h"
#include "model/ai_config.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "pages/liuyao_page.h"
#include "pages/page_test_support.h"
#include "providers/agent_case_store_provider.h"
#include "providers/agent_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "service/sync_device.h"
#include "support/manual_timer_source.h"
#include "support/scripted_model.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using json_util::toQt;

namespace {

constexpr int kWaitMs = 120000;
const QDateTime kCastAt(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);
const QString kQuestion = u"此行顺利否"_s;

// The stored result of the tool call `ref` among the messages a turn was sent.
OrderedJson output(const OrderedJson& messages, const std::string& ref) {
    const OrderedJson out = toolOutput(messages, ref);
    if (out.is_null()) qFatal("no result of tool call %s", ref.c_str());
    return out;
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
    // The device on screen: its own case database and backend sign-in, the
    // container the pages and the assistant share.
    std::unique_ptr<SyncDevice> makeDevice();
    bool outboxSettled(SyncDevice& device);
    // One task of the assistant over the chat's registry; the sentence that
    // ended it, "" for a normal end.
    QString ask(SyncDevice& device, AgentRunState& state, std::deque<Turn> turns);

    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<PocketBaseServer> m_server;
    Script m_script;
};

void JourneyTest::initTestCase() {
    Theme::apply(Theme::light());
    m_env = std::make_unique<TempAppEnv>();
    QString whyNot;
    m_server = PocketBaseServer::obtain(false, &whyNot);
    if (!m_server) QSKIP(qPrintable(whyNot));
}

void JourneyTest::cleanupTestCase() {
    m_server.reset();
    m_env.reset();
}

std::unique_ptr<SyncDevice> JourneyTest::makeDevice() { return std::make_unique<SyncDevice>(m_server->url()); }

bool JourneyTest::outboxSettled(SyncDevice& device) {
    return settings(*device.db).query().where(Filter::startsWith(u"key"_s, u"agent.outbox."_s)).count() == 0;
}

QString JourneyTest::ask(SyncDevice& device, AgentRunState& state, std::deque<Turn> turns) {
    m_script = Script();
    m_script.turns = std::move(turns);
    QFuture<std::shared_ptr<const ToolRegistry>> built = agent_provider::toolRegistryFactory(*device.container)(state);
    if (!QTest::qWaitFor([&] { return built.isFinished(); }, kWaitMs)) return u"(registry not built)"_s;
    AgentRuntime runtime;
    runtime.clientFactory = [this] { return m_script.next(); };
    runtime.registry = built.result();
    runtime.onCheckpoint = [](const AgentRunState&) { return QtFuture::makeReadyFuture(); };
    runtime.modelProfile = [](const AiModelConfig&) {
        AgentModelProfile profile;
        profile.route = u"openai|https://api.deepseek.com|deepseek-chat"_s;
        profile.hardInputTokens = 200'000;
        profile.compressionTokens = 150'000;
        profile.outputTokens = 8192;
        return profile;
    };
    static const AiModelConfig kConfig(u"deepseek"_s, u"https://api.deepseek.com"_s, u"deepseek-chat"_s,
                                       std::nullopt, AiReasoningEffort::unspecified);
    QFuture<void> done = runtime.run(state, kConfig, u"sk-test"_s);
    if (!QTest::qWaitFor([&] { return done.isFinished(); }, kWaitMs)) return u"(still running)"_s;
    try {
        done.waitForFinished();
    } catch (const AiRequestException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return u"(other) "_s + QString::fromUtf8(e.what());
    }
    return {};
}

void JourneyTest::castSyncAskAndUndo() {
    const PbTestUser user = m_server->createUser(u"journey"_s);
    QVERIFY(!user.id.isEmpty());
    std::unique_ptr<SyncDevice> phone = makeDevice();
    std::unique_ptr<SyncDevice> desk = makeDevice();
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

    // Ask the assistant about the case.
    const std::shared_ptr<CaseStore> store = awaitResult(phone->container->readFuture(agentCaseStoreProvider));
    const OrderedJson ref{{"databaseId", store->databaseId().toStdString()}, {"type", "liuyao"}, {"id", saved.id}};
    AgentRunState question;
    question.json()["schemaVersion"] = 1;
    question.json()["id"] = "journey-1";
    question.json()["status"] = "queued";
    question.json()["turns"] = 0;
    question.json()["messages"] = OrderedJson::array(
        {agentTextMessage(u"system"_s, u"初始提示"_s),
         agentTextMessage(u"user"_s, u"结合古籍看看这个六爻案例，把断语写进案例"_s)});
    question.setContextStart(1);

    const std::string newSummary = "用神持世，此行可成。";
    std::deque<Turn> turns;
    turns.push_back(calls(OrderedJson::array({callPart("k1", "knowledge_search", {{"query", "用神"}, {"domain", "liuyao"}}),
                                              callPart("g1", "cases_get", {{"ref", ref}})})));
    turns.push_back(callsFrom([](const OrderedJson& messages) {
        const OrderedJson section = output(messages, "k1").at("sections").at(0);
        return OrderedJson::array({callPart("k2", "knowledge_read_section",
                                            {{"bookId", section.at("bookId")}, {"chapter", section.at("chapter")}})});
    }));
    turns.push_back(callsFrom([&](const OrderedJson& messages) {
        return OrderedJson::array({callPart("u1", "cases_update",
                                            {{"ref", ref},
                                             {"version", output(messages, "g1").at("case").at("version")},
                                             {"patch", {{"summary", newSummary}, {"summaryMode", "replace"}}}})});
    }));
    // The answer cites what the read gave it, as the model sees it: book and chapter.
    QString cited;
    Turn reply;
    reply.reply = [&](const OrderedJson& messages) {
        const OrderedJson source = output(messages, "k2").at("sources").at(0);
        cited = u"《%1·%2》"_s.arg(toQt(source.at("book").get<std::string>()),
                                   toQt(source.at("chapter").get<std::string>()));
        return modelMessage(OrderedJson::array({textPart("据" + cited.toStdString() + "，" + newSummary)}));
    };
    turns.push_back(std::move(reply));
    QCOMPARE(ask(*phone, question, std::move(turns)), QString());

    const OrderedJson messages = question.json().at("messages");
    const OrderedJson updated = output(messages, "u1");
    QCOMPARE(updated.at("ok"), true);
    QCOMPARE(updated.at("summary"), newSummary);
    QVERIFY(!cited.isEmpty());
    const QString finalAnswer = toQt(messages.back().at("content").at(0).at("text").get<std::string>());
    QVERIFY(finalAnswer.contains(cited));
    // The task's evidence keeps the cited chapter with the corpus pages it was read from.
    bool pageKept = false;
    for (const OrderedJson& source : question.json().at("sources")) {
        if (u"《%1·%2》"_s.arg(toQt(source.at("book").get<std::string>()), toQt(source.at("chapter").get<std::string>())) ==
                cited &&
            !source.at("pages").empty() && source.at("pages").at(0).at("number").get<qint64>() > 0)
            pageKept = true;
    }
    QVERIFY(pageKept);
    QCOMPARE(liuyaos(*phone->db).get(saved.id)->summary, std::optional(toQt(newSummary)));

    // The change travels too.
    QTRY_VERIFY_WITH_TIMEOUT(outboxSettled(*phone), kWaitMs);
    desk->sync();
    QCOMPARE(liuyaos(*desk->db).query().findFirst()->summary, std::optional(toQt(newSummary)));

    // "Undo that": the next task of the conversation may undo what the
    // earlier one changed.
    const std::string operationId = updated.at("operationId");
    AgentRunState undo;
    undo.json()["schemaVersion"] = 1;
    undo.json()["id"] = "journey-2";
    undo.json()["status"] = "queued";
    undo.json()["turns"] = 0;
    undo.json()["messages"] = OrderedJson::array(
        {agentTextMessage(u"system"_s, u"初始提示"_s),
         agentTextMessage(u"user"_s, u"结合古籍看看这个六爻案例，把断语写进案例"_s),
         agentTextMessage(u"model"_s, finalAnswer), agentTextMessage(u"user"_s, u"撤销刚才对案例断语的修改"_s)});
    undo.setContextStart(3);
    undo.json()["allowedUndo"] = OrderedJson::array({operationId});
    QCOMPARE(ask(*phone, undo,
                 {calls(OrderedJson::array({callPart("x1", "cases_undo", {{"operationId", operationId}})})),
                  answer("已撤销对断语的修改。")}),
             QString());
    const OrderedJson undone = output(undo.json().at("messages"), "x1");
    QCOMPARE(undone.at("ok"), true);
    QCOMPARE(undone.at("undoneOperationId"), operationId);
    QCOMPARE(liuyaos(*phone->db).get(saved.id)->summary, saved.summary);

    // The second device sees the case as it was before the assistant touched it.
    QTRY_VERIFY_WITH_TIMEOUT(outboxSettled(*phone), kWaitMs);
    desk->sync();
    const QList<Liuyao> onDesk = liuyaos(*desk->db).query().findAll();
    QCOMPARE(onDesk.size(), 1);
    QCOMPARE(shown(onDesk[0]), shown(before));
}

QTEST_MAIN(JourneyTest)
#include "journey_test.moc"
