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
#include "utils/liushen_calculator.h"
#include "utils/nadizhi_peiliuqin.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

namespace {

bool isSixtyPair(QStringView text) { return calendar::LunarUtil::getJiaZiIndex(text) >= 0; }

bool isBranch(QStringView text) {
    return text.size() == 1 && calendar::LunarUtil::branchNames().indexOf(text.toString()) > 0;
}

const Gua& guaOfCode(const QString& code) {
    const Gua* gua = GuaRepository::getGuaByCode(code);
    // Every code of six '0'/'1' names a hexagram of a sound table.
    if (!gua) throw GuaTableError(u"hexagram table has no code "_s + code);
    return *gua;
}

OrderedJson textOrNull(const Gua* gua, QString (*field)(const Gua&)) {
    return gua ? OrderedJson(field(*gua).toStdString()) : OrderedJson(nullptr);
}

}  // namespace

AiLiuyao::AiLiuyao(QRandomGenerator* random, Clock clock) : m_random(random), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTime(); };
}

QList<int> AiLiuyao::drawCounts() const {
    QList<int> counts;
    counts.reserve(6);
    QMutexLocker lock(&m_randomMutex);
    for (int line = 0; line < 6; ++line) {
        int yang = 0;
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

OrderedJson AiLiuyao::fromCountsJson(const QList<int>& counts, const QDateTime& time,
                                     const AiLiuyaoOptions& options) const {
    if (counts.size() != 6) throw AiLiuyaoArgumentError(u"需要六个 0–3 的阳面数"_s);
    QList<YaoType> bottomFirst;
    for (int count : counts) {
        const auto type = yaoTypeFromYangCount(count);
        if (!type) throw AiLiuyaoArgumentError(u"需要六个 0–3 的阳面数"_s);
        bottomFirst.append(*type);
    }
    // A month or day that is no stem-branch would give void branches and
    // spirits of some other day while looking like a sound chart.
    if (options.ganzhiMonth && !isBranch(*options.ganzhiMonth) && !isSixtyPair(*options.ganzhiMonth)) {
        throw AiLiuyaoArgumentError(u"月建须为一个地支或六十甲子之一"_s);
    }
    if (options.ganzhiDay && !isSixtyPair(*options.ganzhiDay)) {
        throw AiLiuyaoArgumentError(u"日辰须为六十甲子之一"_s);
    }

    QList<YaoType> topFirst(bottomFirst.crbegin(), bottomFirst.crend());
    const QString mainCode = guaCode(topFirst);
    const std::optional<QString> changedCode = changedGuaCode(topFirst);

    GuaRepository::getInstance();
    const Gua& main = guaOfCode(mainCode);
    const Gua* changed = changedCode ? &guaOfCode(*changedCode) : nullptr;
    const std::map<int, QString> hidden = nadizhi_peiliuqin::getZangFu(main);

    // A year beyond the charted ones is refused before the calendar spends
    // minutes on it, with the calendar's own error every caller already handles.
    if (!time.isValid() || !chart_json::isChartYear(time.date().year()))
        throw calendar::CalendarError("casting time outside the charted years");
    const calendar::Lunar lunar = calendar::Lunar::fromSolar(calendar::Solar::fromDate(time));
    const QString month = options.ganzhiMonth.value_or(lunar.getMonthInGanZhiExact());
    const QString day = options.ganzhiDay ? *options.ganzhiDay : lunar.getDayInGanZhiExact();
    const QString voidBranches =
        options.ganzhiDay ? calendar::LunarUtil::getXunKong(*options.ganzhiDay) : lunar.getDayXunKongExact();
    const QStringView dayStem = QStringView(day).left(1);

    OrderedJson chart;
    chart["kind"] = chart_json::text(chart_json::kKindLiuyao);
    chart["originalName"] = main.name.toStdString();
    chart["changedName"] = textOrNull(changed, [](const Gua& g) { return g.name; });
    chart["method"] = options.method.toStdString();
    chart["time"] = chart_json::formatTime(time).toStdString();
    chart["utcOffsetMinutes"] = time.offsetFromUtc() / 60;
    chart["month"] = month.toStdString();
    chart["day"] = day.toStdString();
    chart["void"] = voidBranches.toStdString();
    chart["original"] = main.fullName.toStdString();
    chart["originalTitle"] = title(main).toStdString();
    chart["changedTitle"] = textOrNull(changed, &AiLiuyao::title);
    chart["originalCode"] = mainCode.toStdString();
    chart["changed"] = textOrNull(changed, [](const Gua& g) { return g.fullName; });
    chart["changedCode"] = textOrNull(changed, [](const Gua& g) { return g.code; });
    chart["palace"] = main.palace.toStdString();
    chart["countsBottomToTop"] = OrderedJson(std::vector<int>(counts.cbegin(), counts.cend()));

    OrderedJson lines = OrderedJson::array();
    for (int position = 1; position <= 6; ++position) {
        const YaoType type = bottomFirst[position - 1];
        OrderedJson line;
        line["position"] = position;
        line["type"] = yaoTypeName(type).toStdString();
        line["moving"] = isMoving(type);
        line["spirit"] = LiuShenCalculator::calculateLiuShen(dayStem, position).toStdString();
        line["original"] = nadizhi_peiliuqin::getZhuGuaDiZhiLiuQin(main, position).toStdString();
        line["changed"] = changed
                              ? OrderedJson(nadizhi_peiliuqin::getBianGuaDiZhiLiuQin(main, *changed, position).toStdString())
                              : OrderedJson(nullptr);
        line["shi"] = main.shi == position;
        line["ying"] = main.ying == position;
        const auto h = hidden.find(position);
        line["hidden"] = h == hidden.end() ? OrderedJson(nullptr) : OrderedJson(h->second.toStdString());
        lines.push_back(std::move(line));
    }
    chart["linesBottomToTop"] = std::move(lines);
    return chart;
}

}  // namespace qiwu
