// The stored AI settings: defaults when nothing is stored, a saved config
// read back selected, and a stored value that cannot be read or written
// failing instead of being repaired.
#include "service/ai_config_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Qt Test runs init() before every test and data row, so what one row stores cannot reach the
// next.
class AiConfigStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void nothingStoredSelectsDeepSeek();
    void saveSelectsAndKeepsOthers();
    void unreadableValueFailsLoadAndSave_data();
    void unreadableValueFailsLoadAndSave();
    void failedWriteKeepsWhatWasStored();

private:
    // Declared before m_prefs, so it is destroyed after it and the folder outlives the Preferences
    // that uses it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Preferences> m_prefs;
};

void AiConfigStoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_prefs = std::make_unique<Preferences>(m_dir->filePath(u"preferences.json"_s));
}

// selected() must still give a complete config while configs() is empty: the default comes from
// the provider and is not stored by loading.
void AiConfigStoreTest::nothingStoredSelectsDeepSeek() {
    const AiSettings s = AiConfigStore(*m_prefs).load();
    QCOMPARE(s.selectedId(), u"deepseek"_s);
    QVERIFY(s.configs().empty());
    QCOMPARE(s.selected().model(), u"deepseek-flash"_s);
    QCOMPARE(s.selected().reasoningEffort(), AiReasoningEffort::low);
}

// Saves two providers in turn. The last one saved becomes the selected one, and the first must
// survive the second write.
void AiConfigStoreTest::saveSelectsAndKeepsOthers() {
    AiConfigStore store(*m_prefs);
    // The trailing slash and the spaces around the model are there to be removed; the stored text
    // below has neither.
    store.save(AiModelConfig(u"kimi"_s, u"https://api.moonshot.cn/v1/"_s, u" kimi-k3 "_s, std::nullopt,
                             AiReasoningEffort::unspecified));
    store.save(AiModelConfig(u"custom"_s, u"https://x.com/v1/chat/completions"_s, u"m"_s, 8192,
                             AiReasoningEffort::max));
    const AiSettings s = store.load();
    QCOMPARE(s.selectedId(), u"custom"_s);
    // The endpoint path /chat/completions was cut off, leaving the base address.
    QCOMPARE(s.selected().baseUrl(), u"https://x.com/v1"_s);
    QCOMPARE(s.forProvider(u"kimi"_s).model(), u"kimi-k3"_s);
    // Unset values are left out instead of written as null, so kimi has no contextWindow or
    // reasoningEffort. Configs keep the order in which they were saved.
    const QString expected =
        u"{\"selectedId\":\"custom\",\"configs\":{\"kimi\":{\"providerId\":\"kimi\",\"baseUrl\":"
        u"\"https://api.moonshot.cn/v1\",\"model\":\"kimi-k3\"},\"custom\":{\"providerId\":\"custom\","
        u"\"baseUrl\":\"https://x.com/v1\",\"model\":\"m\",\"contextWindow\":8192,\"reasoningEffort\":\"max\"}}}"_s;
    QCOMPARE(*m_prefs->getString(u"vek.ai.settings.v1"_s), expected);
}

void AiConfigStoreTest::unreadableValueFailsLoadAndSave_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("not JSON") << u"{selectedId"_s;
    QTest::newRow("not an object") << u"[]"_s;
    QTest::newRow("configs not an object") << u"{\"selectedId\":\"deepseek\",\"configs\":[]}"_s;
    QTest::newRow("unknown selected provider") << u"{\"selectedId\":\"nobody\",\"configs\":{}}"_s;
    QTest::newRow("invalid stored config")
        << u"{\"selectedId\":\"kimi\",\"configs\":{\"kimi\":{\"providerId\":\"kimi\","
           u"\"baseUrl\":\"https://a.com\",\"model\":\"m\",\"reasoningEffort\":\"high\"}}}"_s;
}

void AiConfigStoreTest::unreadableValueFailsLoadAndSave() {
    QFETCH(QString, stored);
    QVERIFY(m_prefs->setString(u"vek.ai.settings.v1"_s, stored));
    AiConfigStore store(*m_prefs);
    // Accepts either of the two error types; another exception would escape and fail the test.
    auto fails = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const AiConfigStateError&) {
            return true;
        } catch (const AiConfigFormatError&) {
            return true;
        }
        return false;
    };
    QVERIFY(fails([&] { store.load(); }));
    // The config passed in is a valid preset, so the failure must come from the stored value:
    // save() may not overwrite settings it cannot read.
    QVERIFY(fails([&] { store.save(aiProviderPresets().first().defaultConfig()); }));
    QCOMPARE(*m_prefs->getString(u"vek.ai.settings.v1"_s), stored);  // nothing repaired or reset
}

void AiConfigStoreTest::failedWriteKeepsWhatWasStored() {
    // The folder is not created, so the write has nowhere to go.
    Preferences unwritable(m_dir->filePath(u"missing-folder/preferences.json"_s));
    AiConfigStore store(unwritable);
    try {
        store.save(aiProviderPresets().first().defaultConfig());
        QFAIL("saved without a writable preference file");
    } catch (const AiConfigStateError& e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Unable to save AI settings"));
    }
    // Loading afterwards gives the empty default, so the failed save left no config behind in the
    // Preferences object either.
    QCOMPARE(store.load().configs().size(), size_t(0));
}

QIWU_TEST_GUILESS_MAIN(AiConfigStoreTest)
#include "ai_config_store_test.moc"
