// The binding of agent tasks to the case database and account they started
// in: the binding a new task gets, the one a resumed task keeps, and the
// check that refuses a task once either changed or a stop came in.
#include "providers/agent_provider.h"

#include "model/bazi_collection.h"
#include "providers/agent_case_store_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/auth_provider.h"
#include "providers/isar_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "service/local_book_library.h"
#include "service/sync_device.h"
#include "support/pocketbase_server.h"
#include "support/test_env.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The binding check and the case store word their refusals differently, so comparing the text
// tells a test which of the two refused. The store's own sentence is the constant below.
const QString kSwitched = u"账号或案例数据库已切换，请回到原环境继续，或开始新任务。"_s;
const QString kStoreSwitched = u"账号或数据库已切换，请重新打开案例。"_s;

// The program's state over a case database that an import can replace, a
// backend (none: offline) and credential storage of the test's own.
struct Device {
    // Without an endpoint the device works offline. The body relies on members that are already
    // initialised: openCases() needs env for its directory, and the environment copies the secrets
    // pointer, which its member initialiser has filled.
    explicit Device(const QUrl& endpoint = {}) {
        database = std::make_shared<std::shared_ptr<ObjectDatabase>>(openCases(u"default"_s));
        prefs = std::make_unique<Preferences>(env.root() + u"/prefs.json"_s);
        PbEnvironment pb{.endpoint = endpoint, .secrets = secrets, .preferences = prefs.get()};
        // The override captures the outer pointer, not the database it holds now. When
        // importDatabase() assigns a new database through it, the next evaluation of the provider
        // returns that one.
        auto current = database;
        container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
            pbEnvironmentProvider.overrideWith([pb](const Ref&) { return pb; }),
            isarClientProvider.overrideWith([current](const Ref&) { return QtFuture::makeReadyFuture(*current); })});
    }

    std::shared_ptr<ObjectDatabase> openCases(const QString& name) {
        return ObjectDatabase::open(caseCollectionSchemas(), env.root(), name);
    }
    // What an import does: another database instance becomes the current one.
    void importDatabase() {
        *database = openCases(u"imported"_s);
        // The container keeps the provider's finished future, so assigning the pointer alone would
        // leave readers with the old database. Invalidation makes the next read run the override
        // again.
        container->invalidate(isarClientProvider);
    }
    void login(const PbTestUser& user) {
        container->read(authProvider);
        QVERIFY(awaitResult(container->notifier(authProvider)->login(user.username, user.password)).success);
        // The sign-in starts a sync run: it ends before the test goes on, so
        // that no run is still waiting for the backend when the container
        // goes (the run's calls would hold the client, and the database,
        // for as long as the backend takes to answer).
        QVERIFY(waitUntil([this] { return syncIdle(*container); }));
    }

    // Asks the container on each call, so after an import or an account change the result can be a
    // different store. Tests that check a refusal therefore keep the pointer they got before the
    // change.
    std::shared_ptr<CaseStore> sharedStore() { return awaitResult(container->readFuture(agentCaseStoreProvider)); }

    // The factory's outcome: the registry, or the sentence it failed with.
    std::variant<std::shared_ptr<const ToolRegistry>, QString> buildTools(AgentRunState& state) {
        // The factory takes the run state by reference and writes the binding into it. The wait
        // runs the event loop, so steps queued on this thread can finish.
        QFuture<std::shared_ptr<const ToolRegistry>> built = agent_provider::toolRegistryFactory(*container)(state);
        waitUntil([&] { return built.isFinished(); });
        try {
            // Asking a failed future for its result rethrows the stored exception, which turns a
            // refusal into the text alternative of the variant. Other exception types pass through
            // to the test.
            return built.result();
        } catch (const AiRequestException& e) {
            return e.message();
        }
    }

    // Members are destroyed in reverse order, and this order matters: the container goes first,
    // then the preferences that its environment points to without owning, and the temporary
    // directory last, after the database handle held here.
    TempAppEnv env;
    std::shared_ptr<std::shared_ptr<ObjectDatabase>> database;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<ProviderContainer> container;
};

// Runs a check and returns its refusal sentence, or an empty string when nothing was thrown. A
// passing check therefore fails a comparison with an expected sentence instead of going unnoticed.
QString failure(const std::function<void()>& check) {
    try {
        check();
    } catch (const AiRequestException& e) {
        return e.message();
    }
    return {};
}

