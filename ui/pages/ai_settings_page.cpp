/*
 * Lets the user edit the provider, model, address, reasoning level, context size and API key of
 * the assistant. load() reads the stored settings, and select() fills the form for one provider
 * and starts reading its key and model list. Those two answers arrive later and are dropped when a
 * generation counter has moved on. Saving, testing, removing a key and opening the console go
 * through run(), which admits one operation at a time and turns an exception into the error line.
 * Settings stored by another page are adopted between operations, not during one.
 */
#include "pages/ai_settings_page.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "components/app_bar.h"
#include "components/button_variant.h"
#include "components/circular_progress_indicator.h"
#include "components/icon_button.h"
#include "components/navigator.h"
#include "components/outlined_dropdown.h"
#include "components/outlined_text_field.h"
#include "components/page_content_width.h"
#include "components/theme.h"
#include "providers/ai_provider.h"
#include "service/ai_config_store.h"
#include "service/ai_key_store.h"
#include "service/ai_model_catalog.h"
#include "service/ai_model_client.h"
#include "service/failure_sentence.h"
#include "utils/future_util.h"
#include "utils/white_space.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr double kColumnWidth = 640;

const QString kKeyMessage = u"请输入完整的 API Key，不要包含空格。"_s;
const QString kNoCatalogYet = u"填写接口和密钥后自动获取模型，也可手动填写模型 ID"_s;

// What a failed button operation says when its failure has no sentence of its own.
const QString kAiSettingsFailed = u"操作失败，请检查配置或解锁设备后重试。"_s;

const QString kChangedElsewhere = u"AI 配置已在其他页面修改，这里已换成最新的配置。"_s;
const QString kSaveRefusedChanged = u"AI 配置已在其他页面修改，未保存。这里已换成最新的配置，请确认后再保存。"_s;

// Rethrowing is the way to learn the type held by an exception_ptr. fetchModelsTask() uses the
// answer to tell a form that is not filled in yet from a request that failed.
bool isFormatError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AiConfigFormatError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Printable ASCII without blanks: what a provider's key is made of.
bool usableKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (const QChar c : key)
        if (c.unicode() < 33 || c.unicode() > 126) return false;
    return true;
}

QLabel* smallLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(Theme::current().font(TextRole::bodySmall));
    label->setContentsMargins(metrics::kSpaceLg, 0, metrics::kSpaceLg, 0);
    return label;
}

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A control with its help text under it.
QWidget* withHelp(QWidget* control, QLabel* help, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics::kSpaceXs);
    layout->addWidget(control);
    layout->addWidget(help);
    return box;
}

// Both callables are taken by value, so the coroutine frame keeps them alive while the action
// waits. done runs after the catch block, with a null error on success, and is skipped once the
// page is gone; it may therefore use the page without a check of its own.
async::Task<void> runFrame(QPointer<AiSettingsPage> page, std::function<async::Task<void>()> action,
                           std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    if (page) done(error);
}

}  // namespace

AiSettingsPage::AiSettingsPage(ProviderContainer& container, Options options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    // Both options get a working default here, so later code calls them without a null check.
    if (!m_options.timers) m_options.timers = TimerSource::system();
    if (!m_options.openLink) m_options.openLink = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setObjectName(u"aiSettingsPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new AppBar(u"AI 设置"_s, this);
    layout->addWidget(m_bar);

    // The stack is switched by number: 0 is the spinner, 1 the retry button, 2 the form. load()
    // and the retry handler rely on the widgets being added in this order.
    m_stack = new QStackedWidget(this);
    auto* progress = new QWidget(m_stack);
    auto* progressLayout = new QVBoxLayout(progress);
    auto* spinner = new CircularProgressIndicator(36, 4, progress);
    spinner->setObjectName(u"ai-settings-loading"_s);
    progressLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(progress);

    auto* failed = new QWidget(m_stack);
    auto* failedLayout = new QVBoxLayout(failed);
    m_retry = makeButton(QString(), ButtonVariant::text, failed);
    m_retry->setObjectName(u"ai-settings-retry"_s);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        m_stack->setCurrentIndex(0);
        load();
    });
    failedLayout->addWidget(m_retry, 0, Qt::AlignCenter);
    m_stack->addWidget(failed);

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(u"ai-settings-scroll"_s);
    // Tab stops at the controls inside; the area itself shows no focus, and
    // the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    buildForm(body);
    scroll->setWidget(body);
    m_stack->addWidget(new PageContentWidth(scroll, kColumnWidth));
    layout->addWidget(m_stack, 1);

    connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, [this] {
        setColor(m_info, Theme::current().colors().primary);
        setColor(m_error, Theme::current().colors().error);
    });
    // The page is on screen before the settings are read.
    QMetaObject::invokeMethod(this, &AiSettingsPage::load, Qt::QueuedConnection);
    // Another settings page (the chat's ⚙ opens one over this) may save while
    // this one is open: the form follows what is stored.
    m_container.watch(aiSettingsProvider, this, [this](const auto&) { followStored(); });
}

