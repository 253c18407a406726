/*
 * Derives the display texts of a chart and of the time a reading was cast. A record may carry a
 * moment or a stored month-day text: castingDay() prefers the moment, which goes through the year
 * check in lunarAt(), and splits the text only when there is no moment. A refused moment throws,
 * while a damaged text gives an empty optional, so callers have two outcomes to handle.
 */
#include "service/liuyao_chart.h"

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"
#include "service/ai_liuyao.h"
#include "service/chart_json.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;

QString LiuyaoChart::originalTitle() const { return main ? AiLiuyao::title(*main) : QString(); }

std::optional<QString> LiuyaoChart::changedTitle() const {
    if (!changed) return std::nullopt;
    return AiLiuyao::title(*changed);
}

// The reverse iterators build a new list, positions 6 down to 1, and leave the stored order alone.
QList<LiuyaoChartLine> LiuyaoChart::linesTopFirst() const {
    return QList<LiuyaoChartLine>(linesBottomToTop.crbegin(), linesBottomToTop.crend());
}

// The values follow the member order of LiuyaoChartBoard, and the lines stay bottom first.
LiuyaoChartBoard LiuyaoChartBoard::fromChart(const LiuyaoChart& chart) {
    return {chart.month, chart.day, chart.voidBranches, chart.originalTitle(), chart.changedTitle(),
            chart.linesBottomToTop};
}

namespace liuyao_chart {

calendar::Lunar lunarAt(const QDateTime& local) {
    // A year beyond the charted ones is refused before the calendar spends
    // minutes on it, with the calendar's own error every caller handles.
    if (!local.isValid() || !chart_json::isChartYear(local.date().year()))
        throw calendar::CalendarError("casting time outside the charted years");
    return calendar::Lunar::fromSolar(calendar::Solar::fromDate(local));
}

std::optional<std::pair<QString, QString>> splitGanZhiDate(QStringView ganZhiDate) {
    const qsizetype dash = ganZhiDate.indexOf(u'-');
    // dash <= 0 covers both no dash (-1) and nothing before it. "辛卯-丙子" splits, while "-丙子", "辛卯-"
    // and "辛卯-丙-子" do not.
    if (dash <= 0 || dash == ganZhiDate.size() - 1 || ganZhiDate.indexOf(u'-', dash + 1) >= 0) return std::nullopt;
    return std::make_pair(ganZhiDate.left(dash).toString(), ganZhiDate.sliced(dash + 1).toString());
}

bool isMonthText(QStringView month) {
    // Index 0 is not accepted as a branch, hence > 0 here but >= 0 for the sixty pairs.
    const bool branch = month.size() == 1 && calendar::LunarUtil::branchNames().indexOf(month.toString()) > 0;
    return branch || calendar::LunarUtil::getJiaZiIndex(month) >= 0;
}

bool isDayText(QStringView day) { return calendar::LunarUtil::getJiaZiIndex(day) >= 0; }

QString dateLine(const QDateTime& local) {
    const calendar::Lunar lunar = lunarAt(local);
    return local.toString(u"yyyy-MM-dd HH:mm"_s) + u"  星期"_s + lunar.getWeekInChinese() + u"  "_s +
           lunar.getYearInGanZhiByLiChun() + u"年 "_s + lunar.getTimeInGanZhi() + u'时';
}

std::optional<QString> castingDay(const Liuyao& record) {
    if (record.date) {
        const calendar::Lunar lunar = lunarAt(*record.date);
        return lunar.getMonthInGanZhiExact() + u'月' + lunar.getDayInGanZhiExact() + u'日';
    }
    if (!record.ganZhiDate) return std::nullopt;
    // Only the shape is checked here, not whether the parts are real stem-branches.
    const auto parts = splitGanZhiDate(*record.ganZhiDate);
    if (!parts) return std::nullopt;
    return parts->first + u'月' + parts->second + u'日';
}

}  // namespace liuyao_chart

}  // namespace qiwu
