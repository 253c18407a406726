/*
 * Draws one line as a bar with an optional mark beside it, and turns a left press and release
 * inside the widget into a request for the next type. The request goes out as a signal and a
 * callback while m_type stays as it is; the new look comes only when setType is called. sizeHint
 * and paintEvent both derive the bar's height as a sixth of m_width, so a change to one needs the
 * same change in the other.
 */
#include "components/yao_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "components/material_icon.h"
#include "components/theme.h"

namespace qiwu::ui {

namespace {

QColor barColor() {
    return Theme::current().isDark() ? QColor(255, 255, 255, int(0.70 * 255)) : QColor(0, 0, 0, int(0.87 * 255));
}

// The open middle of a yin line: nothing on a dark surface, a light gap on a
// light one.
QColor gapColor() { return Theme::current().isDark() ? QColor(Qt::transparent) : QColor(255, 255, 255, int(0.70 * 255)); }

}  // namespace

YaoWidget::YaoWidget(YaoType type, double width, bool inChart, bool readOnly, std::function<void(YaoType)> onChanged,
                     QWidget* parent)
    : QWidget(parent), m_type(type), m_width(width), m_inChart(inChart), m_readOnly(readOnly),
      m_onChanged(std::move(onChanged)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateCursor();
}

void YaoWidget::setType(YaoType type) {
    if (type == m_type) return;
    m_type = type;
    update();
}

// The fixed size policy ties the widget to its sizeHint, so a new width must also tell the layout;
// setType needs only a repaint because the hint ignores the type.
void YaoWidget::setBarWidth(double width) {
    if (width == m_width) return;
    m_width = width;
    updateGeometry();
    update();
}

// A widget in a chart keeps the arrow cursor either way, since isTappable needs both flags false.
void YaoWidget::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    updateCursor();
}

void YaoWidget::updateCursor() { setCursor(isTappable() ? Qt::PointingHandCursor : Qt::ArrowCursor); }

QSize YaoWidget::sizeHint() const {
    // The mark's room is kept for unmoving types too. With width 96 the hint is 116 x 30 outside a
    // chart (20 beats the bar's 16) and 96 x 26 inside.
    const int mark = m_inChart ? 0 : kMarkSize;
    const double barHeight = std::max(m_width / 6.0, double(mark));
    return {int(std::ceil(m_width)) + mark, int(std::ceil(barHeight)) + 2 * kVerticalSpace};
}

void YaoWidget::paintBar(QPainter& painter, const QRectF& bar, YaoType type) {
    const QColor color = barColor();
    // A yang line is one piece: three touching rectangles would show seams
    // where their antialiased edges meet.
    if (isYang(type)) {
        painter.fillRect(bar, color);
        return;
    }
    // A bar 80 wide gives a unit of 10, so the pieces are 30, 20 and 30.
    const double unit = bar.width() / 8.0;
    painter.fillRect(QRectF(bar.left(), bar.top(), 3 * unit, bar.height()), color);
    painter.fillRect(QRectF(bar.left() + 3 * unit, bar.top(), 2 * unit, bar.height()), gapColor());
    painter.fillRect(QRectF(bar.left() + 5 * unit, bar.top(), 3 * unit, bar.height()), color);
}

void YaoWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double barHeight = m_width / 6.0;
    const double top = (height() - barHeight) / 2.0;
    paintBar(p, QRectF(0, top, m_width, barHeight), m_type);
    if (m_inChart || !isMoving(m_type)) return;
    const QRectF mark(m_width, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
    paintMaterialIcon(p, mark, m_type == YaoType::laoyin ? MaterialIcon::close : MaterialIcon::radioButtonUnchecked,
                      barColor());
}

void YaoWidget::mousePressEvent(QMouseEvent* event) {
    m_pressed = isTappable() && event->button() == Qt::LeftButton;
    event->accept();
}

void YaoWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!m_pressed || !rect().contains(event->position().toPoint())) return;
    m_pressed = false;
    // Computed once before the signal, so the callback gets the same type even if a slot has
    // already called setType.
    const YaoType next = nextYaoType(m_type);
    Q_EMIT changeRequested(next);
    if (m_onChanged) m_onChanged(next);
}

}  // namespace qiwu::ui
