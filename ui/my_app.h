// The root view of 栖梧: the themed window (light or dark by the stored
// colour mode, text scale held to 1.0–1.3) holding the root navigator with the
// main navigation as its home, the floating AI entry over every route and the
// snack bar host; Escape, Alt+Left and the mouse's back button go back. It subscribes to the backend's real-time changes 3 s after
// it is made, and from then on pushes the changes waiting in the outbox for
// the signed-in account (at once, and after every sign-in). Closing the window
// while a page holds unsaved work asks first whether to save it, one question
// at a time; the application's own quit does not ask.
//
// Thread: UI thread. Owns everything it shows and the two navigator
// observers; the container must outlive it.
#pragma once

#include <QPointer>

#include "utils/scheduler.h"
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "providers/app_provider.h"
#include "providers/sync_state_provider.h"

namespace qiwu::ui {

class AiEntryNavigatorObserver;
class DiagnosticNavigatorObserver;
class FrameTimingReporter;
class GlobalAiEntry;
class MainNavigation;
class Navigator;
class SnackBarHost;

struct MyAppOptions {
    // How long after the root view is made the real-time subscriptions start.
    std::chrono::milliseconds subscribeDelay{3000};
    // Subscribes to one case type; data_sync::subscribeDataChange when empty.
    std::function<void(ProviderContainer&, SyncDataType)> subscribe;
    // With the subscriptions: keeps the outbox pushed for the account signed
    // in (for as long as the context lives); keepOutboxPushed when empty.
    std::function<void(ProviderContainer&, QObject* context)> pushOutbox;
    // What times the delayed starts and the snack bars; the system's when
    // none. Requires: outlives the root view.
    Scheduler* scheduler = nullptr;
};

class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(ProviderContainer& container, MyAppOptions options = {}, QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return m_navigator; }
    MainNavigation* mainNavigation() const { return m_mainNavigation; }
    SnackBarHost* snackBarHost() const { return m_snackBars; }
    GlobalAiEntry* aiEntry() const { return m_aiEntry; }
    AiEntryNavigatorObserver* aiEntryObserver() const { return m_aiObserver; }

    // The stored mode in force; none while it is loading or failed (the
    // system's mode then applies).
    std::optional<ColorMode> colorMode() const { return m_mode; }
    // Whether the dark theme is applied now.
    bool isDarkThemeApplied() const { return m_dark; }

    // Looks at the platform's brightness again; the window follows it when
    // the mode is "follow the system".
    void platformBrightnessChanged();

    // The smallest window at which the narrow layout still fits: no control
    // overlaps another and the bottom navigation keeps its labels.
    static constexpr QSize kMinimumSize{360, 560};

Q_SIGNALS:
    void themeApplied(bool dark);
    void firstFrameShown();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // With unsaved work on any page: "保存" saves each such page and closes
    // once every save succeeded, "放弃" closes, "取消" keeps the window.
    // While a question about leaving one page is open, the close waits for
    // its answer: "取消" keeps the window, the page's going lets the close
    // go on (asking about other pages' work, if any).
    void closeEvent(QCloseEvent* event) override;
    // A press that no control claimed ends text editing anywhere.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyColorMode(const AsyncValue<int>& value);
    void applyTheme(bool animate);
    void startSubscriptions();
    void buildNextHiddenTab();
    void applyWindowIcon();

    ProviderContainer& m_container;
    MyAppOptions m_options;
    double m_textScale;
    std::optional<ColorMode> m_mode;
    bool m_dark = false;
    bool m_themeApplied = false;
    bool m_firstFrameShown = false;
    bool m_iconApplied = false;
    bool m_modeSettled = false;  // the stored mode (or its failure) has been seen once
    bool m_closeAsked = false;   // the question before closing is open
    bool m_closeAgreed = false;  // the next close goes without asking
    bool m_closeWaits = false;   // a close waits for the open question about leaving a page
    bool m_quitting = false;     // the application is quitting

    Navigator* m_navigator;
    MainNavigation* m_mainNavigation;
    GlobalAiEntry* m_aiEntry;
    SnackBarHost* m_snackBars;
    AiEntryNavigatorObserver* m_aiObserver;
    std::unique_ptr<DiagnosticNavigatorObserver> m_diagnosticObserver;
    FrameTimingReporter* m_frames;
    Scheduler* m_scheduler;                         // never null
    std::optional<Scheduler::CallId> m_subscribeCall;
};

}  // namespace qiwu::ui
