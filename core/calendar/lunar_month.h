// One month of the Chinese lunar calendar as the year layout computed it.
// Immutable value type. next() and fromYm() go through the process-wide year cache (see
// lunar_year.h) and may be called from any thread.
#pragma once

#include <optional>

#include <QString>

namespace qiwu::calendar {

class LunarMonth {
public:
    // month is 1-12, negative for a leap month (-11 follows month 11); firstJulianDay is a
    // whole number, the noon of the month's first day.
    LunarMonth(int year, int month, int dayCount, double firstJulianDay)
        : m_year(year), m_month(month), m_dayCount(dayCount), m_firstJulianDay(firstJulianDay)
    {
    }

    // The month of that lunar year, none when the year has no such month (a leap month it does
    // not have, a number outside 1-12).
    static std::optional<LunarMonth> fromYm(int lunarYear, int month);

    int getYear() const { return m_year; }
    int getMonth() const { return m_month; }
    // 29 or 30.
    int getDayCount() const { return m_dayCount; }
    double getFirstJulianDay() const { return m_firstJulianDay; }

    // The month n months later (earlier for negative n), leap months counted, across years.
    // Throws CalendarError when n is 0 and this month is not in its year's layout.
    LunarMonth next(int n) const;

    // "2033年闰冬月(29)天".
    QString toString() const;

    friend bool operator==(const LunarMonth&, const LunarMonth&) = default;

private:
    int m_year;
    int m_month;
    int m_dayCount;
    double m_firstJulianDay;
};

}  // namespace qiwu::calendar
