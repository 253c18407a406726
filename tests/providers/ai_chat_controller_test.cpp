// The chat controller over the real conversation store, a real keyring and
// model clients that are either the real one against the local fake
// provider or scripted turns: sending and its commands, every failure
// sentence of a turn's start, the blocked chat after a failed save, titles,
// the run state and context message of a new task, citations, the one
// resume after a passing failure in the background, a task interrupted by
// the end of the program and continued on the next start, case binding and
// chart saving.
#include "providers/ai_chat_controller.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_repository.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"
#include "support/test_keyring.h"
#include "utils/app_lifecycle.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;
using json_util::toQt;

// The test class holds these as members, so they have names of their own in
// this program instead of living in the anonymous namespace.

// The real store, whose saves can be made to fail like a full disk, or to
// write nothing at all any more, like a program that has ended.
class ChatTestRepository : public AiRepository {
public:
    // Both failing and working calls share one real repository behind this wrapper, so a test can
    // prepare data, switch a failure on and later read what really reached the database.
    explicit ChatTestRepository(std::shared_ptr<ObjectDatabase> db)
        : m_db(db), m_inner(std::make_shared<IsarAiRepository>(db, AiImageStore::instance())) {}

    QFuture<qint64> save(AiConversation& conversation) override {
        // Counted before the failure flag is looked at, so refused saves count too. A count of
        // zero means that no save was even attempted.
        ++saves;
        // The failure arrives inside the returned future, not as an exception thrown from the
        // call, and the conversation never reaches the inner repository.
        if (failSaves)
            return QtFuture::makeExceptionalFuture<qint64>(std::make_exception_ptr(std::runtime_error("disk full")));
        return m_inner->save(conversation);
    }
    Watch watchConversations(std::function<void(const QList<AiConversation>&)> onList,
                             std::function<void(const DbError&)> onError) override {
        // The error is reported before this call returns, and the returned watch is empty. The
        // caller must cope with its error callback running while it is still setting up the watch.
        if (failReads) {
            onError(DbError(DbError::Kind::Io, 10, "unreadable"));
            return Watch();
        }
        return m_inner->watchConversations(std::move(onList), std::move(onError));
    }
    QFuture<void> remove(qint64 id) override {
        if (failRemoves)
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("disk full")));
        return m_inner->remove(id);
    }
    void finishWrites() override { m_inner->finishWrites(); }

    // Reads what the database holds now. It relies on the inner watch delivering its first list
    // during the call, and it bypasses failReads, so it works while reads are made to fail for the
    // controller.
    QList<AiConversation> stored() {
        QList<AiConversation> list;
        Watch watch = m_inner->watchConversations([&](const QList<AiConversation>& l) { list = l; });
        return list;
    }

    // These switches are read at the time of each call, so a test can flip them while a
    // controller, or even a turn, is running.
    bool failSaves = false;
    bool failReads = false;
    bool failRemoves = false;
    int saves = 0;

private:
    std::shared_ptr<ObjectDatabase> m_db;
    std::shared_ptr<IsarAiRepository> m_inner;
};

// The keyring, whose reads can fail or wait until released.
class ChatTestKeyStore : public AiKeyStore {
public:
    explicit ChatTestKeyStore(std::shared_ptr<AiKeyStore> inner) : m_inner(std::move(inner)) {}
    QFuture<void> save(const QString& key, const QString& slot) override { return m_inner->save(key, slot); }
    // Has three outcomes: a failure at once, the inner read unchanged, or a future that stays open
    // until the test calls release. Failure wins if both switches are set.
    QFuture<std::optional<QString>> read(const QString& slot) override {
        if (failReads)
            return QtFuture::makeExceptionalFuture<std::optional<QString>>(
                std::make_exception_ptr(SecureStoreError(1)));
        // The real read starts even when the answer is to be held back. Its future is kept in
        // heldInner so that a test can wait for it before releasing.
        QFuture<std::optional<QString>> inner = m_inner->read(slot);
        if (!holdReads) return inner;
        held = std::make_shared<QPromise<std::optional<QString>>>();
        held->start();
        // The release function keeps its own reference to the promise, so a later held read that
        // replaces the member cannot destroy the promise this one has to finish.
        auto promise = held;
        heldInner = inner;
        // Call it once per held read, and after heldInner has finished: result() blocks the
        // calling thread until the value is there, and a finished promise takes no second result.
        release = [promise, inner]() mutable {
            promise->addResult(inner.result());
            promise->finish();
        };
        return held->future();
    }
    QFuture<void> remove(const QString& slot) override { return m_inner->remove(slot); }

    bool failReads = false;
    bool holdReads = false;
    std::shared_ptr<QPromise<std::optional<QString>>> held;
    std::function<void()> release;
    QFuture<std::optional<QString>> heldInner;

private:
    std::shared_ptr<AiKeyStore> m_inner;
};

// Makes the state setter callable from the tests, which move the program between background and
// foreground by hand.
class ChatTestLifecycle : public AppLifecycle {
public:
    using AppLifecycle::setState;
};

namespace {

// An upper limit, not a delay: the waits return as soon as their condition holds.
constexpr int kControllerWaitMs = 60000;
const QString kCustomName = u"自定义（OpenAI 兼容）"_s;

// Waits while running the event loop, which the controller's continuations on this thread need; a
// plain blocking wait could stop them from ever running. A timeout ends the whole program, as
// there is no value to return.
template <class T>
T await(QFuture<T> f) {
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kControllerWaitMs)) qFatal("future did not finish");
    // For a future with a value, result() rethrows a stored exception into the test. A void future
    // is not asked for its outcome, so tests of such operations look at errorText() or at the
    // stored data.
    if constexpr (!std::is_void_v<T>) return f.result();
}

// Builds a message as an earlier run would have left it. The ids are short numbers chosen by the
// test, which makes them easy to tell from ids the controller generates.
AiMessage stored(const QString& id, const QString& role, const QString& content,
                 AiMessageStatus status = AiMessageStatus::complete) {
    AiMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.createdAt = LocalDateTime::now();
    m.status = status;
    return m;
}

// Looks at the first content part only and gives an empty string when that part has no text. The
// message must have at least one part.
QString textOf(const OrderedJson& message) {
    return toQt(message["content"][0].value("text", std::string()));
}

// The label goes under "name" for a bazi chart and under "question" otherwise. For example, bazi,
// 5 and 张三 give {"kind":"bazi","recordId":5,"name":"张三"}. Tests compare this text as a whole, so
// the order of the keys counts.
QString chart(const QString& kind, qint64 recordId, const QString& label) {
    OrderedJson c{{"kind", kind.toStdString()}, {"recordId", recordId}};
    c[kind == u"bazi" ? "name" : "question"] = label.toStdString();
    return toQt(c.dump());
}

}  // namespace

// The controllers made here call back into this object for settings, tools, clients and time. Each
// test therefore steers its controller through the members, and init() puts the switches and
// counters back between tests.
class AiChatControllerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void questionOverTheFakeProviderIsStoredWithItsToolResult();
    void sendAndCommands_data();
    void sendAndCommands();
    void titles_data();
    void titles();
    void reasoningCommandAndItsRetry();
    void reasoningLevelTheProviderRefuses();
    void startFailures_data();
    void startFailures();
    void stopWhileReadingTheKeyStoresNothing();
    void failedTurnSentences_data();
    void failedTurnSentences();
    void failedSaveBlocksTheChatUntilRetrySave();
    void operationFailureSentences();
    void idsInOneMicrosecondDiffer();
    void newTaskRunStateAndContextMessage();
    void knowledgeLinksRemovedFromCompletedAnswerKeptInFailed();
    void transientFailureResumesOnceAfterTheBackground_data();
    void transientFailureResumesOnceAfterTheBackground();
    void taskInterruptedByQuittingContinuesOnNextStart();
    void retryOfCompleteAnswerAsksForAnAnswerOnly();
    void caseBindingReopensTheCaseConversation();
    void openCaseAndStopDuringATurn();
    void legacyRunStateResumesAtItsContextMessage();
    void savingAChartSpreadsTheReturnedChart();
    void answerAskingForNewConversationEmptiesTheChat();

