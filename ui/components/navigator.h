// The page stack of the window: named routes for pages and for pop-ups
// (dialogs, bottom sheets, side drawers), each drawn inside the window over
// the route below, with observers told of every push, pop, removal and
// replacement — the diagnostics log and the floating AI entry follow it.
//
// Thread: UI thread. The navigator owns every route and its widget; a route and
// its widget are deleted (later) once popped, removed or replaced, right after
// its `finished` signal. Observers are not owned and must outlive the
// navigator or be removed first.
#pragma once

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <utility>

namespace qiwu::ui {

class Navigator;
class PopupLayer;

class Route : public QObject {
    Q_OBJECT
public:
    enum class Kind { page, popup };

    QString name() const { return m_name; }
    Kind kind() const { return m_kind; }
    bool isPopup() const { return m_kind == Kind::popup; }
    // The page, or the content of the pop-up.
    QWidget* widget() const { return m_widget; }
    Navigator* navigator() const { return m_navigator; }
    // True while the route is the first (bottom) route of its navigator.
    bool isFirst() const;
    // True while the route is on its navigator's stack.
    bool isActive() const { return m_active; }

    // Something shown over the page that Back closes before it leaves the page
    // (an open explanation card): while the route has such entries, a pop of
    // this route removes the newest entry and runs its `onRemove` instead.
    // Returns the entry's id.
    int addLocalHistoryEntry(std::function<void()> onRemove);
    // Takes an entry away without running it; an unknown id does nothing.
    void removeLocalHistoryEntry(int id);
    bool hasLocalHistory() const { return !m_localHistory.isEmpty(); }

Q_SIGNALS:
    // The route left the stack: popped (with the pop's result) or removed
    // or replaced (with an invalid result).
    void finished(const QVariant& result);

private:
    friend class Navigator;
    Route(Navigator* navigator, QWidget* widget, QString name, Kind kind);

    Navigator* m_navigator;
    QPointer<QWidget> m_widget;
    QWidget* m_frame = nullptr;  // what the navigator lays out: the page, or the pop-up layer
    QString m_name;
    Kind m_kind;
    bool m_active = true;
    QPointer<QWidget> m_savedFocus;
    QList<std::pair<int, std::function<void()>>> m_localHistory;
    int m_nextLocalHistoryId = 1;
};

// What a page that can hold unsaved work puts in the way of going back: before
// a user's going back (Navigator::maybePop) takes the route it lives in
// away, every guard inside that route is asked in turn, and the route goes
// only once each has answered true (a guard may ask the user first). A
// guard is a child of a widget of the page, so it comes and goes with it.
// Plain pops do not ask; a page closing its route after its own save or
// delete goes through Navigator::closeRoute, which asks the other pages of
// the route.
class LeaveGuard : public QObject {
    Q_OBJECT
public:
    // What the page can tell of its work without asking the user, for a
    // leaving that asks once for every page at stake (the window's close).
    struct Work {
        // Whether the page holds unsaved work now; none: it never does.
        std::function<bool()> held;
        // Saves that work and leaves the page where it is; true once saved.
        std::function<QFuture<bool>()> save;
    };

    // `ask` answers whether the route may go; a failed future counts as no.
    LeaveGuard(QWidget* owner, std::function<QFuture<bool>()> ask, Work work = {});

    QFuture<bool> ask() const;
    bool holdsWork() const;
    // False at once when the page has no way to save.
    QFuture<bool> saveWork() const;
    // The widget of the page the guard stands for.
    QWidget* owner() const;

private:
    std::function<QFuture<bool>()> m_ask;
    Work m_work;
};

class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    // `previousRoute` is the route that was on top before (none for the first).
    virtual void didPush(Route* route, Route* previousRoute) {}
    // `previousRoute` is the route below, which is now on top.
    virtual void didPop(Route* route, Route* previousRoute) {}
    // `previousRoute` is the route that was below the removed one.
    virtual void didRemove(Route* route, Route* previousRoute) {}
    virtual void didReplace(Route* newRoute, Route* oldRoute) {}
};

// Where a pop-up stands and how it is dismissed.
struct PopupOptions {
    // `fill`: the content covers the whole navigator (a full-window view the
    // routes below still show through where it is transparent).
    enum class Placement { center, bottom, end, fill };
    Placement placement = Placement::center;
    // A click on the dimmed area, or Escape, pops the route with no result.
    bool barrierDismissible = true;
    // Opacity of the scrim over the routes below.
    double scrimOpacity = 0.32;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

