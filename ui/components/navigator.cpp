#include "components/navigator.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "components/theme.h"

namespace qiwu::ui {

// The dimmed area of a pop-up route with the pop-up's content placed on it.
class PopupLayer : public QWidget {
public:
    PopupLayer(Navigator* navigator, QWidget* content, const PopupOptions& options)
        : QWidget(navigator), m_navigator(navigator), m_content(content), m_options(options) {
        setObjectName(QStringLiteral("popupLayer"));
        setFocusPolicy(Qt::StrongFocus);
        content->setParent(this);
        content->installEventFilter(this);
        content->show();
    }

    QWidget* content() const { return m_content; }

    void placeContent() {
        if (!m_content) return;
        const int w = width();
        const int h = height();
        const QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
        // The content's own minimum and maximum win over the placement's wish.
        auto bounded = [this](QSize s) {
            return s.expandedTo(m_content->minimumSize()).boundedTo(m_content->maximumSize());
        };
        auto heightFor = [this, &hint](int cw) {
            return m_content->hasHeightForWidth() ? m_content->heightForWidth(cw) : hint.height();
        };
        QSize size;
        QPoint pos;
        switch (m_options.placement) {
        case PopupOptions::Placement::center: {
            const int margin = metrics::kSpaceXl;
            const int maxW = std::max(0, std::min(560, w - 2 * margin));
            const int cw = std::clamp(hint.width(), std::min(280, maxW), maxW);
            size = bounded({cw, std::clamp(heightFor(cw), 0, std::max(0, h - 2 * margin))});
            pos = {(w - size.width()) / 2, (h - size.height()) / 2};
            break;
        }
        case PopupOptions::Placement::bottom: {
            const int cw = std::min(w, 640);
            size = bounded({cw, std::min(heightFor(cw), int(h * 0.9))});
            pos = {(w - size.width()) / 2, h - size.height()};
            break;
        }
        case PopupOptions::Placement::end: {
            size = bounded({std::clamp(hint.width(), std::min(304, w), std::max(0, w - 56)), h});
            pos = {w - size.width(), 0};
            break;
        }
        case PopupOptions::Placement::fill:
            size = {w, h};
            break;
        }
        m_content->setGeometry(QRect(pos, size));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_content && event->type() == QEvent::LayoutRequest) placeContent();
        return QWidget::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent*) override { placeContent(); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withOpacity(Theme::current().colors().scrim, m_options.scrimOpacity));
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        m_pressedOnBarrier = !m_content || !m_content->geometry().contains(event->position().toPoint());
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        const bool onBarrier = !m_content || !m_content->geometry().contains(event->position().toPoint());
        if (m_pressedOnBarrier && onBarrier && m_options.barrierDismissible) dismiss();
        m_pressedOnBarrier = false;
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_options.barrierDismissible) {
            event->accept();
            dismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    // Tab and Shift+Tab go round the pop-up's own controls: the scrim keeps
    // the routes below from the mouse, and this keeps them from the
    // keyboard (a field behind an open question took the typing). Every
    // control inside reaches this, as Qt passes the move up to the parents.
    bool focusNextPrevChild(bool next) override {
        QWidget* from = window()->focusWidget();
        if (!from || !(from == this || isAncestorOf(from))) from = this;
        QWidget* to = from;
        for (;;) {
            to = next ? to->nextInFocusChain() : to->previousInFocusChain();
            if (to == from) break;
            if (m_content && m_content->isAncestorOf(to) && (to->focusPolicy() & Qt::TabFocus) && to->isEnabled() &&
                to->isVisibleTo(this) && !to->focusProxy()) {
                to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
        return true;  // nothing else to go to: the focus stays
    }

private:
    void dismiss() {
        // Only the top route's barrier can be reached, so this pops this route.
        if (Route* top = m_navigator->topRoute(); top && top->widget() == m_content) m_navigator->pop();
    }

    Navigator* m_navigator;
    QPointer<QWidget> m_content;
    PopupOptions m_options;
    bool m_pressedOnBarrier = false;
};

LeaveGuard::LeaveGuard(QWidget* owner, std::function<QFuture<bool>()> ask, Work work)
    : QObject(owner), m_ask(std::move(ask)), m_work(std::move(work)) {}

QFuture<bool> LeaveGuard::ask() const { return m_ask ? m_ask() : QtFuture::makeReadyFuture(true); }

bool LeaveGuard::holdsWork() const { return m_work.held && m_work.held(); }

QFuture<bool> LeaveGuard::saveWork() const {
    return m_work.save ? m_work.save() : QtFuture::makeReadyFuture(false);
}

QWidget* LeaveGuard::owner() const { return static_cast<QWidget*>(parent()); }

Route::Route(Navigator* navigator, QWidget* widget, QString name, Kind kind)
    : QObject(navigator), m_navigator(navigator), m_widget(widget), m_name(std::move(name)), m_kind(kind) {}

int Route::addLocalHistoryEntry(std::function<void()> onRemove) {
    const int id = m_nextLocalHistoryId++;
    m_localHistory.append({id, std::move(onRemove)});
    return id;
}

void Route::removeLocalHistoryEntry(int id) {
    m_localHistory.removeIf([id](const auto& entry) { return entry.first == id; });
}

bool Route::isFirst() const {
    return m_active && !m_navigator->routes().isEmpty() && m_navigator->routes().first() == this;
}

Navigator::Navigator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigator"));
    setAutoFillBackground(true);
}

Navigator::~Navigator() {
    // Routes and widgets are children and go with the navigator; observers are
    // not told about a navigator that is being destroyed.
    m_observers.clear();
}

void Navigator::addObserver(NavigatorObserver* observer) {
    if (observer && !m_observers.contains(observer)) m_observers.append(observer);
}

void Navigator::removeObserver(NavigatorObserver* observer) { m_observers.removeAll(observer); }

Route* Navigator::push(QWidget* page, const QString& name) {
    Q_ASSERT(page);
    auto* route = new Route(this, page, name, Route::Kind::page);
    page->setParent(this);
    page->setAutoFillBackground(true);
    route->m_frame = page;
    return pushRoute(route);
}

void Navigator::defineRoute(const QString& name, std::function<QWidget*()> build) {
    m_named.insert(name, std::move(build));
}

Route* Navigator::pushNamed(const QString& name) {
    const auto it = m_named.constFind(name);
    if (it == m_named.constEnd() || !*it) return nullptr;
    QWidget* page = (*it)();
    return page ? push(page, name) : nullptr;
}

Route* Navigator::pushPopup(QWidget* content, const QString& name, const PopupOptions& options) {
    Q_ASSERT(content);
    auto* route = new Route(this, content, name, Route::Kind::popup);
    route->m_frame = new PopupLayer(this, content, options);
    return pushRoute(route);
}

Route* Navigator::pushRoute(Route* route) {
    Route* previous = topRoute();
    if (previous) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && previous->m_frame && previous->m_frame->isAncestorOf(focus)) previous->m_savedFocus = focus;
    }
    m_routes.append(route);
    layoutRoute(route);
    route->m_frame->show();
    route->m_frame->raise();
    updateVisibility();
    // Keyboard input goes to the new route: its first focusable control, or
    // the route itself so that Escape reaches a pop-up.
    QWidget* target = route->m_frame;
    if (route->isPopup()) {
        auto* layer = static_cast<PopupLayer*>(route->m_frame);
        // The window's, which a control asking for the focus sets also
        // while the window is not the active one.
        QWidget* focus = window()->focusWidget();
        if (focus && layer->content()->isAncestorOf(focus)) {
            // The pop-up put the focus where typing belongs (a field with its
            // text selected) as it was shown: it stays there.
            target = focus;
        } else if (QWidget* first = layer->content()->nextInFocusChain();
                   first && layer->content()->isAncestorOf(first) && (first->focusPolicy() & Qt::TabFocus)) {
            target = first;
        }
        target->setFocus(Qt::PopupFocusReason);
    } else if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
        focus->clearFocus();
    }
    for (NavigatorObserver* o : std::as_const(m_observers)) o->didPush(route, previous);
    Q_EMIT routesChanged();
    return route;
}

