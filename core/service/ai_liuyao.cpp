/*
 * Builds a six-line hexagram chart, either from drawn coin counts or from given ones, and writes
 * it as JSON. cast and castJson draw the counts and read the clock, then take the same path as
 * fromCounts: fromCountsJson turns the counts into line types and calls chart, which looks up the
 * hexagrams and derives month, day, void branches and the details of each line. Counts and chart
 * lines run from bottom to top, while chart takes its line types top first. Bad arguments throw
 * AiLiuyaoArgumentError before a hexagram is looked up.
 */
#include "service/ai_liuyao.h"

#include <QMutexLocker>
#include <map>

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"
#include "model/yao_type.h"
#include "utils/gua_errors.h"
#include "utils/gua_repository.h"
#include "utils/json_util.h"
#include "utils/liushen_calculator.h"
#include "utils/nadizhi_peiliuqin.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

const Gua& guaOfCode(const QString& code) {
    const Gua* gua = GuaRepository::getGuaByCode(code);
    // Every code of six '0'/'1' names a hexagram of a sound table.
    if (!gua) throw GuaTableError(u"hexagram table has no code "_s + code);
    return *gua;
}

OrderedJson guaTextOrNull(const Gua* gua, QString (*field)(const Gua&)) {
    return gua ? OrderedJson(field(*gua).toStdString()) : OrderedJson(nullptr);
}

}  // namespace

// `random` must not be null once a cast is drawn; an empty clock is replaced by the system time.
AiLiuyao::AiLiuyao(QRandomGenerator* random, Clock clock) : m_random(random), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
}

QList<int> AiLiuyao::drawCounts() const {
    QList<int> counts;
    counts.reserve(6);
    // Held over all six lines, since a QRandomGenerator object may not be used by several threads
    // at once.
    QMutexLocker lock(&m_randomMutex);
    for (int line = 0; line < 6; ++line) {
        int yang = 0;
        // Each coin adds 0 or 1, so a line counts 0 to 3; of the eight equally likely throws, one
        // gives 0, three give 1, three give 2 and one gives 3.
        for (int coin = 0; coin < 3; ++coin) yang += int(m_random->bounded(2u));
        counts.append(yang);
    }
    return counts;
}

QString AiLiuyao::cast() const { return json_util::toQt(json_util::compactDump(castJson())); }

OrderedJson AiLiuyao::castJson() const { return fromCountsJson(drawCounts(), m_clock()); }

QString AiLiuyao::fromCounts(const QList<int>& countsBottomToTop, const QDateTime& time,
                             const AiLiuyaoOptions& options) const {
    return json_util::toQt(json_util::compactDump(fromCountsJson(countsBottomToTop, time, options)));
}

QString AiLiuyao::title(const Gua& gua) {
    QString out = gua.palace + u':' + gua.fullName;
    if (!gua.note.isEmpty()) out += u'(' + gua.note + u')';
    return out;
}

LiuyaoChart AiLiuyao::chart(const QList<YaoType>& topFirst, const std::optional<QDateTime>& time,
                            const std::optional<QString>& month, const std::optional<QString>& day) {
    if (topFirst.size() != 6) throw AiLiuyaoArgumentError(u"需要六爻"_s);
    // A month or day that is no stem-branch would give void branches and
    // spirits of some other day while looking like a sound chart.
    if (month && !liuyao_chart::isMonthText(*month)) throw AiLiuyaoArgumentError(u"月建须为一个地支或六十甲子之一"_s);
    if (day && !liuyao_chart::isDayText(*day)) throw AiLiuyaoArgumentError(u"日辰须为六十甲子之一"_s);
    // A month or day given alone still needs the time, from which the other one is computed.
    if (!time && !(month && day)) throw AiLiuyaoArgumentError(u"需要起卦时间，或月建与日辰"_s);

    const QString mainCode = guaCode(topFirst);
    const std::optional<QString> changedCode = changedGuaCode(topFirst);
    GuaRepository::getInstance();
    LiuyaoChart chart;
    chart.main = &guaOfCode(mainCode);
    chart.changed = changedCode ? &guaOfCode(*changedCode) : nullptr;
    const std::map<int, QString> hidden = nadizhi_peiliuqin::getZangFu(*chart.main);

    std::optional<calendar::Lunar> lunar;
    // Skipped when both texts are given; in every other case the checks above ensure a time, so
    // the dereferences below always find a value.
    if (time && !(month && day)) lunar = liuyao_chart::lunarAt(*time);
    chart.month = month ? *month : lunar->getMonthInGanZhiExact();
    chart.day = day ? *day : lunar->getDayInGanZhiExact();
    // Follows whichever day is used, so the void branches belong to chart.day.
    chart.voidBranches = day ? calendar::LunarUtil::getXunKong(*day) : lunar->getDayXunKongExact();
    chart.stars = XingshaCalculator::starItems(XingshaKeys::fromTexts(chart.month, chart.day));

    // A view into chart.day, which therefore must not change while the loop runs.
    const QStringView dayStem = QStringView(chart.day).left(1);
    for (int position = 1; position <= 6; ++position) {
        LiuyaoChartLine line;
        line.position = position;
        // Position 1 is the bottom line and reads index 5, the last entry; position 6 reads index
        // 0.
        line.type = topFirst[6 - position];
        line.spirit = LiuShenCalculator::calculateLiuShen(dayStem, position);
        line.original = nadizhi_peiliuqin::getZhuGuaDiZhiLiuQin(*chart.main, position);
        // Filled for all six lines once there is a changed hexagram, not just for the moving ones.
        if (chart.changed) line.changed = nadizhi_peiliuqin::getBianGuaDiZhiLiuQin(*chart.main, *chart.changed, position);
        line.shi = chart.main->shi == position;
        line.ying = chart.main->ying == position;
        if (const auto h = hidden.find(position); h != hidden.end()) line.hidden = h->second;
        chart.linesBottomToTop.append(std::move(line));
    }
    return chart;
}

