#include "components/liuyao_chart_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "components/chart_meaning.h"
#include "components/fitted_liuyao_chart.h"
#include "components/theme.h"
#include "service/ai_chart.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

[[noreturn]] void typeError(const QString& key, const QString& what) {
    throw AiChartError(AiChartError::Kind::Type, key, u"排盘数据的 "_s + key + u" "_s + what);
}

QString requiredText(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_string()) typeError(QString::fromLatin1(key), u"须为文本"_s);
    return json_util::toQt(v.get<std::string>());
}

std::optional<QString> textOrNone(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) typeError(QString::fromLatin1(key), u"须为文本或空"_s);
    return json_util::toQt(v.get<std::string>());
}

bool requiredBool(const OrderedJson& map, const char* key) {
    const OrderedJson& v = json_util::valueAt(map, key);
    if (!v.is_boolean()) typeError(QString::fromLatin1(key), u"须为布尔值"_s);
    return v.get<bool>();
}

// The text of a value as the title fallback writes it: texts as they are,
// anything else in its JSON form.
QString asText(const OrderedJson& v) {
    if (v.is_string()) return json_util::toQt(v.get<std::string>());
    return json_util::toQt(v.dump());
}

}  // namespace

LiuyaoChartView::LiuyaoChartView(LiuyaoChartTableData data, QWidget* parent)
    : QWidget(parent), m_data(std::move(data)) {
    setObjectName(u"liuyaoChartView"_s);
    m_chart = new FittedLiuyaoChart(new LiuyaoChartTable(m_data, LiuyaoTableStyle::view));
    m_scope = new ChartMeaningScope(m_chart, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scope);
}

std::unique_ptr<LiuyaoChartView> LiuyaoChartView::snapshot(const OrderedJson& chart) {
    if (!chart.is_object()) typeError(u"chart"_s, u"须为对象"_s);
    LiuyaoChartTableData data;
    data.month = requiredText(chart, "month");
    data.day = requiredText(chart, "day");
    data.voidBranches = requiredText(chart, "void");
    const OrderedJson& originalTitle = json_util::valueAt(chart, "originalTitle");
    data.originalTitle = originalTitle.is_string() ? asText(originalTitle)
                                                   : asText(json_util::valueAt(chart, "palace")) + u':' +
                                                         asText(json_util::valueAt(chart, "original"));
    const OrderedJson& changedTitle = json_util::valueAt(chart, "changedTitle");
    data.changedTitle = changedTitle.is_string() ? std::optional<QString>(asText(changedTitle))
                                                 : textOrNone(chart, "changed");

    const OrderedJson& lines = json_util::valueAt(chart, "linesBottomToTop");
    if (!lines.is_array()) typeError(u"linesBottomToTop"_s, u"须为列表"_s);
    if (lines.size() != 6)
        throw AiChartError(AiChartError::Kind::Argument, u"linesBottomToTop"_s, u"排盘数据须有六爻"_s);
    int position = 0;
    for (const OrderedJson& line : lines) {
        ++position;
        if (!line.is_object()) typeError(u"linesBottomToTop"_s, u"的每一爻须为对象"_s);
        LiuyaoChartLine out;
        out.position = position;
        const QString typeName = requiredText(line, "type");
        const std::optional<YaoType> type = yaoTypeFromName(typeName);
        if (!type) throw AiChartError(AiChartError::Kind::Argument, u"type"_s, u"排盘数据有未知的爻类型"_s);
        out.type = *type;
        requiredBool(line, "moving");  // the type says whether the line moves
        out.spirit = requiredText(line, "spirit");
        out.original = requiredText(line, "original");
        out.changed = textOrNone(line, "changed");
        out.shi = requiredBool(line, "shi");
        out.ying = requiredBool(line, "ying");
        out.hidden = textOrNone(line, "hidden");
        data.linesBottomToTop.append(std::move(out));
    }
    return std::make_unique<LiuyaoChartView>(std::move(data));
}

LiuyaoChartTable* LiuyaoChartView::table() const { return static_cast<LiuyaoChartTable*>(m_chart->content()); }

QImage LiuyaoChartView::toImage(int width, double pixelRatio) {
    const int height = m_chart->fitTo(width);
    resize(width, height);
    if (QLayout* l = layout()) {
        l->setGeometry(QRect(0, 0, width, height));
        l->activate();
    }
    QImage image(QSize(width, height) * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Theme::current().colors().surface);
    QPainter painter(&image);
    render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace qiwu::ui
