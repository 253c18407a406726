// One Material icon as a small widget of a fixed size, in the colour of the
// text around it, a colour role of the theme (read at every paint, so it
// follows a switch of the colour mode) or a given colour.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "components/material_icon.h"
#include "components/theme.h"

namespace qiwu::ui {

class IconGlyph : public QWidget {
    Q_OBJECT
public:
    explicit IconGlyph(MaterialIcon icon, int size = 24, std::optional<QColor> color = std::nullopt,
                       QWidget* parent = nullptr);
    // In the theme's colour `role`, whichever theme is current when it paints.
    IconGlyph(MaterialIcon icon, int size, QColor ColorScheme::*role, QWidget* parent = nullptr);

    MaterialIcon icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MaterialIcon m_icon;
    std::optional<QColor> m_color;
    QColor ColorScheme::*m_role = &ColorScheme::onSurface;
};

}  // namespace qiwu::ui