AiSettingsPage::~AiSettingsPage() {
    // The pending timer goes first, so no model fetch starts from a page being destroyed. The
    // client is moved into a local before it is cancelled, so code reached from cancel() finds
    // m_testClient already empty.
    m_modelTimer.reset();
    if (std::unique_ptr<AiModelClient> test = std::move(m_testClient)) test->cancel();
}

void AiSettingsPage::buildForm(QWidget* body) {
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceLg, metrics::kSpaceXl);
    column->setSpacing(metrics::kSpaceLg);
    const ColorScheme& colors = Theme::current().colors();

    m_provider = new OutlinedDropdown(u"服务商 Provider"_s, body);
    m_provider->setObjectName(u"ai-provider"_s);
    QStringList names;
    for (const AiProviderPreset& p : aiProviderPresets()) names.append(p.name);
    m_provider->setEntries(names);
    // Entries were added in preset order, so the activated index is also the index into
    // aiProviderPresets().
    connect(m_provider, &OutlinedDropdown::activated, this,
            [this](int i) { select(aiProviderPresets().at(i).id); });
    column->addWidget(m_provider);

    m_model = new OutlinedTextField(body);
    m_model->setObjectName(u"ai-model"_s);
    m_model->setLabelText(u"模型 ID"_s);
    m_model->setHintText(u"选择或手动填写模型 ID"_s);
    m_modelMenuButton = new IconButton(MaterialIcon::expandMore, u"选择模型"_s);
    m_modelMenuButton->setObjectName(u"ai-model-menu"_s);
    m_model->setTrailingWidget(m_modelMenuButton);
    m_modelMenu = new QMenu(this);
    connect(m_modelMenuButton, &IconButton::clicked, this, &AiSettingsPage::openModelMenu);
    // textEdited fires for typing but not for setText(), so select() and saveTask() can fill the
    // model without wiping the context size. A typed model clears the size because it was entered
    // for the former one.
    connect(m_model->lineEdit(), &QLineEdit::textEdited, this, [this] { m_contextWindow->setText(QString()); });
    m_modelHint = smallLabel(u"ai-model-hint"_s, body);
    // The hint keeps its line while it is empty: it clears on each keystroke
    // and comes back when the list is asked for, 600 ms on, and a form that
    // moved up and down by a line then took the button under a pressed
    // pointer with it (the press of 保存 was lost).
    const int hintLine = QFontMetrics(m_modelHint->font()).lineSpacing();
    m_modelHint->setMinimumHeight(hintLine);
    m_modelHint->setMaximumHeight(hintLine * 2 + 2);
    setColor(m_modelHint, colors.onSurfaceVariant);
    column->addWidget(withHelp(m_model, m_modelHint, body));

    m_baseUrl = new OutlinedTextField(body);
    m_baseUrl->setObjectName(u"ai-base-url"_s);
    m_baseUrl->setLabelText(u"接口地址"_s);
    m_baseUrl->setHintText(u"https://api.example.com/v1"_s);
    m_baseUrl->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText |
                                               Qt::ImhNoAutoUppercase);
    connect(m_baseUrl->lineEdit(), &QLineEdit::textEdited, this, [this] {
        // Keys are stored per provider and address, so the key in the form no longer belongs to
        // the address once that changes. It is dropped before loadKey() looks up the new one. Each
        // keystroke also raises the load generation, so a reply for a half-typed address is
        // ignored.
        m_keyText.clear();
        m_contextWindow->setText(QString());
        m_keyConfigured = false;
        setInfo(QString());
        showKeyField();
        refreshControls();
        loadKey();
        scheduleModels();
    });
    m_baseUrlHelp = smallLabel(u"ai-base-url-help"_s, body);
    m_baseUrlHelp->setText(u"填写 API 基础地址，密钥按服务商与地址分别保存"_s);
    setColor(m_baseUrlHelp, colors.onSurfaceVariant);
    column->addWidget(withHelp(m_baseUrl, m_baseUrlHelp, body));

    m_reasoning = new OutlinedDropdown(u"推理强度"_s, body);
    connect(m_reasoning, &OutlinedDropdown::activated, this, [this](int i) {
        // An index outside the list gives unspecified instead of failing.
        m_level = preset().supportedEfforts().value(i, AiReasoningEffort::unspecified);
    });
    m_reasoningHelp = smallLabel(u"ai-reasoning-help"_s, body);
    setColor(m_reasoningHelp, colors.onSurfaceVariant);
    column->addWidget(withHelp(m_reasoning, m_reasoningHelp, body));

    m_contextWindow = new OutlinedTextField(body);
    m_contextWindow->setObjectName(u"ai-context-window"_s);
    m_contextWindow->setLabelText(u"上下文容量（token，可选）"_s);
    m_contextWindow->setHintText(u"自动"_s);
    m_contextWindow->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(m_contextWindow);

    m_key = new OutlinedTextField(body);
    m_key->setObjectName(u"ai-api-key"_s);
    m_key->setLabelText(u"API Key"_s);
    QLineEdit* keyEdit = m_key->lineEdit();
    keyEdit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                 Qt::ImhHiddenText);
    keyEdit->setStyleSheet(u"lineedit-password-character: 8226;"_s);  // "•"
    keyEdit->installEventFilter(this);
    m_eye = new IconButton(MaterialIcon::visibility, u"显示密钥"_s);
    m_eye->setObjectName(u"ai-api-key-visibility"_s);
    m_key->setTrailingWidget(m_eye);
    connect(m_eye, &IconButton::clicked, this, [this] {
        m_keyShown = !m_keyShown;
        showKeyField();
    });
    connect(keyEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        // m_keyText holds the real key, while the line edit may show only a mask of it. The edit
        // count lets a running loadKey() notice that the user has typed since it began.
        m_keyText = text;
        ++m_keyEditCount;
        scheduleModels();
    });
    column->addWidget(m_key);

    m_info = smallLabel(u"ai-info"_s, body);
    m_info->setFont(Theme::current().font(TextRole::bodyMedium));
    m_info->setAccessibleDescription(u"状态"_s);
    setColor(m_info, colors.primary);
    m_info->hide();
    column->addWidget(m_info);
    m_error = smallLabel(u"ai-error"_s, body);
    m_error->setFont(Theme::current().font(TextRole::bodyMedium));
    setColor(m_error, colors.error);
    m_error->hide();
    column->addWidget(m_error);

    m_save = makeButton(u"保存配置"_s, ButtonVariant::filled, body);
    m_save->setObjectName(u"ai-save"_s);
    connect(m_save, &QPushButton::clicked, this, [this] { run([this] { return saveTask(); }); });
    column->addWidget(m_save);
    auto* row = new QHBoxLayout;
    row->setSpacing(metrics::kSpaceSm);
    m_refresh = makeButton(u"刷新模型列表"_s, ButtonVariant::outlined, body);
    m_refresh->setObjectName(u"ai-refresh-models"_s);
    // Fetching models does not go through run(): the form stays editable meanwhile, and a failure
    // shows in the hint under the model field and not in the error line.
    connect(m_refresh, &QPushButton::clicked, this, &AiSettingsPage::fetchModels);
    m_test = makeButton(u"测试连接"_s, ButtonVariant::outlined, body);
    m_test->setObjectName(u"ai-test"_s);
    connect(m_test, &QPushButton::clicked, this, [this] { run([this] { return testTask(); }); });
    row->addWidget(m_refresh, 1);
    row->addWidget(m_test, 1);
    column->addLayout(row);
    m_remove = makeButton(u"移除本机密钥"_s, ButtonVariant::text, body);
    m_remove->setObjectName(u"ai-remove-key"_s);
    connect(m_remove, &QPushButton::clicked, this, [this] { run([this] { return deleteTask(); }); });
    column->addWidget(m_remove, 0, Qt::AlignLeft);

    auto* privacy = smallLabel(u"ai-privacy"_s, body);
    privacy->setText(u"密钥仅保存在本机安全存储，聊天记录保存在本机。发送消息时，当前会话内容及检索到的文献摘录会发送至所选接口；"
                     u"获取模型和测试连接也会访问该接口，费用由对应账户承担。"_s);
    setColor(privacy, colors.onSurfaceVariant);
    column->addWidget(privacy);

    m_console = makeButton(QString(), ButtonVariant::text, body);
    m_console->setObjectName(u"ai-key-console"_s);
    m_console->setIcon(materialIcon(MaterialIcon::openInNew, colors.primary));
    m_console->setLayoutDirection(Qt::RightToLeft);  // the icon after the text
    connect(m_console, &QPushButton::clicked, this, [this] { run([this] { return openConsoleTask(); }); });
    // The button's own right-to-left direction would mirror AlignLeft to the right edge;
    // AlignAbsolute keeps it on the left.
    column->addWidget(m_console, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    column->addStretch(1);
}

