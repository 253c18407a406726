// The AI settings page driven offscreen against the fake provider over TLS:
// switching providers, the masked key, the debounced model list, the key and
// context-window rules, saving and removing keys, the model menu, the
// connection test, Back held while busy, a settings file that cannot be read,
// a key that reaches no file, and the look in both themes.
#include "pages/ai_settings_page.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "support/test_registry.h"

#include "components/app_bar.h"
#include "components/icon_button.h"
#include "components/outlined_dropdown.h"
#include "components/outlined_text_field.h"
#include "components/theme.h"
#include "pages/page_test_support.h"
#include "providers/ai_provider.h"
#include "service/ai_config_store.h"
#include "service/ai_image_store.h"
#include "service/ai_key_store.h"
#include "service/ai_model_catalog.h"
#include "service/ai_model_client.h"
#include "service/ai_repository.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/diagnostics/diagnostic_writer_config.h"
#include "service/isar_database.h"
#include "service/secure_store.h"
#include "support/fake_model.h"
#include "support/fake_model_server.h"
#include "support/manual_timer_source.h"
#include "support/redirecting_http_client.h"
#include "support/screenshots.h"
#include "support/test_env.h"
#include "support/test_keyring.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound for waits that depend on the provider, files or key storage. The QTRY macros return
// as soon as their condition holds, so a large value costs time only when a test fails.
constexpr int kWaitMs = 60000;
// The page gives this one message both for a malformed key and for no key at all, so the key
// rules, the save after a removal and the busy test all compare against it.
const QString kKeyMessage = u"请输入完整的 API Key，不要包含空格。"_s;

// A key store whose reads wait until the test lets them go.
class HeldKeyStore : public AiKeyStore {
public:
    // Saving and removing finish at once and keep nothing. Only reads can be held, so what a
    // lookup finds is decided by release() alone.
    QFuture<void> save(const QString&, const QString&) override { return QtFuture::makeReadyFuture(); }
    // Each read gets its own promise, started but not finished, so the caller's future stays
    // pending until release(). The promise sits behind a shared pointer because QPromise can be
    // moved but not copied, while QList needs copyable elements.
    QFuture<std::optional<QString>> read(const QString&) override {
        auto p = std::make_shared<QPromise<std::optional<QString>>>();
        p->start();
        held.append(p);
        return p->future();
    }
    QFuture<void> remove(const QString&) override { return QtFuture::makeReadyFuture(); }
    // Answers the waiting reads with the same key, or with none for nullopt. The list is emptied
    // before the loop because finish() can run continuations at once; a read they start lands in
    // the fresh list and waits for the next release() instead of changing the list being walked.
    void release(const std::optional<QString>& key) {
        for (const auto& p : std::exchange(held, {})) {
            p->addResult(key);
            p->finish();
        }
    }
    // Reads not yet answered, in the order they were asked. They must stay here until released: a
    // QPromise destroyed unfinished cancels its future.
    QList<std::shared_ptr<QPromise<std::optional<QString>>>> held;
};

// A widget receives keyboard focus only in the active window, so the window is activated first.
// Processing events afterwards lets the focus changes reach both the field left and the field
// entered before the test goes on.
void focus(QWidget* w) {
    QApplication::setActiveWindow(w->window());
    w->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
}

// Edits through key events, as a user would, so the page's edit handling runs; setting the text
// directly could bypass it. With replace, an empty text clears the field. Without it, the text
// goes in at the cursor and the rest stays.
void type(OutlinedTextField* field, const QString& text, bool replace = true) {
    focus(field->lineEdit());
    if (replace) {
        field->lineEdit()->selectAll();
        if (!field->lineEdit()->text().isEmpty()) QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
    }
    typeText(field->lineEdit(), text);
    QCoreApplication::processEvents();
}

// Triggers the first entry whose text matches exactly. A missing entry aborts the whole program,
// because a check macro in a helper would return only from the helper and let the test continue
// with the wrong provider.
void choose(OutlinedDropdown* list, const QString& entry) {
    list->openMenu();
    for (QAction* a : list->menu()->actions())
        if (a->text() == entry) return a->trigger();
    qFatal("no such entry");
}

}  // namespace

// Qt Test runs init() and cleanup() around each test and each data row, so settings, secrets and
// timers start afresh every time. A slot whose name ends in _data supplies the rows for the slot
// without that ending.
class AiSettingsPageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void switchingProvidersShowsTheirDefaults();
    void maskedKey_data();
    void maskedKey();
    void keyShownMaskedAfterLeavingTheField();
    void modelListWaitsForTheLastKeystroke();
    void keyRules_data();
    void keyRules();
    void contextWindowRules_data();
    void contextWindowRules();
    void savingAndRemovingKeys();
    void pickingAModel();
    void connectionTest_data();
    void connectionTest();
    void backIsHeldWhileBusy();
    void unreadableSettingsOfferARetry();
    void keyReachesNoFile();
    void lookInBothThemes();
    void olderPageOverwroteANewerSave();
    void saveWhileTheModelListLoadedDidNothing();

