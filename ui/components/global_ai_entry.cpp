/*
 * Floats a draggable round button over the navigator and opens a chat from it. Route changes reach
 * the observer, whose queued signal makes refresh() show, hide or place the button. open() pushes
 * the chat inside a transition widget and sets m_hidden, which keeps the button away until the
 * route has finished and the picture of the chat has shrunk; finishClosing() then clears it. The
 * resting place is stored as a side and a height fraction, and AiEntryGeometry turns these into
 * pixels for the current size.
 */
#include "components/global_ai_entry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/case_pager.h"
#include "components/material_icon.h"
#include "components/theme.h"

namespace qiwu::ui {

AiEntryNavigatorObserver::AiEntryNavigatorObserver(QObject* parent) : QObject(parent) {}

bool AiEntryNavigatorObserver::visible() const {
    if (m_routes.isEmpty()) return false;
    if (m_routes.last().popup) return false;
    // A page pushed over the chat still has the chat beneath it, so the whole stack is searched
    // and not only its top.
    for (const Entry& e : m_routes) {
        if (e.name == QLatin1String(kAiAssistantRoute)) return false;
    }
    return true;
}

void AiEntryNavigatorObserver::dispose() {
    m_disposed = true;
    // Cuts off the listeners at once. A notification already queued still runs, but finds
    // m_disposed set and emits nothing.
    disconnect(this, &AiEntryNavigatorObserver::changed, nullptr, nullptr);
}

void AiEntryNavigatorObserver::didPush(Route* route, Route*) {
    // The name and the pop-up flag are kept by value, so visible() never has to reach through the
    // route pointer.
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
                // The new route takes over the old one's slot, which keeps the bottom-first order
                // that visible() needs to find the top.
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
            // Cleared before the signal, so that a route change made by a listener queues a
            // notification of its own.
            m_notifyScheduled = false;
            if (!m_disposed) Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

namespace {

// Slow at both ends: 0.25 gives 4 * 0.015625 = 0.0625, 0.5 gives 0.5 and 0.75 gives 1 - 0.125 / 2
// = 0.9375.
double easeInOutCubic(double x) { return x < 0.5 ? 4 * x * x * x : 1.0 - std::pow(-2 * x + 2, 3) / 2; }

QRectF lerpRect(const QRectF& a, const QRectF& b, double t) {
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
            a.height() + (b.height() - a.height()) * t};
}

// The page's opacity over the transition: hidden at first, fading in between
// 15 % and 75 % of the eased progress.
double pageOpacity(double t) { return std::clamp((t - 0.15) / 0.6, 0.0, 1.0); }

QRegion roundedRegion(const QRectF& rect, double radius) {
    // Corners this small would not show, so the rectangle is used as it is, widened to whole
    // pixels.
    if (radius < 0.5) return QRegion(rect.toAlignedRect());
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The round button: a sparkle over a bold "AI". Pressing and moving it past
// the drag distance drags it; a press let go without that is a tap.
class AiEntryButton : public QAbstractButton {
public:
    explicit AiEntryButton(GlobalAiEntry* entry) : QAbstractButton(entry), m_entry(entry) {
        setObjectName(QStringLiteral("global-ai-entry"));
        setFixedSize(AiEntryGeometry::kSize, AiEntryGeometry::kSize);
        setCursor(Qt::PointingHandCursor);
        // Without a focus policy a press leaves the keyboard focus where it is; open() clears it
        // when a chat really opens.
        setFocusPolicy(Qt::NoFocus);
        // One button for assistive technology: its label and how to use it.
        setAccessibleName(QStringLiteral("AI助理"));
        setAccessibleDescription(QStringLiteral("点击打开，拖动调整位置"));
        setToolTip(QStringLiteral("AI助理"));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 70));
        setGraphicsEffect(shadow);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Global positions, because the button moves under the pointer during a drag and local
        // ones would shift with it.
        m_pressAt = event->globalPosition();
        m_last = m_pressAt;
        m_dragging = false;
        QAbstractButton::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return QAbstractButton::mouseMoveEvent(event);
        const QPointF now = event->globalPosition();
        if (!m_dragging && (now - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            setDown(false);
            m_entry->dragStart();
            // The first step covers the whole way since the press, so the button makes up the
            // distance spent on reaching the threshold. Later steps pass on only the way since the
            // last event.
            m_entry->dragMove(now - m_pressAt);
        } else if (m_dragging) {
            m_entry->dragMove(now - m_last);
        }
        m_last = now;
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class does not see the release that ends a drag, so it emits no clicked() and
        // the chat stays closed.
        if (m_dragging) {
            m_dragging = false;
            setDown(false);
            event->accept();
            m_entry->dragEnd();
            return;
        }
        QAbstractButton::mouseReleaseEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(withOpacity(QColor(Qt::white), 0.55), 1));
        p.setBrush(isDown() ? blend(c.primary, c.onPrimary, 0.12) : c.primary);
        p.drawEllipse(box);
        paintMaterialIcon(p, QRectF(width() / 2.0 - 9, 8, 18, 18), MaterialIcon::autoAwesome, c.onPrimary);
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(c.onPrimary);
        p.drawText(QRectF(0, 26, width(), 18), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("AI"));
    }

private:
    GlobalAiEntry* m_entry;
    QPointF m_pressAt;
    QPointF m_last;
    bool m_dragging = false;
};

// The route's page while the chat grows out of the button: the chat clipped
// to a rounded rectangle that widens from the button to the whole area, on a
// fill that turns from the primary to the surface colour, fading in.
class EntryTransition : public QWidget {
public:
    EntryTransition(QWidget* page, QRectF origin) : m_page(page), m_origin(origin) {
        setObjectName(QStringLiteral("ai-entry-transition"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the page a child of this widget, so the page is destroyed with it.
        layout->addWidget(page);
    }

    QWidget* page() const { return m_page; }

    void setProgress(double t) {
        m_t = t;
        if (t >= 1.0) {
            clearMask();
            // Setting null also deletes the old effect, so the open page paints directly and a
            // later run has to make a new one.
            if (m_page) m_page->setGraphicsEffect(nullptr);
        } else {
            // The radius starts at 26, half the button's size of 52, so the first shape is a
            // circle. It is 13 half-way and reaches 0 as the rectangle fills the area.
            setMask(roundedRegion(lerpRect(m_origin, QRectF(rect()), t), (1 - t) * 26));
            if (m_page) {
                auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(m_page->graphicsEffect());
                if (!effect) {
                    effect = new QGraphicsOpacityEffect(m_page);
                    m_page->setGraphicsEffect(effect);
                }
                effect->setOpacity(pageOpacity(t));
            }
        }
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_t >= 1.0) return;
        const ColorScheme& c = Theme::current().colors();
        QPainter(this).fillRect(rect(), blend(c.primary, c.surface, m_t));
    }

private:
    QPointer<QWidget> m_page;
    QRectF m_origin;
    // Starts as finished: with reduced motion setProgress() is not called on opening, and the page
    // then shows without mask or fill.
    double m_t = 1.0;
};

// A picture of the closed chat shrinking back into the button, over the page
// below it; it passes every input through.
class EntryClosing : public QWidget {
public:
    EntryClosing(QWidget* parent, QPixmap picture, QRectF target)
        : QWidget(parent), m_picture(std::move(picture)), m_target(target) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("ai-entry-closing"));
    }

