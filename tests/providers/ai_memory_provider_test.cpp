// The memory database and the memory store of the current account.
#include "providers/ai_memory_provider.h"

#include <QtTest>

#include "support/test_registry.h"

#include "providers/agent_case_store_provider.h"
#include "providers/auth_provider.h"
#include "providers/pocketbase_provider.h"
#include "service/ai_request_exception.h"
#include "service/isar_database.h"
#include "utils/json_util.h"
#include "support/test_env.h"
#include "utils/app_paths.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Checks that a memory store is usable just as long as the provider build that made it. Each test
// reads the store from a ProviderContainer inside a temporary application root. Two of them end
// the build, one by invalidating the provider and one by signing out, and keep the old pointer to
// see it refuse with an AiRequestException. A store read afterwards must work and carry the scope
// of whoever is signed in then. init and cleanup forget the open databases around each test, so
// none is carried into the next root.
class AiMemoryProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void storeOfTheLocalScopeInTheSupportFolder();
    void storeOfAnEndedBuildRefuses();
    void storesFollowTheSignedInAccount();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
};

namespace {

// Reads authProvider first so that the account is built before its notifier is asked to log out,
// then runs the event loop until the logout has finished.
void awaitSignOut(ProviderContainer& c) {
    c.read(authProvider);
    QFuture<void> out = c.notifier(authProvider)->logout();
    QTRY_VERIFY(out.isFinished());
}

}  // namespace

void AiMemoryProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
}

// The open databases are forgotten while the folder holding their files still exists; the folder
// goes last.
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
    // value() is taken without a wait, so the database has to be open by the time the store is
    // ready.
    QCOMPARE(c.read(aiMemoryDatabaseProvider).value()->path(), AppPaths::applicationSupportDir() + u"/ai_memory.isar"_s);
    QCOMPARE(store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s).revision, 1);
    QCOMPARE(store->read().revision, 1);
}

void AiMemoryProviderTest::storeOfAnEndedBuildRefuses() {
    ProviderContainer c;
    QFuture<std::shared_ptr<AiMemoryStore>> first = c.readFuture(aiMemoryStoreProvider);
    QTRY_VERIFY(first.isFinished());
    const auto old = first.result();
    // The shared pointer in old keeps the store object alive past this call, so the refusal below
    // is the store's own answer and not a dead pointer.
    c.invalidate(aiMemoryStoreProvider);
    try {
        old->read();
        // Reached when read() does not throw; QFAIL records the failure and leaves the test.
        QFAIL("a store of an ended build must not be used");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"账号已切换，请重新打开记忆。"_s);
    }
    QFuture<std::shared_ptr<AiMemoryStore>> next = c.readFuture(aiMemoryStoreProvider);
    QTRY_VERIFY(next.isFinished());
    // Nothing was saved in this test, so a working new store reads revision 0.
    QCOMPARE(next.result()->read().revision, 0);
}

void AiMemoryProviderTest::storesFollowTheSignedInAccount() {
    // A stored sign-in of "u1" (a backend address that answers nothing, so
    // the token is not renewed and stays as it is).
    auto secrets = std::make_shared<MemorySecureStore>();
    // The expiry lies 7 * 86400 = 604800 seconds ahead, so the stored token counts as current for
    // the whole test.
    const QByteArray payload = R"({"id":"u1","exp":)" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 7 * 86400) + "}";
    const QString token = u"h."_s +
                          QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
                          u".s"_s;
    const OrderedJson stored = {{"token", token.toStdString()}, {"model", {{"id", "u1"}, {"collectionId", "_pb_users_auth_"}}}};
    // The sign-in has to be in the secure store before the container first reads it, or the first
    // stores would be built for the local scope.
    secrets->values.insert(u"pb_auth"_s, QString::fromStdString(json_util::compactDump(stored)));
    PbEnvironment env{.endpoint = QUrl(u"http://127.0.0.1:9"_s), .secrets = secrets};
    ProviderContainer c({pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; })});

    // Both stores are requested before the wait, so one run of the event loop settles the two.
    QFuture<std::shared_ptr<AiMemoryStore>> first = c.readFuture(aiMemoryStoreProvider);
    QFuture<std::shared_ptr<CaseStore>> firstCases = c.readFuture(agentCaseStoreProvider);
    QTRY_VERIFY(first.isFinished() && firstCases.isFinished());
    const auto memory = first.result();
    QCOMPARE(memory->memoryScope(), u"u1"_s);
    QCOMPARE(firstCases.result()->accountScope(), u"u1"_s);
    // This note takes the account to revision 1, which gives the check after the sign-out
    // something to tell apart: the local store must still read 0.
    QCOMPARE(memory->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s).revision, 1);

    // Signing out ends both stores; the new ones are the local scope's, and
    // the account's notes are not theirs.
    awaitSignOut(c);
    try {
        memory->read();
        QFAIL("the signed-out account's memory must not be used");
    } catch (const AiRequestException& e) {
        QCOMPARE(e.message(), u"账号已切换，请重新打开记忆。"_s);
    }
    QFuture<std::shared_ptr<AiMemoryStore>> next = c.readFuture(aiMemoryStoreProvider);
    QFuture<std::shared_ptr<CaseStore>> nextCases = c.readFuture(agentCaseStoreProvider);
    QTRY_VERIFY(next.isFinished() && nextCases.isFinished());
    QCOMPARE(next.result()->memoryScope(), u"local"_s);
    QCOMPARE(nextCases.result()->accountScope(), u"local"_s);
    QCOMPARE(next.result()->read().revision, 0);
}

QIWU_TEST_GUILESS_MAIN(AiMemoryProviderTest)
#include "ai_memory_provider_test.moc"
