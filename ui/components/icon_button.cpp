#include "components/icon_button.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>

#include "components/theme.h"

namespace qiwu::ui {

IconButton::IconButton(MaterialIcon icon, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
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

void IconButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IconButton::focusInEvent(QFocusEvent* event) {
    // Only focus reached with the keyboard is shown, as Material does.
    m_focusVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QAbstractButton::focusInEvent(event);
}

void IconButton::focusOutEvent(QFocusEvent* event) {
    m_focusVisible = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

void IconButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = !isEnabled() ? withOpacity(c.onSurface, 0.38) : m_color.value_or(c.onSurfaceVariant);
    const double layer = !isEnabled() ? 0.0 : isDown() ? 0.12 : (m_hovered || m_focusVisible) ? 0.08 : 0.0;
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (layer > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(fg, layer));
        p.drawEllipse(circle);
    }
    const QRectF iconBox(circle.center().x() - 12, circle.center().y() - 12, 24, 24);
    paintMaterialIcon(p, iconBox, m_icon, fg);
}

}  // namespace qiwu::ui
