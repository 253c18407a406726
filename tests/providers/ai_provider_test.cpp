// The assistant's holders: whether the selected provider has a key as the
// settings and keys change, one new client per factory call, and the
// conversation store with its list.
#include "providers/ai_provider.h"

#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_config_store.h"
#include "service/ai_key_store.h"
#include "service/ai_model_client.h"
#include "service/ai_repository.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "support/test_env.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the assistant's providers through a container whose key store keeps its keys in memory,
// while settings and conversations go to a temporary application root. The key test writes through
// the stores, invalidates providers and reads the answer again, which shows what a settings change
// alone carries along. The conversation test subscribes instead and waits for the list to arrive
// by itself. Waits on a provider run the event loop for up to this many milliseconds.
constexpr int kHolderWaitMs = 60000;

// Runs the event loop until the provider's future is finished, then returns its result. T cannot
// be deduced and must be named by the caller. A timeout ends the whole test program, since there
// would be no value to return.
template <class T>
T settledValue(ProviderContainer& c, const auto& holder) {
    QFuture<T> f = c.readFuture(holder);
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHolderWaitMs)) qFatal("holder did not settle");
    return f.result();
}

}  // namespace

class AiProviderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keyConfiguredFollowsSettingsAndKeys();
    void factoryMakesANewClientEachTime();
    void conversationsListFollowsTheStore();

private:
    std::unique_ptr<test::TempAppEnv> m_env;
    std::shared_ptr<MemorySecureStore> m_secrets;
    // Declared last, so it is also destroyed first, before the secrets and the folder its
    // providers use.
    std::unique_ptr<ProviderContainer> m_container;
};

void AiProviderTest::init() {
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<test::TempAppEnv>();
    m_secrets = std::make_shared<MemorySecureStore>();
    auto secrets = m_secrets;
    // The lambda holds its own shared pointer to the secrets, so a key store built again later
    // still finds the keys saved earlier.
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{aiKeyStoreProvider.overrideWith(
        [secrets](const Ref&) -> std::shared_ptr<AiKeyStore> { return std::make_shared<SecureAiKeyStore>(secrets); })});
}

// The container is released before the databases are forgotten and the folder is removed, because
// its providers may still hold stores that live there.
void AiProviderTest::cleanup() {
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

void AiProviderTest::keyConfiguredFollowsSettingsAndKeys() {
    ProviderContainer& c = *m_container;
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), false);

    const AiModelConfig deepseek = aiProviderPresets().first().defaultConfig().validated();
    c.read(aiConfigStoreProvider)->save(deepseek);
    // The key is filed under the slot of this configuration, so it counts only while a
    // configuration with the same slot is selected.
    c.read(aiKeyStoreProvider)->save(u"sk-deepseek"_s, deepseek.keySlot()).waitForFinished();
    c.invalidate(aiSettingsProvider);
    c.invalidate(aiKeyConfiguredProvider);
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), true);

    // A key of blanks is no key.
    c.read(aiKeyStoreProvider)->save(u"   "_s, deepseek.keySlot()).waitForFinished();
    c.invalidate(aiKeyConfiguredProvider);
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), false);

    // Selecting another provider follows the settings alone.
    c.read(aiKeyStoreProvider)->save(u"sk-deepseek"_s, deepseek.keySlot()).waitForFinished();
    const AiModelConfig kimi = aiProviderPresets()[1].defaultConfig().validated();
    c.read(aiConfigStoreProvider)->save(kimi);
    // Only the settings are invalidated here and in the switch back below. The key state must
    // follow them by itself: false for a slot without a key, then true again for the slot that
    // kept its key.
    c.invalidate(aiSettingsProvider);
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), false);

    c.read(aiConfigStoreProvider)->save(deepseek);
    c.invalidate(aiSettingsProvider);
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), true);
    // The settings stay as they are, so the key state itself has to be invalidated to notice the
    // removal.
    c.read(aiKeyStoreProvider)->remove(deepseek.keySlot()).waitForFinished();
    c.invalidate(aiKeyConfiguredProvider);
    QCOMPARE(settledValue<bool>(c, aiKeyConfiguredProvider), false);
}

void AiProviderTest::factoryMakesANewClientEachTime() {
    const AiClientFactory factory = m_container->read(aiClientFactoryProvider);
    const std::unique_ptr<AiModelClient> first = factory();
    const std::unique_ptr<AiModelClient> second = factory();
    QVERIFY(first && second);
    QVERIFY(first.get() != second.get());
    // Two addresses could still share one cancel state; cancelling the first client and asking the
    // second rules that out.
    first->cancel();
    QVERIFY(!second->isCancelled());
}

void AiProviderTest::conversationsListFollowsTheStore() {
    ProviderContainer& c = *m_container;
    QList<QList<AiConversation>> lists;
    QObject context;
    auto take = [&](const AsyncValue<QList<AiConversation>>& v) {
        // Loading and failed states are skipped, so lists holds settled results only and its size
        // counts them.
        if (v.hasValue() && !v.isLoading()) lists.append(v.value());
    };
    // watch returns the present value and reports later ones to the callback. Passing the returned
    // value through take as well means a list that is already there is not missed.
    take(c.watch(aiConversationsProvider, &context, take));
    QTRY_COMPARE_WITH_TIMEOUT(lists.size(), 1, kHolderWaitMs);
    QVERIFY(lists.first().isEmpty());
    const std::shared_ptr<AiRepository> repo = settledValue<std::shared_ptr<AiRepository>>(c, aiRepositoryProvider);
    AiConversation conversation;
    conversation.title = u"新会话"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    // This blocks until the conversation is stored; the new list reaches the callback through the
    // event loop, which the next line runs.
    repo->save(conversation).waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!lists.last().isEmpty(), kHolderWaitMs);
    QCOMPARE(lists.last().first().title, u"新会话"_s);
    // The file lies under the temporary root, which shows that the store followed the test's
    // folders.
    QVERIFY(QFile::exists(m_env->root() + u"/support/ai_assistant.isar"_s));
}

QIWU_TEST_MAIN(AiProviderTest)
#include "ai_provider_test.moc"
