/*
 * Derives one lifecycle state from Qt's application state and the visibility of the top-level
 * windows. Application state changes and window events both lead to recompute, which works the
 * state out afresh instead of tracking what changed. Its result goes through setState, which drops
 * repeats, so listeners hear of real changes only.
 */
#include "utils/app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace qiwu {

AppLifecycle& AppLifecycle::instance() {
    static AppLifecycle* lifecycle = [] {
        auto* l = new AppLifecycle(QCoreApplication::instance());
        l->follow();
        return l;
    }();
    return *lifecycle;
}

void AppLifecycle::follow() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui) return;
    connect(gui, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::recompute);
    // On the application object the filter sees the events of every window, including those
    // created later.
    gui->installEventFilter(this);
    recompute();
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
        // The window's own state settles after the event; look once it has.
        if (qobject_cast<QWindow*>(watched)) QTimer::singleShot(0, this, &AppLifecycle::recompute);
        break;
    default: break;
    }
    // False lets the event go on to its receiver.
    return false;
}

void AppLifecycle::recompute() {
    bool anyWindow = false;
    bool anyInSight = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Skipped so that a tooltip or popup cannot count as a window in sight.
        if (window->type() == Qt::ToolTip || window->type() == Qt::Popup) continue;
        anyWindow = true;
        if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)) anyInSight = true;
    }
    AppLifecycleState state = AppLifecycleState::inactive;
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive: state = AppLifecycleState::resumed; break;
    case Qt::ApplicationInactive: state = AppLifecycleState::inactive; break;
    case Qt::ApplicationHidden: state = AppLifecycleState::hidden; break;
    case Qt::ApplicationSuspended: state = AppLifecycleState::paused; break;
    }
    // With every window minimised, active or inactive becomes hidden, while paused stands; with no
    // window at all Qt's answer is kept.
    if (anyWindow && !anyInSight && state != AppLifecycleState::paused) state = AppLifecycleState::hidden;
    setState(state);
}

void AppLifecycle::setState(AppLifecycleState state) {
    if (m_state == state) return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

}  // namespace qiwu