// An id that matches no preset gives the first one, so callers need no missing case. This relies
// on the preset list having at least one entry and outliving the returned reference.
const AiProviderPreset& AiSettingsPage::preset() const {
    for (const AiProviderPreset& p : aiProviderPresets())
        if (p.id == m_providerId) return p;
    return aiProviderPresets().first();
}

// The number of bullets is fixed, so the mask does not tell the length. A key of 13 characters
// shows its first and last four and hides five; one of 12 or fewer shows bullets only, since eight
// visible characters would give away too much of it.
QString AiSettingsPage::maskedKey(const QString& key) {
    if (key.isEmpty()) return QString();
    const QString bullets(8, QChar(0x2022));
    if (key.size() > 12) return key.left(4) + bullets + key.right(4);
    return bullets;
}

// isHidden() reads the label's own flag. isVisible() would also be false while the page around it
// is not on screen, and the text would seem to be missing.
QString AiSettingsPage::infoText() const { return m_info->isHidden() ? QString() : m_info->text(); }

QString AiSettingsPage::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

QString AiSettingsPage::modelHint() const { return m_modelHint->text(); }

// Empty during a fetch, which disables the menu button through refreshControls(). Afterwards the
// fetched list replaces the presets, which remain the answer when nothing was fetched.
QStringList AiSettingsPage::modelMenuEntries() const {
    if (m_fetching) return {};
    if (m_fetchedModels) return *m_fetchedModels;
    return preset().models;
}

