/*
 * Builds and strokes the focus ring that StateLayer draws over a control.
 */
#include "components/state_layer.h"

#include <QPainter>
#include <algorithm>

#include "components/theme.h"

namespace qiwu::ui {

QPainterPath focusRingInside(const QRectF& edge, double radius) {
    const QRectF middle = edge.adjusted(1, 1, -1, -1);
    // The corner radius shrinks with the inset, so both curves stay concentric: a 60 by 40 edge
    // with radius 20 gives 19.
    const double r = std::clamp(radius - 1, 0.0, std::min(middle.width(), middle.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(middle, r, r);
    return path;
}

void paintFocusRing(QWidget* widget, const QPainterPath& middle) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::current().colors().primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(middle);
}

}  // namespace qiwu::ui
