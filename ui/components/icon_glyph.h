// One Material icon as a small widget of a fixed size, in the colour of the
// text around it (or a given colour).
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "components/material_icon.h"

namespace qiwu::ui {

class IconGlyph : public QWidget {
    Q_OBJECT
public:
    explicit IconGlyph(MaterialIcon icon, int size = 24, std::optional<QColor> color = std::nullopt,
                       QWidget* parent = nullptr);

    MaterialIcon icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MaterialIcon m_icon;
    std::optional<QColor> m_color;
};

}  // namespace qiwu::ui
