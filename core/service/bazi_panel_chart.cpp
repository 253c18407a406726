/*
 * Casts one record into a chart as of a given moment and renders the birth moment as text for the
 * form and the list. The chart is cast once; the pillar columns, stars, birthday line and luck
 * periods are read from that single result or from the pillar texts taken from it. The per-pillar
 * lists run in the same order (year, month, day, hour), so one index addresses the same column in
 * each. Calendar errors from the luck periods become the chart's input error, while the date texts
 * swallow them and use a fallback.
 */
#include "service/bazi_panel_chart.h"

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"
#include "service/chart_calculator.h"
#include "service/chart_json.h"
#include "utils/bazi_current_luck.h"
#include "utils/cang_gan_calculator.h"
#include "utils/common.h"
#include "utils/date_picker_model.h"
#include "utils/ganzhi.h"
#include "utils/minggong_calculator.h"
#include "utils/nayin.h"
#include "utils/shier_gong_calculator.h"
#include "utils/shishen.h"
#include "utils/solar_time_calculator.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

QString BaziPanelChart::clockText(const QDateTime& time) { return time.toString(u"yyyy-MM-dd HH:mm"_s); }

// Only the first character, the stem, decides the god; the branch is shown but does not affect it.
QString BaziPanelChart::luckText(const QString& dayStem, const QString& ganZhi) {
    return u'(' + shishen::calculateShiShenGan(dayStem, ganZhi.left(1)) + u')' + ganZhi;
}

QString BaziPanelChart::naYinOf(const QString& ganZhi) {
    return nayin::fixNaYin(calendar::LunarUtil::naYinTable().value(ganZhi));
}