    void setProgress(double t) {
        m_t = t;
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        const double t = m_t;  // 1 = the whole area, 0 = the button
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        const double radius = (1 - t) * 26;
        clip.addRoundedRect(lerpRect(m_target, QRectF(rect()), t), radius, radius);
        p.setClipPath(clip);
        p.fillRect(rect(), blend(c.primary, c.surface, t));
        p.setOpacity(pageOpacity(t));
        // Drawn into the whole rectangle, so the picture stretches if resizeEvent() changes this
        // widget's size on the way.
        p.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
    QRectF m_target;
    double m_t = 1.0;
};

}  // namespace

// Works out the range of the button's top-left corner. An area of 400 by 800 without insets gives
// 8 to 340 across and 8 to 740 down. Where the area is too small for the button, the upper bound
// is raised to the lower one, because std::clamp needs its bounds in order.
AiEntryGeometry::AiEntryGeometry(QSize area, QMargins insets, int keyboard) : width(area.width()) {
    minLeft = insets.left() + kMargin;
    maxLeft = std::max(minLeft, area.width() - insets.right() - kSize - kMargin);
    minTop = insets.top() + kMargin;
    // The larger one counts and not the sum, as both are measured from the bottom edge.
    const int bottom = std::max(keyboard, insets.bottom());
    maxTop = std::max(minTop, area.height() - bottom - kSize - kMargin);
}

QPointF AiEntryGeometry::clamp(QPointF p) const {
    return {std::clamp<double>(p.x(), minLeft, maxLeft), std::clamp<double>(p.y(), minTop, maxTop)};
}

