// The four pillars (八字) of a moment under a sect, with the elements (五行) and na yin (纳音)
// of each pillar, the void branches (旬空) of the day and the fetal origin (胎元).
// A view of its Lunar's shared state: it keeps that state alive, and setSect is seen by every
// other EightChar of the same Lunar. Used by one caller at a time, like its Lunar.
#pragma once

#include <QString>

#include "calendar/eightchar/yun.h"
#include "calendar/lunar.h"

namespace qiwu::calendar {

class EightChar {
public:
    // Sect 2: the day pillar changes at midnight (the default). Any other sect, and every
    // caller sets 1: from 23:00 the day pillar is the next day's.
    int getSect() const;
    void setSect(int sect);
    const Lunar& getLunar() const { return m_lunar; }

    // The year by the exact moment of 立春, the month by the exact jie.
    QString getYear() const;
    QString getYearGan() const;
    QString getYearZhi() const;
    QString getMonth() const;
    QString getMonthGan() const;
    QString getMonthZhi() const;
    // The day by the sect's rule.
    QString getDay() const;
    QString getDayGan() const;
    QString getDayZhi() const;
    // The hour, the same under both sects (from 23:00 子 with the next day's stem).
    QString getTime() const;
    QString getTimeGan() const;
    QString getTimeZhi() const;

    // Element of the stem, then of the branch: 木火 for 甲午.
    QString getYearWuXing() const;
    QString getMonthWuXing() const;
    QString getDayWuXing() const;
    QString getTimeWuXing() const;

    QString getYearNaYin() const;
    QString getMonthNaYin() const;
    QString getDayNaYin() const;
    QString getTimeNaYin() const;

    // Void branches of the day pillar's decade, by the sect's day rule.
    QString getDayXunKong() const;
    // The stem after the month stem and the branch three after the month branch (丙寅 → 丁巳).
    QString getTaiYuan() const;

    // Luck periods for gender 1 (male) or any other value (female).
    Yun getYun(int gender) const;

    // "甲辰 丙寅 甲子 甲子".
    QString toString() const;

private:
    friend class Lunar;
    explicit EightChar(Lunar lunar) : m_lunar(std::move(lunar)) {}
    bool dayTurnsAtMidnight() const;

    Lunar m_lunar;
};

}  // namespace qiwu::calendar
