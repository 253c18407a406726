// The compact card that stands for one computed chart in the AI chat: its
// tradition, the case name or question, the chart time (and a bazi chart's
// true solar time), a one-line summary, the tags, and the chat's chart actions
// as chips. It only shows and calls back; what the actions do is the chat's.
//
// Thread: UI thread. An immutable view: the chat builds a new card whenever
// the chart or the callbacks change.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "service/ai_chart.h"

namespace qiwu::ui {

// The chart's time as the card and the exported image show it: the month and
// day stem-branches of a chart that has only those, else "yyyy-MM-dd HH:mm",
// for bazi followed by the gender and the calendar. None when the chart lacks
// what it needs (charts from the builders always have it).
std::optional<QString> aiChartTimeLine(const AiChart& chart);

class AiChartCard : public QWidget {
    Q_OBJECT
public:
    // A callback that is not set shows its chip disabled; without `onOpen`
    // the title row does not react to taps and has no chevron.
    struct Actions {
        std::function<void()> onAnalyze;
        std::function<void()> onSaveCase;
        std::function<void()> onOpen;
    };

    // `showActions`: whether the chip row and the saved note are shown.
    AiChartCard(const AiChart& chart, Actions actions, bool showActions, QWidget* parent = nullptr);

    const AiChart& chart() const { return m_chart; }

private:
    AiChart m_chart;
    Actions m_actions;
};

}  // namespace qiwu::ui
