// Day arithmetic of civil dates: Julian calendar up to 1582-10-04, Gregorian from
// 1582-10-15 on, with the ten days in between missing.
// Stateless static functions; any thread may call them.
#pragma once

namespace qiwu::calendar {

class SolarUtil {
public:
    SolarUtil() = delete;

    // Julian rule before 1600 (1500 is leap), Gregorian rule from 1600 on (1900 is not).
    static bool isLeapYear(int year);
    // Requires: 1 <= month <= 12. October 1582 has 21 days.
    static int getDaysOfMonth(int year, int month);
    // 355 for 1582, else 365 or 366.
    static int getDaysOfYear(int year);
    // Day number within the year, 1 for January 1st. Throws CalendarError for 1582-10-05..14.
    // Requires: 1 <= month <= 12.
    static int getDaysInYear(int year, int month, int day);
    // Days from the first date to the second (negative when the second is earlier).
    static int getDaysBetween(int year1, int month1, int day1, int year2, int month2, int day2);
};

}  // namespace qiwu::calendar
