#include "components/circular_progress_indicator.h"

#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

CircularProgressIndicator::CircularProgressIndicator(int size, double strokeWidth, QWidget* parent)
    : QWidget(parent), m_strokeWidth(strokeWidth) {
    setObjectName(u"circularProgressIndicator"_s);
    setFixedSize(size, size);
    setAccessibleName(u"正在处理"_s);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1400);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toDouble();
        update();
    });
}

void CircularProgressIndicator::showEvent(QShowEvent* event) {
    // Turns only while it can be seen; a hidden one costs no frames.
    m_animation->start();
    QWidget::showEvent(event);
}

void CircularProgressIndicator::hideEvent(QHideEvent* event) {
    m_animation->stop();
    QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::current().colors().primary, m_strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    const double inset = m_strokeWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks between a tenth and three quarters of the
    // circle while the whole turns, as Material's indicator does.
    const double sweep = 36 + 234 * (0.5 - 0.5 * std::cos(m_phase * 2 * M_PI));
    const double start = -360 * m_phase * 2;
    p.drawArc(box, int(start * 16), int(-sweep * 16));
}

}  // namespace qiwu::ui
