/*
 * Paints a raised button in layers: shadow, container, state tint, icon. The ring is a child
 * widget over the centre, and its hidden flag is the only record of whether the button spins;
 * painting reads that flag to leave out the icon.
 */
#include "components/floating_action_button.h"

#include <QPainter>
#include <QPainterPath>

#include "components/circular_progress_indicator.h"
#include "components/theme.h"

namespace qiwu::ui {
namespace {

constexpr double kFabRadius = 16;
constexpr int kSpinnerSize = 24;

}  // namespace

FloatingActionButton::FloatingActionButton(MaterialIcon icon, const QString& tooltip, QWidget* parent)
    : StateLayer(parent), m_icon(icon) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTooltipText(tooltip);
    m_spinner = new CircularProgressIndicator(kSpinnerSize, 2.5, this);
    // Needs the fixed size set above: (56 - 24) / 2 puts the ring at 16 on both axes.
    m_spinner->move((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2);
    // The explicit hide keeps the ring from appearing along with the button when that is first
    // shown.
    m_spinner->hide();
}

void FloatingActionButton::setTooltipText(const QString& tooltip) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void FloatingActionButton::setSpinning(bool spinning) {
    m_spinner->setVisible(spinning);
    update();
}

// isVisible() would also be false for a spinning ring whose page is not on screen; isHidden()
// looks at the ring's own flag.
bool FloatingActionButton::isSpinning() const { return !m_spinner->isHidden(); }

// On the button's own edge, above its shadow.
QPainterPath FloatingActionButton::focusRingPath() const {
    // The rectangle and radius must match the box drawn in paintEvent(), or the ring leaves the
    // button's edge.
    return focusRingInside(QRectF(rect()).adjusted(1, 1, -1, -2), kFabRadius);
}

void FloatingActionButton::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Of 56 by 56 pixels this leaves 54 by 53. The box ends at 54, so the shadow moved down by 1.5
    // ends at 55.5 and is not cut off.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    // A soft shadow under the raised button.
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(c.shadow, 0.18));
    p.drawRoundedRect(box.translated(0, 1.5), kFabRadius, kFabRadius);
    const bool enabled = isEnabled();
    p.setBrush(enabled ? c.primaryContainer : blend(c.surfaceContainerHigh, c.onSurface, 0.12));
    p.drawRoundedRect(box, kFabRadius, kFabRadius);
    const QColor fg = enabled ? c.onPrimaryContainer : withOpacity(c.onSurface, 0.38);
    if (const double layer = enabled ? stateLayerOpacity(isDown()) : 0.0; layer > 0) {
        p.setBrush(withOpacity(fg, layer));
        p.drawRoundedRect(box, kFabRadius, kFabRadius);
    }
    if (!isSpinning()) paintMaterialIcon(p, QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), m_icon, fg);
}

}  // namespace qiwu::ui