// Needs a state that already has a binding with a string under the key, either from a successful
// buildTools() or set by the test.
QString bindingText(const AgentRunState& state, const char* key) {
    return QString::fromStdString(state.json()["binding"][key].get<std::string>());
}

}  // namespace

class AgentProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Forgetting open databases both before and after keeps a test from meeting one that another
    // test opened under the same name in a different directory.
    void init() { isar_database::forgetOpenDatabasesForTesting(); }
    void cleanup() { isar_database::forgetOpenDatabasesForTesting(); }

    void signedOutTaskIsBoundToLocal();
    void keptBindingIsNotRewrittenAndRefused();
    void stopBeforeACheckEndsTheTask();
    void importedDatabaseRefusesTheTask();
    void taskResumedUnderAnotherAccountIsRefused();
    void accountChangeUnderARunningTaskFailsInTheSharedStoreFirst();
    void presentationAndLibraryAreShared();
    void savedConfigIsWhatTheNextLoadGives();
    void oneChatControllerPerConversationStoreDisposedWithItsHolder();
};

// Starts with an empty run state, so the three values read below can only have come from the
// factory.
void AgentProviderTest::signedOutTaskIsBoundToLocal() {
    Device device;
    AgentRunState state;
    const auto built = device.buildTools(state);
    // On failure the variant holds the refusal sentence, which is printed as the reason in place
    // of a bare failed condition.
    QVERIFY2(std::holds_alternative<std::shared_ptr<const ToolRegistry>>(built),
             qPrintable(std::get_if<QString>(&built) ? *std::get_if<QString>(&built) : QString()));
    QCOMPARE(bindingText(state, "actor"), u"local"_s);
    QCOMPARE(bindingText(state, "databaseId"), device.sharedStore()->databaseId());
    QCOMPARE(bindingText(state, "databaseName"), u"default"_s);
    QVERIFY(agent_provider::current(*device.container));
}

// The name and actor match the device's present ones and only the id differs, so the refusal rests
// on the id alone. The last comparison shows that a refused binding is left as it was, not
// replaced by the current one.
void AgentProviderTest::keptBindingIsNotRewrittenAndRefused() {
    Device device;
    AgentRunState state;
    OrderedJson binding = OrderedJson::object();
    binding["databaseId"] = "0123456789abcdef0123456789abcdef";
    binding["databaseName"] = "default";
    binding["actor"] = "local";
    state.json()["binding"] = binding;
    QCOMPARE(std::get<QString>(device.buildTools(state)), kSwitched);
    QCOMPARE(state.json()["binding"], binding);
}

// The stop flag lives in the run state itself, so it is noticed at two points: while the tools are
// built, and at a later check of a task already running.
void AgentProviderTest::stopBeforeACheckEndsTheTask() {
    Device device;
    AgentRunState state;
    state.json()["cancelRequested"] = true;
    QCOMPARE(std::get<QString>(device.buildTools(state)), u"任务已停止。"_s);

    // A task that is stopped after its tools were built: the next check says so.
    AgentRunState running;
    QVERIFY(std::holds_alternative<std::shared_ptr<const ToolRegistry>>(device.buildTools(running)));
    const std::shared_ptr<CaseStore> shared = device.sharedStore();
    running.json()["cancelRequested"] = true;
    QCOMPARE(failure([&] { agent_provider::checkBinding(device.container.get(), *shared, running); }),
             u"任务已停止。"_s);
}

void AgentProviderTest::importedDatabaseRefusesTheTask() {
    Device device;
    AgentRunState state;
    QVERIFY(std::holds_alternative<std::shared_ptr<const ToolRegistry>>(device.buildTools(state)));
    const std::shared_ptr<CaseStore> shared = device.sharedStore();
    // Passing before the import shows that the refusal below comes from the switch and not from a
    // binding that never matched.
    agent_provider::checkBinding(device.container.get(), *shared, state);

    device.importDatabase();
    // The store still holds the old database, and both the binding check and the store's own check
    // notice it. Here the binding sentence is reported, whereas a sign-out gives the store's
    // sentence.
    QCOMPARE(failure([&] { agent_provider::checkBinding(device.container.get(), *shared, state); }), kSwitched);
    QVERIFY_THROWS_EXCEPTION(AiRequestException, shared->ensureCurrent());
    // Resumed now: the new database is not the one the task is bound to.
    QCOMPARE(std::get<QString>(device.buildTools(state)), kSwitched);
}