bool Navigator::pop(const QVariant& result) {
    if (Route* top = topRoute(); top && top->hasLocalHistory()) {
        auto entry = top->m_localHistory.takeLast();
        if (entry.second) entry.second();
        return true;
    }
    if (m_routes.size() <= 1) return false;
    Route* route = m_routes.takeLast();
    Route* below = topRoute();
    route->m_active = false;
    updateVisibility();
    for (NavigatorObserver* o : std::as_const(m_observers)) o->didPop(route, below);
    Q_EMIT routesChanged();
    Q_EMIT route->finished(result);
    detach(route);
    return true;
}

bool Navigator::maybePop() {
    Route* top = topRoute();
    if (!top) return false;
    if (top->hasLocalHistory() || m_routes.size() <= 1) return pop();
    if (m_asking.contains(top)) return true;
    QList<QPointer<LeaveGuard>> guards;
    for (LeaveGuard* guard : top->m_frame->findChildren<LeaveGuard*>()) guards.append(guard);
    if (guards.isEmpty()) return pop();
    popOnceGuardsAgree(top, std::move(guards));
    return true;
}

void Navigator::closeRoute(Route* route, const QWidget* done, bool evenWhenCovered) {
    if (!route || !route->isActive() || m_routes.size() <= 1) return;
    if (topRoute() != route && !evenWhenCovered) return;
    // A question already open about this route decides it.
    if (m_asking.contains(route)) return;
    // The page that finished is settled: what it held was saved, or the
    // user chose to delete it.
    const auto settled = [done](const LeaveGuard* guard) {
        const QWidget* owner = guard->owner();
        return done && owner && (owner == done || done->isAncestorOf(owner) || owner->isAncestorOf(done));
    };
    QList<QPointer<LeaveGuard>> guards;
    for (LeaveGuard* guard : route->m_frame->findChildren<LeaveGuard*>())
        if (!settled(guard)) guards.append(guard);
    popOnceGuardsAgree(route, std::move(guards), evenWhenCovered);
}

