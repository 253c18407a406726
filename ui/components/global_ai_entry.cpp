#include "components/global_ai_entry.h"

#include <QMetaObject>

namespace qiwu::ui {

AiEntryNavigatorObserver::AiEntryNavigatorObserver(QObject* parent) : QObject(parent) {}

bool AiEntryNavigatorObserver::visible() const {
    if (m_routes.isEmpty()) return false;
    if (m_routes.last().popup) return false;
    for (const Entry& e : m_routes) {
        if (e.name == QLatin1String(kAiAssistantRoute)) return false;
    }
    return true;
}

void AiEntryNavigatorObserver::dispose() {
    m_disposed = true;
    disconnect(this, &AiEntryNavigatorObserver::changed, nullptr, nullptr);
}

void AiEntryNavigatorObserver::didPush(Route* route, Route*) {
    m_routes.append({route, route->name(), route->isPopup()});
    scheduleNotify();
}

void AiEntryNavigatorObserver::didPop(Route* route, Route*) {
    m_routes.removeIf([route](const Entry& e) { return e.route == route; });
    scheduleNotify();
}

void AiEntryNavigatorObserver::didRemove(Route* route, Route*) {
    m_routes.removeIf([route](const Entry& e) { return e.route == route; });
    scheduleNotify();
}

void AiEntryNavigatorObserver::didReplace(Route* newRoute, Route* oldRoute) {
    if (oldRoute && newRoute) {
        for (Entry& e : m_routes) {
            if (e.route == oldRoute) {
                e = {newRoute, newRoute->name(), newRoute->isPopup()};
                break;
            }
        }
    }
    scheduleNotify();
}

void AiEntryNavigatorObserver::scheduleNotify() {
    if (m_notifyScheduled || m_disposed) return;
    m_notifyScheduled = true;
    // Several route changes in one turn (a pop followed by a push) give one
    // notification once the turn is over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifyScheduled = false;
            if (!m_disposed) Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

GlobalAiEntry::GlobalAiEntry(Navigator* navigator, AiEntryNavigatorObserver* observer, QWidget* parent)
    : QWidget(parent), m_navigator(navigator), m_observer(observer) {
    setObjectName(QStringLiteral("globalAiEntry"));
    navigator->setParent(this);
    if (observer) connect(observer, &AiEntryNavigatorObserver::changed, this, &GlobalAiEntry::onObserverChanged);
}

bool GlobalAiEntry::entryShown() const {
    // No chat page exists yet, so there is nothing for a button to open.
    constexpr bool kChatAvailable = false;
    return kChatAvailable && m_observer && m_observer->visible() && !m_hidden;
}

void GlobalAiEntry::open() {
    if (m_hidden || !m_observer || !m_observer->visible()) return;
    // The chat page of the assistant opens here on the route "/ai-assistant".
}

void GlobalAiEntry::onObserverChanged() {
    // The button will show or hide here; with none there is nothing to update.
}

void GlobalAiEntry::resizeEvent(QResizeEvent*) { m_navigator->setGeometry(rect()); }

}  // namespace qiwu::ui
