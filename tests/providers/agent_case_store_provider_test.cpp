// The case store of the current case database and account, its check that
// both are still current, and the push of its changes to a real PocketBase.
#include "providers/agent_case_store_provider.h"

#include "providers/isar_provider.h"
#include "service/ai_request_exception.h"
#include "service/case_store_fixture.h"
#include "service/sync_device.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

using StorePtr = std::shared_ptr<CaseStore>;

class AgentCaseStoreProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void storeOfCurrentDatabaseAndLocalScope();
    void oldStoreRefusesAfterDatabaseSwitch();
    void changesArePushedWhileSignedInAndKeptWhileSignedOut();
    void caseSavedOnOneDeviceIsEditedOnAnotherAndComesBack();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

void AgentCaseStoreProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
}

void AgentCaseStoreProviderTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AgentCaseStoreProviderTest::storeOfCurrentDatabaseAndLocalScope() {
    ProviderContainer c;
    QFuture<StorePtr> f = c.readFuture(agentCaseStoreProvider);
    QTRY_VERIFY(f.isFinished());
    const StorePtr store = f.result();
    QCOMPARE(store->database().get(), c.read(isarClientProvider).value().get());
    QCOMPARE(store->accountScope(), u"local"_s);
    store->ensureCurrent();
    QCOMPARE(store->databaseId().size(), 32);
}

void AgentCaseStoreProviderTest::oldStoreRefusesAfterDatabaseSwitch() {
    ProviderContainer c;
    QFuture<StorePtr> first = c.readFuture(agentCaseStoreProvider);
    QTRY_VERIFY(first.isFinished());
    const StorePtr old = first.result();

    // What an import does: a new file, the preference, then invalidation.
    ObjectDatabase::open(caseCollectionSchemas(), AppPaths::documentsDir(), u"imported"_s);
    QVERIFY(Preferences::instance().setString(u"dbname"_s, u"imported"_s));
    c.invalidate(isarClientProvider);

    try {
        old->databaseId();
        QFAIL("expected the switch to be noticed");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"账号或数据库已切换，请重新打开案例。"_s);
    }
    QFuture<StorePtr> next = c.readFuture(agentCaseStoreProvider);
    QTRY_VERIFY(next.isFinished());
    QCOMPARE(next.result()->database()->name(), u"imported"_s);
    next.result()->ensureCurrent();
}

namespace {

StorePtr storeOf(SyncDevice& device) { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); }

qint64 outboxCount(SyncDevice& device) {
    return settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
}

std::unique_ptr<PocketBaseServer> backendOrSkip() {
    QString why;
    std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    if (!server) qWarning("%s", qPrintable(why));
    return server;
}

}  // namespace

void AgentCaseStoreProviderTest::changesArePushedWhileSignedInAndKeptWhileSignedOut() {
    std::unique_ptr<PocketBaseServer> server = backendOrSkip();
    if (!server) QSKIP("no PocketBase");
    const PbTestUser user = server->createUser(u"pusher"_s);
    SyncDevice device(server->url());
    // A change of this account from an earlier run waits in the outbox; the
    // first store built for the account sends it.
    CaseStore(device.db, user.id).saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op-earlier"_s);
    QCOMPARE(outboxCount(device), 1);
    QVERIFY(device.login(user).success);
    StorePtr store = storeOf(device);
    QVERIFY(waitUntil([&] { return outboxCount(device) == 0; }));
    QVERIFY(bazis(*device.db).query().findFirst()->objectId);

    // Signed in: a change through the shared store goes out by itself.
    QCOMPARE(store->accountScope(), user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-push"_s);
    QVERIFY(waitUntil([&] { return outboxCount(device) == 0; }));
    const std::optional<QString> objectId = liuyaos(*device.db).get(made["id"].get<qint64>())->objectId;
    QVERIFY(objectId);
    int status = 0;
    server->call("GET", u"/api/collections/liuyao/records/"_s + *objectId, nullptr, user.token, &status);
    QCOMPARE(status, 200);

    // Signed out: the old store refuses, the new one is "local" and its
    // change stays in the outbox.
    awaitDone(device.auth()->logout());
    QVERIFY_THROWS_EXCEPTION(AiRequestException, store->ensureCurrent());
    StorePtr local = storeOf(device);
    QCOMPARE(local->accountScope(), u"local"_s);
    local->saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op-offline"_s);
    QCoreApplication::processEvents();
    QCOMPARE(outboxCount(device), 1);
}

void AgentCaseStoreProviderTest::caseSavedOnOneDeviceIsEditedOnAnotherAndComesBack() {
    std::unique_ptr<PocketBaseServer> server = backendOrSkip();
    if (!server) QSKIP("no PocketBase");
    const PbTestUser user = server->createUser(u"twodev"_s);
    SyncDevice a(server->url()), b(server->url());
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);

    // Device A saves the case through the shared store (as the assistant does).
    StorePtr onA = storeOf(a);
    const OrderedJson made = onA->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-a"_s);
    const qint64 idOnA = made["id"];
    QVERIFY(waitUntil([&] { return outboxCount(a) == 0; }));

    // It appears on device B and is edited there.
    b.sync(SyncDataType::liuyao);
    QCOMPARE(liuyaos(*b.db).count(), 1);
    const Liuyao arrived = *liuyaos(*b.db).query().findFirst();
    QCOMPARE(arrived.objectId, liuyaos(*a.db).get(idOnA)->objectId);
    StorePtr onB = storeOf(b);
    OrderedJson ref = OrderedJson::object();
    ref["databaseId"] = onB->databaseId().toStdString();
    ref["type"] = "liuyao";
    ref["id"] = arrived.id;
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "乙机补记";
    onB->update(str(onB->get(ref)["version"]), u"op-b"_s, patch, ref);
    QVERIFY(waitUntil([&] { return outboxCount(b) == 0; }));

    // The edit comes back to A, into the case A saved, with no second copy.
    a.sync(SyncDataType::liuyao);
    QCOMPARE(liuyaos(*a.db).count(), 1);
    QCOMPARE(liuyaos(*a.db).get(idOnA)->summary, std::optional<QString>(u"乙机补记"_s));
}

QIWU_TEST_GUILESS_MAIN(AgentCaseStoreProviderTest)
#include "agent_case_store_provider_test.moc"
