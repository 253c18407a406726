/*
 * Draws the icons as strokes: the painter class maps a 24-unit square onto the largest centred
 * square of a box and strokes one symbol there. The widget keeps symbol, size, colour and opacity,
 * and for each paint event builds such a painter with the colour worked out at that moment.
 */
#include "components/divination_tab_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "components/theme.h"

namespace qiwu::ui {

void DivinationIconPainter::paint(QPainter& painter, const QRectF& box) const {
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    // The pen is scaled too: in a box of 48 by 30 the side is 30, the factor 1.25, and the 2.2
    // stroke becomes 2.75 wide.
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(QPen(m_color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (m_symbol) {
    case DivinationTabSymbol::coin:
        painter.drawEllipse(QPointF(12, 12), 9.3, 9.3);
        painter.drawRect(QRectF(QPointF(8.7, 8.7), QPointF(15.3, 15.3)));
        break;
    case DivinationTabSymbol::mountains: {
        QPainterPath path;
        path.moveTo(2, 18);
        path.lineTo(8.3, 7);
        path.lineTo(12, 12.5);
        path.lineTo(15.2, 8.8);
        path.lineTo(22, 18);
        // Closing the path draws the base line from (22, 18) back to (2, 18).
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    }
    painter.restore();
}

DivinationTabIcon::DivinationTabIcon(DivinationTabSymbol symbol, QWidget* parent)
    : QWidget(parent), m_symbol(symbol) {
    setFixedSize(sizeHint());
}

void DivinationTabIcon::setIconSize(int size) {
    // Zero or a negative size falls back to 24.
    m_size = size > 0 ? size : 24;
    setFixedSize(sizeHint());
    update();
}

void DivinationTabIcon::setColor(std::optional<QColor> color) {
    m_color = color;
    update();
}

void DivinationTabIcon::setOpacity(double opacity) {
    m_opacity = opacity;
    update();
}

QColor DivinationTabIcon::effectiveColor() const {
    // The theme is read on each call, so an icon without its own colour follows a changed theme at
    // its next paint.
    return withOpacity(m_color.value_or(Theme::current().colors().onSurface), m_opacity);
}

QSize DivinationTabIcon::sizeHint() const { return {m_size, m_size}; }

void DivinationTabIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DivinationIconPainter(m_symbol, effectiveColor()).paint(p, QRectF(rect()));
}

}  // namespace qiwu::ui
