// Material's icon button: a 40 by 40 round target around a 24 pixel icon, with
// a state layer on hover and press and the tooltip as its accessible name.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>
#include <optional>

#include "components/material_icon.h"
#include "components/state_layer.h"

namespace qiwu::ui {

class IconButton : public StateLayer<QAbstractButton> {
    Q_OBJECT
public:
    IconButton(MaterialIcon icon, const QString& tooltip, QWidget* parent = nullptr);

    void setMaterialIcon(MaterialIcon icon);
    MaterialIcon materialIcon() const { return m_icon; }
    // Without a colour the icon takes the theme's on-surface-variant colour.
    void setIconColor(std::optional<QColor> color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    QPainterPath focusRingPath() const override;

private:
    MaterialIcon m_icon;
    std::optional<QColor> m_color;
};

}  // namespace qiwu::ui