    // Pushes a full-window page over everything below it. Takes ownership of
    // `page`. The first route pushed is the home route; name it "/".
    Route* push(QWidget* page, const QString& name = {});
    // Pushes a pop-up: `content` is placed over a scrim, the routes below stay
    // visible. Takes ownership of `content`.
    Route* pushPopup(QWidget* content, const QString& name = {}, const PopupOptions& options = {});

    // Pops the top route with `result`. When that route has local history
    // entries, the newest entry is removed (and run) instead and the route
    // stays. The first route is never popped: returns false then (and when
    // the stack is empty).
    bool pop(const QVariant& result = {});
    // A user's going back (Escape, Alt+Left, the mouse's back button, ←): a
    // local history entry goes first, as with pop(); otherwise the top route
    // is popped once the LeaveGuards inside it agree, at once when it has
    // none. While its guards are being asked, another request for the same
    // route does nothing. False when there is nothing to go back from.
    bool maybePop();
    // A page's closing of its own route once its work is done (a case saved
    // or deleted): the route may hold other pages (a case browser), and the
    // LeaveGuards of those, all but the ones on `done`, inside it or around
    // it, are asked first, as maybePop asks; the route goes once they agree
    // and stays when one says no. It goes from the top only, or, with
    // `evenWhenCovered`, also from under the routes over it.
    void closeRoute(Route* route, const QWidget* done, bool evenWhenCovered = false);
    // The guards on the stack, top route first, whose pages hold unsaved
    // work now.
    QList<LeaveGuard*> guardsHoldingWork() const;
    // Whether the guards of a route about to go (by maybePop or closeRoute)
    // are being asked: a question about unsaved work is open, or the save
    // its answer asked for runs. leaveSettled follows.
    bool isAskingBeforeLeaving() const;
    // Pops routes until `route` is on top; does nothing if it is not on the stack.
    void popUntil(Route* route);
    // Takes `route` off the stack wherever it stands (not the only route).
    void removeRoute(Route* route);
    // Puts a new page in the place of `oldRoute`; returns the new route, or
    // none when `oldRoute` is not on the stack (then `page` is deleted).
    Route* replace(Route* oldRoute, QWidget* page, const QString& name = {});

    // A page that components open by name, without knowing its type (the
    // app defines the AI chat so for the case pages' AI button). A later
    // definition of the same name replaces the earlier one.
    void defineRoute(const QString& name, std::function<QWidget*()> build);
    // Pushes a new page of the route defined as `name`; none, and nothing
    // pushed, when no route has that name or its builder gave no page.
    Route* pushNamed(const QString& name);

    bool canPop() const { return m_routes.size() > 1; }
    const QList<Route*>& routes() const { return m_routes; }
    Route* topRoute() const { return m_routes.isEmpty() ? nullptr : m_routes.last(); }

    // The navigator a widget lives in (the nearest one), or none.
    static Navigator* of(const QWidget* widget);
    // The route whose page or pop-up contains the widget, or none.
    static Route* routeOf(const QWidget* widget);

Q_SIGNALS:
    void routesChanged();
    // The guards asked before a route goes have answered (the route has gone
    // by then when they all agreed): `agreed` is whether they all did.
    void leaveSettled(bool agreed);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Route* pushRoute(Route* route);
    void popOnceGuardsAgree(Route* route, QList<QPointer<LeaveGuard>> guards, bool evenWhenCovered = false);
    void settleLeave(const QPointer<Route>& route, bool go, bool evenWhenCovered);
    void detach(Route* route);
    void updateVisibility();
    void layoutRoute(Route* route);

    QList<Route*> m_routes;
    QList<NavigatorObserver*> m_observers;
    QHash<QString, std::function<QWidget*()>> m_named;
    QList<QPointer<Route>> m_asking;  // routes whose guards are being asked
};

// The desktop's ways back in one window: Escape that no control claimed,
// and Alt+Left or the mouse's back button wherever they are pressed in the
// window, each go back through the navigator's maybePop, as its ← buttons do.
class BackKeys : public QObject {
public:
    // Child of `window`; `navigator` must live inside it.
    BackKeys(QWidget* window, Navigator* navigator);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Early;
    QWidget* m_window;
    QPointer<Navigator> m_navigator;
};

}  // namespace qiwu::ui