private:
    // With no argument the controller works on m_repo, so two controllers made in one test share
    // their stored conversations, as two starts of the program would.
    std::shared_ptr<AiChatController> makeController(std::shared_ptr<ChatTestRepository> repository = {});
    std::shared_ptr<const ToolRegistry> registry(AgentRunState& state);
    QList<AiMessage> waitForTurn(AiChatController& c);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
    std::shared_ptr<ChatTestRepository> m_repo;
    std::shared_ptr<SecureStore> m_secrets;
    std::shared_ptr<ChatTestKeyStore> m_keys;
    QString m_fake;
    // Stands for the saved settings: loading returns it and saving replaces it, so a test can read
    // the outcome of a command directly from here.
    std::optional<AiModelConfig> m_config;
    bool m_failConfig = false;
    bool m_failConfigSave = false;
    Script m_script;
    bool m_scripted = true;
    ChatTestLifecycle m_lifecycle;
    std::optional<qint64> m_fixedClock;
    int m_noteCalls = 0;
    // One copy of the run state for each time the tools are built, in order. After one task, entry
    // 0 is its start and a retry adds entry 1.
    QList<OrderedJson> m_registryStates;
};

void AiChatControllerTest::initTestCase() {
    // Skipping here, before the first test, skips the whole class: the tests need a real keyring
    // and the fake provider, whose address goes into each test's settings.
    QIWU_KEYRING_OR_SKIP();
    QString whyNot;
    m_fake = fakeModelUrl(&whyNot);
    if (m_fake.isEmpty()) QSKIP(qPrintable(whyNot));
    // The process id in the service name keeps runs at the same time from reading or removing each
    // other's keys.
    m_secrets = std::make_shared<KeychainSecureStore>(u"qiwu-chat-test-"_s +
                                                      QString::number(QCoreApplication::applicationPid()));
}

void AiChatControllerTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // The override has to be set before the support directory is asked for in the next line,
    // otherwise the database would be opened at the program's usual place.
    AppPaths::setOverrideRoot(m_dir->path());
    m_db = ObjectDatabase::open({&aiConversationSchema()}, AppPaths::applicationSupportDir(), u"ai_assistant"_s);
    m_repo = std::make_shared<ChatTestRepository>(m_db);
    m_keys = std::make_shared<ChatTestKeyStore>(std::make_shared<SecureAiKeyStore>(m_secrets));
    m_config = AiModelConfig(u"custom"_s, m_fake + u"/ok/v1"_s, u"m"_s, std::nullopt, AiReasoningEffort::unspecified)
                   .validated();
    // The slot is derived from the configuration, so the key can be stored only once the
    // configuration exists. The controller later looks for it under the slot of the configuration
    // it loads.
    await(m_keys->save(u"sk-test"_s, m_config->keySlot()));
    m_failConfig = false;
    m_failConfigSave = false;
    m_script = Script();
    m_scripted = true;
    m_fixedClock.reset();
    m_noteCalls = 0;
    m_registryStates.clear();
}

void AiChatControllerTest::cleanup() {
    if (m_config) await(m_keys->remove(m_config->keySlot()));
    // The repository holds the database too, so it goes first, then the fixture's own handle, and
    // the directory with the files last.
    m_repo.reset();
    m_db.reset();
    m_dir.reset();
}

// A registry of one mutating tool that counts its runs; the fake provider
// calls the first tool it is offered with {"keyword": "用神"}.
std::shared_ptr<const ToolRegistry> AiChatControllerTest::registry(AgentRunState& state) {
    // A copy taken before the task runs, so later changes by the agent do not show in it. Tests
    // use it to see what the controller prepared, for example the status "queued".
    m_registryStates.append(state.json());
    AgentTool note;
    note.definition = {u"case_note"_s, u"记下一条笔记"_s,
                       toolObject(OrderedJson{{"keyword", {{"type", "string"}}}})};
    note.mutates = true;
    note.handler = [this](const OrderedJson& input, const QString& operationId) {
        ++m_noteCalls;
        return QtFuture::makeReadyFuture(OrderedJson{{"ok", true}, {"operationId", operationId.toStdString()}});
    };
    AgentTool startNew;
    startNew.definition = {u"chat_start_new"_s, u"开始新会话"_s, toolObject(OrderedJson::object())};
    // Holds the run state by reference, so the state must outlive the registry. The tool only sets
    // a flag; the controller acts on it after the turn.
    startNew.handler = [&state](const OrderedJson&, const QString&) {
        state.json()["newConversationRequested"] = true;
        return QtFuture::makeReadyFuture(OrderedJson{{"ok", true}});
    };
    const QList<AgentTool> tools{note, startNew};
    // Both tools are permitted here. The fixed system prompt lets a test recognise the first
    // message that reaches the model.
    return std::make_shared<ToolRegistry>(
        tools, AgentTaskPolicy::query, [] { return QSet<QString>{u"case_note"_s, u"chat_start_new"_s}; },
        [] { return u"测试系统提示"_s; }, [] { return QtFuture::makeReadyFuture(); },
        ToolRegistry::FollowUp());
}

// What is decided now and what later matters to callers: m_scripted and m_fixedClock are looked at
// here and must be set before this call, while the script's turns, the failure switches and
// m_config are read when the controller asks for them.
std::shared_ptr<AiChatController> AiChatControllerTest::makeController(std::shared_ptr<ChatTestRepository> repository) {
    AiChatController::Services services;
    services.toolRegistryFactory = [this](AgentRunState& state) {
        return QtFuture::makeReadyFuture(registry(state));
    };
    // Left unset, the controller creates the real model client. When set, it takes a client from
    // the script each time it needs one, and the script counts them.
    if (m_scripted) services.clientFactory = [this] { return m_script.next(); };
    // The exception carries a sentence of its own, which differs from what the chat shows. That
    // lets a test see that the controller replaces it.
    services.loadConfig = [this]() -> QFuture<AiModelConfig> {
        if (m_failConfig)
            return QtFuture::makeExceptionalFuture<AiModelConfig>(
                std::make_exception_ptr(AiConfigFormatError(u"模型名称不能为空。"_s)));
        return QtFuture::makeReadyFuture(*m_config);
    };
    services.saveConfig = [this](const AiModelConfig& config) {
        if (m_failConfigSave)
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("write failed")));
        // Replaced before the finished future is returned, so a load that follows the save already
        // sees the new settings.
        m_config = config;
        return QtFuture::makeReadyFuture();
    };
    services.keyStore = m_keys;
    services.repository = repository ? repository : m_repo;
    services.lifecycle = &m_lifecycle;
    // The clock counts microseconds. It feeds message ids and the record ids given to charts that
    // have none.
    if (m_fixedClock) services.clock = [this] { return *m_fixedClock; };
    return AiChatController::create(std::move(services));
}

