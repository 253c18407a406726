// The compact chart sheet the assistant exports as an image: the chart's
// title, its subject (a bazi chart's name, a liuyao chart's question), the
// date line and the complete chart, in one column with 24 pixels of room on
// every side. A bazi chart shows its four pillars, the line of life palace,
// fetal origin and void branches, the count of the five elements and, when
// the time was corrected by longitude, a note saying so; a liuyao chart shows
// its whole chart view.
//
// Thread: UI thread. An immutable view, built from one chart and drawn once;
// it reads the current theme while it is built and painted.
#pragma once

#include <QWidget>

#include "service/ai_chart.h"

namespace qiwu::ui {

class AgentChartExportView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 24;

    // Throws AiChartError when a bazi chart has no list of pillars or a
    // liuyao chart lacks what its chart view needs.
    explicit AgentChartExportView(const AiChart& chart, QWidget* parent = nullptr);

    const AiChart& chart() const { return m_chart; }

private:
    AiChart m_chart;
};

}  // namespace qiwu::ui