private:
    // Without keys the page uses m_secrets through a SecureAiKeyStore; without clientTarget the
    // connection test reaches a provider that answers. The window handed back is owned by m_window
    // and dies when that is reset or replaced.
    AiSettingsPage* open(PageWindow*& window, std::shared_ptr<AiKeyStore> keys = {}, const QString& clientTarget = {});
    void useCustom(AiSettingsPage* page, const QString& base);

    // Declared before m_catalogPrefs, so it is destroyed after it: the folder holding catalog.json
    // outlives the store that writes there.
    QTemporaryDir m_programDir;
    std::unique_ptr<Preferences> m_catalogPrefs;
    std::unique_ptr<TempAppEnv> m_env;
    // What the default key store writes to. Tests insert here to have a key in place before the
    // page opens, and look here to see what was saved or removed.
    std::shared_ptr<MemorySecureStore> m_secrets;
    // Time for the page's delays moves only through advance(), which lets tests check the
    // millisecond before a delay ends without waiting for it.
    std::shared_ptr<ManualTimerSource> m_timers;
    // The page keeps using this container, so it has to outlive m_window. The declaration order
    // gives that on destruction, and cleanup() follows the same order by hand.
    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<PageWindow> m_window;
    QString m_fake;
    QString m_catalogTarget;  // where model lists are asked; the shared fake when empty
};

void AiSettingsPageTest::initTestCase() {
    Theme::apply(Theme::light());
    m_catalogPrefs = std::make_unique<Preferences>(m_programDir.filePath(u"catalog.json"_s));
}

// Every test needs the fake provider's address, so without one the test is skipped with the reason
// given.
void AiSettingsPageTest::init() {
    QString whyNot;
    m_fake = fakeModelUrl(&whyNot);
    if (m_fake.isEmpty()) QSKIP(qPrintable(whyNot));
    isar_database::forgetOpenDatabasesForTesting();
    m_env = std::make_unique<TempAppEnv>();
    m_secrets = std::make_shared<MemorySecureStore>();
    m_timers = std::make_shared<ManualTimerSource>();
    // A test may have pointed this at a server of its own, which ended with that test; the next
    // one must go back to the shared fake.
    m_catalogTarget.clear();
}

void AiSettingsPageTest::cleanup() {
    // Work the page started ends before the folders it writes to go.
    if (m_window)
        for (auto* page : m_window->window.findChildren<AiSettingsPage*>())
            QTRY_VERIFY_WITH_TIMEOUT(!page->isFetchingModels() && !page->isBusy(), kWaitMs);
    // The page goes before the container it was built on, and the temporary folders go last, after
    // the databases in them have been let go.
    m_window.reset();
    m_container.reset();
    isar_database::forgetOpenDatabasesForTesting();
    m_env.reset();
}

// The page over a container whose every model request (model list and
// connection test alike) lands on the fake provider.
AiSettingsPage* AiSettingsPageTest::open(PageWindow*& window, std::shared_ptr<AiKeyStore> keys,
                                         const QString& clientTarget) {
    if (!keys) keys = std::make_shared<SecureAiKeyStore>(m_secrets);
    // Model lists and connection tests have separate targets, so one can be refused or stalled
    // while the other still answers normally.
    const QString catalogTarget = m_catalogTarget.isEmpty() ? m_fake + u"/ok"_s : m_catalogTarget;
    const QString target = clientTarget.isEmpty() ? m_fake + u"/ok"_s : clientTarget;
    // Assigning here destroys the previous container. A test that opens the page more than once
    // must therefore reset m_window first, or the old page would be left with a container that is
    // gone.
    m_container = std::make_unique<ProviderContainer>(QList<ProviderOverride>{
        aiKeyStoreProvider.overrideWith([keys](const Ref&) { return keys; }),
        // A list still arriving when its test has ended writes into a store
        // that outlives every test.
        aiModelCatalogProvider.overrideWith([catalogTarget, prefs = m_catalogPrefs.get()](const Ref&) {
            return std::make_shared<AiModelCatalog>(
                [catalogTarget] { return RedirectingHttpClient::create(catalogTarget); }, std::chrono::seconds(20),
                *prefs);
        }),
        aiClientFactoryProvider.overrideWith([target](const Ref&) -> AiClientFactory {
            // Each call builds a new client with its own HTTP client. The target is captured by
            // value because the factory is still called long after open() has returned.
            return [target] {
                AiModelClient::Options options;
                options.client = RedirectingHttpClient::create(target);
                return std::make_unique<AiModelClient>(options);
            };
        })});
    AiSettingsPage::Options options;
    options.timers = m_timers;
    // Opens nothing, so no test can start a browser through the button that leads to the
    // provider's key console.
    options.openLink = [](const QUrl&) { return false; };
    auto* page = new AiSettingsPage(*m_container, options);
    m_window = std::make_unique<PageWindow>(page, QSize(720, 1100));
    window = m_window.get();
    // Loading ends in one of two ways: a provider is selected, or the retry button appears because
    // the settings could not be read. Waiting for either lets the unreadable-settings test use
    // this helper too.
    if (!QTest::qWaitFor([&] { return page->providerList()->currentIndex() >= 0 || page->retryButton()->isVisible(); },
                         kWaitMs))
        qFatal("the page did not load");
    return page;
}