// With a top range of 8 to 740, the fraction 0.65 gives 8 + 732 * 0.65 = 483.8.
QPointF AiEntryGeometry::resting(bool dockRight, double verticalFraction) const {
    return {double(dockRight ? maxLeft : minLeft), minTop + (maxTop - minTop) * verticalFraction};
}

// The reverse of resting(). The button's centre decides the side, and a tie goes to the right: in
// a width of 400, a left edge at 174 puts the centre at 200 and docks right, while 173 docks left.
AiEntryGeometry::Dock AiEntryGeometry::dockFor(QPointF point) const {
    const QPointF p = clamp(point);
    const bool right = p.x() + kSize / 2.0 >= width / 2.0;
    // A range without height would divide by zero; its single place counts as fraction 0.
    const double fraction = maxTop == minTop ? 0.0 : (p.y() - minTop) / double(maxTop - minTop);
    return {right, fraction};
}

// m_move and m_close take their timers from m_options, since the argument has been moved from by
// then. Members are initialised in the order of their declaration, so m_options must stay declared
// before both.
GlobalAiEntry::GlobalAiEntry(Navigator* navigator, AiEntryNavigatorObserver* observer, GlobalAiEntryOptions options,
                             QWidget* parent)
    : QWidget(parent),
      m_navigator(navigator),
      m_observer(observer),
      m_options(std::move(options)),
      m_move(m_options.timers),
      m_close(m_options.timers) {
    setObjectName(QStringLiteral("globalAiEntry"));
    if (!m_options.reduceMotion) m_options.reduceMotion = &platformReducesMotion;
    // The entry becomes the navigator's parent and so its owner. The button is made afterwards,
    // which stacks it above.
    navigator->setParent(this);
    m_button = new AiEntryButton(this);
    // Only refresh() shows the button, and the first call to it comes from the observer's signal.
    m_button->hide();
    connect(static_cast<QAbstractButton*>(m_button), &QAbstractButton::clicked, this, &GlobalAiEntry::open);
    if (observer) connect(observer, &AiEntryNavigatorObserver::changed, this, [this] { refresh(true); });
}

GlobalAiEntry::~GlobalAiEntry() = default;

QTextDocument* GlobalAiEntry::sharedDraft() const {
    // Made when a chat first needs it: a text document loads the fonts, which
    // the window's first frame should not wait for.
    if (!m_sharedDraft) {
        auto* self = const_cast<GlobalAiEntry*>(this);
        m_sharedDraft = new QTextDocument(self);
        // QPlainTextEdit takes only documents with this layout, so a chat that edits the draft in
        // one depends on it.
        m_sharedDraft->setDocumentLayout(new QPlainTextDocumentLayout(m_sharedDraft));
    }
    return m_sharedDraft;
}

bool GlobalAiEntry::reduced() const { return m_options.reduceMotion && m_options.reduceMotion(); }

AiEntryGeometry GlobalAiEntry::geometryNow() const { return AiEntryGeometry(size(), m_insets, m_keyboard); }

bool GlobalAiEntry::entryShown() const { return m_button->isVisible(); }

void GlobalAiEntry::setViewInsets(QMargins insets, int keyboard) {
    m_insets = insets;
    m_keyboard = keyboard;
    placeButton(true);
}

// A button coming into view jumps to its place, because resizes are not followed while it is
// hidden and its old position may be out of date. One already in view may slide. m_hidden
// overrides the observer for as long as a chat is showing or shrinking.
void GlobalAiEntry::refresh(bool animate) {
    const bool show = m_options.chatPage && m_observer && m_observer->visible() && !m_hidden;
    if (show && !m_button->isVisible()) {
        m_move.stop();
        m_button->show();
        m_button->raise();
        placeButton(false);
    } else if (!show) {
        m_button->hide();
    } else {
        placeButton(animate);
    }
}

// The target is the drag position during a drag and the resting place otherwise, clamped to the
// present area. During a drag the button jumps, as a slide would lag behind the pointer.
void GlobalAiEntry::placeButton(bool animate) {
    const AiEntryGeometry g = geometryNow();
    const QPointF target = g.clamp(m_dragOffset ? *m_dragOffset : g.resting(m_dockRight, m_verticalFraction));
    if (!animate || m_dragOffset || reduced() || !m_button->isVisible()) {
        m_move.stop();
        m_button->move(target.toPoint());
        return;
    }
    // Starting from the present position lets a new target take over in mid-slide. From x = 100 to
    // 340, half the time gives t = 1 - 0.125 = 0.875 and x = 310.
    m_moveFrom = m_button->pos();
    m_move.start(220, [this, target](double x) {
        const double t = easeOutCubic(x);
        m_button->move((m_moveFrom + (target - m_moveFrom) * t).toPoint());
    });
}

