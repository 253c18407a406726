/*
 * Lays out a chart as a column of text lines and chips inside an outlined VekCard. The constructor
 * copies the chart and takes over the callbacks, then asks the helpers for the lines; a missing
 * value comes back as an empty optional or string, and its row is left out. An AiChartError from
 * the date, the summary or the case id is caught here, so such a chart still gets a card, with
 * fewer rows. The title and the chips call back through the stored m_actions.
 */
#include "components/ai_chart_card.h"

#include <QLabel>
#include <QVBoxLayout>

#include "components/chip.h"
#include "components/flow_layout.h"
#include "components/list_tile.h"
#include "components/theme.h"
#include "components/vek_card.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kSide = 16;  // the title row's own start padding, kept by every line

// Returns a label without a parent; the layout it is added to gives it one. Plain text keeps
// markup in names and summaries visible as characters.
QLabel* line(const QString& objectName, const QString& text, TextRole role) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(Theme::current().font(role));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Gives a line only for a bazi chart with isSolar() set and a solar time present. 11:42 on 5 March
// 2024 with region 北京 becomes "真太阳时 2024-03-05 11:42 · 北京"; without a region the text ends at the
// time.
std::optional<QString> solarTimeLine(const AiChart& chart) {
    if (!chart.isBazi() || !chart.isSolar()) return std::nullopt;
    const auto moment = chart.solarTime();
    if (!moment) return std::nullopt;
    QString text = u"真太阳时 "_s + moment->toString(u"yyyy-MM-dd HH:mm"_s);
    if (const auto region = chart.region(); region && !region->isEmpty()) text += u" · "_s + *region;
    return text;
}

// A chart whose "caseId" is not an integer counts as not saved.
std::optional<qint64> caseIdOf(const AiChart& chart) {
    try {
        return chart.caseId();
    } catch (const AiChartError&) {
        return std::nullopt;
    }
}

QWidget* chipRow(const QString& objectName, const QList<Chip*>& chips) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* flow = new FlowLayout(metrics::kSpaceSm, metrics::kSpaceSm, row);
    for (Chip* chip : chips) flow->addWidget(chip);
    return row;
}

}  // namespace

// Checks dateOnlyGanZhi() first, so date() is not called for such a chart. Month 丙寅 and day 甲子
// give "丙寅月 甲子日", and either one missing gives no line. With a full date, a bazi chart reads like
// "1990-05-01 08:30 · 女 · 公历".
std::optional<QString> aiChartTimeLine(const AiChart& chart) {
    if (chart.dateOnlyGanZhi()) {
        const auto month = chart.month();
        const auto day = chart.day();
        if (!month || !day) return std::nullopt;
        return *month + u"月 "_s + *day + u"日"_s;
    }
    QString text;
    try {
        text = chart.date().toString(u"yyyy-MM-dd HH:mm"_s);
    } catch (const AiChartError&) {
        return std::nullopt;
    }
    if (chart.isBazi()) text += u" · "_s + (chart.isMale() ? u"男"_s : u"女"_s) + u" · 公历"_s;
    return text;
}