// Leaves the key to the caller, who must type it afterwards: changing the address switches to
// another key slot and drops a key already typed.
void AiSettingsPageTest::useCustom(AiSettingsPage* page, const QString& base) {
    choose(page->providerList(), u"自定义（OpenAI 兼容）"_s);
    type(page->baseUrlField(), base);
    type(page->modelField(), u"fake-chat"_s);
}

void AiSettingsPageTest::switchingProvidersShowsTheirDefaults() {
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    QCOMPARE(page->findChild<AppBar*>()->title(), u"AI 设置"_s);
    // With no settings saved, DeepSeek is the provider shown.
    QCOMPARE(page->providerList()->currentText(), u"DeepSeek"_s);
    QCOMPARE(page->reasoningList()->objectName(), u"ai-reasoning-deepseek"_s);
    QCOMPARE(page->reasoningList()->currentText(), u"低"_s);

    choose(page->providerList(), u"Kimi（月之暗面）"_s);
    QCOMPARE(page->modelField()->text(), u"kimi-k3"_s);
    QCOMPARE(page->baseUrlField()->text(), u"https://api.moonshot.cn/v1"_s);
    QCOMPARE(page->reasoningList()->objectName(), u"ai-reasoning-kimi"_s);
    // A provider without adjustable reasoning still shows the list, with its single default entry
    // and disabled, and the help text says why.
    QCOMPARE(page->reasoningList()->entries(), QStringList{u"默认"_s});
    QVERIFY(!page->reasoningList()->isEnabled());
    QCOMPARE(page->findChild<QLabel*>(u"ai-reasoning-help"_s)->text(), u"当前服务商暂不支持调整"_s);
    QCOMPARE(page->keyField()->text(), QString());
    QVERIFY(page->removeKeyButton()->isHidden());
    QCOMPARE(page->keyConsoleButton()->text(), u"前往 Kimi（月之暗面） 获取 API Key"_s);
    // Without a key the model list is not asked for.
    QTRY_COMPARE(page->modelHint(), u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s);
    // With no fetched list, the menu offers the preset's own models. Index 1 has to be the Kimi
    // preset, so this check depends on the order of the presets.
    QCOMPARE(page->modelMenuEntries(), aiProviderPresets()[1].models);

    choose(page->providerList(), u"Google Gemini"_s);
    // A preset may fix its address. The custom provider below is the opposite case: its address
    // and model start empty and the address can be edited.
    QVERIFY(!page->baseUrlField()->isEnabled());

    choose(page->providerList(), u"自定义（OpenAI 兼容）"_s);
    QCOMPARE(page->baseUrlField()->text(), QString());
    QCOMPARE(page->modelField()->text(), QString());
    QVERIFY(page->baseUrlField()->isEnabled());
    QCOMPARE(page->reasoningList()->entries().size(), 6);
    QCOMPARE(page->findChild<QLabel*>(u"ai-reasoning-help"_s)->text(), u"默认跟随模型；可用档位取决于具体模型"_s);
    // The key lookup of an incomplete address fails quietly.
    QCoreApplication::processEvents();
    QCOMPARE(page->errorText(), QString());
    QVERIFY(!page->keyConfigured());
    QVERIFY(page->keyConsoleButton()->isHidden());
}

// The mask keeps the first and last four characters around eight dots, whatever the length: 20
// characters hide 12, 13 hide 5. At 12 the same rule would show eight of the twelve, so only dots
// appear. An empty key stays empty, so it does not look like a configured one.
void AiSettingsPageTest::maskedKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("masked");
    QTest::newRow("20 characters") << u"sk-abcdefghijklm1234"_s << u"sk-a••••••••1234"_s;
    QTest::newRow("13 characters") << u"abcdefghijklm"_s << u"abcd••••••••jklm"_s;
    QTest::newRow("12 characters") << u"abcdefghijkl"_s << u"••••••••"_s;
    QTest::newRow("empty") << QString() << QString();
}

void AiSettingsPageTest::maskedKey() {
    QFETCH(QString, key);
    QFETCH(QString, masked);
    QCOMPARE(AiSettingsPage::maskedKey(key), masked);
}

void AiSettingsPageTest::keyShownMaskedAfterLeavingTheField() {
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    QLineEdit* edit = page->keyField()->lineEdit();
    type(page->keyField(), u"sk-abcdefghijklm1234"_s);
    // Password mode changes only what is drawn; text() still holds the real key here. After the
    // field is left, the mask is the text itself.
    QCOMPARE(edit->echoMode(), QLineEdit::Password);  // obscured while typing
    focus(page->modelField()->lineEdit());
    QTRY_COMPARE(edit->text(), u"sk-a••••••••1234"_s);
    // The mask must not be editable, or an edit would turn the dots into part of the key.
    QVERIFY(edit->isReadOnly());
    // Showing the key brings back the full text, so the page has to keep the real key apart from
    // what the line edit holds while masked.
    QTest::mouseClick(page->keyVisibilityButton(), Qt::LeftButton);
    QCOMPARE(edit->text(), u"sk-abcdefghijklm1234"_s);
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    QCOMPARE(page->keyVisibilityButton()->toolTip(), u"隐藏密钥"_s);
}

