/*
 * Pages are placed from one fractional offset, counted in pages, which decides where a page lies
 * and whether it shows. An application-wide event filter follows the pointer, because presses land
 * on widgets deep inside the pages. A drag moves the offset, and its release hands the measured
 * speed to an animated settle or, without animations, to a jump of at most one page. If the page
 * differs at the end, pageChanged swaps the app bar and tells listeners, so the index follows the
 * offset and not the other way round. A busy lock shows a blocker and keeps new presses from being
 * tracked.
 */
#include "components/case_pager.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScroller>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// A drag or flick counts as a flick from this speed on (logical pixels a second).
constexpr double kFlingVelocity = 300;
// How far back the pointer's speed is measured.
constexpr qint64 kPagerVelocityWindowMs = 100;
// The time a settle over one whole page takes.
constexpr int kSettleMs = 300;

bool isTextField(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// Text fields keep a drag for selecting text, as everywhere in the program.
bool keepsDragForSelection(const QWidget* target, const QWidget* view) {
    // The press may land on an inner part of a field, such as a text edit's viewport, so the
    // parents up to the view are checked too.
    for (const QWidget* w = target; w && w != view; w = w->parentWidget())
        if (isTextField(w)) return true;
    return false;
}

// Cubic ease-out, quick at first and slow at the end: at t = 0.5 it gives 1 - 0.125 = 0.875 of the
// way.
double easeOut(double t) { return 1 - std::pow(1 - t, 3); }

}  // namespace

bool platformReducesMotion() {
#ifdef Q_OS_WIN
    BOOL animations = TRUE;
    // When the query itself fails, its value is not used and animations stay on.
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) return !animations;
#endif
    return false;
}

// m_count is declared before m_index, so the clamp can use it. Raising the count to at least 1
// keeps the clamp's upper bound from going negative: a count of 0 with index 3 becomes one page at
// index 0.
CasePager::CasePager(int itemCount, int initialIndex, ItemBuilder itemBuilder, AppBarBuilder appBarBuilder,
                     CasePagerOptions options, QWidget* parent)
    : QWidget(parent),
      m_count(std::max(itemCount, 1)),
      m_index(std::clamp(initialIndex, 0, m_count - 1)),
      m_itemBuilder(std::move(itemBuilder)),
      m_appBarBuilder(std::move(appBarBuilder)),
      m_animationsOff(options.reduceMotion && options.reduceMotion()),
      m_settle(std::move(options.timers)) {
    setObjectName(u"casePager"_s);
    m_lock = new CaseOperationLock(this);
    m_inner = new QWidget;
    auto* column = new QVBoxLayout(m_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBarSlot = new QWidget(m_inner);
    auto* barLayout = new QVBoxLayout(m_appBarSlot);
    barLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_appBarSlot);
    m_view = new QWidget(m_inner);
    m_view->setObjectName(u"case-pager"_s);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_view, 1);
    // Over everything while an operation holds the lock: no tap, drag or
    // wheel reaches the app bar or the pages.
    m_blocker = new QWidget(m_inner);
    m_blocker->setObjectName(u"casePagerBlocker"_s);
    m_blocker->hide();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new CaseOperationScope(m_lock, m_inner, this));

    // The slots must exist before setOffset below, which indexes into them.
    m_pages.assign(size_t(m_count), nullptr);
    m_offset = m_index;
    connect(m_lock, &CaseOperationLock::changed, this, &CasePager::updateBlocker);
    qApp->installEventFilter(this);
    // Called although the index is unchanged, because it builds the first app bar; setOffset then
    // builds and places the first page.
    pageChanged(m_index);
    setOffset(m_index);
}

CasePager::~CasePager() {
    // The filter and the animation's callbacks use this object's members, so both are stopped
    // before those go away.
    qApp->removeEventFilter(this);
    m_settle.stop();
    m_lock->dispose();
}

QWidget* CasePager::page(int index) const {
    return index >= 0 && index < m_count ? m_pages[size_t(index)] : nullptr;
}

void CasePager::jumpToPage(int index) {
    // A slide still running would move the offset away again on its next frame.
    m_settle.stop();
    const int target = std::clamp(index, 0, m_count - 1);
    // The offset is set even when the index stays the same, so a jump to the current page also
    // ends a half-finished slide.
    setOffset(target);
    if (target != m_index) pageChanged(target);
}