// Reads synchronously and must set m_settings before select(), which dereferences it. A failure
// leaves the retry button on screen, and clicking that runs this method again.
void AiSettingsPage::load() {
    try {
        m_settings = m_container.read(aiConfigStoreProvider)->load();
    } catch (...) {
        // While this is set storedChange() reports nothing, so a change made by another page does
        // not refill a form hidden behind the retry button.
        m_loadFailed = true;
        const QString message = u"无法读取配置，请重试。"_s;
        m_retry->setText(message + u" 点击重试"_s);
        m_stack->setCurrentIndex(1);
        return;
    }
    m_loadFailed = false;
    m_stack->setCurrentIndex(2);
    select(m_settings->selectedId());
}

// The settings stored now, when they differ from those the form was built on.
std::optional<AiSettings> AiSettingsPage::storedChange() const {
    if (!m_settings || m_loadFailed) return std::nullopt;
    std::optional<AiSettings> stored;
    try {
        stored = m_container.read(aiConfigStoreProvider)->load();
    } catch (...) {
        return std::nullopt;  // unreadable now: the next save or load says so
    }
    // Compared by value, so a notification about settings this page already holds, such as those
    // it has just saved, does not refill the form.
    if (*stored == *m_settings) return std::nullopt;
    return stored;
}

// Replaces whatever was typed and not saved. The notice is set last because select() empties the
// info line.
void AiSettingsPage::adopt(const AiSettings& stored) {
    m_settings = stored;
    select(stored.selectedId());
    setInfo(kChangedElsewhere);
}

bool AiSettingsPage::followStored() {
    // A save or test under way finishes first; the form follows after it.
    if (m_busy) return false;
    const std::optional<AiSettings> stored = storedChange();
    if (stored) adopt(*stored);
    return bool(stored);
}

// Shows the stored configuration of a provider without saving the choice. Focus leaves the key
// field first, because showKeyField() masks a key only in a field without focus.
void AiSettingsPage::select(const QString& providerId) {
    m_key->lineEdit()->clearFocus();
    AiModelConfig config = aiProviderPresets().first().defaultConfig();
    try {
        config = m_settings->forProvider(providerId);
    } catch (const AiConfigStateError&) {
        // An id no preset has: the first provider instead.
    }
    // Taken from the configuration and not from the argument, which may be an id without a preset.
    // It has to be set before resetModels(), whose refreshControls() call reads preset().
    m_providerId = config.providerId();
    m_level = config.reasoningEffort();
    m_model->setText(config.model());
    m_contextWindow->setText(config.contextWindow() ? QString::number(*config.contextWindow()) : QString());
    m_baseUrl->setText(config.baseUrl());
    m_keyText.clear();
    m_keyShown = false;
    m_keyConfigured = false;
    resetModels();
    setInfo(QString());
    setError(QString());
    for (int i = 0; i < aiProviderPresets().size(); ++i)
        if (aiProviderPresets().at(i).id == m_providerId) m_provider->setCurrentIndex(i);
    showReasoning();
    showKeyField();
    refreshControls();
    // The two reads run side by side. fetchModels() need not wait for loadKey(), as credential()
    // asks the key store itself while m_keyText is empty.
    loadKey();
    fetchModels();
}