// Keystrokes in the key and the address fields share one pending fetch: the
// list is asked for once, 600 ms after the last of them.
void AiSettingsPageTest::modelListWaitsForTheLastKeystroke() {
    const TestPki* pki = testPki();
    // A server of the test's own, so its request list counts only what this page asked for.
    FakeModelServer server(pki->serverCert, pki->serverKey);
    QVERIFY(server.listen());
    // Has to be set before open(), which reads it once when it builds the catalog.
    m_catalogTarget = server.baseUrl();
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    useCustom(page, server.baseUrl() + u"/ok/v1"_s);
    // Lets the fetch left pending by typing the address run out, so the steps below start with
    // none waiting.
    m_timers->advance(AiSettingsPage::kModelListDelayMs);
    QTRY_COMPARE(page->modelHint(), u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s);

    // The key, then the address: the address takes the key with it (another
    // address, another slot), so the one fetch finds no key and asks nobody.
    type(page->keyField(), u"sk-fake"_s);
    m_timers->advance(300);
    // Adds one character to the address in place, turning the ending v1 into v12. The manual clock
    // stands still while typing, so however many characters are typed, they count as one moment.
    type(page->baseUrlField(), u"2"_s, false);
    // This is 899 ms after the key but only 599 ms after the address. A delay that ran from the
    // key would have fired after 300 ms of this step, so the still empty hint shows that the
    // address restarted it.
    m_timers->advance(599);
    QCOMPARE(page->modelHint(), QString());
    m_timers->advance(1);
    QTRY_COMPARE(page->modelHint(), u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s);
    QCOMPARE(server.requests().size(), 0);

    // The address, then the key: one request, 600 ms after the key.
    type(page->baseUrlField(), server.baseUrl() + u"/ok/v3"_s);
    m_timers->advance(300);
    // Typed last this time, so no address change drops it and the fetch finds a key to use.
    type(page->keyField(), u"sk-fake"_s);
    m_timers->advance(599);
    QCOMPARE(page->modelHint(), QString());
    QCOMPARE(server.requests().size(), 0);
    m_timers->advance(1);
    // Checked before any events are processed: the page enters the fetching state as the timer
    // fires, and the hint, the button text and the emptied menu follow at once.
    QVERIFY(page->isFetchingModels());
    QCOMPARE(page->modelHint(), u"正在获取最新模型…"_s);
    QCOMPARE(page->refreshButton()->text(), u"获取模型中…"_s);
    QVERIFY(page->modelMenuEntries().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFetchingModels(), kWaitMs);
    QCOMPARE(server.requests().size(), 1);
    // The catalog target has no path of its own, so the path seen by the server comes from the
    // typed address, /ok/v3, plus /models. It also shows that the fetch used the latest address,
    // not v1 or v12.
    QCOMPARE(server.requests().first().path, QByteArray("/ok/v3/models"));
    QCOMPARE(page->modelHint(), u"已获取 2 个模型"_s);
    QCOMPARE(page->modelMenuEntries(), QStringList({u"fake-chat"_s, u"fake-chat-mini"_s}));
}

void AiSettingsPageTest::keyRules_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error");
    // The first two rows break the rule inside the key, where trimming cannot help; the last has
    // blanks only at its ends, which are removed rather than refused.
    QTest::newRow("a blank inside") << u"sk-abc def"_s << kKeyMessage;
    QTest::newRow("a character beyond ASCII") << u"sk-abcdé"_s << kKeyMessage;
    QTest::newRow("blanks around are trimmed") << u"  sk-abcdef  "_s << QString();
}

void AiSettingsPageTest::keyRules() {
    QFETCH(QString, key);
    QFETCH(QString, error);
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    useCustom(page, m_fake + u"/ok/v1"_s);
    type(page->keyField(), key);
    // Runs the debounced fetch to its end before the buttons are used, so it cannot overlap with
    // the connection test or the save.
    m_timers->advance(AiSettingsPage::kModelListDelayMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFetchingModels(), kWaitMs);
    // For the model list a malformed key counts as no key: the hint asks for one and no error is
    // shown. The error comes only when the user presses test or save.
    if (!error.isEmpty())
        QCOMPARE(page->modelHint(), u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), error);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), error);
    if (error.isEmpty()) {
        // Read through a new store object, so the check sees what was persisted and not what the
        // page holds. The last row types the key with two blanks on each side and must find it
        // stored without them.
        const AiModelConfig saved = AiConfigStore().load().selected();
        QCOMPARE(m_secrets->values.value(saved.keySlot()), key.trimmed());
    }
}

void AiSettingsPageTest::contextWindowRules_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("error");
    QTest::addColumn<std::optional<qint64>>("stored");
    // Text that is not a number gets the same message as a number that is too small. An empty
    // field is valid and means that no window is set, hence a stored value of nullopt.
    QTest::newRow("not a whole number") << u"12k"_s << u"上下文容量至少为 1024 token。"_s << std::optional<qint64>();
    QTest::newRow("below 1024") << u"1000"_s << u"上下文容量至少为 1024 token。"_s << std::optional<qint64>();
    QTest::newRow("empty") << QString() << QString() << std::optional<qint64>();
    QTest::newRow("a window") << u"65536"_s << QString() << std::optional<qint64>(65536);
}