void CasePager::showPageOf(const QWidget* widget) {
    for (int i = 0; i < m_count; ++i) {
        const QWidget* p = m_pages[size_t(i)];
        if (p && (p == widget || p->isAncestorOf(widget))) {
            // The offset is compared too: the page can be the current one and still be partly slid
            // out of sight.
            if (i != m_index || m_offset != i) jumpToPage(i);
            return;
        }
    }
}

void revealInCasePager(const QWidget* widget) {
    // The walk goes on past the first pager found, so nested pagers turn to the widget from the
    // inside out.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* pager = qobject_cast<CasePager*>(w)) pager->showPageOf(widget);
    }
}

void CasePager::setOffset(double offset) {
    m_offset = std::clamp(offset, 0.0, double(m_count - 1));
    // Both pages the offset lies between are built before they are placed: 1.3 needs pages 1 and
    // 2, while a whole number names the same page twice.
    ensurePage(int(std::floor(m_offset)));
    ensurePage(int(std::ceil(m_offset)));
    layoutPages();
}

void CasePager::ensurePage(int index) {
    if (index < 0 || index >= m_count || m_pages[size_t(index)]) return;
    QWidget* built = m_itemBuilder(index);
    // An empty widget stands in for a null result, so the slot counts as built and the builder is
    // not asked again.
    if (!built) built = new QWidget;
    // Changing the parent hides the page; layoutPages shows it if it is in sight.
    built->setParent(m_view);
    m_pages[size_t(index)] = built;
}

void CasePager::layoutPages() {
    const int w = m_view->width();
    const int h = m_view->height();
    for (int i = 0; i < m_count; ++i) {
        QWidget* p = m_pages[size_t(i)];
        if (!p) continue;
        // With a width of 400 and an offset of 1.25, page 1 lies at -100 and page 2 at 300, while
        // page 0 is more than one page away and hidden.
        const double at = (i - m_offset) * w;
        // Pages out of sight keep their state but are hidden.
        const bool inSight = std::abs(i - m_offset) < 1.0;
        p->setGeometry(int(std::lround(at)), 0, w, h);
        p->setVisible(inSight);
    }
}

void CasePager::pageChanged(int index) {
    // Set first, so a builder or listener that asks for the current index gets the new page.
    m_index = index;
    // The app bar belongs to the page on screen, so its delete button always
    // acts on that page.
    if (m_appBar) m_appBar->deleteLater();
    m_appBar = m_appBarBuilder ? m_appBarBuilder(index) : nullptr;
    if (m_appBar) m_appBarSlot->layout()->addWidget(m_appBar);
    // A field of the page left behind gives up the keyboard.
    QWidget* focused = QApplication::focusWidget();
    if (focused && m_view->isAncestorOf(focused) && isTextField(focused)) focused->clearFocus();
    Q_EMIT currentIndexChanged(index);
}

void CasePager::updateBlocker() {
    // The blocker lies in no layout, so it is sized by hand when the inner widget resizes or the
    // lock changes.
    m_blocker->setGeometry(m_inner->rect());
    m_blocker->setVisible(m_lock->busy() && !m_lock->disposed());
    m_blocker->raise();
}

// Signed speed in pixels a second, negative to the left: from x = 200 at 1000 ms to x = 160 at
// 1080 ms gives -500, which counts as a flick. Too few samples, or no time between them, give 0,
// so position alone decides.
double CasePager::velocity() const {
    if (m_samples.size() < 2) return 0;
    const Sample& first = m_samples.front();
    const Sample& last = m_samples.back();
    if (last.ms <= first.ms) return 0;
    return (last.x - first.x) * 1000.0 / double(last.ms - first.ms);
}

void CasePager::beginDrag(QWidget* target) {
    m_dragging = true;
    m_settle.stop();
    // Taken after the settle has stopped, so a page caught in mid-slide is dragged on from where
    // it is.
    m_dragStartOffset = m_offset;
    // The control that was pressed lets go without a click, and a list
    // scrolling under the pointer stops.
    if (target) {
        QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(-1e5, -1e5), QPointF(-1e5, -1e5), Qt::LeftButton,
                           Qt::NoButton, Qt::NoModifier);
        m_pressed = false;  // the cancel is not the pointer's release
        // sendEvent passes through this pager's application filter as well, which would end the
        // new drag if m_pressed were still set.
        QCoreApplication::sendEvent(target, &cancel);
        m_pressed = true;
    }
    for (QWidget* w = target; w && w != m_view; w = w->parentWidget()) {
        // Asked first because QScroller::scroller would create a scroller for a widget that has
        // none.
        if (QScroller::hasScroller(w)) QScroller::scroller(w)->stop();
    }
}