// Call it after the future of send() or retry() has finished, since a turn that has not begun is
// not busy either. The returned list is a snapshot taken once the turn is over.
QList<AiMessage> AiChatControllerTest::waitForTurn(AiChatController& c) {
    if (!QTest::qWaitFor([&] { return !c.busy(); }, kControllerWaitMs)) qFatal("turn did not end");
    return c.messages();
}

// The real model client over TLS: the model calls the tool, gets its result
// and answers; the question, the answer and its run state are stored.
void AiChatControllerTest::questionOverTheFakeProviderIsStoredWithItsToolResult() {
    // Has to come before makeController(), which decides there whether to install the scripted
    // client.
    m_scripted = false;
    auto c = makeController();
    int notifications = 0;
    connect(c.get(), &AiChatController::changed, this, [&] { ++notifications; });
    // The blanks around the text are cut off before it is stored, as the comparison with 你好 below
    // shows.
    QVERIFY(await(c->send(u"  你好  "_s)));
    const QList<AiMessage> messages = waitForTurn(*c);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0].content, u"你好"_s);
    QCOMPARE(messages[1].status, AiMessageStatus::complete);
    QVERIFY(!messages[1].content.isEmpty());
    QCOMPARE(messages[1].provider, u"custom"_s);
    QCOMPARE(m_noteCalls, 1);
    QCOMPARE(toQt(messages[1].agentData->value("status", std::string())), u"completed"_s);
    QVERIFY(!c->errorText());
    QVERIFY(c->statusLine().isEmpty());
    // Only a lower limit is checked, because the number of change signals depends on how the
    // streamed answer is split up.
    QVERIFY(notifications > 2);

    const QList<AiConversation> all = m_repo->stored();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].id, *c->conversationId());
    QCOMPARE(all[0].title, u"你好"_s);
    // Compares whole messages, including the run state, so something shown in the chat but left
    // out of the last save would be noticed here.
    QCOMPARE(all[0].messages(), messages);
}

void AiChatControllerTest::sendAndCommands_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("taken");
    // "new", "question" or "nothing"
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("question");
    // The "taken" column is what send() returns. It is false for blank text without an image,
    // which leaves the chat untouched; a command or a question counts as taken.
    QTest::newRow("blanks") << u"  \n "_s << false << false << u"nothing"_s << QString();
    QTest::newRow("blanks with an image") << u"  "_s << true << true << u"question"_s << u"请识别并说明这张图片。"_s;
    // The command is compared after trimming, but otherwise exactly: capitals, an argument or an
    // attached image turn the same text into a question for the model.
    QTest::newRow("/new") << u"  /new "_s << false << true << u"new"_s << QString();
    QTest::newRow("/NEW") << u"/NEW"_s << false << true << u"question"_s << u"/NEW"_s;
    QTest::newRow("/new x") << u"/new x"_s << false << true << u"question"_s << u"/new x"_s;
    QTest::newRow("/new with an image") << u"/new"_s << true << true << u"question"_s << u"/new"_s;
}

void AiChatControllerTest::sendAndCommands() {
    QFETCH(QString, text);
    QFETCH(bool, image);
    QFETCH(bool, taken);
    QFETCH(QString, outcome);
    QFETCH(QString, question);
    auto c = makeController();
    // The second answer is used only by the rows that ask a question. For the others it stays
    // unused, and the client count below shows that "/new" asked no model.
    m_script.turns = {answer("第一个答复"), answer("第二个答复")};
    QVERIFY(await(c->send(u"第一个问题"_s)));
    waitForTurn(*c);
    const qint64 firstId = *c->conversationId();
    const QList<AiMessage> before = c->messages();

    const AiImage picture(u"0123456789abcdef0123456789abcdef"_s);
    AiChatController::SendOptions options;
    if (image) options.image = picture;
    QCOMPARE(await(c->send(text, options)), taken);
    const QList<AiMessage> after = waitForTurn(*c);
    if (outcome == u"nothing") {
        QCOMPARE(after, before);
    } else if (outcome == u"new") {
        QVERIFY(after.isEmpty());
        QVERIFY(!c->conversationId());
        QCOMPARE(c->title(), u"新会话"_s);
        QCOMPARE(m_repo->stored().size(), 1);  // nothing deleted
        QCOMPARE(m_script.clients, 1);
    } else {
        // The first question and its answer stay in front, so the new question is at index 2 and
        // its answer at index 3.
        QCOMPARE(after.size(), 4);
        QCOMPARE(after[2].content, question);
        QCOMPARE(after[2].attachedImage.has_value(), image);
        QCOMPARE(after[3].content, u"第二个答复"_s);
        QCOMPARE(*c->conversationId(), firstId);
        // The image goes to the model with the question.
        const OrderedJson& sent = m_script.sent.last();
        // The last message sent is the context message, which follows the question, so the
        // question is second from the end. Its content has one part for the text and a second for
        // the image.
        const OrderedJson& request = sent[sent.size() - 2];
        QCOMPARE(request["content"].size(), image ? 2u : 1u);
    }
}

void AiChatControllerTest::titles_data() {
    QTest::addColumn<QString>("boundChart");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("title");
    // Each run of blanks or line breaks becomes one space, then the cut is made: 8 + 1 + 2 + 1 +
    // 10 characters make 22, so two of the four emoji fit. An emoji takes two UTF-16 units, so a
    // cut by QString length would end at a different place.
    QTest::newRow("cut to 24 code points, blanks folded")
        << QString() << u"一二三四五六七八\n\n九十  一二三四五六七八九十😀😀😀😀"_s
        << u"一二三四五六七八 九十 一二三四五六七八九十😀😀"_s;
    QTest::newRow("bazi case takes its name") << chart(u"bazi"_s, 5, u"张三  命盘"_s) << u"分析这个命盘"_s
                                              << u"张三 命盘"_s;
    QTest::newRow("liuyao case takes its question") << chart(u"liuyao"_s, 6, u"问工作"_s) << u"分析这卦"_s
                                                    << u"问工作"_s;
    QTest::newRow("blank case name gives the question") << chart(u"bazi"_s, 7, u"  "_s) << u"看今年运势"_s
                                                        << u"看今年运势"_s;
}

void AiChatControllerTest::titles() {
    QFETCH(QString, boundChart);
    QFETCH(QString, question);
    QFETCH(QString, title);
    auto c = makeController();
    m_script.turns = {answer("好")};
    // The case has to be opened before the question is sent, as the title is made from the bound
    // chart when the conversation gets its first question.
    if (!boundChart.isEmpty()) QVERIFY(await(c->openCase(AiCaseContext(boundChart, u"[\"k\"]"_s))));
    QVERIFY(await(c->send(question)));
    waitForTurn(*c);
    QCOMPARE(c->title(), title);
    // Checks the stored title as well as the shown one, since the history is read from the
    // database.
    QCOMPARE(m_repo->stored().value(0).title, title);
}

