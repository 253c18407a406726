#include "components/fitted_liuyao_chart.h"

#include <QLayout>
#include <QResizeEvent>
#include <algorithm>

namespace qiwu::ui {

namespace {

// The width a chart asks for before any width is offered.
constexpr int kPreferredWidth = 600;

int naturalWidth(QWidget* content) {
    if (QLayout* layout = content->layout()) layout->activate();
    return content->sizeHint().width();
}

int naturalHeight(QWidget* content, int width) {
    if (content->hasHeightForWidth()) return content->heightForWidth(width);
    return content->sizeHint().height();
}

}  // namespace

FittedLiuyaoChart::FittedLiuyaoChart(FittedChartContent* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    m_content->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

double FittedLiuyaoChart::lineWidthFor(double maxWidth) { return std::clamp((maxWidth - 40.0) / 13.0, 30.0, 100.0); }

int FittedLiuyaoChart::fitTo(int width) {
    width = std::max(width, 1);
    if (width == m_fittedWidth) return m_fittedHeight;
    m_lineWidth = lineWidthFor(width);
    m_scale = 1;
    m_content->setMetrics(m_lineWidth, 1);
    int natural = naturalWidth(m_content);
    // Texts shrink by whole pixels, so a table may still be a little too
    // wide after the first step; a few more steps settle it.
    for (int step = 0; step < 4 && natural > width; ++step) {
        m_scale = std::max(0.05, m_scale * double(width) / double(natural));
        m_content->setMetrics(m_lineWidth, m_scale);
        natural = naturalWidth(m_content);
    }
    // The table is laid out at least as wide as the offer: its last column
    // takes what is left.
    const int contentWidth = std::max(width, natural);
    m_fittedHeight = naturalHeight(m_content, contentWidth);
    m_content->setGeometry(0, 0, contentWidth, m_fittedHeight);
    m_fittedWidth = width;
    return m_fittedHeight;
}

int FittedLiuyaoChart::heightForWidth(int width) const { return const_cast<FittedLiuyaoChart*>(this)->fitTo(width); }

QSize FittedLiuyaoChart::sizeHint() const {
    const int width = m_fittedWidth > 0 ? m_fittedWidth : kPreferredWidth;
    return {width, heightForWidth(width)};
}

QSize FittedLiuyaoChart::minimumSizeHint() const { return {0, 0}; }

void FittedLiuyaoChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int before = m_fittedHeight;
    fitTo(event->size().width());
    if (m_fittedHeight != before) updateGeometry();
}

}  // namespace qiwu::ui