// Builds a configuration from the fields and throws when it does not validate. With forCatalog
// only the provider, address and level matter: a blank model gets a filler and the context size is
// ignored, so a key can be looked up, a key removed or models listed before the form is complete.
AiModelConfig AiSettingsPage::draft(bool forCatalog) const {
    QString model = m_model->text();
    if (forCatalog && white_space::trimmed(model).isEmpty()) model = u"model"_s;
    std::optional<qint64> window;
    if (!forCatalog) {
        const QString text = white_space::trimmed(m_contextWindow->text());
        // An empty field leaves the window unset, which means automatic. Text such as "8k" fails
        // the conversion and becomes 0, so a typing error is not taken for automatic.
        if (!text.isEmpty()) {
            bool ok = false;
            const qint64 n = text.toLongLong(&ok);
            window = ok ? n : 0;  // not a whole number: refused as too small
        }
    }
    return AiModelConfig(m_providerId, m_baseUrl->text(), model, window, m_level).validated();
}

// A typed key wins over the stored one; a blank field reads the slot of the given configuration.
// Having neither, or a key with a blank inside, throws the key message. The configuration is
// passed by value to survive the wait. No member is touched after the wait, so this may finish
// after the page is gone, and callers check for the page themselves.
async::Task<QString> AiSettingsPage::credential(AiModelConfig config) {
    QString key = white_space::trimmed(m_keyText);
    if (key.isEmpty()) {
        const std::shared_ptr<AiKeyStore> keys = m_container.read(aiKeyStoreProvider);
        const QFuture<std::optional<QString>> stored = keys->read(config.keySlot());
        key = (co_await async::wait(stored)).value_or(QString());
    }
    if (!usableKey(key)) throw AiConfigFormatError(kKeyMessage);
    co_return key;
}

// Two counters guard the late reply. The generation drops it whole when a newer load, a save or a
// removal has come in between; it is raised before draft() can fail, so an unusable address also
// silences earlier reads. The edit count protects only the typed text.
void AiSettingsPage::loadKey() {
    const int generation = ++m_keyLoadGeneration;
    const int edits = m_keyEditCount;
    std::optional<AiModelConfig> config;
    try {
        config = draft(true);
    } catch (const AiConfigFormatError&) {
        // No usable address yet (a custom endpoint being typed): no key.
        m_keyConfigured = false;
        refreshControls();
        return;
    } catch (...) {
        m_keyConfigured = false;
        setError(u"无法读取本地密钥，请重试。"_s);
        refreshControls();
        return;
    }
    const QFuture<std::optional<QString>> read = m_container.read(aiKeyStoreProvider)->read(config->keySlot());
    future_util::whenFinished(this, read, [this, generation, edits](QFuture<std::optional<QString>> done) {
        if (generation != m_keyLoadGeneration) return;
        try {
            const std::optional<QString> key = future_util::awaitResult(done);
            m_keyConfigured = key && !key->isEmpty();
            // If the count was 3 at the start and is 4 now, the user has typed: that text stays,
            // while m_keyConfigured still follows the store, so the remove button is right either
            // way.
            if (edits == m_keyEditCount) {
                m_keyText = key.value_or(QString());
                showKeyField();
            }
        } catch (...) {
            m_keyConfigured = false;
            setError(u"无法读取本地密钥，请重试。"_s);
        }
        refreshControls();
    });
}

// Each call drops the pending timer and starts a new one, so the list is requested only once
// typing has paused.
void AiSettingsPage::scheduleModels() {
    resetModels();
    m_modelTimer = m_options.timers->start(kModelListDelayMs, false, [this] { fetchModels(); });
}

void AiSettingsPage::resetModels() {
    m_modelTimer.reset();
    // A running fetch is not cancelled; it sees the changed generation and leaves without touching
    // the form. That is why m_fetching has to be cleared here as well.
    ++m_modelGeneration;
    m_fetchedModels.reset();
    m_fetching = false;
    setModelHint(QString());
    refreshControls();
}

void AiSettingsPage::fetchModels() { (void)async::startTask(fetchModelsTask()); }

