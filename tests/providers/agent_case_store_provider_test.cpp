// The case store of the current case database and account, and its check
// that both are still current.
#include "providers/agent_case_store_provider.h"

#include "providers/isar_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

#include <QtTest>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using StorePtr = std::shared_ptr<CaseStore>;

class AgentCaseStoreProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void storeOfCurrentDatabaseAndLocalScope();
    void oldStoreRefusesAfterDatabaseSwitch();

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

QTEST_GUILESS_MAIN(AgentCaseStoreProviderTest)
#include "agent_case_store_provider_test.moc"
