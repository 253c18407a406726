/*
 * Counts days in a calendar that is Julian up to 4 October 1582 and Gregorian from the 15th, so
 * that day numbers run on across the ten dropped dates.
 */
#include "calendar/util/solar_util.h"

#include <string>

#include "calendar/calendar_error.h"

namespace qiwu::calendar {

namespace {
constexpr int kDaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

bool SolarUtil::isLeapYear(int year)
{
    // The Julian rule can run on to 1599, because no century year lies between the reform and
    // 1600.
    if (year < 1600)
        return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int SolarUtil::getDaysOfMonth(int year, int month)
{
    // The reform month counts only the days that exist: 1-4 and 15-31.
    if (year == 1582 && month == 10)
        return 21;
    int days = kDaysOfMonth[month - 1];
    if (month == 2 && isLeapYear(year))
        ++days;
    return days;
}

int SolarUtil::getDaysOfYear(int year)
{
    if (year == 1582)
        return 355;
    return isLeapYear(year) ? 366 : 365;
}

int SolarUtil::getDaysInYear(int year, int month, int day)
{
    int days = 0;
    for (int m = 1; m < month; ++m)
        days += getDaysOfMonth(year, m);
    int d = day;
    // The 15th directly follows the 4th: 273 days before October plus 15 - 10 gives day 278.
    if (year == 1582 && month == 10) {
        if (day >= 15)
            d -= 10;
        else if (day > 4)
            throw CalendarError("wrong solar year " + std::to_string(year) + " month "
                                + std::to_string(month) + " day " + std::to_string(day));
    }
    return days + d;
}

int SolarUtil::getDaysBetween(int year1, int month1, int day1, int year2, int month2, int day2)
{
    if (year1 == year2)
        return getDaysInYear(year2, month2, day2) - getDaysInYear(year1, month1, day1);
    // Orders the dates so one sum serves both directions; the sign returns at the end.
    const bool forward = year1 < year2;
    const int ay = forward ? year1 : year2, am = forward ? month1 : month2, ad = forward ? day1 : day2;
    const int by = forward ? year2 : year1, bm = forward ? month2 : month1, bd = forward ? day2 : day1;
    // Rest of the earlier year, whole years between, then days into the later: 2023-12-31 to
    // 2024-1-1 is 0 + 1.
    int n = getDaysOfYear(ay) - getDaysInYear(ay, am, ad);
    for (int y = ay + 1; y < by; ++y)
        n += getDaysOfYear(y);
    n += getDaysInYear(by, bm, bd);
    return forward ? n : -n;
}

}  // namespace qiwu::calendar
