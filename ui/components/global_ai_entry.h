// The floating entry to the AI assistant above every page: the observer that
// follows the root navigator and decides whether the entry may show, and the
// view that lays the navigator out under it.
//
// The assistant's chat page does not exist in this build, so the entry has no
// button yet and `open` does nothing; the visibility rules are already those
// the button will follow.
//
// Thread: UI thread. The root view owns the observer (and disposes it) and the
// entry; the entry owns nothing but its layout over the navigator.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "components/navigator.h"

namespace qiwu::ui {

inline constexpr auto kAiAssistantRoute = "/ai-assistant";

class AiEntryNavigatorObserver : public QObject, public NavigatorObserver {
    Q_OBJECT
public:
    explicit AiEntryNavigatorObserver(QObject* parent = nullptr);

    // False with no route, with a pop-up on top, or with the assistant's
    // route anywhere on the stack; true otherwise.
    bool visible() const;

    // Ends the observer: no notification after this.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    void didPush(Route* route, Route* previousRoute) override;
    void didPop(Route* route, Route* previousRoute) override;
    void didRemove(Route* route, Route* previousRoute) override;
    void didReplace(Route* newRoute, Route* oldRoute) override;

Q_SIGNALS:
    // At most once per turn of the event loop, after the turn's route changes.
    void changed();

private:
    struct Entry {
        QPointer<Route> route;
        QString name;
        bool popup;
    };
    void scheduleNotify();

    QList<Entry> m_routes;  // bottom first
    bool m_notifyScheduled = false;
    bool m_disposed = false;
};

class GlobalAiEntry : public QWidget {
    Q_OBJECT
public:
    // Lays `navigator` over the whole area; the future button floats above it.
    GlobalAiEntry(Navigator* navigator, AiEntryNavigatorObserver* observer, QWidget* parent = nullptr);

    Navigator* navigator() const { return m_navigator; }
    // Whether the entry's button would be on screen now.
    bool entryShown() const;
    // Opens the assistant on the root navigator; nothing until the chat exists.
    void open();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onObserverChanged();

    Navigator* m_navigator;
    QPointer<AiEntryNavigatorObserver> m_observer;
    bool m_hidden = false;  // a chat opened from the entry is showing
};

}  // namespace qiwu::ui
