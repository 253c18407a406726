// One moment seen through the Chinese calendar: lunar year, month (leap months negative) and
// day, the stem and branch indexes of its year, month, day and hour under each rule, its
// weekday, and the 31 solar-term moments around it. The way other code enters the engine.
// A Lunar is computed completely when built and shares its state between copies; the only
// thing that changes afterwards is the sect of its EightChar, so a Lunar and its copies are
// used by one caller at a time. Building one goes through the year cache, which is safe from
// any thread.
#pragma once

#include <memory>

#include <QList>
#include <QPair>
#include <QString>

#include "calendar/jie_qi.h"
#include "calendar/lunar_year.h"
#include "calendar/solar.h"

namespace qiwu::calendar {

class EightChar;

class Lunar {
public:
    static Lunar fromSolar(const Solar& solar);
    // A lunar date (month negative for a leap month) at a clock time, second 0. Throws
    // CalendarError: "wrong lunar year 2024 month -5" when the year has no such month,
    // "lunar day must bigger than 0", "only 29 days in lunar year 2024 month 1", or the
    // Solar texts for an hour or minute out of range.
    static Lunar fromYmdHms(int lunarYear, int lunarMonth, int lunarDay, int hour, int minute);

    int getYear() const;
    int getMonth() const;
    int getDay() const;
    int getHour() const;
    int getMinute() const;
    const Solar& getSolar() const;

    // Stem indexes 0-9 (甲..癸), branch indexes 0-11 (子..亥).
    // Year changing at the exact moment of 立春:
    int getYearGanIndexExact() const;
    int getYearZhiIndexExact() const;
    // Year changing at the start of the day of 立春:
    int getYearGanIndexByLiChun() const;
    int getYearZhiIndexByLiChun() const;
    // Month changing at the exact moments of the twelve jie:
    int getMonthGanIndexExact() const;
    int getMonthZhiIndexExact() const;
    // Day changing at 23:00:
    int getDayGanIndexExact() const;
    int getDayZhiIndexExact() const;
    // Day changing at midnight:
    int getDayGanIndexExact2() const;
    int getDayZhiIndexExact2() const;
    // The two-hour period; from 23:00 it is 子 with the next day's stem, under either day rule.
    int getTimeGanIndex() const;
    int getTimeZhiIndex() const;
    // 0 for Sunday.
    int getWeekIndex() const;

    QString getYearGanExact() const;
    QString getYearGanByLiChun() const;
    QString getMonthGanExact() const;
    QString getDayGanExact() const;
    QString getDayGanExact2() const;
    QString getDayZhiExact() const;
    QString getMonthZhiExact() const;

    QString getYearInGanZhiExact() const;
    QString getYearInGanZhiByLiChun() const;
    QString getMonthInGanZhiExact() const;
    QString getDayInGanZhiExact() const;
    QString getDayInGanZhiExact2() const;
    QString getTimeInGanZhi() const;

    // 二〇二四 (digit by digit), 闰冬 / 正, 六.
    QString getYearInChinese() const;
    QString getMonthInChinese() const;
    QString getWeekInChinese() const;

    // The first jie after this moment, and the last one at or before it.
    JieQi getNextJie() const;
    JieQi getPrevJie() const;
    // The 31 term moments around this moment, keyed as LunarYear::jieQiInUse(), in that order.
    QList<QPair<QString, Solar>> getJieQiTable() const;

    // The four pillars of this moment. Created with sect 2 on the first call; every call, on
    // this Lunar or a copy of it, returns a view of the same state, so a sect set once stays
    // set for later readers.
    EightChar getEightChar() const;

    QString getDayXunKongExact() const;
    QString getDayXunKongExact2() const;

    // 二〇二四年正月初一.
    QString toString() const;

private:
    friend class EightChar;
    struct State;
    explicit Lunar(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    static Lunar build(int year, int month, int day, const Solar& solar, const LunarYear& layout);
    // The moment of the term with key index i of LunarYear::jieQiInUse().
    const Solar& jieQiSolar(int i) const;
    // The sect lives with the shared state so that every EightChar of this Lunar sees it.
    int sect() const;
    void setSect(int sect) const;

    std::shared_ptr<State> m_state;
};

}  // namespace qiwu::calendar
