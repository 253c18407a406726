// The widget style of the program: Qt's Fusion with Material-3 check boxes and
// radio buttons, and without Fusion's dotted focus frames. Colours come from
// the palette that the current Theme installs.
//
// Thread: UI thread. Owned by QApplication once installed with setStyle().
#pragma once

#include <QProxyStyle>

namespace qiwu::ui {

class MaterialStyle : public QProxyStyle {
    Q_OBJECT
public:
    MaterialStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace qiwu::ui