void AiSettingsPageTest::contextWindowRules() {
    QFETCH(QString, window);
    QFETCH(QString, error);
    QFETCH(std::optional<qint64>, stored);
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    type(page->keyField(), u"sk-deepseek-key"_s);
    type(page->contextWindowField(), window);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), error);
    if (error.isEmpty()) {
        QCOMPARE(AiConfigStore().load().selected().contextWindow(), stored);
        QCOMPARE(page->infoText(), u"配置已保存，当前使用 DeepSeek"_s);
    } else {
        // A refused window must stop the save before anything is written. The key typed above is
        // valid, so finding no secret shows that the key is not stored ahead of the check.
        QVERIFY(!Preferences::instance().getString(AiConfigStore::kPreferenceKey.toString()));
        QVERIFY(m_secrets->values.isEmpty());
    }
}

void AiSettingsPageTest::savingAndRemovingKeys() {
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    ProviderContainer& c = *m_container;
    // Read before the first save, so that a false result already exists. The later reads prove
    // that saving and removing a key refresh this provider instead of leaving the old answer in
    // place.
    QFuture<bool> configured = c.readFuture(aiKeyConfiguredProvider);
    QTRY_VERIFY(configured.isFinished());
    QCOMPARE(configured.result(), false);

    type(page->keyField(), u"sk-deepseek-key"_s);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->infoText(), u"配置已保存，当前使用 DeepSeek"_s);
    QVERIFY(page->keyConfigured());
    QVERIFY(page->removeKeyButton()->isVisible());
    QCOMPARE(m_secrets->values.value(u"vek.ai.deepseek.api_key"_s), u"sk-deepseek-key"_s);
    configured = c.readFuture(aiKeyConfiguredProvider);
    QTRY_VERIFY(configured.isFinished());
    QCOMPARE(configured.result(), true);

    // An empty key field keeps the stored key.
    type(page->keyField(), QString());
    QCOMPARE(page->keyField()->hintText(), u"已配置，留空保留现有密钥"_s);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), QString());
    // The empty field neither overwrote the stored key with an empty one nor removed it.
    QCOMPARE(m_secrets->values.value(u"vek.ai.deepseek.api_key"_s), u"sk-deepseek-key"_s);

    QTest::mouseClick(page->removeKeyButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->infoText(), u"当前接口的本机密钥已移除"_s);
    QVERIFY(page->removeKeyButton()->isHidden());
    QCOMPARE(page->keyField()->text(), QString());
    // The entry itself is gone, not merely set to an empty text.
    QVERIFY(m_secrets->values.isEmpty());
    configured = c.readFuture(aiKeyConfiguredProvider);
    QTRY_VERIFY(configured.isFinished());
    QCOMPARE(configured.result(), false);

    // With neither a typed nor a stored key, saving asks for one.
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), kKeyMessage);
}

void AiSettingsPageTest::pickingAModel() {
    // Put in place before the page opens, because the page looks for a stored key while it loads.
    // The list below then arrives without any advance(): the delay applies to typing, not to
    // loading.
    m_secrets->values.insert(u"vek.ai.deepseek.api_key"_s, u"sk-deepseek-key"_s);
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    // The stored key is found, so the list (from the fake) comes at once.
    QTRY_COMPARE_WITH_TIMEOUT(page->modelHint(), u"已获取 2 个模型"_s, kWaitMs);
    QVERIFY(page->keyConfigured());
    // The mask applied to a stored key: the first four characters, eight dots, the last four.
    QCOMPARE(page->keyField()->text(), u"sk-d••••••••-key"_s);
    QVERIFY(page->modelMenuButton()->isEnabled());
    type(page->contextWindowField(), u"65536"_s);
    page->modelMenuButton()->click();
    QCOMPARE(page->modelMenu()->actions().size(), 2);
    page->modelMenu()->actions()[0]->trigger();  // "fake-chat"
    QCOMPARE(page->modelField()->text(), u"fake-chat"_s);
    // A context window belongs to the model it was entered for, so picking another model clears
    // it.
    QCOMPARE(page->contextWindowField()->text(), QString());
    type(page->contextWindowField(), u"65536"_s);
    page->modelMenuButton()->click();
    page->modelMenu()->actions()[0]->trigger();  // the same model again
    // Picking the model already in the field is no change, so the window typed for it stays.
    QCOMPARE(page->contextWindowField()->text(), u"65536"_s);
}

void AiSettingsPageTest::connectionTest_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("error");
    QTest::newRow("answers") << u"/ok"_s << u"连接成功 · fake-chat"_s << QString();
    // The script's path carries the wanted reply, so the fake answers this row with status 401 and
    // the page must turn that into its message about the key.
    FakeScript refused;
    refused.status = 401;
    QTest::newRow("key refused") << refused.path() << QString() << u"API Key 无效或没有模型权限，请检查配置。"_s;
}

