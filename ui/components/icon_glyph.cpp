/*
 * Paints one icon over its whole square and lets mouse events through to whatever lies beneath, so
 * it can sit inside a clickable row.
 */
#include "components/icon_glyph.h"

#include <QPainter>

#include "components/theme.h"

namespace qiwu::ui {

IconGlyph::IconGlyph(MaterialIcon icon, int size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(size, size);
}

IconGlyph::IconGlyph(MaterialIcon icon, int size, QColor ColorScheme::*role, QWidget* parent)
    : IconGlyph(icon, size, std::nullopt, parent) {
    // m_color stays empty on this path, so paintEvent() falls through to the role.
    m_role = role;
}

void IconGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintMaterialIcon(p, QRectF(rect()), m_icon, m_color.value_or(Theme::current().colors().*m_role));
}

}  // namespace qiwu::ui