OrderedJson AiLiuyao::fromCountsJson(const QList<int>& counts, const QDateTime& time,
                                     const AiLiuyaoOptions& options) const {
    if (counts.size() != 6) throw AiLiuyaoArgumentError(u"需要六个 0–3 的阳面数"_s);
    QList<YaoType> topFirst;
    for (int count : counts) {
        const auto type = yaoTypeFromYangCount(count);
        if (!type) throw AiLiuyaoArgumentError(u"需要六个 0–3 的阳面数"_s);
        // Prepending reverses the order: counts 3, 0, 1, 2, 1, 2 from the bottom give types for 2,
        // 1, 2, 1, 0, 3 from the top.
        topFirst.prepend(*type);
    }
    const LiuyaoChart c = chart(topFirst, time, options.ganzhiMonth, options.ganzhiDay);
    // The chart's time is written even when month and day are given, so a
    // time outside the charted years is refused either way.
    liuyao_chart::lunarAt(time);
    const Gua& main = *c.main;
    const Gua* changed = c.changed;

    // OrderedJson keeps keys in the order they are first assigned, so reordering these lines
    // changes the written text.
    OrderedJson out;
    out["kind"] = chart_json::text(chart_json::kKindLiuyao);
    out["originalName"] = main.name.toStdString();
    out["changedName"] = guaTextOrNull(changed, [](const Gua& g) { return g.name; });
    out["method"] = options.method.toStdString();
    out["time"] = chart_json::formatTime(time).toStdString();
    // Seconds to whole minutes: 28800 becomes 480.
    out["utcOffsetMinutes"] = time.offsetFromUtc() / 60;
    out["month"] = c.month.toStdString();
    out["day"] = c.day.toStdString();
    out["void"] = c.voidBranches.toStdString();
    out["original"] = main.fullName.toStdString();
    out["originalTitle"] = c.originalTitle().toStdString();
    out["changedTitle"] = chart_json::textOrNull(c.changedTitle());
    out["originalCode"] = main.code.toStdString();
    out["changed"] = guaTextOrNull(changed, [](const Gua& g) { return g.fullName; });
    out["changedCode"] = guaTextOrNull(changed, [](const Gua& g) { return g.code; });
    out["palace"] = main.palace.toStdString();
    out["countsBottomToTop"] = OrderedJson(std::vector<int>(counts.cbegin(), counts.cend()));

    OrderedJson lines = OrderedJson::array();
    // Same order as countsBottomToTop, so entry i describes the line of count i.
    for (const LiuyaoChartLine& l : c.linesBottomToTop) {
        OrderedJson line;
        line["position"] = l.position;
        line["type"] = yaoTypeName(l.type).toStdString();
        line["moving"] = l.moving();
        line["spirit"] = l.spirit.toStdString();
        line["original"] = l.original.toStdString();
        line["changed"] = chart_json::textOrNull(l.changed);
        line["shi"] = l.shi;
        line["ying"] = l.ying;
        line["hidden"] = chart_json::textOrNull(l.hidden);
        lines.push_back(std::move(line));
    }
    out["linesBottomToTop"] = std::move(lines);
    return out;
}

}  // namespace qiwu
