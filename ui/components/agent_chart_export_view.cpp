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

const OrderedJson& member(const OrderedJson& chart, const char* key) {
    static const OrderedJson kNull;
    const auto it = chart.find(key);
    return it == chart.end() ? kNull : *it;
}

// A value as the sheet writes it: texts as they are, numbers and the rest in
// their JSON form, nothing for null.
QString asText(const OrderedJson& value) {
    if (value.is_string()) return json_util::toQt(value.get<std::string>());
    if (value.is_null()) return {};
    return json_util::toQt(value.dump());
}

QStringList textList(const OrderedJson& chart, const char* key) {
    QStringList out;
    const OrderedJson& list = member(chart, key);
    if (!list.is_array()) return out;
    for (const OrderedJson& item : list) out << asText(item);
    return out;
}

QLabel* line(const QString& objectName, const QString& text, TextRole role) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(Theme::current().font(role));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void addBazi(QVBoxLayout* column, const OrderedJson& chart) {
    const OrderedJson& pillars = member(chart, "pillars");
    if (!pillars.is_array())
        throw AiChartError(AiChartError::Kind::Type, u"pillars"_s, u"排盘数据的 pillars 须为列表"_s);
    const OrderedJson& gender = member(chart, "gender");
    auto* table = new BaziPillars(textList(chart, "pillars"), textList(chart, "stemGods"),
                                  textList(chart, "branchGods"),
                                  gender.is_number_integer() ? gender.get<int>() : 0);
    table->setObjectName(u"exportBaziPillars"_s);
    column->addWidget(table);

    column->addSpacing(16);
    column->addWidget(line(u"exportPalace"_s,
                           u"命宫 "_s + asText(member(chart, "palace")) + u" · 胎元 "_s +
                               asText(member(chart, "fetalOrigin")) + u" · 旬空 "_s + asText(member(chart, "void")),
                           TextRole::bodyMedium));

    QStringList elements;
    const OrderedJson& counts = member(chart, "elements");
    if (counts.is_object()) {
        for (auto it = counts.begin(); it != counts.end(); ++it)
            elements << json_util::toQt(it.key()) + asText(it.value());
    }
    column->addSpacing(6);
    column->addWidget(line(u"exportElements"_s, u"五行："_s + elements.join(u' '), TextRole::bodyMedium));

    if (member(chart, "isSolar") == true) {
        column->addSpacing(6);
        column->addWidget(line(u"exportSolarNote"_s, u"已按出生地经度修正时间"_s, TextRole::bodySmall));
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

    column->addWidget(line(u"exportTitle"_s, m_chart.title(), TextRole::titleLarge));

    const OrderedJson& subject = member(map, m_chart.isBazi() ? "name" : "question");
    if (subject.is_string() && !subject.get<std::string>().empty()) {
        column->addSpacing(8);
        column->addWidget(line(u"exportSubject"_s, asText(subject), TextRole::titleMedium));
    }

    if (const std::optional<QString> date = aiChartTimeLine(m_chart)) {
        column->addSpacing(8);
        column->addWidget(line(u"exportDate"_s, *date, TextRole::bodySmall));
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