BaziPanelChart BaziPanelChart::compute(const Bazi& record, const QDateTime& now) {
    BaziPanelChart chart;
    // The missing moment is filled in on a copy, so the caller's record stays undated while the
    // pillars, the clock time and the luck below all use one and the same moment.
    Bazi charted = record;
    if (!charted.date) charted.date = now;
    chart.clockTime = *charted.date;
    calendar::EightChar eightChar = chart_calculator::calculateBazi(charted);

    chart.pillars = {eightChar.getYear(), eightChar.getMonth(), eightChar.getDay(), eightChar.getTime()};
    chart.dayStem = eightChar.getDayGan();
    // Each pass appends exactly one entry to every per-pillar list, even if it is empty; skipping
    // one would shift the later columns against the pillars.
    for (const QString& pillar : chart.pillars) {
        const QString stem = pillar.left(1);
        const QString branch = pillar.mid(1, 1);
        chart.stemGods.append(shishen::calculateShiShenGan(chart.dayStem, stem));
        chart.branchGods.append(shishen::calculateShiShenZhi(chart.dayStem, branch));
        chart.lifeStages.append(shier_gong_calculator::calculateTwelvePalaces(chart.dayStem, branch));
        const QStringList hidden = cang_gan_calculator::getHiddenStems(branch);
        chart.hiddenStems.append(hidden);
        QString gods;
        // The short gods are joined without a separator, in the order of the hidden stems, so the
        // n-th god belongs to the n-th stem.
        for (const QString& h : hidden) {
            gods += shishen::getShishenShort(shishen::calculateShiShenGan(chart.dayStem, h));
        }
        chart.hiddenGods.append(gods);
    }
    chart.naYin = {nayin::fixNaYin(eightChar.getYearNaYin()), nayin::fixNaYin(eightChar.getMonthNaYin()),
                   nayin::fixNaYin(eightChar.getDayNaYin()), nayin::fixNaYin(eightChar.getTimeNaYin())};
    chart.mingGong = minggong_calculator::calculateMingGong(eightChar.getYearGan(), eightChar.getMonthZhi(),
                                                            eightChar.getTimeZhi());
    chart.taiYuan = eightChar.getTaiYuan();
    chart.xunKong = eightChar.getDayXunKong();
    // The elements of all four pillars are run together before counting, so stems and branches
    // weigh alike: 0金1木2水2火3土 adds up to the eight characters.
    chart.elementCount = common::countAndSortCharacters(eightChar.getYearWuXing() + eightChar.getMonthWuXing() +
                                                        eightChar.getDayWuXing() + eightChar.getTimeWuXing());
    // Any gender other than 1 counts as 0. The stars and the luck periods must receive the same
    // value.
    const int gender = record.gender == 1 ? 1 : 0;
    chart.stars = BaziXingshaCalculator::starItems(gender, chart.pillars[0], chart.pillars[1], chart.pillars[2],
                                                   chart.pillars[3]);

    // The birthday line names the animal of the year the chart is cast in:
    // with true solar time that of the moved moment, like the pillars.
    QString solarText;
    if (charted.isSolar && charted.longitude) {
        solarText = clockText(solar_time_calculator::getSolarTime(*charted.date, *charted.longitude));
    }
    chart.birthday = clockText(chart.clockTime) + u' ' + ganzhi::zhiToShengXiao(eightChar.getYearZhi()) + u' ' +
                     solarText;

    // Luck is placed by the clock moment of birth, not by the moment moved to true solar time.
    const BaziCurrentLuck luck(*charted.date, now);
    chart.currentYear = luck.currentYear;
    chart.lastBirthdayYear = luck.lastBirthdayYear;
    try {
        const calendar::Yun yun = eightChar.getYun(gender);
        for (const calendar::DaYun& daYun : yun.getDaYunBy(11)) {
            BaziLuckPeriod period;
            period.index = daYun.getIndex();
            period.startYear = daYun.getStartYear();
            period.endYear = daYun.getEndYear();
            // A period starting at age 8 is shown as 7.
            period.shownAge = daYun.getStartAge() - 1;
            period.ganZhi = daYun.getGanZhi();
            period.current = luck.isCurrentDaYun(daYun);
            // Both end years count: a period from 2020 to 2029 still contains 2029. This test goes
            // by calendar year alone, separately from the current flag above.
            period.containsThisYear = period.startYear <= luck.currentYear && luck.currentYear <= period.endYear;
            const std::vector<calendar::LiuNian> flowing = daYun.getLiuNian();
            const std::vector<calendar::XiaoYun> minor = daYun.getXiaoYun();
            // The two lists are paired by index, so the shorter one sets the number of rows; if
            // either is empty the period is kept without years.
            const size_t rows = std::min(flowing.size(), minor.size());
            for (size_t i = 0; i < rows; ++i) {
                BaziLuckYear year;
                year.year = minor[i].getYear();
                year.flowingGanZhi = flowing[i].getGanZhi();
                year.minorGanZhi = minor[i].getGanZhi();
                // The two marks follow different years and can sit on different rows: in March
                // 2025, with a birthday in June, the flowing mark is on 2025 and the minor-luck
                // mark on 2024.
                year.flowingCurrent = flowing[i].getYear() == luck.currentYear;
                year.minorCurrent = minor[i].getYear() == luck.lastBirthdayYear;
                year.periodCurrent = year.flowingCurrent && period.current;
                period.years.append(year);
            }
            chart.periods.append(period);
        }
    } catch (const calendar::CalendarError&) {
        // The luck of a birth near the calendar's last years reaches past them.
        throw chart_calculator::outsideTheCalendar();
    }
    return chart;
}

namespace bazi_date_text {

namespace {

std::optional<calendar::Lunar> lunarOf(const QDateTime& time) {
    // The year range is tested before the conversion, so an invalid or out-of-range moment returns
    // here and the catch below is left for days inside the range that do not exist.
    if (!time.isValid() || !chart_json::isChartYear(time.date().year())) return std::nullopt;
    try {
        return calendar::Solar::fromDate(time).getLunar();
    } catch (const calendar::CalendarError&) {
        return std::nullopt;  // a day the reform dropped
    }
}

QString lunarDay(const calendar::Lunar& lunar) {
    return lunar.getYearInChinese() + u'年' + lunar.getMonthInChinese() + u'月' +
           lunar_names::dayName(lunar.getDay());
}

}  // namespace

QString formLunarText(const QDateTime& time) {
    const std::optional<calendar::Lunar> lunar = lunarOf(time);
    if (!lunar) return {};
    return lunarDay(*lunar) + u' ' + QString::number(time.time().hour()) + u':' +
           QString::number(time.time().minute());
}

QString listText(const Bazi& record) {
    if (!record.date || !record.date->isValid()) return {};
    if (record.isLunar) {
        // Without a lunar date control falls through to the Gregorian line, so a dated row is not
        // left blank.
        if (const std::optional<calendar::Lunar> lunar = lunarOf(*record.date)) {
            return lunarDay(*lunar) + u"  "_s + record.date->toString(u"HH:mm"_s);
        }
    }
    return BaziPanelChart::clockText(*record.date);
}

}  // namespace bazi_date_text

}  // namespace qiwu