void AiSettingsPageTest::connectionTest() {
    QFETCH(QString, scenario);
    QFETCH(QString, info);
    QFETCH(QString, error);
    PageWindow* w = nullptr;
    // Only the connection test is sent to the scenario. The model list keeps its answering target,
    // so a refusal can come from the test alone.
    AiSettingsPage* page = open(w, {}, m_fake + scenario);
    useCustom(page, m_fake + u"/ok/v1"_s);
    type(page->keyField(), u"sk-typed-only"_s);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    // Checked straight after the click, before the event loop runs again, so the page must turn
    // busy within the click itself.
    QVERIFY(page->isBusy());
    QCOMPARE(page->saveButton()->text(), u"处理中…"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->infoText(), info);
    QCOMPARE(page->errorText(), error);
    // A test stores nothing.
    QVERIFY(m_secrets->values.isEmpty());
    QVERIFY(!Preferences::instance().getString(AiConfigStore::kPreferenceKey.toString()));
}

void AiSettingsPageTest::backIsHeldWhileBusy() {
    auto keys = std::make_shared<HeldKeyStore>();
    PageWindow* w = nullptr;
    auto* settings = new QWidget;
    m_window = std::make_unique<PageWindow>(settings);
    AiSettingsPage* page = nullptr;
    {
        PageWindow* ignored = nullptr;
        page = open(ignored, keys);
        w = ignored;
    }
    // Loading does not wait for the key, so open() returned with this lookup still held. It is
    // answered first, so the read held later belongs to the save.
    keys->release(std::nullopt);  // the first key lookup
    QTRY_VERIFY(keys->held.isEmpty());
    // Shows that pushing and popping work while the page is idle. Without this, the pops refused
    // below could have a cause other than the page being busy.
    w->navigator->push(new QWidget, u"/other"_s);
    QVERIFY(w->navigator->pop());
    QCOMPARE(w->top()->widget(), page);

    QTest::mouseClick(page->saveButton(), Qt::LeftButton);  // waits for the stored key
    QVERIFY(page->isBusy());
    // Counted while the page is busy; two attempts to go back must leave the number unchanged.
    const int routes = int(w->navigator->routes().size());
    w->navigator->pop();
    w->navigator->pop();
    QCOMPARE(int(w->navigator->routes().size()), routes);
    QVERIFY(!page->findChild<AppBar*>()->backButton()->isEnabled());
    // Answering with no key lets the save end: nothing is typed and nothing is stored, so it fails
    // with the key message, and Back must work again after a failure too.
    keys->release(std::nullopt);
    QTRY_VERIFY(!page->isBusy());
    QCOMPARE(page->errorText(), kKeyMessage);
    QVERIFY(page->findChild<AppBar*>()->backButton()->isEnabled());
}

void AiSettingsPageTest::unreadableSettingsOfferARetry() {
    // Written before the page opens, so its first load meets text that cannot be parsed.
    QVERIFY(Preferences::instance().setString(AiConfigStore::kPreferenceKey.toString(), u"not json"_s));
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    QTRY_VERIFY(page->retryButton()->isVisible());
    QCOMPARE(page->retryButton()->text(), u"无法读取配置，请重试。 点击重试"_s);
    // With the broken entry removed there are simply no settings. The retry has to read them anew
    // to find that out, and then shows the form with the default provider.
    QVERIFY(Preferences::instance().remove(AiConfigStore::kPreferenceKey.toString()));
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    QTRY_VERIFY(page->saveButton()->isVisible());
    QCOMPARE(page->providerList()->currentText(), u"DeepSeek"_s);
}

