// Everything the bazi chart panel shows of a record, computed once per build
// from the record through chart_calculator and the bazi calculators: the
// birthday line, the four pillars with their ten gods, life palace, fetal
// origin, void branches and element count, na yin and life stages, hidden
// stems and their gods, the eighteen stars, and the luck periods with their
// years and what is current. The panel only lays these texts out.
//
// Thread: the calendar engine's (the UI thread); a plain value afterwards.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "model/bazi.h"
#include "utils/bazi_xingsha_calculator.h"

namespace qiwu {

// One year of a luck period: the i-th minor luck and the i-th flowing year.
struct BaziLuckYear {
    int year = 0;                // the year of the minor-luck entry (and of the flowing year)
    QString flowingGanZhi;       // 流年
    QString minorGanZhi;         // 小运
    bool flowingCurrent = false; // the flowing year is this calendar year
    bool minorCurrent = false;   // the minor luck's year is the year of the last birthday
    bool periodCurrent = false;  // this calendar year's row of the current period
};

struct BaziLuckPeriod {
    int index = 0;      // 0 (before luck starts) to 10
    int startYear = 0;
    int endYear = 0;
    int shownAge = 0;   // the start age less one: years after the birth year
    QString ganZhi;     // "" for index 0
    bool current = false;        // BaziCurrentLuck::isCurrentDaYun
    bool containsThisYear = false;  // its years contain this calendar year (the overview's mark)
    QList<BaziLuckYear> years;
};

struct BaziPanelChart {
    // The moment charted: the record's birth moment, or now without one.
    QDateTime clockTime;
    // "yyyy-MM-dd HH:mm" + " " + animal + " " + the true-solar time in the
    // same form (empty without true solar time).
    QString birthday;

    QStringList pillars;     // year, month, day, hour
    QString dayStem;
    QStringList stemGods;    // the ten gods of the four stems (the day column's own is 比肩)
    QStringList branchGods;  // the ten gods of the four branches
    QString mingGong;        // 命宫
    QString taiYuan;         // 胎元
    QString xunKong;         // the day pillar's void branches
    QString elementCount;    // "0金1木2水2火3土"
    QStringList naYin;       // per pillar, as shown (覆灯火 as 佛灯火)
    QStringList lifeStages;  // per pillar, of the day stem at the pillar's branch
    QList<QStringList> hiddenStems;  // per pillar
    QStringList hiddenGods;  // per pillar, the short gods joined ("印官才")
    QList<BaziStarItem> stars;

    int currentYear = 0;
    int lastBirthdayYear = 0;
    // The eleven periods, index 0 first (also when it has no years).
    QList<BaziLuckPeriod> periods;

    // The chart of `record` (its birth moment, or `now` without one) as of
    // `now`. Throws ChartInputError as chart_calculator::calculateBazi does
    // (true solar time without a longitude, a moment the calendar cannot
    // chart), with its sentence for the user.
    static BaziPanelChart compute(const Bazi& record, const QDateTime& now);

    // "(" + the ten god of the stem-branch's stem seen from `dayStem` + ")" +
    // the stem-branch: (食神)丙寅 for 甲 and 丙寅.
    static QString luckText(const QString& dayStem, const QString& ganZhi);
    // The na yin of a stem-branch as shown ("" when it is not one of the sixty).
    static QString naYinOf(const QString& ganZhi);
    // "yyyy-MM-dd HH:mm".
    static QString clockText(const QDateTime& time);
};

// The texts of a birth moment on the form and in the list.
namespace bazi_date_text {

// The lunar date as the form shows it: 一九九〇年四月初七 14:30, the hour and
// minute without leading zeros (08:05 gives 8:5), "闰" before a leap month.
// Empty when the calendar cannot read the moment.
QString formLunarText(const QDateTime& time);

// The birth line of a list row: for a case entered on the lunar calendar
// 一九九〇年四月初七  14:30 (two blanks, HH:mm), else 1990-05-01 14:30.
// A moment the calendar cannot read as a lunar date is shown the Gregorian
// way; a record without a birth moment gives "".
QString listText(const Bazi& record);

}  // namespace bazi_date_text

}  // namespace qiwu
