// A complete liuyao chart drawn from the values of a liuyao chart JSON:
// month and day, void branches, both hexagram titles and six lines with
// spirit, hidden line, relative with branch and element, line bar, 世 and 应,
// moving marks and changed lines, every term explaining itself on a tap.
// Made from a chart record by snapshot(); toImage() draws it off screen
// (the chart images the assistant exports).
//
// Thread: UI thread (widgets), also for toImage.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "components/liuyao_chart_table.h"
namespace qiwu {
class AiChart;
}  // namespace qiwu

namespace qiwu::ui {

class ChartMeaningScope;
class FittedLiuyaoChart;

class LiuyaoChartView : public QWidget {
    Q_OBJECT
public:
    explicit LiuyaoChartView(LiuyaoChartTableData data, QWidget* parent = nullptr);

    // The view of a liuyao chart record (AiChart::liuyaoBoard). Builds
    // nothing on screen yet. Throws AiChartError as liuyaoBoard does; no view
    // is made then.
    static std::unique_ptr<LiuyaoChartView> snapshot(const AiChart& chart);

    const LiuyaoChartTableData& data() const { return m_data; }
    ChartMeaningScope* scope() const { return m_scope; }
    FittedLiuyaoChart* chart() const { return m_chart; }
    LiuyaoChartTable* table() const;

    // The chart laid out `width` logical pixels wide on the theme's surface,
    // drawn at `pixelRatio` device pixels per logical pixel.
    QImage toImage(int width, double pixelRatio = 1.0);

private:
    LiuyaoChartTableData m_data;
    ChartMeaningScope* m_scope;
    FittedLiuyaoChart* m_chart;
};

}  // namespace qiwu::ui