// The flows that handle a key (typing, saving, testing, the model list, a
// model turn, a conversation with an image) leave it in the credential
// storage only: no file of the application's folders holds it.
void AiSettingsPageTest::keyReachesNoFile() {
    QIWU_KEYRING_OR_SKIP();
    // A distinctive text, so a match in a file can only come from this key and not from chance.
    const QString key = u"sk-qiwu-canary-7f3e9d2c41b8a6e5"_s;
    DiagnosticWriterConfig config;
    // The log is placed inside the application's folders, so the scan at the end covers what the
    // flows write to it.
    config.folder = AppPaths::applicationSupportDir() + u"/diagnostics"_s;
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::open(config);
    DiagnosticLog::setInstance(log);
    // The process id in the name keeps the entries apart from those of a test run going on at the
    // same time.
    auto storage = std::make_shared<KeychainSecureStore>(u"qiwu-test-"_s + QString::number(QCoreApplication::applicationPid()));
    auto keys = std::make_shared<SecureAiKeyStore>(storage);

    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w, keys);
    const QString base = m_fake + u"/ok/v1"_s;
    useCustom(page, base);
    type(page->keyField(), key);
    m_timers->advance(AiSettingsPage::kModelListDelayMs);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isFetchingModels(), kWaitMs);
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->infoText(), u"配置已保存，当前使用 自定义（OpenAI 兼容）"_s);
    QTest::mouseClick(page->testButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->infoText(), u"连接成功 · fake-chat"_s);

    // A turn with an image and tools, kept as a conversation.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QFuture<AiImage> imported = AiImageStore::instance().importBytes(png);
    QTRY_VERIFY_WITH_TIMEOUT(imported.isFinished(), kWaitMs);
    const AiModelConfig saved = AiConfigStore().load().selected();
    // Read back through the key store, which shows that the save reached it and supplies the key
    // for the turn as a conversation would.
    QFuture<std::optional<QString>> stored = keys->read(saved.keySlot());
    QTRY_VERIFY_WITH_TIMEOUT(stored.isFinished(), kWaitMs);
    QCOMPARE(stored.result(), std::optional(key));
    std::unique_ptr<AiModelClient> client = m_container->read(aiClientFactoryProvider)();
    bool ended = false;
    QString answer;
    // The second callback marks the end whether or not the turn failed, so a failure shows up in
    // the comparison of the answer below.
    client->reply(*stored.result(), saved, {{u"user"_s, u"看图"_s, imported.result().id()}},
                  {[&](const QString& t) { answer += t; }, [&](std::exception_ptr) { ended = true; }});
    QTRY_VERIFY_WITH_TIMEOUT(ended, kWaitMs);
    QCOMPARE(answer, u"你好"_s);
    QFuture<std::shared_ptr<AiRepository>> repository = m_container->readFuture(aiRepositoryProvider);
    QTRY_VERIFY_WITH_TIMEOUT(repository.isFinished(), kWaitMs);
    AiMessage question;
    question.id = u"1"_s;
    question.role = u"user"_s;
    question.content = u"看图"_s;
    question.attachedImage = imported.result();
    question.createdAt = LocalDateTime::now();
    // Starts as a copy of the question to keep its time, then replaces what differs. The image has
    // to be dropped, or the answer would carry the user's picture.
    AiMessage reply = question;
    reply.id = u"2"_s;
    reply.role = u"assistant"_s;
    reply.content = answer;
    reply.attachedImage.reset();
    reply.provider = saved.providerId();
    reply.model = saved.model();
    AiConversation conversation;
    conversation.title = u"看图"_s;
    conversation.updatedAt = QDateTime::currentDateTime();
    conversation.messagesJson = {question.toJsonText(), reply.toJsonText()};
    QFuture<qint64> id = repository.result()->save(conversation);
    QTRY_VERIFY_WITH_TIMEOUT(id.isFinished(), kWaitMs);
    // The log ends before the folders are scanned. The instance is cleared because this log
    // belongs to folders that cleanup() removes.
    log->dispose();
    DiagnosticLog::setInstance(nullptr);

    // Every file under the application's folders, in UTF-8 and UTF-16.
    QStringList scanned;
    // Hidden files have to be asked for explicitly; with QDir::Files alone the scan would pass
    // over them.
    QDirIterator files(m_env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(!bytes.contains(key.toUtf8()), qPrintable(path));
        // utf16() gives two bytes for each code unit, so the pattern is twice the key's length: 31
        // characters make 62 bytes, in the machine's own byte order.
        QVERIFY2(!bytes.contains(QByteArray(reinterpret_cast<const char*>(key.utf16()), key.size() * 2)),
                 qPrintable(path));
        scanned.append(QFileInfo(path).fileName());
    }
    // The scan saw what the flows wrote.
    QVERIFY(scanned.contains(u"preferences.json"_s));
    QVERIFY(scanned.contains(u"ai_assistant.isar"_s));
    QVERIFY(scanned.contains(imported.result().id() + u".png"_s));
    QVERIFY(std::any_of(scanned.begin(), scanned.end(), [](const QString& n) { return n.startsWith(u"diag-"_s); }));

    // A keyring outlives the process, unlike the in-memory store of the other tests, so the entry
    // has to be removed by hand.
    QFuture<void> removed = keys->remove(saved.keySlot());
    QTRY_VERIFY_WITH_TIMEOUT(removed.isFinished(), kWaitMs);
}

// A page opened over another (the chat's ⚙ over 设置 → AI助理) saves a new
// address; the page under it shows that address at once, drops its old
// "连接成功", and saving there keeps the newer settings.
void AiSettingsPageTest::olderPageOverwroteANewerSave() {
    PageWindow* w = nullptr;
    AiSettingsPage* first = open(w);
    useCustom(first, m_fake + u"/ok/v1"_s);
    type(first->keyField(), u"sk-typed-only"_s);
    QTest::mouseClick(first->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!first->isBusy(), kWaitMs);
    QTest::mouseClick(first->testButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!first->isBusy(), kWaitMs);
    QCOMPARE(first->infoText(), u"连接成功 · fake-chat"_s);

    AiSettingsPage::Options options;
    options.timers = m_timers;
    // Built on the same container as the first page. That shared state is how the page underneath
    // learns of the save.
    auto* second = new AiSettingsPage(*m_container, options);
    Route* over = w->navigator->push(second, u"/ai-settings"_s);
    QTRY_COMPARE_WITH_TIMEOUT(second->baseUrlField()->text(), m_fake + u"/ok/v1"_s, kWaitMs);
    type(second->baseUrlField(), m_fake + u"/ok/v2"_s);
    // The new address dropped the key, so it is typed again and stored in the slot for v2.
    type(second->keyField(), u"sk-typed-only"_s);
    QTest::mouseClick(second->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!second->isBusy(), kWaitMs);
    QCOMPARE(second->errorText(), QString());
    QCOMPARE(second->infoText(), u"配置已保存，当前使用 自定义（OpenAI 兼容）"_s);
    QVERIFY(over);
    w->navigator->pop();
    QTRY_VERIFY(w->top() && w->top()->widget() == first);

    QTRY_COMPARE(first->baseUrlField()->text(), m_fake + u"/ok/v2"_s);
    QVERIFY(first->infoText().contains(u"其他页面"_s));
    QVERIFY(!first->infoText().contains(u"连接成功"_s));
    // No key is typed on this page after its address changed, so the save relies on the one the
    // second page stored for v2.
    QTest::mouseClick(first->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!first->isBusy(), kWaitMs);
    QCOMPARE(first->errorText(), QString());
    // Without taking over the newer address, the older page would have written v1 back here.
    QCOMPARE(AiConfigStore().load().selected().baseUrl(), m_fake + u"/ok/v2"_s);

    // A page's own save is no change under it: it stays quiet.
    type(first->modelField(), u"fake-chat-mini"_s);
    QTest::mouseClick(first->saveButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!first->isBusy(), kWaitMs);
    // Gives a change notice from the save time to arrive, so the check below would see it replace
    // the saved message.
    QCoreApplication::processEvents();
    QCOMPARE(first->infoText(), u"配置已保存，当前使用 自定义（OpenAI 兼容）"_s);
    QCOMPARE(AiConfigStore().load().selected().model(), u"fake-chat-mini"_s);
}

