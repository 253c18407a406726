// Material's switch: a rounded track with a thumb that sits at the end when
// on; a click, Space or Enter toggles it.
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QAbstractButton>

#include "components/state_layer.h"

namespace qiwu::ui {

class SwitchButton : public StateLayer<QAbstractButton> {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    QPainterPath focusRingPath() const override;
};

}  // namespace qiwu::ui
