/*
 * Draws a switch at fixed coordinates inside a 60 by 40 widget, leaving a 4 px margin round the
 * track for the focus ring. The checked state comes from QAbstractButton, the hover and press
 * layer from StateLayer.
 */
#include "components/switch_button.h"

#include <QPainter>

#include "components/theme.h"

namespace qiwu::ui {

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : StateLayer(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return {kTrackWidth + 8, kTrackHeight + 8}; }

// Round the track, 2 px of the page between them, so the ring stands apart
// from the track's own outline or fill.
QPainterPath SwitchButton::focusRingPath() const {
    const QRectF outer(0, 0, kTrackWidth + 8, kTrackHeight + 8);
    return focusRingInside(outer, outer.height() / 2);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(4, 4, kTrackWidth, kTrackHeight);
    const double radius = kTrackHeight / 2.0;
    const bool on = isChecked();
    p.setPen(on ? Qt::NoPen : QPen(c.outline, 2));
    p.setBrush(on ? c.primary : c.surfaceContainerHighest);
    // When off, the rectangle moves in by 1 px because half of the 2 px pen lies outside it; the
    // track's outer edge is then the same in both states.
    p.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), radius, radius);
    // The thumb grows when on, as Material's does.
    const double thumb = on ? 24 : 16;
    // The track spans x = 4 to 56 with radius 16, so the centre is at 40 when on and 20 when off.
    const double cx = on ? track.right() - radius : track.left() + radius;
    const QPointF centre(cx, track.center().y());
    const double layer = stateLayerOpacity(isDown());
    if (layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(on ? c.primary : c.onSurface, layer));
        // Radius 20 fills the widget's height exactly and stays within its width in both
        // positions.
        p.drawEllipse(centre, 20, 20);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(on ? c.onPrimary : c.outline);
    p.drawEllipse(centre, thumb / 2, thumb / 2);
}

}  // namespace qiwu::ui