// The task is bound while signed out and resumed after a sign-in. The refusal leaves its actor at
// "local", so the task does not move over to the new account.
void AgentProviderTest::taskResumedUnderAnotherAccountIsRefused() {
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    Device device(server->url());
    AgentRunState state;
    QVERIFY(std::holds_alternative<std::shared_ptr<const ToolRegistry>>(device.buildTools(state)));
    QCOMPARE(bindingText(state, "actor"), u"local"_s);

    device.login(server->createUser(u"resume"_s));
    QCOMPARE(std::get<QString>(device.buildTools(state)), kSwitched);
    QCOMPARE(bindingText(state, "actor"), u"local"_s);
}

void AgentProviderTest::accountChangeUnderARunningTaskFailsInTheSharedStoreFirst() {
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    Device device(server->url());
    const PbTestUser user = server->createUser(u"running"_s);
    device.login(user);
    AgentRunState state;
    QVERIFY(std::holds_alternative<std::shared_ptr<const ToolRegistry>>(device.buildTools(state)));
    QCOMPARE(bindingText(state, "actor"), user.id);
    // Taken before the sign-out, this store stays tied to the user's account. A store fetched
    // afterwards would belong to the new scope and could not show the refusal.
    const std::shared_ptr<CaseStore> shared = device.sharedStore();

    awaitDone(device.container->notifier(authProvider)->logout());
    QCOMPARE(failure([&] { agent_provider::checkBinding(device.container.get(), *shared, state); }),
             kStoreSwitched);
}

void AgentProviderTest::presentationAndLibraryAreShared() {
    Device device;
    QCOMPARE(device.container->read(agentPresentationProvider), device.container->read(agentPresentationProvider));
    // Nothing in this device registers a presentation handler, so the shared object starts without
    // one.
    QVERIFY(!device.container->read(agentPresentationProvider)->hasHandler());
    QCOMPARE(device.container->read(agentBookLibraryProvider), &LocalBookLibrary::shared());
}

void AgentProviderTest::savedConfigIsWhatTheNextLoadGives() {
    Device device;
    // Nothing has been saved yet, so this gives the default selection. It also loads the settings
    // once, which makes the second load below prove that saving replaces what was already read.
    const AiModelConfig first = awaitResult(agent_provider::loadConfig(*device.container));
    QCOMPARE(first.providerId(), AiSettings().selectedId());

    // Another provider, with a model of its own: stored, selected, and read
    // back although the settings had been loaded before.
    const AiProviderPreset& other = aiProviderPresets().at(1);
    // Guards the premise of the test: if the second preset were also the default, the later
    // comparison of ids would pass without a change of selection.
    QVERIFY(other.id != first.providerId());
    const AiModelConfig chosen(other.id, other.baseUrl, other.models.constLast(), std::nullopt,
                               AiReasoningEffort::unspecified);
    awaitDone(agent_provider::saveConfig(*device.container, chosen));
    const AiModelConfig loaded = awaitResult(agent_provider::loadConfig(*device.container));
    QCOMPARE(loaded.providerId(), other.id);
    QCOMPARE(loaded.model(), other.models.constLast());
}

void AgentProviderTest::oneChatControllerPerConversationStoreDisposedWithItsHolder() {
    Device device;
    // The repository is the key of the controller provider, so both reads must pass the same
    // pointer to get the same controller.
    const std::shared_ptr<AiRepository> repository = awaitResult(device.container->readFuture(aiRepositoryProvider));
    const std::shared_ptr<AiChatController> controller =
        device.container->read(agentChatControllerProvider(repository));
    QVERIFY(controller);
    QCOMPARE(device.container->read(agentChatControllerProvider(repository)), controller);
    QVERIFY(!controller->disposed());
    // The test still owns a reference, so the controller outlives the container. Its disposed
    // state therefore comes from the container letting go of it, not from its destructor.
    device.container.reset();
    QVERIFY(controller->disposed());
}

QIWU_TEST_GUILESS_MAIN(AgentProviderTest)
#include "agent_provider_test.moc"
