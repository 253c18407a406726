// The floating entry to the AI assistant above every page: the observer that
// follows the root navigator and decides whether the entry may show, and the
// round "AI" button laid over the navigator. The button can be dragged
// anywhere and, when let go, rests at the nearer side edge at the height
// where it was dropped (kept as a fraction of the free height, so it keeps
// its place when the window is resized). A tap opens the chat on the route
// "/ai-assistant", growing out of the button; the chat shrinks back into it
// when it closes. Every chat opened from the button shares one draft text.
//
// Thread: UI thread. The root view owns the observer (and disposes it) and the
// entry; the entry owns the shared draft and its button.
#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "components/frame_animation.h"
#include "components/navigator.h"

class QTextDocument;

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

// Where the button may stand in an area: the ranges of its top-left corner
// and its resting place for a side and a height fraction.
struct AiEntryGeometry {
    static constexpr int kSize = 52;
    static constexpr int kMargin = 8;

    // `insets`: what system bars and cut-outs take at each side; `keyboard`:
    // the height the on-screen keyboard covers at the bottom.
    AiEntryGeometry(QSize area, QMargins insets = {}, int keyboard = 0);

    int minLeft, maxLeft, minTop, maxTop;
    double width;

    QPointF clamp(QPointF p) const;
    QPointF resting(bool dockRight, double verticalFraction) const;
    // The side and the height fraction a button let go at `p` rests at.
    struct Dock {
        bool right;
        double fraction;
    };
    Dock dockFor(QPointF p) const;
};

struct GlobalAiEntryOptions {
    // Builds the chat page the button opens, given the entry's shared draft
    // (owned by the entry). Without it the button is never shown.
    std::function<QWidget*(QTextDocument* draft)> chatPage;
    std::shared_ptr<TimerSource> timers = TimerSource::system();
    // Whether animations are off; asked at each move and each opening.
    std::function<bool()> reduceMotion;
};

class GlobalAiEntry : public QWidget {
    Q_OBJECT
public:
    // Lays `navigator` over the whole area with the button floating above it.
    GlobalAiEntry(Navigator* navigator, AiEntryNavigatorObserver* observer, GlobalAiEntryOptions options = {},
                  QWidget* parent = nullptr);
    ~GlobalAiEntry() override;

    Navigator* navigator() const { return m_navigator; }
    // Whether the entry's button is on screen now.
    bool entryShown() const;
    // Opens the chat on the root navigator (what a tap on the button does);
    // nothing while the button is hidden.
    void open();

    // The draft every chat opened from the button edits; made on first use.
    QTextDocument* sharedDraft() const;
    QWidget* button() const { return m_button; }
    // The space system bars and the on-screen keyboard take; none on a
    // desktop, kept so the resting place follows them where they exist.
    void setViewInsets(QMargins insets, int keyboard);

    // The button's drag, in the entry's coordinates (driven by the button).
    void dragStart();
    void dragMove(QPointF delta);
    void dragEnd();

    bool dockedRight() const { return m_dockRight; }
    double verticalFraction() const { return m_verticalFraction; }
    AiEntryGeometry geometryNow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh(bool animate);
    void placeButton(bool animate);
    void finishClosing();
    bool reduced() const;

    Navigator* m_navigator;
    QPointer<AiEntryNavigatorObserver> m_observer;
    GlobalAiEntryOptions m_options;
    mutable QTextDocument* m_sharedDraft = nullptr;  // owned; see sharedDraft()
    QWidget* m_button;
    QMargins m_insets;
    int m_keyboard = 0;
    bool m_dockRight = true;
    bool m_hidden = false;  // a chat opened from the entry is showing or closing
    double m_verticalFraction = 0.65;
    std::optional<QPointF> m_dragOffset;
    FrameAnimation m_move;
    QPointF m_moveFrom;
    QPointer<QWidget> m_closing;  // the chat shrinking back into the button
    FrameAnimation m_close;       // its shrinking; a new chat opens only once it is over
};

}  // namespace qiwu::ui
