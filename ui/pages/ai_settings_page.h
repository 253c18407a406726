// The assistant's settings: the provider, its model, base address, reasoning
// level and optional context window, the provider's API key in the
// operating system's credential storage, the provider's model list (fetched
// 600 ms after the last keystroke) and a connection test. The form works on
// one provider at a time; saving stores the form as that provider's config,
// selects it and keeps the key under the config's key slot.
//
// Thread: UI thread. The container must outlive the page; results of work
// that ends after the page is gone change nothing.
#pragma once

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "model/ai_config.h"
#include "utils/async_task.h"
#include "utils/timer_source.h"

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace qiwu {
class AiModelClient;
class ProviderContainer;
}  // namespace qiwu

namespace qiwu::ui {

class AppBar;
class IconButton;
class OutlinedDropdown;
class OutlinedTextField;
class Route;

class AiSettingsPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Runs the model list's debounce (Qt's timers when null).
        std::shared_ptr<TimerSource> timers;
        // Opens a link in the browser; false when it could not.
        std::function<bool(const QUrl&)> openLink;
    };

    static constexpr int kModelListDelayMs = 600;

    explicit AiSettingsPage(ProviderContainer& container, QWidget* parent = nullptr)
        : AiSettingsPage(container, Options{}, parent) {}
    AiSettingsPage(ProviderContainer& container, Options options, QWidget* parent = nullptr);
    ~AiSettingsPage() override;

    // What the page shows, for tests.
    bool isBusy() const { return m_busy; }
    bool isFetchingModels() const { return m_fetching; }
    bool keyConfigured() const { return m_keyConfigured; }
    QString infoText() const;
    QString errorText() const;
    QString modelHint() const;
    // The model menu's entries as it would open now.
    QStringList modelMenuEntries() const;
    QString selectedProvider() const { return m_providerId; }
    AiReasoningEffort selectedLevel() const { return m_level; }

    OutlinedDropdown* providerList() const { return m_provider; }
    OutlinedDropdown* reasoningList() const { return m_reasoning; }
    OutlinedTextField* modelField() const { return m_model; }
    OutlinedTextField* baseUrlField() const { return m_baseUrl; }
    OutlinedTextField* contextWindowField() const { return m_contextWindow; }
    OutlinedTextField* keyField() const { return m_key; }
    IconButton* keyVisibilityButton() const { return m_eye; }
    IconButton* modelMenuButton() const { return m_modelMenuButton; }
    QMenu* modelMenu() const { return m_modelMenu; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* removeKeyButton() const { return m_remove; }
    QPushButton* keyConsoleButton() const { return m_console; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* modelHintLabel() const { return m_modelHint; }

    // The masked form of a key: empty for none, the first and last four
    // characters around eight bullets for a key longer than 12, else eight
    // bullets.
    static QString maskedKey(const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The operations of the form.
    void load();
    std::optional<AiSettings> storedChange() const;
    void adopt(const AiSettings& stored);
    // Shows the stored settings when they changed under the form; true then.
    bool followStored();
    void select(const QString& providerId);
    AiModelConfig draft(bool forCatalog) const;
    async::Task<QString> credential(AiModelConfig config);
    void loadKey();
    void scheduleModels();
    void resetModels();
    void fetchModels();
    async::Task<void> fetchModelsTask();
    QString fallbackHint() const;
    async::Task<void> saveTask();
    async::Task<void> testTask();
    async::Task<void> deleteTask();
    async::Task<void> openConsoleTask();
    void run(std::function<async::Task<void>()> action);
    const AiProviderPreset& preset() const;

    // What the form shows.
    void buildForm(QWidget* body);
    void showLoaded();
    void refreshControls();
    void showKeyField();
    void showReasoning();
    void setInfo(const QString& text);
    void setError(const QString& text);
    void setModelHint(const QString& text);
    void setBusy(bool busy);
    void holdBack();
    void chooseModel(const QString& id);
    void openModelMenu();

    ProviderContainer& m_container;
    Options m_options;

    // State of the form.
    std::optional<AiSettings> m_settings;
    QString m_providerId = QStringLiteral("deepseek");
    AiReasoningEffort m_level = AiReasoningEffort::unspecified;
    QString m_keyText;  // the key itself; the field may show it masked
    bool m_busy = false;
    bool m_keyShown = false;
    bool m_keyConfigured = false;
    bool m_fetching = false;
    bool m_loadFailed = false;
    std::optional<QStringList> m_fetchedModels;
    int m_keyLoadGeneration = 0;
    int m_keyEditCount = 0;
    int m_modelGeneration = 0;
    std::unique_ptr<TimerHandle> m_modelTimer;
    std::unique_ptr<AiModelClient> m_testClient;
    int m_backBlock = 0;  // the route's history entry that holds Back while busy
    QPointer<Route> m_backRoute;

    // Widgets.
    AppBar* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QPushButton* m_retry = nullptr;
    OutlinedDropdown* m_provider = nullptr;
    OutlinedTextField* m_model = nullptr;
    QLabel* m_modelHint = nullptr;
    IconButton* m_modelMenuButton = nullptr;
    QMenu* m_modelMenu = nullptr;
    OutlinedTextField* m_baseUrl = nullptr;
    QLabel* m_baseUrlHelp = nullptr;
    OutlinedDropdown* m_reasoning = nullptr;
    QLabel* m_reasoningHelp = nullptr;
    OutlinedTextField* m_contextWindow = nullptr;
    OutlinedTextField* m_key = nullptr;
    IconButton* m_eye = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_console = nullptr;
};

}  // namespace qiwu::ui
