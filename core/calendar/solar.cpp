/*
 * Builds civil moments from fields, a QDateTime or a Julian day, converts them back to Julian days
 * and weekdays, and steps them by years, months, days or hours. The steps work out a target date
 * and pass it through fromYmdHms, which validates it, while fromDate and fromJulianDay fill the
 * fields directly. The ten dates dropped in October 1582 shape most of the special cases: they are
 * refused as input, and steps move over them.
 */
#include "calendar/solar.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <QDateTime>

#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar_month.h"
#include "calendar/util/solar_util.h"

namespace qiwu::calendar {

namespace {

std::string num(int n)
{
    return std::to_string(n);
}

bool inReformGap(int year, int month, int day)
{
    return year == 1582 && month == 10 && day >= 5 && day <= 14;
}

QString twoDigits(int n)
{
    return QString::number(n).rightJustified(2, u'0');
}

}  // namespace

Solar Solar::fromYmdHms(int year, int month, int day, int hour, int minute, int second)
{
    if (inReformGap(year, month, day))
        throw CalendarError("wrong solar year " + num(year) + " month " + num(month) + " day " + num(day));
    // Checked before the length lookup below, so getDaysOfMonth is asked only about months 1-12.
    if (month < 1 || month > 12)
        throw CalendarError("wrong month " + num(month));
    if (day < 1)
        throw CalendarError("wrong day " + num(day));
    // October 1582 counts 21 days, but its day numbers run up to 31.
    const int length = (year == 1582 && month == 10) ? 31 : SolarUtil::getDaysOfMonth(year, month);
    if (day > length)
        throw CalendarError("only " + num(SolarUtil::getDaysOfMonth(year, month)) + " days in solar year "
                            + num(year) + " month " + num(month));
    if (hour < 0 || hour > 23)
        throw CalendarError("wrong hour " + num(hour));
    if (minute < 0 || minute > 59)
        throw CalendarError("wrong minute " + num(minute));
    if (second < 0 || second > 59)
        throw CalendarError("wrong second " + num(second));
    return Solar(year, month, day, hour, minute, second);
}

Solar Solar::fromDate(const QDateTime& dateTime)
{
    // An invalid QDateTime reads as year 0, month 0, day 0, which every later step would
    // index tables with; refuse it here instead.
    if (!dateTime.isValid())
        throw CalendarError("invalid date-time");
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    return Solar(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

Solar Solar::fromJulianDay(double julianDay)
{
    // Julian days begin at noon; adding a half makes z the civil day number and f the fraction
    // since midnight.
    double z = std::floor(julianDay + 0.5);
    const double f = julianDay + 0.5 - z;
    // 2299161 is 1582-10-15. From there the leap days that Gregorian centuries omit are added
    // back, so the rest can use Julian rules: 2451545 gives c = 15 and z grows by 13, ending as
    // 2000-01-01.
    if (z >= 2299161) {
        const double c = std::floor((z - 1867216.25) / 36524.25);
        z += 1 + c - std::floor(c / 4);
    }
    const double bigC = std::floor((z + 1524 - 122.1) / 365.25);
    const double bigD = std::floor(365.25 * bigC);
    const double bigE = std::floor((z + 1524 - bigD) / 30.601);
    const int day = static_cast<int>(z + 1524 - bigD - std::floor(30.601 * bigE));
    int month, year;
    // Years are counted from March here, so bigE is 4 for March and 14 or 15 for January and
    // February, which belong to the next year number.
    if (bigE > 13) {
        month = static_cast<int>(bigE - 13);
        year = static_cast<int>(bigC - 4715);
    } else {
        month = static_cast<int>(bigE - 1);
        year = static_cast<int>(bigC - 4716);
    }
    const double h = f * 24;
    int hour = static_cast<int>(std::floor(h));
    const double m = 60 * (h - hour);
    int minute = static_cast<int>(std::floor(m));
    int second = static_cast<int>(std::floor(60 * (m - minute) + 0.5));
    // Rounding can give second 60, so the carry runs upward in order: 23:59:59.6 becomes minute
    // 60, then hour 24, handled below.
    if (second > 59) {
        second -= 60;
        ++minute;
    }
    if (minute > 59) {
        minute -= 60;
        ++hour;
    }
    if (hour > 23) {
        // Rounding carried the time over midnight: the date moves on like nextDay does,
        // across month and year ends and the reform gap.
        return Solar(year, month, day, 0, minute, second).nextDay(1);
    }
    return Solar(year, month, day, hour, minute, second);
}

double Solar::getJulianDay() const
{
    int y = m_year;
    int m = m_month;
    const double d = m_day + ((m_second / 60.0 + m_minute) / 60.0 + m_hour) / 24.0;
    // 372 is 12 * 31, so the sum orders dates like the calendar does; 588829 is 1582 * 372 + 10 *
    // 31 + 15, the first Gregorian day.
    const bool gregorian = static_cast<long long>(y) * 372 + m * 31 + m_day >= 588829;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m <= 2) {
        --y;
        m += 12;
    }
    double b = 0;
    // Days by which the Gregorian count differs from the Julian one: for 2000-01-01 y is 1999, n
    // is 19 and b is -13.
    if (gregorian) {
        const double n = std::floor(y / 100.0);
        b = 2 - n + std::floor(n / 4);
    }
    return std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + d + b - 1524.5;
}

int Solar::getWeek() const
{
    // 7000000 is a multiple of 7, so the constant shifts the weekday by one: 2451545 gives 6, a
    // Saturday. The second modulo below keeps the result in 0-6 for negative sums too.
    const long long n = static_cast<long long>(std::floor(getJulianDay() + 0.5)) + 7000001;
    return static_cast<int>(((n % 7) + 7) % 7);
}

int Solar::subtract(const Solar& other) const
{
    return SolarUtil::getDaysBetween(other.m_year, other.m_month, other.m_day, m_year, m_month, m_day);
}

Solar Solar::nextYear(int years) const
{
    const int y = m_year + years;
    int d = m_day;
    // A target inside the gap moves past it, so 1581-10-05 plus one year is 1582-10-15.
    if (inReformGap(y, m_month, d))
        d += 10;
    else if (m_month == 2 && d > 28 && !SolarUtil::isLeapYear(y))
        d = 28;
    return fromYmdHms(y, m_month, d, m_hour, m_minute, m_second);
}

Solar Solar::nextMonth(int months) const
{
    const SolarMonth month = SolarMonth(m_year, m_month).next(months);
    const int y = month.getYear();
    const int m = month.getMonth();
    int d = m_day;
    // Kept apart from the clamp below because getDaysOfMonth counts 21 days here, which would cut
    // the valid day 31 down to 21.
    if (y == 1582 && m == 10) {
        if (inReformGap(y, m, d))
            d += 10;
    } else {
        const int length = SolarUtil::getDaysOfMonth(y, m);
        if (d > length)
            d = length;
    }
    return fromYmdHms(y, m, d, m_hour, m_minute, m_second);
}

Solar Solar::nextDay(int days) const
{
    int y = m_year;
    int m = m_month;
    int d = m_day;
    // Count October 1582 as days 1-21 without a gap while stepping.
    if (y == 1582 && m == 10 && d > 4)
        d -= 10;
    if (days > 0) {
        d += days;
        // The length is looked up again after each carry, as it belongs to the month just entered.
        for (int length = SolarUtil::getDaysOfMonth(y, m); d > length; length = SolarUtil::getDaysOfMonth(y, m)) {
            d -= length;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    } else if (days < 0) {
        // Borrows the lengths of earlier months until the result is at least day 1: 1582-11-01
        // minus one day borrows 21 and lands on counted day 21, the 31st.
        while (d + days < 1) {
            if (--m < 1) {
                m = 12;
                --y;
            }
            d += SolarUtil::getDaysOfMonth(y, m);
        }
        d += days;
    }
    // Turns the counted day back into a calendar day: 1582-10-04 plus one is counted day 5, so the
    // 15th.
    if (y == 1582 && m == 10 && d > 4)
        d += 10;
    return fromYmdHms(y, m, d, m_hour, m_minute, m_second);
}

Solar Solar::nextHour(int hours) const
{
    const int t = m_hour + hours;
    // Splits the hours so that the remainder ends in 0-23: hour 1 minus 26 gives t = -25, first r
    // = -1 and days = -1, then r = 23 and days = -2.
    const int sign = t < 0 ? -1 : 1;
    const int q = std::abs(t) / 24;
    int r = sign * (std::abs(t) % 24);
    int days = sign * q;
    if (r < 0) {
        r += 24;
        days -= 1;
    }
    const Solar date = nextDay(days);
    return fromYmdHms(date.m_year, date.m_month, date.m_day, r, m_minute, m_second);
}

QString Solar::toYmd() const
{
    QString year = QString::number(m_year);
    while (year.size() < 4)
        year.prepend(u'0');
    return year + u'-' + twoDigits(m_month) + u'-' + twoDigits(m_day);
}

QString Solar::toYmdHms() const
{
    return toYmd() + u' ' + twoDigits(m_hour) + u':' + twoDigits(m_minute) + u':' + twoDigits(m_second);
}

int Solar::compare(const Solar& a, const Solar& b)
{
    // Ordered from year to second, so the first differing field decides.
    const int left[] = {a.m_year, a.m_month, a.m_day, a.m_hour, a.m_minute, a.m_second};
    const int right[] = {b.m_year, b.m_month, b.m_day, b.m_hour, b.m_minute, b.m_second};
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

Lunar Solar::getLunar() const
{
    return Lunar::fromSolar(*this);
}

}  // namespace qiwu::calendar
