#include "components/chip.h"

#include <QPainter>
#include <QPainterPath>

#include "components/theme.h"

namespace qiwu::ui {
namespace {

constexpr int kAssistHeight = 32;
constexpr int kCompactHeight = 24;
constexpr int kIconSize = 18;
constexpr double kRadius = 8;

}  // namespace

Chip::Chip(const QString& label, Kind kind, QWidget* parent) : StateLayer(parent), m_kind(kind) {
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(kind == Kind::assist ? Qt::TabFocus : Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (kind == Kind::assist) setCursor(Qt::PointingHandCursor);
}

void Chip::setLeadingIcon(std::optional<MaterialIcon> icon) {
    m_icon = icon;
    updateGeometry();
    update();
}

QFont Chip::labelFont() const {
    return Theme::current().font(m_kind == Kind::assist ? TextRole::labelLarge : TextRole::labelMedium);
}

QSize Chip::sizeHint() const {
    const Theme& theme = Theme::current();
    const int pad = m_kind == Kind::assist ? 16 : m_kind == Kind::tag ? 12 : 8;
    int width = QFontMetrics(labelFont()).horizontalAdvance(text()) + 2 * pad;
    // With an icon the start padding shrinks to 8 and the icon stands in it.
    if (m_icon) width += metrics::kSpaceSm + theme.scaled(kIconSize) + metrics::kSpaceSm - pad;
    const int height = m_kind == Kind::assist ? std::max(kAssistHeight, QFontMetrics(labelFont()).height() + 12)
                                              : std::max(kCompactHeight, QFontMetrics(labelFont()).height() + 6);
    return {width, height};
}

void Chip::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::current();
    const ColorScheme& c = theme.colors();
    const bool enabled = isEnabled();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    if (m_kind != Kind::assist) {
        const double radius = m_kind == Kind::tag ? box.height() / 2 : kRadius;
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
        p.drawRoundedRect(box, radius, radius);
    } else {
        p.setPen(QPen(enabled ? c.outline : withOpacity(c.onSurface, 0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, kRadius, kRadius);
        if (enabled) {
            const double layer = stateLayerOpacity(isDown());
            if (layer > 0) {
                p.setPen(Qt::NoPen);
                p.setBrush(withOpacity(c.onSurface, layer));
                p.drawRoundedRect(box, kRadius, kRadius);
            }
        }
    }

    const int pad = m_kind == Kind::assist ? 16 : m_kind == Kind::tag ? 12 : 8;
    int x = pad;
    if (m_icon) {
        const int size = theme.scaled(kIconSize);
        x = metrics::kSpaceSm;
        paintMaterialIcon(p, QRectF(x, (height() - size) / 2.0, size, size), *m_icon,
                          enabled ? c.primary : withOpacity(c.onSurface, 0.38));
        x += size + metrics::kSpaceSm;
    }
    p.setFont(labelFont());
    const QColor label = m_kind == Kind::assist ? c.onSurface : c.onSecondaryContainer;
    p.setPen(enabled ? label : withOpacity(c.onSurface, 0.38));
    p.drawText(QRect(x, 0, width() - x - pad, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace qiwu::ui
