// A civil date and clock time: Julian calendar up to 1582-10-04, Gregorian from 1582-10-15 on.
// It is the engine's way into a moment; it carries no time zone, and the astronomy reads it
// as China Standard Time (UTC+8).
// Immutable value type; copies may be used on any thread.
#pragma once

#include <QString>

class QDateTime;

namespace qiwu::calendar {

class Lunar;

class Solar {
public:
    // Throws CalendarError ("wrong month 13", "only 28 days in solar year 2023 month 2", ...)
    // for a date or time that does not exist; the year is not checked.
    static Solar fromYmdHms(int year, int month, int day, int hour, int minute, int second);
    // The date-time's own calendar fields as they read (local fields for a local time, UTC
    // fields for a UTC time); fractions of a second are dropped, nothing is converted.
    // Throws CalendarError for an invalid QDateTime.
    static Solar fromDate(const QDateTime& dateTime);
    // Whole numbers fall at noon; the time is rounded to the nearest second.
    static Solar fromJulianDay(double julianDay);

    int getYear() const { return m_year; }
    int getMonth() const { return m_month; }
    int getDay() const { return m_day; }
    int getHour() const { return m_hour; }
    int getMinute() const { return m_minute; }
    int getSecond() const { return m_second; }

    double getJulianDay() const;
    // 0 for Sunday.
    int getWeek() const;
    // Calendar days from other's date to this date; times of day are ignored.
    int subtract(const Solar& other) const;

    // The stepping operations keep the time of day (nextHour moves the hour) and throw
    // CalendarError when the result would not exist.
    Solar nextYear(int years) const;
    Solar nextMonth(int months) const;
    Solar nextDay(int days) const;
    Solar nextHour(int hours) const;

    // "2024-02-04"; the year padded with zeros to four characters.
    QString toYmd() const;
    // "2024-02-04 16:27:08".
    QString toYmdHms() const;
    QString toString() const { return toYmd(); }

    Lunar getLunar() const;

    // Time order, field by field.
    friend bool operator==(const Solar& a, const Solar& b) { return compare(a, b) == 0; }
    friend bool operator<(const Solar& a, const Solar& b) { return compare(a, b) < 0; }
    friend bool operator<=(const Solar& a, const Solar& b) { return compare(a, b) <= 0; }
    friend bool operator>(const Solar& a, const Solar& b) { return compare(a, b) > 0; }
    friend bool operator>=(const Solar& a, const Solar& b) { return compare(a, b) >= 0; }

private:
    Solar(int year, int month, int day, int hour, int minute, int second)
        : m_year(year), m_month(month), m_day(day), m_hour(hour), m_minute(minute), m_second(second)
    {
    }

    static int compare(const Solar& a, const Solar& b);

    int m_year;
    int m_month;
    int m_day;
    int m_hour;
    int m_minute;
    int m_second;
};

}  // namespace qiwu::calendar
