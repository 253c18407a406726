/*
 * Builds the whole sheet in the constructor as one column: title, then subject and time when the
 * chart has them, then the chart itself, which addBazi() or LiuyaoChartView::snapshot() supplies
 * by kind. The column's own spacing is 0, so each step adds its gap by hand, and a left-out line
 * leaves no gap.
 */
#include "components/agent_chart_export_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/ai_chart_card.h"
#include "components/bazi_pillars.h"
#include "components/liuyao_chart_view.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// Plain text keeps markup characters in a chart's text, such as an angle bracket, visible as
// typed. The label has no parent until a layout takes it in.
QLabel* sheetLine(const QString& objectName, const QString& text, TextRole role) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(Theme::current().font(role));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void addBazi(QVBoxLayout* column, const AiChart& chart) {
    // Read before any widget is made, so a throw here leaves none without an owner.
    const AiBaziSheet sheet = chart.baziSheet();
    auto* table = new BaziPillars(sheet.pillars, sheet.stemGods, sheet.branchGods, sheet.gender);
    table->setObjectName(u"exportBaziPillars"_s);
    column->addWidget(table);

    column->addSpacing(16);
    column->addWidget(sheetLine(u"exportPalace"_s,
                                u"命宫 "_s + sheet.palace + u" · 胎元 "_s + sheet.fetalOrigin + u" · 旬空 "_s +
                                    sheet.voidBranches,
                                TextRole::bodyMedium));

    QStringList elements;
    // Nothing parts an element from its count: 木 with 2 and 火 with 1 give 木2 火1.
    for (const auto& [element, count] : sheet.elements) elements << element + count;
    column->addSpacing(6);
    column->addWidget(sheetLine(u"exportElements"_s, u"五行："_s + elements.join(u' '), TextRole::bodyMedium));

    if (sheet.solarTime) {
        column->addSpacing(6);
        column->addWidget(sheetLine(u"exportSolarNote"_s, u"已按出生地经度修正时间"_s, TextRole::bodySmall));
    }
}

}  // namespace

AgentChartExportView::AgentChartExportView(const AiChart& chart, QWidget* parent)
    : QWidget(parent), m_chart(chart) {
    setObjectName(u"agentChartExportView"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);

    column->addWidget(sheetLine(u"exportTitle"_s, m_chart.title(), TextRole::titleLarge));

    if (const std::optional<QString> subject = m_chart.subject(); subject && !subject->isEmpty()) {
        column->addSpacing(8);
        column->addWidget(sheetLine(u"exportSubject"_s, *subject, TextRole::titleMedium));
    }

    if (const std::optional<QString> date = aiChartTimeLine(m_chart)) {
        column->addSpacing(8);
        column->addWidget(sheetLine(u"exportDate"_s, *date, TextRole::bodySmall));
    }

    column->addSpacing(20);
    if (m_chart.isBazi()) {
        addBazi(column, m_chart);
    } else {
        std::unique_ptr<LiuyaoChartView> view = LiuyaoChartView::snapshot(m_chart);
        // addWidget() makes the view a child of this sheet, which then deletes it; the pointer has
        // to let go, or the view would be deleted twice.
        column->addWidget(view.release());
    }
}

}  // namespace qiwu::ui
