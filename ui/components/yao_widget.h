// One liuyao line drawn as a bar: three segments 3 : 2 : 3, the middle one
// open for a yin line, and, outside a chart, the moving mark beside it (a
// cross for laoyin, a circle for laoyang). The casting input taps it to step
// through the four line types; the chart tables show it untappable.
//
// Thread: UI thread. Keeps no line of its own beyond what its owner sets:
// a tap hands the next type to onChanged, and the owner sets it back.
#pragma once

#include <QWidget>
#include <functional>

#include "model/yao_type.h"

namespace qiwu::ui {

class YaoWidget : public QWidget {
    Q_OBJECT
public:
    // `width`: the bar's width in logical pixels. `inChart`: inside a chart
    // table, without moving mark and without taps. `readOnly`: no taps.
    YaoWidget(YaoType type, double width, bool inChart = false, bool readOnly = false,
              std::function<void(YaoType)> onChanged = {}, QWidget* parent = nullptr);

    YaoType type() const { return m_type; }
    void setType(YaoType type);
    double barWidth() const { return m_width; }
    void setBarWidth(double width);
    bool isInChart() const { return m_inChart; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    bool isTappable() const { return !m_inChart && !m_readOnly; }

    // The moving mark's room beside the bar outside a chart.
    static constexpr int kMarkSize = 20;
    static constexpr int kVerticalSpace = 5;

    // Draws a bar of `type` into `bar` (the segments' rectangle) in the
    // colours of the current theme.
    static void paintBar(QPainter& painter, const QRectF& bar, YaoType type);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // A tap asked for the next type (also passed to onChanged).
    void changeRequested(YaoType next);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateCursor();

    YaoType m_type;
    double m_width;
    bool m_inChart;
    bool m_readOnly;
    bool m_pressed = false;
    std::function<void(YaoType)> m_onChanged;
};

}  // namespace qiwu::ui