async::Task<void> AiSettingsPage::fetchModelsTask() {
    QPointer<AiSettingsPage> self(this);
    m_modelTimer.reset();
    const int generation = ++m_modelGeneration;
    m_fetchedModels.reset();
    m_fetching = true;
    setModelHint(u"正在获取最新模型…"_s);
    refreshControls();
    // Fetched before the first wait and held by the frame, so the catalog stays alive for the
    // request even if the page closes.
    const std::shared_ptr<AiModelCatalog> catalog = m_container.read(aiModelCatalogProvider);
    QStringList ids;
    std::exception_ptr error;
    try {
        const AiModelConfig config = draft(true);
        const QString key = co_await credential(config);
        // Reading the key may have outlasted the page or been overtaken by an edit. Stopping here
        // saves a request for an address or key that is no longer in the form.
        if (!self || generation != m_modelGeneration) co_return;
        const QFuture<QStringList> fetched = catalog->fetch(config, key);
        ids = co_await async::wait(fetched);
    } catch (...) {
        error = std::current_exception();
    }
    // Tested again because the request was another wait, and because an exception jumps past the
    // first test. No member may be used before this line.
    if (!self || generation != m_modelGeneration) co_return;
    if (!error) {
        // An empty answer leaves the list unset, so the menu offers the presets instead of
        // nothing.
        if (!ids.isEmpty()) m_fetchedModels = ids;
        setModelHint(ids.isEmpty() ? fallbackHint() : u"已获取 %1 个模型"_s.arg(ids.size()));
    } else {
        // A format error means that the address or key is still to be filled in, so the hint asks
        // for them; other failures say that the list could not be fetched.
        setModelHint(isFormatError(error) ? kNoCatalogYet : fallbackHint());
    }
    m_fetching = false;
    refreshControls();
}

QString AiSettingsPage::fallbackHint() const {
    return preset().models.isEmpty() ? u"暂时无法获取模型，可手动填写模型 ID"_s
                                     : u"暂时无法获取最新模型，已显示预设模型"_s;
}

// Runs one button operation. A second call while one is under way is ignored, and the messages of
// the former operation are cleared before the new one begins.
void AiSettingsPage::run(std::function<async::Task<void>()> action) {
    if (m_busy) return;
    setBusy(true);
    setInfo(QString());
    setError(QString());
    QPointer<AiSettingsPage> self(this);
    (void)async::startTask(runFrame(self, std::move(action), [self](std::exception_ptr error) {
        // The order matters: followStored() refuses to work while m_busy is set, and it may call
        // select(), which empties the error line, so the error is written last.
        self->setBusy(false);
        // A failure about settings that have meanwhile been replaced is not shown.
        const bool followed = self->followStored();
        if (error && !followed) self->setError(failureSentence(error, kAiSettingsFailed));
    }));
}

// Stores the key first and the configuration after it, so a key that cannot be stored does not
// leave a new configuration selected without one.
async::Task<void> AiSettingsPage::saveTask() {
    QPointer<AiSettingsPage> self(this);
    const AiModelConfig config = draft(false);
    const std::shared_ptr<AiKeyStore> keys = m_container.read(aiKeyStoreProvider);
    const std::shared_ptr<AiConfigStore> configs = m_container.read(aiConfigStoreProvider);
    const QString key = co_await credential(config);
    if (!self) co_return;
    m_key->lineEdit()->clearFocus();
    // Saved from another page since this form was filled: writing it now would
    // put older settings over newer ones.
    if (const std::optional<AiSettings> stored = storedChange()) {
        // adopt() makes m_settings equal to the store. followStored() in run() then finds nothing
        // new, and the refusal thrown here is shown instead of being dropped as outdated.
        adopt(*stored);
        throw AiConfigFormatError(kSaveRefusedChanged);
    }
    const QString slot = config.keySlot();
    const QFuture<void> written = keys->save(key, slot);
    co_await async::wait(written);
    const QFuture<std::optional<QString>> readBack = keys->read(slot);
    // Read back to make sure the store really kept the key. A missing value also compares unequal
    // and throws, before the configuration is written.
    if ((co_await async::wait(readBack)) != key) throw AiConfigStateError("Secure write failed");
    configs->save(config);
    // Since the last wait began only locals were used, so the save completes even when the page
    // has closed. The members below need the page.
    if (!self) co_return;
    // Makes users of both providers read again. If this page's own watch fires at once,
    // followStored() returns early because m_busy is still set.
    m_container.invalidate(aiSettingsProvider);
    m_container.invalidate(aiKeyConfiguredProvider);
    try {
        m_settings = configs->load();
    } catch (...) {
        // The configuration is stored already, so a failed re-read is no reason to report a failed
        // save; the same change is applied to the settings in memory.
        m_settings = m_settings ? m_settings->selecting(config) : AiSettings().selecting(config);
    }
    m_baseUrl->setText(config.baseUrl());
    m_model->setText(config.model());
    // The fields now show what was saved, which can differ from what was typed: "0100" becomes
    // 100.
    m_contextWindow->setText(config.contextWindow() ? QString::number(*config.contextWindow()) : QString());
    // Silences a loadKey() reply still on its way, which could put the former key over the one
    // just saved.
    ++m_keyLoadGeneration;
    m_keyText = key;
    m_keyShown = false;
    m_keyConfigured = true;
    showKeyField();
    setInfo(u"配置已保存，当前使用 "_s + preset().name);
    fetchModels();
}

