// Material's floating action button: a 56 by 56 button with 16 pixel corners
// in the primary container colour that stands over a page's lower right
// corner, showing an icon or, while its work runs, a small spinning ring.
//
// Thread: UI thread; owned by the page it stands over.
#pragma once

#include <QAbstractButton>

#include "components/material_icon.h"
#include "components/state_layer.h"

namespace qiwu::ui {

class CircularProgressIndicator;

class FloatingActionButton : public StateLayer<QAbstractButton> {
    Q_OBJECT
public:
    // `tooltip` is also its accessible name.
    FloatingActionButton(MaterialIcon icon, const QString& tooltip, QWidget* parent = nullptr);

    void setTooltipText(const QString& tooltip);
    // Shows the spinning ring instead of the icon, or the icon again.
    void setSpinning(bool spinning);
    bool isSpinning() const;
    MaterialIcon materialIcon() const { return m_icon; }

    QSize sizeHint() const override { return {56, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    QPainterPath focusRingPath() const override;

private:
    MaterialIcon m_icon;
    CircularProgressIndicator* m_spinner;
};

}  // namespace qiwu::ui
