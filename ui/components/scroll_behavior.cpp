#include "components/scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScroller>
#include <QTextEdit>

namespace qiwu::ui {
namespace {

constexpr auto kInstalledProperty = "qiwu_dragScroll";

bool keepsDragForSelection(const QAbstractScrollArea* area) {
    return qobject_cast<const QTextEdit*>(area) || qobject_cast<const QPlainTextEdit*>(area);
}

// Scrolls every scroll area `focused` lies in until it is in sight.
void bringIntoSight(QWidget* focused) {
    // Innermost first: a strip that scrolls sideways inside a page that
    // scrolls down moves its control into the strip's sight, then the page
    // moves the strip into its own.
    for (QWidget* w = focused->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() && area->widget()->isAncestorOf(focused))
            area->ensureWidgetVisible(focused);
    }
}

}  // namespace

void MyCustomScrollBehavior::install(QApplication& app) {
    if (app.property(kInstalledProperty).toBool()) return;
    app.setProperty(kInstalledProperty, true);
    app.installEventFilter(new MyCustomScrollBehavior(&app));
}

void MyCustomScrollBehavior::enableMouseDrag(QAbstractScrollArea* area) {
    if (!area || area->property(kInstalledProperty).toBool()) return;
    area->setProperty(kInstalledProperty, true);
    QWidget* viewport = area->viewport();
    QScroller::grabGesture(viewport, QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(viewport);
    QScrollerProperties props = scroller->scrollerProperties();
    // Clicks reach the controls in the list at once; no rubber band past the ends.
    props.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.0);
    props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.0);
    props.setScrollMetric(QScrollerProperties::OvershootDragDistanceFactor, 0.0);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.0);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                          QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                          QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    scroller->setScrollerProperties(props);
}

bool MyCustomScrollBehavior::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Polish) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(watched); area && !keepsDragForSelection(area)) {
            enableMouseDrag(area);
        }
    } else if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        // Qt scrolls a control reached with Tab into sight only when the
        // focus came from inside the same scroll area; Shift+Tab from the
        // back button to a page's last control, or Tab into a strip of tabs
        // scrolled aside, left the focus out of sight.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) bringIntoSight(static_cast<QWidget*>(watched));
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qiwu::ui