void AiChatControllerTest::reasoningCommandAndItsRetry() {
    auto c = makeController();
    // Unlike "/new", this command ignores capitals and extra blanks between its words.
    QVERIFY(await(c->send(u" /REASONING   High "_s)));
    // No wait for a turn is needed: the confirmation is written locally, and it is in place when
    // the future of send() finishes. The client count of zero below confirms that no model was
    // asked.
    QList<AiMessage> messages = c->messages();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(c->title(), u"推理强度设置"_s);
    QCOMPARE(messages[1].content, kCustomName + u" 推理强度已设为高。"_s);
    QCOMPARE(messages[1].provider, AiChatController::kLocalProvider);
    QCOMPARE(messages[1].model, AiChatController::kLocalModel);
    QCOMPARE(m_config->reasoningEffort(), AiReasoningEffort::high);
    QCOMPARE(m_script.clients, 0);
    QCOMPARE(m_repo->stored().value(0).messagesJson.size(), 2);

    // The retry replaces the confirmation and adds no second question.
    QVERIFY(await(c->retry()));
    const QList<AiMessage> again = c->messages();
    QCOMPARE(again.size(), 2);
    // The question is compared as a whole, so it keeps its id and time, while the confirmation
    // that follows gets a new id.
    QCOMPARE(again[0], messages[0]);
    QVERIFY(again[1].id != messages[1].id);

    QVERIFY(await(c->send(u"/reasoning default"_s)));
    QCOMPARE(c->messages().last().content, kCustomName + u" 推理强度已恢复默认。"_s);
    // "default" stores the unspecified level, the value the settings had before the first command,
    // and not a level of its own.
    QCOMPARE(m_config->reasoningEffort(), AiReasoningEffort::unspecified);

    // Bound to a case, the same command is a question for the model.
    m_script.turns = {answer("好")};
    QVERIFY(await(c->openCase(AiCaseContext(chart(u"liuyao"_s, 9, u"问"_s), u"[\"k2\"]"_s))));
    QVERIFY(await(c->send(u"/reasoning high"_s)));
    waitForTurn(*c);
    // This is the first client of the whole test, so none of the commands above has created one.
    // The unchanged effort below shows that the text was not carried out as a command.
    QCOMPARE(m_script.clients, 1);
    QCOMPARE(m_config->reasoningEffort(), AiReasoningEffort::unspecified);
}

void AiChatControllerTest::reasoningLevelTheProviderRefuses() {
    // Swaps in a built-in provider that supports a limited set of levels, because the custom one
    // used elsewhere accepts the levels these tests give it.
    m_config = AiModelConfig(u"openai"_s, u"https://api.openai.com/v1"_s, u"gpt-5"_s, std::nullopt,
                             AiReasoningEffort::unspecified)
                   .validated();
    const AiModelConfig before = *m_config;
    auto c = makeController();
    QVERIFY(!await(c->send(u"/reasoning max"_s)));
    QVERIFY(c->messages().isEmpty());
    // The level is checked before anything is stored: the settings stay equal to the copy, no
    // messages are added and the command counts as not taken.
    QCOMPARE(*m_config, before);
    QCOMPARE(c->errorText().value_or(QString()), u"OpenAI 暂不支持此推理强度，请使用默认或选择支持的档位。"_s);
    QVERIFY(!c->busy());
}

void AiChatControllerTest::startFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("settings unreadable") << u"config"_s << u"无法读取 AI 配置，请在设置中重试。"_s;
    QTest::newRow("keyring unreadable") << u"key"_s << u"无法读取本地密钥，请重试。"_s;
    QTest::newRow("no API key") << u"nokey"_s << u"请先在 AI 设置中配置 自定义（OpenAI 兼容） API Key。"_s;
    // The first save happens before a model client is created. If it cannot be written, the
    // question is taken back, so no answer can exist without a stored conversation.
    QTest::newRow("first save") << u"save"_s << u"无法保存会话，请重试。"_s;
}

// Every failure before the turn has started leaves the chat as it was.
void AiChatControllerTest::startFailures() {
    QFETCH(QString, failure);
    QFETCH(QString, error);
    auto c = makeController();
    // The controller already exists here, which works because its services look at these switches
    // when they are called.
    if (failure == u"config") m_failConfig = true;
    if (failure == u"key") m_keys->failReads = true;
    if (failure == u"nokey") await(m_keys->remove(m_config->keySlot()));
    if (failure == u"save") m_repo->failSaves = true;
    QVERIFY(!await(c->send(u"你好"_s)));
    QCOMPARE(c->errorText().value_or(QString()), error);
    QVERIFY(c->messages().isEmpty());
    QCOMPARE(c->title(), u"新会话"_s);
    QVERIFY(!c->busy());
    QVERIFY(!c->unsaved());
    QVERIFY(!c->conversationId());
    // Holds for each row, the failed save included, so a failed start costs no request to the
    // provider.
    QCOMPARE(m_script.clients, 0);
    m_repo->failSaves = false;
    QVERIFY(m_repo->stored().isEmpty());
}

void AiChatControllerTest::stopWhileReadingTheKeyStoresNothing() {
    auto c = makeController();
    m_keys->holdReads = true;
    QFuture<bool> sent = c->send(u"你好"_s);
    // Both conditions are needed: release exists once the controller has asked for the key, and
    // the inner read must be done, or release would block this thread waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(m_keys->release && m_keys->heldInner.isFinished(), kControllerWaitMs);
    // The stop comes before the key is released, so the start finds itself cancelled when the key
    // arrives. Releasing first would test an ordinary start.
    QFuture<void> stopped = c->stop();
    m_keys->release();
    QVERIFY(!await(sent));
    await(stopped);
    QVERIFY(c->messages().isEmpty());
    QVERIFY(!c->busy());
    // A stop by the user is not a failure: send() reports that nothing was taken, but no sentence
    // is shown.
    QVERIFY(!c->errorText());
    QCOMPARE(m_repo->saves, 0);
}

void AiChatControllerTest::failedTurnSentences_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    // A request error carries a sentence meant for the user and is shown as it is. An exception of
    // another kind is replaced by a general sentence, so its technical text, here "broken", does
    // not appear.
    QTest::newRow("request error") << 0 << u"模型服务拒绝了请求。"_s;
    QTest::newRow("passing error in the foreground") << 1 << u"模型服务暂时不可用，请稍后重试。"_s;
    QTest::newRow("any other error") << 2 << u"任务中断，已完成的操作仍保留，可重试继续。"_s;
}

void AiChatControllerTest::failedTurnSentences() {
    QFETCH(int, kind);
    QFETCH(QString, error);
    std::exception_ptr failure;
    if (kind == 0) failure = std::make_exception_ptr(AiRequestException(u"模型服务拒绝了请求。"_s));
    if (kind == 1) failure = std::make_exception_ptr(AiTransientRequestException::serviceUnavailable());
    if (kind == 2) failure = std::make_exception_ptr(std::runtime_error("broken"));
    m_script.turns = {failing(failure)};
    auto c = makeController();
    // The question was accepted and stored before the model failed, so send() reports success. The
    // failure belongs to the answer message, unlike the failures of a start.
    QVERIFY(await(c->send(u"你好"_s)));
    const QList<AiMessage> messages = waitForTurn(*c);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[1].status, AiMessageStatus::failed);
    QCOMPARE(messages[1].error.value_or(QString()), error);
    // A passing failure in the foreground is not repeated by itself; a second client would show up
    // in this count.
    QCOMPARE(m_script.clients, 1);
    QCOMPARE(m_repo->stored().value(0).messages(), messages);
}