void GlobalAiEntry::dragStart() {
    // A slide still running would go on moving the button against the drag.
    m_move.stop();
    m_dragOffset = QPointF(m_button->pos());
}

void GlobalAiEntry::dragMove(QPointF delta) {
    if (!m_dragOffset) return;
    // The clamped position is what is kept, so movement beyond an edge is not saved up: 50 pixels
    // past the edge and 10 back bring the button 10 pixels inwards.
    m_dragOffset = geometryNow().clamp(*m_dragOffset + delta);
    placeButton(false);
}

void GlobalAiEntry::dragEnd() {
    const AiEntryGeometry g = geometryNow();
    const QPointF p = g.clamp(m_dragOffset ? *m_dragOffset : QPointF(m_button->pos()));
    const AiEntryGeometry::Dock dock = g.dockFor(p);
    m_dockRight = dock.right;
    m_verticalFraction = dock.fraction;
    // Must be empty before placeButton(true): while it is set, it would serve as the target and
    // rule out the slide to the side.
    m_dragOffset.reset();
    m_button->move(p.toPoint());
    placeButton(true);
}

void GlobalAiEntry::open() {
    if (m_hidden || !m_observer || !m_observer->visible() || !m_options.chatPage) return;
    if (!m_navigator || !m_button->isVisible()) return;
    // The closing handler keeps this rectangle too, so the chat shrinks back to where it grew
    // from, even if the window has been resized since.
    const QRectF origin = QRectF(m_button->geometry());
    const bool reduce = reduced();

    QWidget* chat = m_options.chatPage(sharedDraft());
    // Nothing is hidden or pushed yet, so a factory that returns null leaves the button usable.
    if (!chat) return;
    auto* transition = new EntryTransition(chat, origin);
    // Also blocks a second open() until finishClosing() clears it.
    m_hidden = true;
    m_button->hide();
    m_move.stop();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();

    Route* route = m_navigator->push(transition, QString::fromLatin1(kAiAssistantRoute));
    QPointer<EntryTransition> guard(transition);
    // Shared with the handler of Route::finished below, which keeps the animation alive after
    // open() returns.
    auto opening = std::make_shared<FrameAnimation>(m_options.timers);
    if (!reduce) {
        transition->setProgress(0);
        opening->start(360, [guard](double a) {
            if (guard) guard->setProgress(easeInOutCubic(a));
        });
    }
    connect(route, &Route::finished, this, [this, guard, opening, origin, reduce] {
        // Stopped first, so that no late opening frame puts the mask back on the page.
        opening->stop();
        if (reduce || !guard) {
            finishClosing();
            return;
        }
        // The page is already off the stack; a picture of it shrinks back
        // into the button's place.
        guard->setProgress(1);
        guard->resize(m_navigator->size());
        // Taken at progress 1, without mask or fading, so a chat closed half-way through its
        // opening is still pictured whole.
        const QPixmap picture = guard->grab();
        auto* closing = new EntryClosing(this, picture, origin);
        closing->setGeometry(m_navigator->geometry());
        closing->show();
        closing->raise();
        m_closing = closing;
        QPointer<EntryClosing> closingGuard(closing);
        // The entry's own animation, which ends with it: nothing of a chat
        // closing as the window goes runs on afterwards.
        m_close.start(
            280,
            [closingGuard](double a) {
                // Runs backwards: as a goes from 0 to 1, the progress falls from 1, the whole
                // area, to 0, the button.
                if (closingGuard) closingGuard->setProgress(easeInOutCubic(1 - a));
            },
            [this, closingGuard] {
                if (closingGuard) closingGuard->deleteLater();
                finishClosing();
            });
    });
}

void GlobalAiEntry::finishClosing() {
    // Must come before refresh(), which would otherwise hide the button again. The observer still
    // has its say: with a pop-up on top the button stays away.
    m_hidden = false;
    refresh(false);
}

// No layout is set here, so the navigator and a shrinking picture are resized by hand. The button
// jumps to the place its side and fraction give in the new size: at 0.65, a height going from 800
// to 600 moves its top from 483.8 to 8 + 532 * 0.65 = 353.8. A hidden button is left for refresh()
// to place.
void GlobalAiEntry::resizeEvent(QResizeEvent*) {
    m_navigator->setGeometry(rect());
    if (m_closing) m_closing->setGeometry(rect());
    if (m_button->isVisible()) placeButton(false);
}

}  // namespace qiwu::ui
