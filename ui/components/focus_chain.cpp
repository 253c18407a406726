#include "components/focus_chain.h"

#include <QList>
#include <QWidget>

namespace qiwu::ui::focus_chain {
namespace {

// Widgets that Tab may stop at: those that hand their focus to another never
// are. One that takes no focus yet is moved too: a chart text takes it once
// it is shown inside its chart.
QList<QWidget*> placesIn(const QWidget* container) {
    QList<QWidget*> places;
    for (QWidget* w = container->nextInFocusChain(); w && w != container; w = w->nextInFocusChain()) {
        if (container->isAncestorOf(w) && !w->focusProxy()) places.append(w);
    }
    return places;
}

}  // namespace

void placeAfter(QWidget* anchor, const QWidget* container) {
    const QList<QWidget*> places = placesIn(container);
    if (places.isEmpty()) return;
    // Qt orders only widgets that take the focus: those that take none do
    // while the order is set.
    QList<QWidget*> lent;
    for (QWidget* w : places + QList<QWidget*>{anchor}) {
        if (w->focusPolicy() == Qt::NoFocus && !w->focusProxy()) {
            w->setFocusPolicy(Qt::TabFocus);
            lent.append(w);
        }
    }
    QWidget* before = anchor;
    for (QWidget* w : places) {
        QWidget::setTabOrder(before, w);
        before = w;
    }
    for (QWidget* w : std::as_const(lent)) w->setFocusPolicy(Qt::NoFocus);
}

void placeBefore(const QWidget* container, QWidget* next) {
    // The widget just before `next` outside the container; one that hands
    // its focus on could not be lent a focus policy of its own.
    QWidget* anchor = next->previousInFocusChain();
    while (anchor != next && (container->isAncestorOf(anchor) || anchor == container || anchor->focusProxy()))
        anchor = anchor->previousInFocusChain();
    if (anchor == next) return;
    placeAfter(anchor, container);
}

}  // namespace qiwu::ui::focus_chain