QList<LeaveGuard*> Navigator::guardsHoldingWork() const {
    QList<LeaveGuard*> holding;
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        for (LeaveGuard* guard : (*it)->m_frame->findChildren<LeaveGuard*>())
            if (guard->holdsWork()) holding.append(guard);
    }
    return holding;
}

bool Navigator::isAskingBeforeLeaving() const {
    return std::any_of(m_asking.cbegin(), m_asking.cend(), [](const QPointer<Route>& r) { return !r.isNull(); });
}

void Navigator::popOnceGuardsAgree(Route* route, QList<QPointer<LeaveGuard>> guards, bool evenWhenCovered) {
    if (!m_asking.contains(route)) m_asking.append(route);
    while (!guards.isEmpty() && !guards.first()) guards.removeFirst();
    const QPointer<Route> asked(route);
    if (guards.isEmpty()) {
        settleLeave(asked, true, evenWhenCovered);
        return;
    }
    const QPointer<LeaveGuard> guard = guards.takeFirst();
    const QPointer<Navigator> self(this);
    // Each answer is taken as it comes (the dialog's own button, a save
    // finishing), so a page that may go goes there and then.
    auto next = [self, asked, guards, evenWhenCovered](bool agreed) {
        if (!self) return;
        if (agreed && asked && asked->isActive()) self->popOnceGuardsAgree(asked, guards, evenWhenCovered);
        else self->settleLeave(asked, false, evenWhenCovered);
    };
    QFuture<bool> answer = guard->ask();
    answer.then(QtFuture::Launch::Sync, next)
        .onFailed([next] { next(false); })  // a question that failed keeps the page
        .onCanceled([next] { next(false); });
}

void Navigator::settleLeave(const QPointer<Route>& route, bool go, bool evenWhenCovered) {
    m_asking.removeIf([&route](const QPointer<Route>& r) { return !r || r == route; });
    if (go && route && route->isActive()) {
        // Something opened over the page meanwhile stays, and so does the
        // page, unless it goes from under what covers it.
        if (topRoute() == route) pop();
        else if (evenWhenCovered) removeRoute(route);
    }
    Q_EMIT leaveSettled(go);
}

void Navigator::popUntil(Route* route) {
    if (!m_routes.contains(route)) return;
    while (topRoute() != route && pop()) {
    }
}