void AiChatControllerTest::failedSaveBlocksTheChatUntilRetrySave() {
    AiConversation conversation;
    conversation.title = u"旧会话"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    // An answer still marked as streaming can only come from a run that did not end properly.
    // Opening it must mark it stopped and save that change, which is the save made to fail here.
    conversation.messagesJson = {stored(u"1"_s, u"user"_s, u"问题"_s).toJsonText(),
                                 stored(u"2"_s, u"assistant"_s, u"一半"_s, AiMessageStatus::streaming).toJsonText()};
    await(m_repo->save(conversation));
    auto c = makeController();
    // Switched on after the first save, which has to succeed to give the conversation an id and a
    // stored row.
    m_repo->failSaves = true;
    await(c->open(conversation));
    QCOMPARE(c->errorText().value_or(QString()), u"会话保存失败，请重试保存。"_s);
    QVERIFY(c->unsaved());
    QVERIFY(!c->busy());
    QCOMPARE(c->messages().size(), 2);
    QCOMPARE(c->messages()[1].status, AiMessageStatus::stopped);

    // Nothing changes the conversation until a save succeeds.
    const QList<AiMessage> shown = c->messages();
    // Each operation that could replace, extend or delete the shown conversation is tried in turn.
    // The comparisons that follow check that none of them had an effect, that the chart saver was
    // never called and that the stored row is still there.
    QVERIFY(!await(c->send(u"再问"_s)));
    c->newConversation();
    await(c->open(AiConversation()));
    await(c->remove(conversation.id));
    QVERIFY(!await(c->retry()));
    bool saverCalled = false;
    await(c->saveChart(u"1"_s, [&](const QString& text) {
        saverCalled = true;
        return QtFuture::makeReadyFuture(text);
    }));
    QVERIFY(!await(c->openCase(AiCaseContext(chart(u"bazi"_s, 1, u"甲"_s), u"[\"x\"]"_s))));
    QCOMPARE(c->messages(), shown);
    QCOMPARE(c->conversationId(), std::optional<qint64>(conversation.id));
    QVERIFY(!saverCalled);
    QCOMPARE(m_repo->stored().size(), 1);

    await(c->retrySave());
    // A repeated failure is worded differently from the first one, so this text shows that the
    // save was tried again.
    QCOMPARE(c->errorText().value_or(QString()), u"会话保存失败，请检查设备存储空间后重试。"_s);
    QVERIFY(c->unsaved());

    m_repo->failSaves = false;
    await(c->retrySave());
    QVERIFY(!c->unsaved());
    QVERIFY(!c->errorText());
    // The stopped mark that opening could not write is now on disk.
    QCOMPARE(m_repo->stored().value(0).messages(), shown);
    m_script.turns = {answer("好")};
    QVERIFY(await(c->send(u"再问"_s)));
    // Two old messages plus the new question and its answer: the chat takes questions again once
    // the save has succeeded.
    QCOMPARE(waitForTurn(*c).size(), 4);
}

void AiChatControllerTest::operationFailureSentences() {
    auto c = makeController();

    // Settings stored, conversation not: the command counts as taken.
    m_repo->failSaves = true;
    // The settings are written first and the conversation second. The new level is already in
    // force when the conversation cannot be saved, so the command is reported as taken and the
    // chat as unsaved.
    QVERIFY(await(c->send(u"/reasoning low"_s)));
    QCOMPARE(c->errorText().value_or(QString()), u"推理强度已更新，但会话保存失败，请重试保存。"_s);
    QCOMPARE(m_config->reasoningEffort(), AiReasoningEffort::low);
    QVERIFY(c->unsaved());
    m_repo->failSaves = false;
    await(c->retrySave());
    QVERIFY(!c->unsaved());

    m_failConfigSave = true;
    // The opposite case: the settings cannot be written, so the command is refused and no messages
    // are added. The count below is still the two from the first command.
    QVERIFY(!await(c->send(u"/reasoning high"_s)));
    QCOMPARE(c->errorText().value_or(QString()), u"推理强度保存失败，请重试。"_s);
    QCOMPARE(c->messages().size(), 2);
    m_failConfigSave = false;

    // The storage refuses from inside the turn: the checkpoint fails the
    // task and the final save leaves the chat unsaved.
    Turn refused = answer("好");
    // Storage starts to fail only when the model is asked, after the start has saved the question.
    // The failure therefore hits the checkpoints of a running turn, not its start.
    refused.reply = [this](const OrderedJson&) {
        m_repo->failSaves = true;
        return modelMessage(OrderedJson::array({textPart("好")}));
    };
    m_script.turns = {refused};
    QVERIFY(await(c->send(u"你好"_s)));
    const QList<AiMessage> messages = waitForTurn(*c);
    QCOMPARE(messages.last().status, AiMessageStatus::failed);
    QCOMPARE(c->errorText().value_or(QString()), u"会话保存失败，请重试保存后再离开。"_s);
    QVERIFY(c->unsaved());
    m_repo->failSaves = false;
    await(c->retrySave());
    // Once the save is repeated, the failed answer is stored exactly as the chat showed it.
    QCOMPARE(m_repo->stored().value(0).messages(), messages);

    bool ok = true;
    await(c->saveChart(messages.first().id, [&](const QString& text) {
        ok = false;
        return QtFuture::makeReadyFuture(text);
    }));
    QVERIFY(ok);  // a message without a chart saves nothing

    c->newConversation();
    // Opening a case searches the stored conversations through the watch, so a failing read
    // reaches the controller there. The switching flag must be cleared on this path too, or the
    // chat would stay stuck in the change of case.
    m_repo->failReads = true;
    QVERIFY(!await(c->openCase(AiCaseContext(chart(u"bazi"_s, 1, u"甲"_s), u"[\"x\"]"_s))));
    QCOMPARE(c->errorText().value_or(QString()), u"无法读取案例会话，请重试。"_s);
    QVERIFY(!c->switchingCase());
    m_repo->failReads = false;

    AiConversation broken;
    broken.title = u"坏"_s;
    broken.updatedAt = QDateTime::currentDateTime();
    // An opening brace alone does not parse as JSON, so the row can be stored but its messages
    // cannot be read.
    broken.messagesJson = {u"{"_s};
    await(m_repo->save(broken));
    // One that no longer reads back can still be deleted, or it would stay in
    // the history for good.
    await(c->remove(broken.id));
    QVERIFY(!c->errorText());
    for (const AiConversation& stored : m_repo->stored()) QVERIFY(stored.id != broken.id);
    m_repo->failRemoves = true;
    // The conversation is already gone by now, which does not matter: the switch answers before
    // the inner repository is asked.
    await(c->remove(broken.id));
    QCOMPARE(c->errorText().value_or(QString()), u"删除失败，请重试。"_s);
    m_repo->failRemoves = false;
    // Opening works on the object passed in, so the deleted row is not needed. The unreadable
    // message text in the object gives the error, and the chat stays empty.
    await(c->open(broken));
    QCOMPARE(c->errorText().value_or(QString()), u"无法读取这段会话。"_s);
    QVERIFY(c->messages().isEmpty());
}

void AiChatControllerTest::idsInOneMicrosecondDiffer() {
    // The clock stands still, so the question and the answer get the same time. The counter after
    // the dash keeps them apart: 1700000000000000-0 and 1700000000000000-1.
    m_fixedClock = 1'700'000'000'000'000;
    m_script.turns = {answer("好")};
    auto c = makeController();
    QVERIFY(await(c->send(u"你好"_s)));
    const QList<AiMessage> messages = waitForTurn(*c);
    QCOMPARE(messages[0].id, u"1700000000000000-0"_s);
    QCOMPARE(messages[1].id, u"1700000000000000-1"_s);
}

