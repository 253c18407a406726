/*
 * Builds the chart as a nest of widgets, the table inside a fitted chart inside a meaning scope
 * that fills the view, and can paint that nest into an image. The table is made once in the
 * constructor from m_data.
 */
#include "components/liuyao_chart_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "components/chart_meaning.h"
#include "components/fitted_liuyao_chart.h"
#include "components/theme.h"
#include "service/ai_chart.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

LiuyaoChartView::LiuyaoChartView(LiuyaoChartTableData data, QWidget* parent)
    : QWidget(parent), m_data(std::move(data)) {
    setObjectName(u"liuyaoChartView"_s);
    m_chart = new FittedLiuyaoChart(new LiuyaoChartTable(m_data, LiuyaoTableStyle::view));
    m_scope = new ChartMeaningScope(m_chart, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scope);
}

std::unique_ptr<LiuyaoChartView> LiuyaoChartView::snapshot(const AiChart& chart) {
    return std::make_unique<LiuyaoChartView>(chart.liuyaoBoard());
}

// The cast holds because the constructor gives m_chart a LiuyaoChartTable as its content.
LiuyaoChartTable* LiuyaoChartView::table() const { return static_cast<LiuyaoChartTable*>(m_chart->content()); }

QImage LiuyaoChartView::toImage(int width, double pixelRatio) {
    const int height = m_chart->fitTo(width);
    resize(width, height);
    // A widget that was never shown has not been laid out, so the layout is run by hand before
    // painting.
    if (QLayout* l = layout()) {
        l->setGeometry(QRect(0, 0, width, height));
        l->activate();
    }
    // The image is sized in device pixels, but its ratio lets the painter work in logical ones:
    // width 400 at ratio 2 gives 800 pixels.
    QImage image(QSize(width, height) * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Theme::current().colors().surface);
    QPainter painter(&image);
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace qiwu::ui
