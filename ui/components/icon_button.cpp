/*
 * Draws the whole button by hand in paintEvent(): a translucent disc while the state layer has
 * opacity, then the icon over it, both from one foreground colour chosen at paint time. The
 * setters only store their value and ask for a repaint.
 */
#include "components/icon_button.h"

#include <QPainter>

#include "components/theme.h"

namespace qiwu::ui {

IconButton::IconButton(MaterialIcon icon, const QString& tooltip, QWidget* parent)
    : StateLayer(parent), m_icon(icon) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

void IconButton::setMaterialIcon(MaterialIcon icon) {
    m_icon = icon;
    update();
}

void IconButton::setIconColor(std::optional<QColor> color) {
    m_color = color;
    update();
}

QSize IconButton::sizeHint() const { return {40, 40}; }

QPainterPath IconButton::focusRingPath() const {
    QPainterPath ring;
    ring.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    return ring;
}

void IconButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over a colour set by setIconColor(), so a tinted button still greys out.
    const QColor fg = !isEnabled() ? withOpacity(c.onSurface, 0.38) : m_color.value_or(c.onSurfaceVariant);
    const double layer = isEnabled() ? stateLayerOpacity(isDown()) : 0.0;
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(fg, layer));
        p.drawEllipse(circle);
    }
    // In a 40 by 40 button the centre is (20, 20), so the icon spans 8 to 32 both ways.
    const QRectF iconBox(circle.center().x() - 12, circle.center().y() - 12, 24, 24);
    paintMaterialIcon(p, iconBox, m_icon, fg);
}

}  // namespace qiwu::ui