void AiChatControllerTest::newTaskRunStateAndContextMessage() {
    AiConversation conversation;
    conversation.title = u"旧会话"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    AiMessage earlier = stored(u"2"_s, u"assistant"_s, u"早先的答复"_s);
    // One result is a change that can be undone and has a receipt, the other is a plain result.
    // The extra path is there to show that it is not passed on to the model.
    earlier.agentData = OrderedJson{
        {"artifacts", OrderedJson::array({OrderedJson{{"kind", "mutation"},
                                                      {"receipt", {{"operationId", "2:c1"}}},
                                                      {"path", "/tmp/x"}},
                                          OrderedJson{{"kind", "books"}}})}};
    // A message with an image but no text, which gives the history sent to the model nothing to
    // carry.
    AiMessage withImage = stored(u"3"_s, u"user"_s, QString());
    withImage.attachedImage = AiImage(u"0123456789abcdef0123456789abcdef"_s);
    conversation.messagesJson = {stored(u"1"_s, u"user"_s, u"第一问"_s).toJsonText(), earlier.toJsonText(),
                                 withImage.toJsonText(),
                                 stored(u"4"_s, u"assistant"_s, u"失败的答复"_s, AiMessageStatus::failed).toJsonText()};
    await(m_repo->save(conversation));
    auto c = makeController();
    await(c->open(conversation));
    m_script.turns = {answer("好")};
    QVERIFY(await(c->send(u"第二问"_s)));
    waitForTurn(*c);

    const OrderedJson& state = m_registryStates.value(0);
    // The task takes its id from the answer message it writes, so the two can be matched after a
    // restart.
    QCOMPARE(toQt(state["id"].get<std::string>()), c->messages().last().id);
    QCOMPARE(toQt(state["status"].get<std::string>()), u"queued"_s);
    QCOMPARE(state["availableArtifacts"].size(), 2u);
    // Undo is allowed for the operation id in the mutation's receipt. The second result has no
    // receipt, so it adds nothing, although both count as available.
    QCOMPARE(toQt(state["allowedUndo"].dump()), u"[\"2:c1\"]"_s);
    QVERIFY(state["charts"].empty());

    // History without the empty and the failed message; then the context.
    const OrderedJson& sent = m_script.sent.value(0);
    // The five are the system prompt, the first question, the earlier answer under the role
    // "model", the new question and the context message. The image message without text and the
    // failed answer are left out.
    QCOMPARE(sent.size(), 5u);
    QCOMPARE(textOf(sent[0]), u"测试系统提示"_s);
    QCOMPARE(textOf(sent[1]), u"第一问"_s);
    QCOMPARE(toQt(sent[2]["role"].get<std::string>()), u"model"_s);
    QCOMPARE(textOf(sent[3]), u"第二问"_s);
    const OrderedJson context = OrderedJson::parse(textOf(sent[4]).toStdString());
    QStringList keys;
    for (auto it = context.begin(); it != context.end(); ++it) keys << toQt(it.key());
    // No chart is selected in this chat, so the context has no chart keys. The order is part of
    // the comparison.
    QCOMPARE(keys, QStringList({u"currentTime"_s, u"utcOffsetMinutes"_s, u"recentResults"_s}));
    // Of each result only the kind and the receipt are passed on, so the path from the stored
    // artifact is missing here.
    QCOMPARE(toQt(context["recentResults"].dump()), u"[{\"kind\":\"mutation\",\"receipt\":{\"operationId\":\"2:c1\"}},{\"kind\":\"books\"}]"_s);
    QCOMPARE(context["utcOffsetMinutes"].get<int>(), QDateTime::currentDateTime().offsetFromUtc() / 60);
    const AiMessage answer = c->messages().last();
    // Both values are indexes into the messages sent: 3 is the new question, where the current
    // request begins, and 4 is the context message. A later retry uses them to find its place.
    QCOMPARE(answer.agentData->value("contextStart", -1), 3);
    QCOMPARE(answer.agentData->value("contextDataIndex", -1), 4);
}

void AiChatControllerTest::knowledgeLinksRemovedFromCompletedAnswerKeptInFailed() {
    // The link begins in the second streamed piece, and the finished text must lose it together
    // with its title, leaving 用神为官 and the full stop.
    m_script.turns = {answer("用神为官[《卜筮正宗》](knowledge://book-p3)。", {u"用神为官"_s, u"[《卜筮正宗》](knowledge://book-p3)。"_s})};
    Turn broken;
    broken.deltas = {u"用神[《卜筮正宗》](knowledge://book-p3)"_s};
    broken.error = std::make_exception_ptr(AiRequestException(u"模型服务拒绝了请求。"_s));
    m_script.turns.push_back(broken);
    auto c = makeController();
    QVERIFY(await(c->send(u"用神是什么"_s)));
    QCOMPARE(waitForTurn(*c).last().content, u"用神为官。"_s);
    QVERIFY(await(c->send(u"再说一遍"_s)));
    const AiMessage failed = waitForTurn(*c).last();
    QCOMPARE(failed.status, AiMessageStatus::failed);
    // The cleaning belongs to the completion of an answer. A failed one keeps the text as it
    // streamed in.
    QCOMPARE(failed.content, u"用神[《卜筮正宗》](knowledge://book-p3)"_s);
}

void AiChatControllerTest::transientFailureResumesOnceAfterTheBackground_data() {
    QTest::addColumn<int>("transientFailures");
    QTest::addColumn<QString>("status");
    QTest::newRow("one passing failure: resumed") << 1 << u"complete"_s;
    QTest::newRow("a second one fails the answer") << 2 << u"failed"_s;
}

void AiChatControllerTest::transientFailureResumesOnceAfterTheBackground() {
    QFETCH(int, transientFailures);
    QFETCH(QString, status);
    // Set before the question is sent, so the failure is sure to happen in the background. In the
    // foreground the same error would end the turn at once.
    m_lifecycle.setState(AppLifecycleState::hidden);
    Turn passing;
    passing.deltas = {u"半句"_s};
    passing.error = std::make_exception_ptr(AiTransientRequestException::connectionTimeout());
    m_script.turns = {passing};
    m_script.turns.push_back(transientFailures > 1 ? passing : answer("完整答复"));
    auto c = makeController();
    QVERIFY(await(c->send(u"你好"_s)));
    QTRY_COMPARE_WITH_TIMEOUT(c->statusLine(), u"等待返回后继续…"_s, kControllerWaitMs);
    // While the program is hidden the turn waits without asking the model again, yet it counts as
    // busy, so the question is still pending.
    QCOMPARE(m_script.clients, 1);
    QVERIFY(c->busy());
    // The return to the foreground is what lets the turn go on. It also leaves the lifecycle
    // object in the foreground state for later tests, as init() does not reset it.
    m_lifecycle.setState(AppLifecycleState::resumed);
    const AiMessage last = waitForTurn(*c).last();
    // Both rows use exactly two clients: the second passing failure ends the answer and does not
    // start a third attempt.
    QCOMPARE(m_script.clients, 2);
    QCOMPARE(aiMessageStatusName(last.status), status);
    // The half sentence of the first attempt is gone; the resumed answer replaces it and is not
    // appended to it.
    if (transientFailures == 1) QCOMPARE(last.content, u"完整答复"_s);
    else QCOMPARE(last.error.value_or(QString()), u"连接超时，请稍后重试。"_s);
    QVERIFY(c->statusLine().isEmpty());
}