AiChartCard::AiChartCard(const AiChart& chart, Actions actions, bool showActions, QWidget* parent)
    : QWidget(parent), m_chart(chart), m_actions(std::move(actions)) {
    setObjectName(u"aiChartCard"_s);
    const ColorScheme& colors = Theme::current().colors();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, metrics::kSpaceMd);
    column->setSpacing(metrics::kSpaceXs);

    auto* title = new ListTile(m_chart.title());
    title->setObjectName(u"aiChartCardTitle"_s);
    title->titleLabel()->setFont(Theme::current().font(TextRole::titleSmall));
    // The lambda calls onOpen without a check because it is connected only when the callback is
    // set.
    if (m_actions.onOpen) {
        title->setTrailingIcon(MaterialIcon::chevronRight);
        connect(title, &ListTile::clicked, this, [this] { m_actions.onOpen(); });
    } else {
        // Not a button without somewhere to go: no hover, no focus, no tap.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        title->setFocusPolicy(Qt::NoFocus);
        title->unsetCursor();
    }
    column->addWidget(title);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kSide, 0, kSide, 0);
    body->setSpacing(metrics::kSpaceXs);
    column->addLayout(body);

    if (const auto name = m_chart.subject(); name && !name->isEmpty()) {
        body->addWidget(line(u"aiChartCardName"_s, *name, TextRole::titleMedium));
    }
    if (const auto time = aiChartTimeLine(m_chart)) {
        body->addWidget(line(u"aiChartCardTime"_s, *time, TextRole::bodySmall));
    }
    if (const auto solar = solarTimeLine(m_chart)) {
        body->addWidget(line(u"aiChartCardSolarTime"_s, *solar, TextRole::bodySmall));
    }

    // Declared outside the try so that a throw leaves it empty, and the spacing and the label
    // below are both skipped.
    QString summary;
    try {
        summary = m_chart.summary();
    } catch (const AiChartError&) {
        // A chart without its pillars or hexagram has nothing to sum up.
    }
    if (!summary.isEmpty()) {
        body->addSpacing(metrics::kSpaceXs);
        body->addWidget(line(u"aiChartCardSummary"_s, summary, TextRole::bodyMedium));
    }

    QList<Chip*> tagChips;
    for (const QString& tag : m_chart.tagTexts()) tagChips.append(new Chip(tag, Chip::Kind::compact));
    if (!tagChips.isEmpty()) body->addWidget(chipRow(u"aiChartCardTags"_s, tagChips));

    if (showActions) {
        const std::optional<qint64> caseId = caseIdOf(m_chart);
        QList<Chip*> chips;
        auto* analyze = new Chip(u"分析此盘"_s);
        analyze->setObjectName(u"aiChartCardAnalyze"_s);
        // Calling an empty std::function throws std::bad_function_call, so a chip without its
        // callback is disabled. The same holds for the save and open chips.
        analyze->setEnabled(bool(m_actions.onAnalyze));
        connect(analyze, &Chip::clicked, this, [this] { m_actions.onAnalyze(); });
        chips.append(analyze);
        if (!caseId) {
            auto* save = new Chip(u"保存案例"_s);
            save->setObjectName(u"aiChartCardSave"_s);
            save->setEnabled(bool(m_actions.onSaveCase));
            connect(save, &Chip::clicked, this, [this] { m_actions.onSaveCase(); });
            chips.append(save);
        }
        // With neither an id nor onOpen this chip is left out. With onOpen alone it reads 查看排盘;
        // with an id it reads 打开案例, and is disabled when onOpen is not set.
        if (m_actions.onOpen || caseId) {
            auto* open = new Chip(caseId ? u"打开案例"_s : u"查看排盘"_s);
            open->setObjectName(u"aiChartCardOpen"_s);
            open->setLeadingIcon(MaterialIcon::openInNew);
            open->setEnabled(bool(m_actions.onOpen));
            connect(open, &Chip::clicked, this, [this] { m_actions.onOpen(); });
            chips.append(open);
        }
        body->addSpacing(metrics::kSpaceXs);
        body->addWidget(chipRow(u"aiChartCardActions"_s, chips));
        if (caseId) {
            QLabel* saved = line(u"aiChartCardSaved"_s, u"案例已保存"_s, TextRole::bodySmall);
            QPalette palette = saved->palette();
            palette.setColor(QPalette::WindowText, colors.primary);
            saved->setPalette(palette);
            body->addWidget(saved);
        }
    }

    // Zero margins here because `content` already carries its own insets.
    auto* card = new VekCard(content, QMargins(), QMargins());
    card->setObjectName(u"aiChartCardFrame"_s);
    card->setElevation(0);
    card->setOutlined(true);
    card->setCornerRadius(metrics::kRadiusMedium);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
}

}  // namespace qiwu::ui