void Navigator::removeRoute(Route* route) {
    const qsizetype index = m_routes.indexOf(route);
    if (index < 0 || m_routes.size() <= 1) return;
    m_routes.removeAt(index);
    Route* previous = index > 0 ? m_routes.at(index - 1) : nullptr;
    route->m_active = false;
    updateVisibility();
    for (NavigatorObserver* o : std::as_const(m_observers)) o->didRemove(route, previous);
    Q_EMIT routesChanged();
    Q_EMIT route->finished(QVariant());
    detach(route);
}

Route* Navigator::replace(Route* oldRoute, QWidget* page, const QString& name) {
    const qsizetype index = m_routes.indexOf(oldRoute);
    if (index < 0) {
        delete page;
        return nullptr;
    }
    auto* route = new Route(this, page, name, Route::Kind::page);
    page->setParent(this);
    page->setAutoFillBackground(true);
    route->m_frame = page;
    m_routes[index] = route;
    oldRoute->m_active = false;
    layoutRoute(route);
    // Keep the stacking order: the new page stands where the old one stood.
    if (index + 1 < m_routes.size()) route->m_frame->stackUnder(m_routes.at(index + 1)->m_frame);
    else route->m_frame->raise();
    updateVisibility();
    for (NavigatorObserver* o : std::as_const(m_observers)) o->didReplace(route, oldRoute);
    Q_EMIT routesChanged();
    Q_EMIT oldRoute->finished(QVariant());
    detach(oldRoute);
    return route;
}

void Navigator::detach(Route* route) {
    if (route->m_frame) {
        route->m_frame->hide();
        route->m_frame->deleteLater();
    }
    route->deleteLater();
}

void Navigator::updateVisibility() {
    // Only the top page and the pop-ups above it are visible; pages below
    // stay alive (and keep their state) while hidden.
    qsizetype topPage = -1;
    for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
        if (!m_routes.at(i)->isPopup()) {
            topPage = i;
            break;
        }
    }
    for (qsizetype i = 0; i < m_routes.size(); ++i) {
        Route* r = m_routes.at(i);
        r->m_frame->setVisible(i >= topPage);
    }
    if (Route* top = topRoute(); top && top->m_savedFocus && top->m_frame->isVisible()) {
        top->m_savedFocus->setFocus(Qt::OtherFocusReason);
        top->m_savedFocus.clear();
    }
}

void Navigator::layoutRoute(Route* route) { route->m_frame->setGeometry(rect()); }

void Navigator::resizeEvent(QResizeEvent*) {
    for (Route* r : std::as_const(m_routes)) layoutRoute(r);
}

Navigator* Navigator::of(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
    }
    return nullptr;
}

Route* Navigator::routeOf(const QWidget* widget) {
    Navigator* nav = of(widget);
    if (!nav) return nullptr;
    for (Route* r : nav->routes()) {
        if (r->m_frame == widget || r->m_frame->isAncestorOf(widget)) return r;
    }
    return nullptr;
}

namespace {

bool isAltLeftBack(const QKeyEvent* key) {
    return key->key() == Qt::Key_Left && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
}

}  // namespace

// The mouse's back button and Alt+Left, seen before any control inside can
// take them: a scroll area would take Alt+Left as a plain Left.
class BackKeys::Early : public QObject {
public:
    explicit Early(BackKeys* keys) : QObject(keys), m_keys(keys) { qApp->installEventFilter(this); }
    ~Early() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool back = (type == QEvent::MouseButtonPress &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) ||
                          (type == QEvent::KeyPress && isAltLeftBack(static_cast<QKeyEvent*>(event)));
        if (!back) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !(widget == m_keys->m_window || m_keys->m_window->isAncestorOf(widget))) return false;
        if (m_keys->m_navigator) m_keys->m_navigator->maybePop();  // the first route stays
        event->accept();
        return true;
    }

private:
    BackKeys* m_keys;
};

BackKeys::BackKeys(QWidget* window, Navigator* navigator)
    : QObject(window), m_window(window), m_navigator(navigator) {
    window->installEventFilter(this);
    new Early(this);
}

bool BackKeys::eventFilter(QObject* watched, QEvent* event) {
    // Escape only once it reached the window itself: no control inside (a
    // pop-up, a find bar, an open explanation) claimed it.
    if (watched != m_window || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    if (m_navigator) m_navigator->maybePop();
    event->accept();
    return true;
}

}  // namespace qiwu::ui
