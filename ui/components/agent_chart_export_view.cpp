#include "components/agent_chart_export_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/ai_chart_card.h"
#include "components/bazi_pillars.h"
#include "components/liuyao_chart_view.h"
#include "components/theme.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

// A value as the sheet writes it: texts as they are, numbers and the rest in
// their JSON form, nothing for null.
QString sheetText(const OrderedJson& value) {
    if (value.is_string()) return json_util::toQt(value.get<std::string>());
    if (value.is_null()) return {};
    return json_util::toQt(value.dump());
}

QStringList textList(const OrderedJson& chart, const char* key) {
    QStringList out;
    const OrderedJson& list = json_util::valueAt(chart, key);
    if (!list.is_array()) return out;
    for (const OrderedJson& item : list) out << sheetText(item);
    return out;
}

QLabel* sheetLine(const QString& objectName, const QString& text, TextRole role) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(Theme::current().font(role));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void addBazi(QVBoxLayout* column, const OrderedJson& chart) {
    const OrderedJson& pillars = json_util::valueAt(chart, "pillars");
    if (!pillars.is_array())
        throw AiChartError(AiChartError::Kind::Type, u"pillars"_s, u"排盘数据的 pillars 须为列表"_s);
    const OrderedJson& gender = json_util::valueAt(chart, "gender");
    auto* table = new BaziPillars(textList(chart, "pillars"), textList(chart, "stemGods"),
                                  textList(chart, "branchGods"),
                                  gender.is_number_integer() ? gender.get<int>() : 0);
    table->setObjectName(u"exportBaziPillars"_s);
    column->addWidget(table);

    column->addSpacing(16);
    column->addWidget(sheetLine(u"exportPalace"_s,
                                u"命宫 "_s + sheetText(json_util::valueAt(chart, "palace")) + u" · 胎元 "_s +
                                    sheetText(json_util::valueAt(chart, "fetalOrigin")) + u" · 旬空 "_s +
                                    sheetText(json_util::valueAt(chart, "void")),
                                TextRole::bodyMedium));

    QStringList elements;
    const OrderedJson& counts = json_util::valueAt(chart, "elements");
    if (counts.is_object()) {
        for (auto it = counts.begin(); it != counts.end(); ++it)
            elements << json_util::toQt(it.key()) + sheetText(it.value());
    }
    column->addSpacing(6);
    column->addWidget(sheetLine(u"exportElements"_s, u"五行："_s + elements.join(u' '), TextRole::bodyMedium));

    if (json_util::valueAt(chart, "isSolar") == true) {
        column->addSpacing(6);
        column->addWidget(sheetLine(u"exportSolarNote"_s, u"已按出生地经度修正时间"_s, TextRole::bodySmall));
    }
}

}  // namespace

AgentChartExportView::AgentChartExportView(const AiChart& chart, QWidget* parent)
    : QWidget(parent), m_chart(chart) {
    setObjectName(u"agentChartExportView"_s);
    const OrderedJson& map = m_chart.chart();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);

    column->addWidget(sheetLine(u"exportTitle"_s, m_chart.title(), TextRole::titleLarge));

    const OrderedJson& subject = json_util::valueAt(map, m_chart.isBazi() ? "name" : "question");
    if (subject.is_string() && !subject.get<std::string>().empty()) {
        column->addSpacing(8);
        column->addWidget(sheetLine(u"exportSubject"_s, sheetText(subject), TextRole::titleMedium));
    }

    if (const std::optional<QString> date = aiChartTimeLine(m_chart)) {
        column->addSpacing(8);
        column->addWidget(sheetLine(u"exportDate"_s, *date, TextRole::bodySmall));
    }

    column->addSpacing(20);
    if (m_chart.isBazi()) {
        addBazi(column, map);
    } else {
        std::unique_ptr<LiuyaoChartView> view = LiuyaoChartView::snapshot(map);
        column->addWidget(view.release());
    }
}

}  // namespace qiwu::ui
