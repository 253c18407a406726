/*
 * Sizes and paints the four kinds of chip as one button class. The kind and the checked state
 * decide the shown icon, the fill and the padding; sizeHint() and paintEvent() work these out
 * separately from the same rules, so a change to padding or icon spacing has to be made in both.
 * Whatever alters the shown icon must also call updateGeometry(), or the layout keeps the old
 * width.
 */
#include "components/chip.h"

#include <QPainter>
#include <QPainterPath>

#include "components/theme.h"

namespace qiwu::ui {
namespace {

constexpr int kAssistHeight = 32;
constexpr int kCompactHeight = 24;
constexpr int kChipIconSize = 18;
constexpr double kChipCornerRadius = 8;

}  // namespace

Chip::Chip(const QString& label, Kind kind, QWidget* parent) : StateLayer(parent), m_kind(kind) {
    setText(label);
    setAccessibleName(label);
    // Large chips take focus by Tab but not by a click; compact and tag chips stay out of the
    // focus chain.
    setFocusPolicy(isLarge() ? Qt::TabFocus : Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCheckable(kind == Kind::choice);
    // The check mark of a checked choice chip widens it.
    connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
    if (isLarge()) setCursor(Qt::PointingHandCursor);
}

void Chip::setLeadingIcon(std::optional<MaterialIcon> icon) {
    m_icon = icon;
    updateGeometry();
    update();
}

QFont Chip::labelFont() const {
    return Theme::current().font(isLarge() ? TextRole::labelLarge : TextRole::labelMedium);
}

// The check mark hides m_icon without clearing it, so unticking the chip brings its own icon back.
std::optional<MaterialIcon> Chip::shownIcon() const {
    if (m_kind == Kind::choice && isChecked()) return MaterialIcon::check;
    return m_icon;
}

QSize Chip::sizeHint() const {
    const Theme& theme = Theme::current();
    // For an assist chip with a label 40 wide the width is 40 + 2 * 16 = 72; an 18 pixel icon adds
    // 8 + 18 + 8 - 16 = 18, giving 90.
    const int pad = isLarge() ? 16 : m_kind == Kind::tag ? 12 : 8;
    int width = QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * pad;
    // With an icon the start padding shrinks to 8 and the icon stands in it.
    if (shownIcon()) width += metrics::kSpaceSm + theme.scaled(kChipIconSize) + metrics::kSpaceSm - pad;
    // The fixed height is a minimum: a font 24 high makes a large chip 36 high, not 32.
    const int height = isLarge() ? std::max(kAssistHeight, QFontMetrics(labelFont()).height() + 12)
                                 : std::max(kCompactHeight, QFontMetrics(labelFont()).height() + 6);
    return {width, height};
}

QPainterPath Chip::focusRingPath() const {
    return focusRingInside(QRectF(rect()), m_kind == Kind::tag ? height() / 2.0 : kChipCornerRadius);
}

void Chip::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::current();
    const ColorScheme& c = theme.colors();
    const bool enabled = isEnabled();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 pixel outline sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    const bool filled = !isLarge() || (m_kind == Kind::choice && isChecked());
    if (filled) {
        const double radius = m_kind == Kind::tag ? box.height() / 2 : kChipCornerRadius;
        p.setPen(Qt::NoPen);
        // Disabled compact and tag chips keep their container colour; just their label and icon
        // fade.
        p.setBrush(enabled || !isLarge() ? c.secondaryContainer : withOpacity(c.onSurface, 0.12));
        p.drawRoundedRect(box, radius, radius);
        const double layer = m_kind == Kind::choice && enabled ? stateLayerOpacity(isDown()) : 0.0;
        if (layer > 0) {
            p.setBrush(withOpacity(c.onSecondaryContainer, layer));
            p.drawRoundedRect(box, radius, radius);
        }
    } else {
        p.setPen(QPen(enabled ? c.outline : withOpacity(c.onSurface, 0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, kChipCornerRadius, kChipCornerRadius);
        if (enabled) {
            const double layer = stateLayerOpacity(isDown());
            if (layer > 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(c.onSurface, layer));
                p.drawRoundedRect(box, kChipCornerRadius, kChipCornerRadius);
            }
        }
    }

    const int pad = isLarge() ? 16 : m_kind == Kind::tag ? 12 : 8;
    int x = pad;
    if (const std::optional<MaterialIcon> icon = shownIcon()) {
        const int size = theme.scaled(kChipIconSize);
        x = metrics::kSpaceSm;
        const QColor tint = filled ? c.onSecondaryContainer : c.primary;
        paintMaterialIcon(p, QRectF(x, (height() - size) / 2.0, size, size), *icon,
                          enabled ? tint : withOpacity(c.onSurface, 0.38));
        x += size + metrics::kSpaceSm;
    }
    p.setFont(labelFont());
    const QColor label = filled ? c.onSecondaryContainer : c.onSurface;
    p.setPen(enabled ? label : withOpacity(c.onSurface, 0.38));
    // With the 90 wide chip x is 8 + 18 + 8 = 34, which leaves 90 - 34 - 16 = 40, exactly the
    // label.
    p.drawText(QRect(x, 0, width() - x - pad, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace qiwu::ui