void CasePager::endDrag() {
    m_dragging = false;
    const double v = velocity();
    m_samples.clear();
    if (m_animationsOff) {
        jumpAfterDrag(v);
    } else {
        settle(v);
    }
}

// Swiping: the page that is mostly on screen, or the next one in a flick's
// direction, slides into place.
void CasePager::settle(double v) {
    int target = int(std::lround(m_offset));
    // From offset 1.2 a flick to the left goes to page 2 and one to the right back to page 1;
    // slower releases keep the nearest page.
    if (std::abs(v) >= kFlingVelocity) target = v < 0 ? int(std::floor(m_offset)) + 1 : int(std::ceil(m_offset)) - 1;
    target = std::clamp(target, 0, m_count - 1);
    const double from = m_offset;
    // The time shrinks with the distance left: half a page takes 150 ms.
    const int duration = std::max(FrameAnimation::kFrameMs, int(kSettleMs * std::abs(target - from)));
    m_settle.start(
        duration, [this, from, target](double t) { setOffset(t < 1 ? from + (target - from) * easeOut(t) : target); },
        [this, target] {
            if (target != m_index) pageChanged(target);
        });
}

// No animations: the pages stay put during the drag; one of a fifth of the
// window, or a flick, moves one page at once.
void CasePager::jumpAfterDrag(double v) {
    const double d = m_dragDistance;
    const double w = window() ? window()->width() : width();
    // In a window 1000 wide a slow drag of 150 changes nothing, while one of 200 turns the page.
    if (std::abs(d) < w / 5 && std::abs(v) < kFlingVelocity) return;
    // A flick's direction beats the distance: dragged right but flicked left at the end, the pager
    // goes to the next page.
    const double direction = std::abs(v) >= kFlingVelocity ? v : d;
    const int step = direction >= 0 ? -1 : 1;
    const int target = std::clamp(m_index + step, 0, m_count - 1);
    if (target != m_index) jumpToPage(target);
}

bool CasePager::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize) {
        if (watched == m_view) layoutPages();
        if (watched == m_inner) updateBlocker();
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Presses on the app bar or elsewhere in the program never start a page drag.
    if (!widget || (widget != m_view && !m_view->isAncestorOf(widget))) return false;
    // One page: nothing to page to.
    if (m_count < 2) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF at = mouse->globalPosition();

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || m_lock->busy()) return false;
        m_pressed = true;
        m_dragging = false;
        m_pressTarget = widget;
        m_pressPos = at;
        m_dragDistance = 0;
        m_samples = {{qint64(mouse->timestamp()), at.x()}};
        // The press still reaches its control, which works as usual until the movement becomes a
        // drag.
        return false;
    }
    if (!m_pressed) return false;
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        const QPointF delta = at - m_pressPos;
        if (!m_dragging) {
            // The movement must exceed the start distance and be more sideways than upright, which
            // leaves upright drags to lists. With a start distance of 10, a move of (12, 5) pages
            // and one of (12, 15) does not.
            if (std::abs(delta.x()) <= QApplication::startDragDistance() || std::abs(delta.x()) <= std::abs(delta.y()) ||
                keepsDragForSelection(m_pressTarget, m_view))
                return false;
            beginDrag(m_pressTarget);
        }
        m_dragDistance = delta.x();
        m_samples.push_back({qint64(mouse->timestamp()), at.x()});
        // Samples outside the time window drop out, but two are kept so that a speed can still be
        // worked out.
        while (m_samples.size() > 2 && m_samples.back().ms - m_samples.front().ms > kPagerVelocityWindowMs)
            m_samples.pop_front();
        // Moving left raises the offset: from page 1, a drag of -100 over a width of 400 gives
        // 1.25.
        if (!m_animationsOff && m_view->width() > 0) setOffset(m_dragStartOffset - delta.x() / m_view->width());
        return true;
    }
    // Release.
    if (mouse->button() != Qt::LeftButton) return false;
    m_pressed = false;
    if (!m_dragging) return false;
    m_dragDistance = (at - m_pressPos).x();
    // The release counts as a sample, so a pause before it lowers the speed: 60 pixels in 100 ms,
    // then 200 ms held still, gives 200 a second and no flick.
    m_samples.push_back({qint64(mouse->timestamp()), at.x()});
    endDrag();
    return true;
}

}  // namespace qiwu::ui
