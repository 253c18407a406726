#include "components/scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScroller>
#include <QTextEdit>

namespace qiwu::ui {
namespace {

constexpr auto kInstalledProperty = "qiwu_dragScroll";

bool keepsDragForSelection(const QAbstractScrollArea* area) {
    return qobject_cast<const QTextEdit*>(area) || qobject_cast<const QPlainTextEdit*>(area);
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
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qiwu::ui