void AiSettingsPageTest::lookInBothThemes() {
    QTemporaryDir shots;
    // Produces four images, light and dark at a narrow and a wide size, named like
    // ai-settings-dark-420.png. The test checks that they can be taken and written; it compares no
    // pixels.
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(420, 1100), QSize(1100, 1100)}) {
            // Applied before the page is built, so the page is created in the theme it is shown
            // in.
            Theme::apply(dark ? Theme::dark() : Theme::light());
            m_secrets->values.insert(u"vek.ai.deepseek.api_key"_s, u"sk-deepseek-0123456789"_s);
            PageWindow* w = nullptr;
            AiSettingsPage* page = open(w);
            m_window->window.resize(size);
            // Waits for the list, so the image shows the settled page and not the fetch in
            // progress.
            QTRY_COMPARE_WITH_TIMEOUT(page->modelHint(), u"已获取 2 个模型"_s, kWaitMs);
            QVERIFY(QTest::qWaitForWindowExposed(&m_window->window));
            QCoreApplication::processEvents();
            const QString name = u"ai-settings-%1-%2.png"_s.arg(dark ? u"dark"_s : u"light"_s).arg(size.width());
            const QString path = screenshotPath(shots, name);
            QVERIFY(m_window->window.grab().save(path));
            qInfo().noquote() << "screenshot" << path;
            // The next open() replaces the container, so the page using the old one has to go
            // first.
            m_window.reset();
        }
    }
    // The light theme is set only once, in initTestCase(), so the tests that follow need it
    // restored.
    Theme::apply(Theme::light());
}

// A key pasted, then 保存 pressed as the model list's fetch starts (600 ms
// after the paste): the fetch is in flight when the button is let go, and
// the one press saves. The press and release go through the window at one
// point of the screen, as a mouse's do, in the button's upper half, which
// the list's hint pushed out from under the pointer.
void AiSettingsPageTest::saveWhileTheModelListLoadedDidNothing() {
    const TestPki* pki = testPki();
    // Held by pointer so that it can be ended before the test returns.
    auto server = std::make_unique<FakeModelServer>(pki->serverCert, pki->serverKey);
    QVERIFY(server->listen());
    m_catalogTarget = server->baseUrl() + u"/stall"_s;
    PageWindow* w = nullptr;
    AiSettingsPage* page = open(w);
    QVERIFY(QTest::qWaitForWindowActive(&w->window));
    // Lets the hint for a missing key settle first, so the button's position is measured in a
    // layout that is no longer changing.
    QTRY_COMPARE(page->modelHint(), u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s);
    type(page->keyField(), u"sk-deepseek-key"_s);
    QWindow* window = w->window.windowHandle();
    // Measured once, in window coordinates, and used for both press and release. If the button
    // moved in between, the release would miss it, as it would under a real pointer that stays
    // still.
    const QPoint upperHalf = page->saveButton()->mapTo(&w->window, QPoint(page->saveButton()->width() / 2, 4));
    // Sent to the window, so Qt works out which widget lies at the point. An event sent to the
    // button itself would reach it wherever it had moved.
    QTest::mousePress(window, Qt::LeftButton, {}, upperHalf);
    m_timers->advance(AiSettingsPage::kModelListDelayMs);
    QTRY_COMPARE(server->requests().size(), 1);
    QVERIFY(page->isFetchingModels());
    // Any layout change caused by the fetch's hint is applied here, while the mouse button is
    // still down.
    QCoreApplication::processEvents();
    QTest::mouseRelease(window, Qt::LeftButton, {}, upperHalf);
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWaitMs);
    QCOMPARE(page->errorText(), QString());
    QCOMPARE(page->infoText(), u"配置已保存，当前使用 DeepSeek"_s);
    QCOMPARE(m_secrets->values.value(u"vek.ai.deepseek.api_key"_s), u"sk-deepseek-key"_s);
    // Closing the server ends requests still held open. Otherwise cleanup(), which waits until the
    // page no longer fetches, would have to wait for them to time out.
    server.reset();  // the lists still asked for end
}

QIWU_TEST_MAIN(AiSettingsPageTest)
#include "ai_settings_page_test.moc"