// The program ends while the answer streams after a finished tool call: the
// stored conversation keeps the call's receipt. On the next start the
// answer shows stopped; a retry continues the task without running the
// call again.
void AiChatControllerTest::taskInterruptedByQuittingContinuesOnNextStart() {
    // The first turn calls the tool, and the second begins its answer and then holds. The program
    // is thus ended at a point where one operation is done and the answer is not.
    m_script.turns = {calls(OrderedJson::array({callPart("c1", "case_note", {{"keyword", "记"}})}))};
    Turn held;
    held.deltas = {u"正在"_s};
    held.hold = true;
    m_script.turns.push_back(held);
    bool heldNow = false;
    m_script.onHeld = [&] { heldNow = true; };
    {
        auto first = makeController();
        QVERIFY(await(first->send(u"记下这条"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(heldNow, kControllerWaitMs);
        QCOMPARE(m_noteCalls, 1);
        // Must come before dispose(): ending the turn would otherwise save the answer as stopped,
        // and the disk would not look as it does after a sudden end.
        m_repo->failSaves = true;  // from here on nothing reaches the disk
        first->dispose();
        // The turn still has to wind down after dispose(). Waiting keeps its last steps from
        // running into the second controller's part of the test.
        waitForTurn(*first);
    }
    m_repo->failSaves = false;

    auto next = makeController();
    const QList<AiConversation> all = m_repo->stored();
    QCOMPARE(all.size(), 1);
    // The last checkpoint is what remains on disk, with the answer marked as streaming. Opening it
    // changes the mark to stopped, in the chat and in the database.
    QCOMPARE(all[0].messages().last().status, AiMessageStatus::streaming);
    await(next->open(all[0]));
    QCOMPARE(next->messages().last().status, AiMessageStatus::stopped);
    QCOMPARE(m_repo->stored()[0].messages().last().status, AiMessageStatus::stopped);

    // Replaces the script, so the only answer left is plain text. The tool has no reason to run
    // again unless the retry repeats the old call.
    m_script.turns = {answer("已记下。")};
    QVERIFY(await(next->retry()));
    const QList<AiMessage> messages = waitForTurn(*next);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[1].status, AiMessageStatus::complete);
    QCOMPARE(messages[1].content, u"已记下。"_s);
    QCOMPARE(m_noteCalls, 1);
    // The retry starts the turn count again from zero, so the value covers the resumed run alone
    // and not the turns before the interruption.
    QCOMPARE(messages[1].agentData->value("turns", 0), 1);
    QCOMPARE(m_repo->stored()[0].messages(), messages);
}

void AiChatControllerTest::retryOfCompleteAnswerAsksForAnAnswerOnly() {
    m_script.turns = {answer("第一次"), answer("第二次")};
    auto c = makeController();
    QVERIFY(await(c->send(u"你好"_s)));
    const QString answerId = waitForTurn(*c).last().id;
    QVERIFY(await(c->retry()));
    const QList<AiMessage> messages = waitForTurn(*c);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[1].content, u"第二次"_s);
    QVERIFY(messages[1].id != answerId);
    // The retried answer is a new message but belongs to the task of the first one. The run state
    // keeps its old id, and so the link to what was done before.
    QCOMPARE(toQt(messages[1].agentData->value("id", std::string())), answerId);  // the same task
    const OrderedJson& resumed = m_registryStates.value(1);
    // A complete answer has nothing left to carry out, so the resumed task is marked to produce
    // text only. The last message in its state is an instruction that tells the model the same.
    QCOMPARE(resumed.value("answerOnly", false), true);
    QCOMPARE(resumed.value("turns", -1), 0);
    QCOMPARE(textOf(resumed["messages"].back()), u"根据已完成的操作和已取得的依据重新组织回答，不重复已完成的操作。"_s);
}

void AiChatControllerTest::caseBindingReopensTheCaseConversation() {
    const QString baziChart = chart(u"bazi"_s, 42, u"李四"_s);
    const AiCaseContext context(baziChart, u"[\"db\",\"local\",\"bazi\",3,null]"_s);
    m_script.turns = {answer("好"), answer("好")};
    auto c = makeController();
    QVERIFY(await(c->openCase(context)));
    // Opening a case with no stored conversation shows an empty chat that is already bound to the
    // key. Nothing has to be sent first.
    QVERIFY(c->messages().isEmpty());
    QCOMPARE(c->caseConversationKey(), std::optional<QString>(context.key()));
    QVERIFY(await(c->send(u"分析这个命盘"_s)));
    waitForTurn(*c);
    QVERIFY(!c->caseContext());  // the chart went once
    const AiMessage question = c->messages().first();
    QCOMPARE(question.chartData, std::optional<QString>(baziChart));
    // The key is stored with the question, which is how a later openCase() can find this
    // conversation in the database.
    QCOMPARE(toQt(question.agentData->value("caseConversationKey", std::string())), context.key());
    // The chart is the selected chart of the new task.
    const OrderedJson sentContext = OrderedJson::parse(textOf(m_script.sent.value(0).back()).toStdString());
    // The numeric record id 42 becomes the string "42" in the context, and the chart itself goes
    // along under selectedChart.
    QCOMPARE(toQt(sentContext.value("selectedChartId", std::string())), u"42"_s);
    QCOMPARE(sentContext["selectedChart"]["name"], "李四");
    const qint64 id = *c->conversationId();

    // Opening the same case while its conversation is shown only refreshes
    // the context; after another chat it reopens the stored one.
    QVERIFY(await(c->openCase(context)));
    QCOMPARE(c->caseContext(), std::optional<AiCaseContext>(context));
    // Leaves the case, so the next openCase() has to find the conversation in storage. The same id
    // and the two messages below show that it was found and not created anew.
    c->newConversation();
    QVERIFY(await(c->send(u"别的问题"_s)));
    waitForTurn(*c);
    QVERIFY(await(c->openCase(context)));
    QCOMPARE(c->conversationId(), std::optional<qint64>(id));
    QCOMPARE(c->messages().size(), 2);
    QCOMPARE(c->caseConversationKey(), std::optional<QString>(context.key()));
}

void AiChatControllerTest::openCaseAndStopDuringATurn() {
    const AiCaseContext context(chart(u"bazi"_s, 42, u"李四"_s), u"[\"a\"]"_s);
    Turn held;
    held.deltas = {u"正在分析"_s};
    held.hold = true;
    m_script.turns = {held};
    // The flag is set from the script when the turn has begun to hold, so the steps below meet a
    // turn that is certainly running.
    bool heldNow = false;
    m_script.onHeld = [&] { heldNow = true; };
    auto c = makeController();
    QVERIFY(await(c->openCase(context)));
    QVERIFY(await(c->send(u"分析"_s)));
    QTRY_VERIFY_WITH_TIMEOUT(heldNow, kControllerWaitMs);
    QVERIFY(c->busy());
    QCOMPARE(c->messages().last().content, u"正在分析"_s);

    // Has the same key as the running conversation but a newer chart, record 43 instead of 42. It
    // is accepted during the turn because it needs no change of conversation; the different key
    // tried next does and is refused.
    const AiCaseContext newer(chart(u"bazi"_s, 43, u"李四"_s), context.key());
    QVERIFY(await(c->openCase(newer)));
    QCOMPARE(c->caseContext(), std::optional<AiCaseContext>(newer));
    QVERIFY(!await(c->openCase(AiCaseContext(chart(u"bazi"_s, 44, u"王五"_s), u"[\"b\"]"_s))));
    QCOMPARE(c->caseConversationKey(), std::optional<QString>(context.key()));

    // When the future of stop() finishes, the turn has ended. The answer keeps the text received
    // so far, carries no error and is already saved in that form.
    await(c->stop());
    QVERIFY(!c->busy());
    const AiMessage last = c->messages().last();
    QCOMPARE(last.status, AiMessageStatus::stopped);
    QVERIFY(!last.error);
    QCOMPARE(last.content, u"正在分析"_s);
    QCOMPARE(m_repo->stored()[0].messages().last(), last);
}

// A run state stored before the chat recorded where the current request
// starts is resumed at the context message it holds.
void AiChatControllerTest::legacyRunStateResumesAtItsContextMessage() {
    AgentContextData data;
    data.currentTime = u"2024-01-01T08:00:00.000"_s;
    // The positions the controller has to work out: the system prompt is 0, the question 1 and the
    // context message 2. Below, contextStart must therefore be 1 and contextDataIndex 2, although
    // the stored state has neither.
    OrderedJson messages = OrderedJson::array({agentTextMessage(std::string("system"), std::string("旧提示")),
                                               agentTextMessage(std::string("user"), std::string("旧问题")),
                                               agentContextDataMessage(data)});
    AiMessage reply = stored(u"2"_s, u"assistant"_s, u"一半"_s, AiMessageStatus::stopped);
    // A state as an interrupted task leaves it, with three turns used and a stop request set. Both
    // would hinder a resumed task if they were carried over.
    reply.agentData = OrderedJson{{"schemaVersion", 1}, {"id", "2"}, {"status", "cancelled"}, {"turns", 3},
                                   {"cancelRequested", true}, {"messages", messages}};
    AiConversation conversation;
    conversation.title = u"旧"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    conversation.messagesJson = {stored(u"1"_s, u"user"_s, u"旧问题"_s).toJsonText(), reply.toJsonText()};
    await(m_repo->save(conversation));
    auto c = makeController();
    await(c->open(conversation));
    m_script.turns = {answer("续上的答复")};
    QVERIFY(await(c->retry()));
    const AiMessage resumed = waitForTurn(*c).last();
    QCOMPARE(resumed.status, AiMessageStatus::complete);
    QCOMPARE(resumed.content, u"续上的答复"_s);
    const OrderedJson& state = m_registryStates.value(0);
    QCOMPARE(state.value("contextStart", -1), 1);
    QCOMPARE(state.value("contextDataIndex", -1), 2);
    QCOMPARE(state.value("turns", -1), 0);
    // A stop request left in the state would end the resumed task at its first check. The retry
    // removes it and starts the turn count again at zero.
    QVERIFY(!state.contains("cancelRequested"));
    // The old answer was only half written, so the task may still use its tools; the answer-only
    // mark is for the retry of a complete answer.
    QVERIFY(!state.contains("answerOnly"));
    QCOMPARE(toQt(state["id"].get<std::string>()), u"2"_s);
}

void AiChatControllerTest::savingAChartSpreadsTheReturnedChart() {
    const QString userChart = chart(u"liuyao"_s, 77, u"用户的盘"_s);
    // The same record, 77, in a later version produced by the model. The tests below depend on the
    // two texts differing while their record id is equal.
    const QString modelChart = chart(u"liuyao"_s, 77, u"模型的盘"_s);
    AiConversation conversation;
    conversation.title = u"盘"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    AiMessage question = stored(u"1"_s, u"user"_s, u"看看"_s);
    question.chartData = userChart;
    AiMessage reply = stored(u"2"_s, u"assistant"_s, u"好"_s);
    reply.agentData = OrderedJson{{"charts", {{"77", modelChart.toStdString()}}},
                                  {"latestChart", modelChart.toStdString()}};
    AiMessage noId = stored(u"3"_s, u"user"_s, u"无编号"_s);
    // Without a recordId the chart has never been stored as a case, which is the second situation
    // tested below.
    noId.chartData = u"{\"kind\":\"bazi\",\"name\":\"王五\"}"_s;
    conversation.messagesJson = {question.toJsonText(), reply.toJsonText(), noId.toJsonText()};
    await(m_repo->save(conversation));
    m_fixedClock = 123;
    auto c = makeController();
    await(c->open(conversation));
    // The user's chart goes in and the model's comes out: the match is made by record id, and the
    // newest version in the conversation wins.
    QCOMPARE(c->latestChartData(userChart), modelChart);
    QCOMPARE(c->selectedChartMessage()->id, u"3"_s);

    const QString savedChart = chart(u"liuyao"_s, 77, u"已保存"_s);
    QString seen;
    await(c->saveChart(u"1"_s, [&](const QString& text) {
        seen = text;
        return QtFuture::makeReadyFuture(savedChart);
    }));
    QCOMPARE(seen, modelChart);  // the newest version of the record
    QVERIFY(!c->errorText());
    const QList<AiMessage> messages = c->messages();
    // The chart returned by the saver replaces the old versions of record 77 wherever they are
    // held: in the question, in the answer's chart table and in its latest chart. If one were
    // missed, the chat could later go back to an unsaved version.
    QCOMPARE(messages[0].chartData, std::optional<QString>(savedChart));
    QCOMPARE(toQt((*messages[1].agentData)["charts"]["77"].get<std::string>()), savedChart);
    QCOMPARE(toQt((*messages[1].agentData)["latestChart"].get<std::string>()), savedChart);
    QCOMPARE(m_repo->stored()[0].messages(), messages);

    // A chart without a record id gets the current microseconds first.
    await(c->saveChart(u"3"_s, [&](const QString& text) {
        seen = text;
        return QtFuture::makeReadyFuture(text);
    }));
    // The id comes from the fixed clock and is added before the saver is called, so the saver is
    // never given a chart without one on this path.
    QCOMPARE(OrderedJson::parse(seen.toStdString())["recordId"].get<qint64>(), 123);
    QVERIFY(!c->busy());
    QVERIFY(!c->savingChart());

    // A request error from the saver is shown word for word, because its text tells the user what
    // to do. An error of another kind, as in the next call, gets the general sentence.
    await(c->saveChart(u"1"_s, [](const QString&) {
        return QtFuture::makeExceptionalFuture<QString>(
            std::make_exception_ptr(AiRequestException(u"请切回保存此案例时使用的数据库。"_s)));
    }));
    QCOMPARE(c->errorText().value_or(QString()), u"请切回保存此案例时使用的数据库。"_s);
    await(c->saveChart(u"1"_s, [](const QString&) {
        return QtFuture::makeExceptionalFuture<QString>(std::make_exception_ptr(std::runtime_error("io")));
    }));
    QCOMPARE(c->errorText().value_or(QString()), u"保存失败，请重试。"_s);
    // Both marks must be cleared after a failure as well, or the chat would refuse further work
    // after one chart could not be saved.
    QVERIFY(!c->busy());
    QVERIFY(!c->savingChart());
}

void AiChatControllerTest::answerAskingForNewConversationEmptiesTheChat() {
    // The first turn calls the tool, which sets a flag in the run state. The second gives the
    // closing answer, so the turn ends normally before the chat is emptied.
    m_script.turns = {calls(OrderedJson::array({callPart("n1", "chat_start_new")})), answer("已开始新会话。")};
    auto c = makeController();
    QVERIFY(await(c->send(u"开个新会话"_s)));
    waitForTurn(*c);
    QVERIFY(c->messages().isEmpty());
    QVERIFY(!c->conversationId());
    // The shown chat is cleared, but the finished exchange stays in the history with its question
    // and completed answer.
    const QList<AiMessage> kept = m_repo->stored().value(0).messages();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept[1].status, AiMessageStatus::complete);
}

QIWU_TEST_MAIN(AiChatControllerTest)
#include "ai_chat_controller_test.moc"