// Sends one short message with the values in the form, saved or not, and stores nothing. Any reply
// that ends without an error counts as a connection; its text is ignored.
async::Task<void> AiSettingsPage::testTask() {
    QPointer<AiSettingsPage> self(this);
    const AiModelConfig config = draft(false);
    const AiClientFactory factory = m_container.read(aiClientFactoryProvider);
    const QString key = co_await credential(config);
    if (!self) co_return;
    // Kept in a member so that the destructor can cancel a test under way.
    m_testClient = factory();
    // The promise goes with the client's callbacks: a client dropped with the
    // page abandons the wait instead of leaving it open.
    auto replied = std::make_shared<QPromise<void>>();
    replied->start();
    const QFuture<void> done = replied->future();
    m_testClient->reply(key, config, {AiReplyMessage{u"user"_s, u"请只回复 OK。"_s, std::nullopt}},
                        {[](const QString&) {},
                         [replied](std::exception_ptr error) {
                             if (error) replied->setException(error);
                             replied->finish();
                         }});
    // The error is held back so that the client is released after a failure as well as a success,
    // before the exception goes on to run().
    std::exception_ptr error;
    try {
        co_await async::wait(done);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (std::unique_ptr<AiModelClient> client = std::move(m_testClient)) client->cancel();
    if (error) std::rethrow_exception(error);
    setInfo(u"连接成功 · "_s + config.model());
}

// Removes the key of the provider and address now in the form, which need not be the saved ones.
// The model and context size may be blank or invalid.
async::Task<void> AiSettingsPage::deleteTask() {
    QPointer<AiSettingsPage> self(this);
    const AiModelConfig config = draft(true);
    const QFuture<void> removed = m_container.read(aiKeyStoreProvider)->remove(config.keySlot());
    co_await async::wait(removed);
    if (!self) co_return;
    m_container.invalidate(aiKeyConfiguredProvider);
    m_keyText.clear();
    m_keyConfigured = false;
    // Without this a read begun before the removal could bring the deleted key back into the form.
    ++m_keyLoadGeneration;
    m_keyShown = false;
    showKeyField();
    setInfo(u"当前接口的本机密钥已移除"_s);
    // Drops the models fetched with that key. Its refreshControls() call also hides the remove
    // button, since m_keyConfigured is now false.
    resetModels();
}

async::Task<void> AiSettingsPage::openConsoleTask() {
    const std::optional<QString> link = preset().apiKeyUrl;
    // A preset without a link and a browser that does not open end in the same error.
    if (!link || !m_options.openLink(QUrl(*link))) throw AiConfigStateError("Browser unavailable");
    co_return;
}

void AiSettingsPage::chooseModel(const QString& id) {
    // Compared before the text is replaced, so picking the current model again keeps its context
    // size. setText() does not emit textEdited, so the size has to be cleared by hand here.
    if (id != m_model->text()) m_contextWindow->setText(QString());
    m_model->setText(id);
}

void AiSettingsPage::openModelMenu() {
    const QStringList entries = modelMenuEntries();
    if (m_busy || entries.isEmpty()) return;
    // Rebuilt at each opening, as the list changes with the provider and with each fetch. Every
    // action captures its own copy of the id.
    m_modelMenu->clear();
    for (const QString& id : entries) {
        QAction* action = m_modelMenu->addAction(id);
        connect(action, &QAction::triggered, this, [this, id] { chooseModel(id); });
    }
    m_modelMenu->setMinimumWidth(m_model->width());
    m_modelMenu->popup(m_model->mapToGlobal(QPoint(0, m_model->height())));
}

void AiSettingsPage::showReasoning() {
    const QList<AiReasoningEffort> efforts = preset().supportedEfforts();
    QStringList labels;
    for (const AiReasoningEffort e : efforts) labels.append(aiReasoningEffortLabel(e));
    m_reasoning->setObjectName(u"ai-reasoning-"_s + m_providerId);
    // indexOf() gives -1 for a level this provider does not offer; max turns that into 0, the
    // first entry.
    m_reasoning->setEntries(labels, std::max<int>(0, int(efforts.indexOf(m_level))));
    m_reasoningHelp->setText(efforts.size() <= 1 ? u"当前服务商暂不支持调整"_s
                                                  : u"默认跟随模型；可用档位取决于具体模型"_s);
}

// Draws the key field in one of three ways: masked and read-only when it has no focus, as password
// dots while it is being edited, or in clear after the eye was clicked. It reads m_keyText and
// does not change it.
void AiSettingsPage::showKeyField() {
    QLineEdit* edit = m_key->lineEdit();
    const bool focused = edit->hasFocus();
    if (!m_keyShown && !focused && !m_keyText.isEmpty()) {
        edit->setEchoMode(QLineEdit::Normal);
        // The line edit now contains the mask and not the key. Read-only keeps the bullets from
        // being edited and taken over as a key by the textEdited handler.
        edit->setReadOnly(true);
        edit->setText(maskedKey(m_keyText));
    } else {
        edit->setReadOnly(false);
        edit->setEchoMode(focused && !m_keyShown ? QLineEdit::Password : QLineEdit::Normal);
        // Each keystroke leads here through refreshControls(). setText() moves the cursor to the
        // end, so setting an equal text would disturb typing in the middle of a key.
        if (edit->text() != m_keyText) edit->setText(m_keyText);
    }
    m_key->setHintText(m_keyConfigured ? u"已配置，留空保留现有密钥"_s : u"粘贴此接口的 API Key"_s);
    // The struck-through eye hides a key shown in clear; the open eye shows it.
    m_eye->setMaterialIcon(m_keyShown ? MaterialIcon::visibilityOff : MaterialIcon::visibility);
    const QString tip = m_keyShown ? u"隐藏密钥"_s : u"显示密钥"_s;
    m_eye->setToolTip(tip);
    m_eye->setAccessibleName(tip);
}

// Redraws the key field when its focus changes. The call is queued so that the line edit finishes
// handling the event before its text and echo mode change, and the event itself is passed on.
bool AiSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_key->lineEdit() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        QMetaObject::invokeMethod(this, &AiSettingsPage::showKeyField, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

// Derives what is enabled, visible and labelled from m_busy, m_fetching, m_keyConfigured and the
// provider. Call it after changing one of these, or the buttons keep showing the former state.
void AiSettingsPage::refreshControls() {
    const bool gemini = preset().protocol == AiProtocol::gemini;
    const bool oneLevel = preset().supportedEfforts().size() <= 1;
    m_provider->setEnabled(!m_busy);
    m_model->setEnabled(!m_busy);
    m_modelMenuButton->setEnabled(!m_busy && !modelMenuEntries().isEmpty());
    // The address can't be edited for a provider with the gemini protocol.
    m_baseUrl->setEnabled(!m_busy && !gemini);
    m_reasoning->setEnabled(!m_busy && !oneLevel);
    m_contextWindow->setEnabled(!m_busy);
    m_key->setEnabled(!m_busy);
    m_save->setEnabled(!m_busy);
    m_save->setText(m_busy ? u"处理中…"_s : u"保存配置"_s);
    m_refresh->setEnabled(!m_busy && !m_fetching);
    m_refresh->setText(m_fetching ? u"获取模型中…"_s : u"刷新模型列表"_s);
    m_test->setEnabled(!m_busy);
    m_remove->setVisible(m_keyConfigured);
    m_remove->setEnabled(!m_busy);
    m_console->setVisible(preset().apiKeyUrl.has_value());
    m_console->setText(u"前往 "_s + preset().name + u" 获取 API Key"_s);
    m_console->setEnabled(!m_busy);
    showKeyField();
}

// An empty text hides the label, and infoText() relies on that flag.
void AiSettingsPage::setInfo(const QString& text) {
    m_info->setText(text);
    m_info->setAccessibleName(text);
    m_info->setVisible(!text.isEmpty());
}

void AiSettingsPage::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void AiSettingsPage::setModelHint(const QString& text) { m_modelHint->setText(text); }

void AiSettingsPage::setBusy(bool busy) {
    // Set before anything else, because holdBack()'s callback and refreshControls() both read it.
    // When an operation ends, the history entry is removed with m_busy already false and
    // m_backBlock already 0, so a callback run by the removal does not add a new one.
    m_busy = busy;
    if (busy)
        holdBack();
    else if (m_backRoute && m_backBlock)
        m_backRoute->removeLocalHistoryEntry(std::exchange(m_backBlock, 0));
    m_bar->backButton()->setEnabled(!busy);
    refreshControls();
}

// Leaving the page is held while an operation runs: a Back takes an entry of
// the route's own history, which is put back at once while still busy.
void AiSettingsPage::holdBack() {
    // Zero stands for no entry, so at most one is held at a time. A page without a route gets
    // none, and only the disabled back button holds the user.
    if (m_backBlock) return;
    m_backRoute = Navigator::routeOf(this);
    if (!m_backRoute) return;
    QPointer<AiSettingsPage> self(this);
    m_backBlock = m_backRoute->addLocalHistoryEntry([self] {
        if (!self) return;
        // Has to be cleared before holdBack() is called again, which would otherwise return at its
        // first line and let the next Back leave the page.
        self->m_backBlock = 0;
        if (self->m_busy) self->holdBack();
    });
}

}  // namespace qiwu::ui
