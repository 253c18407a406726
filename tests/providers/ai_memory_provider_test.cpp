// The memory database and the memory store of the current account.
#include "providers/ai_memory_provider.h"

#include <QtTest>

#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "support/test_env.h"
#include "utils/app_paths.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class AiMemoryProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void storeOfTheLocalScopeInTheSupportFolder();
    void storeOfAnEndedBuildRefuses();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

void AiMemoryProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
}

void AiMemoryProviderTest::cleanup() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AiMemoryProviderTest::storeOfTheLocalScopeInTheSupportFolder() {
    ProviderContainer c;
    QFuture<std::shared_ptr<AiMemoryStore>> f = c.readFuture(aiMemoryStoreProvider);
    QTRY_VERIFY(f.isFinished());
    const auto store = f.result();
    QCOMPARE(store->memoryScope(), u"local"_s);
    QCOMPARE(c.read(aiMemoryDatabaseProvider).value()->path(), AppPaths::applicationSupportDir() + u"/ai_memory.isar"_s);
    QCOMPARE(store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s).revision, 1);
    QCOMPARE(store->read().revision, 1);
}

void AiMemoryProviderTest::storeOfAnEndedBuildRefuses() {
    ProviderContainer c;
    QFuture<std::shared_ptr<AiMemoryStore>> first = c.readFuture(aiMemoryStoreProvider);
    QTRY_VERIFY(first.isFinished());
    const auto old = first.result();
    c.invalidate(aiMemoryStoreProvider);
    try {
        old->read();
        QFAIL("a store of an ended build must not be used");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"账号已切换，请重新打开记忆。"_s);
    }
    QFuture<std::shared_ptr<AiMemoryStore>> next = c.readFuture(aiMemoryStoreProvider);
    QTRY_VERIFY(next.isFinished());
    QCOMPARE(next.result()->read().revision, 0);
}

QTEST_GUILESS_MAIN(AiMemoryProviderTest)
#include "ai_memory_provider_test.moc"
