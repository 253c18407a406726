/*
 * Checks the civil date type: conversion to and from Julian days, rejection of impossible dates,
 * and stepping by hours, days, months and years. Much of it turns on October 1582, where the 4th
 * is followed by the 15th, and on the leap rules, which differ before and after that point. Most
 * cases are written as text, turned into a Solar by the helper at, and compared as text again.
 * Closed formulas and table walks are also run against each other on random dates.
 */
#include "calendar/calendar_error.h"
#include "calendar/solar.h"
#include "calendar/solar_month.h"
#include "calendar/util/solar_util.h"

#include <QRandomGenerator>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu::calendar;
using namespace Qt::StringLiterals;

namespace {

// QDateTime serves just to split the text into fields. It applies Gregorian rules to all years, so
// a date that exists only in the Julian calendar, such as 1500-02-29, cannot be written this way
// and has to go through fromYmdHms.
Solar at(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss");
    // Stops on a mistyped date in builds where Q_ASSERT is active, before it can look like a
    // failure of Solar.
    Q_ASSERT(dt.isValid());
    return Solar::fromYmdHms(dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(),
                             dt.time().minute(), dt.time().second());
}

}  // namespace

// Each slot ending in _data fills the table for its partner. The slots share no state and can run
// alone.
class SolarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void julianDay_data();
    void julianDay();
    void julianDayCarriesRoundedSecondsOverMidnight_data();
    void julianDayCarriesRoundedSecondsOverMidnight();
    void invalidDatesFailWithTheirText_data();
    void invalidDatesFailWithTheirText();
    void reformGap();
    void daysOfMonthAndYear_data();
    void daysOfMonthAndYear();
    void daysBetween_data();
    void daysBetween();
    void week_data();
    void week();
    void stepping_data();
    void stepping();
    void dayStepsAgreeWithJulianDays();
    void textForms();
    void fromDateReadsTheFieldsAsShown();
    void fromDateRefusesAnInvalidDateTime();
    void solarMonthNext_data();
    void solarMonthNext();
};

// Julian days begin at noon, so a midnight ends in .5. The two rows from 1582 differ by exactly 1
// although their dates are eleven apart, which fixes the reform gap. Years are counted
// astronomically, with a year 0, so -4712 is 4713 BC.
void SolarTest::julianDay_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<double>("julianDay");
    QTest::newRow("J2000") << 2000 << 1 << 1 << 12 << 0 << 0 << 2451545.0;
    QTest::newRow("first Gregorian day") << 1582 << 10 << 15 << 0 << 0 << 0 << 2299160.5;
    QTest::newRow("last Julian day") << 1582 << 10 << 4 << 0 << 0 << 0 << 2299159.5;
    QTest::newRow("epoch of the count") << -4712 << 1 << 1 << 12 << 0 << 0 << 0.0;
    QTest::newRow("Julian calendar, 333") << 333 << 1 << 27 << 12 << 0 << 0 << 1842713.0;
    // 19:26:24 is 69984 seconds, or 0.81 of a day. Added to midnight at 2436115.5 this gives
    // 2436116.31.
    QTest::newRow("time of day 1957-10-04 19:26:24") << 1957 << 10 << 4 << 19 << 26 << 24 << 2436116.31;
    QTest::newRow("March after a leap day") << 2024 << 3 << 1 << 0 << 0 << 0 << 2460370.5;
}

void SolarTest::julianDay()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(double, julianDay);
    const Solar s = Solar::fromYmdHms(year, month, day, hour, minute, second);
    // 1e-6 of a day is about 0.09 seconds, so an error of a whole second would fail.
    QVERIFY2(std::abs(s.getJulianDay() - julianDay) < 1e-6, qPrintable(QString::number(s.getJulianDay(), 'f', 6)));
    // The way back must give the same date and time to the second, although the fraction of a day
    // is not exact in binary.
    QCOMPARE(Solar::fromJulianDay(julianDay), s);
}

void SolarTest::julianDayCarriesRoundedSecondsOverMidnight_data()
{
    QTest::addColumn<QString>("lastDay");
    QTest::addColumn<QString>("expected");
    QTest::newRow("day end") << "2024-02-10" << "2024-02-11 00:00:00";
    QTest::newRow("leap month end") << "2024-02-29" << "2024-03-01 00:00:00";
    QTest::newRow("year end") << "2023-12-31" << "2024-01-01 00:00:00";
    // The carry has to follow the calendar and not just add 1 to the day: the day after 4 October
    // 1582 is the 15th.
    QTest::newRow("into the reform gap") << "1582-10-04" << "1582-10-15 00:00:00";
}

void SolarTest::julianDayCarriesRoundedSecondsOverMidnight()
{
    QFETCH(QString, lastDay);
    QFETCH(QString, expected);
    // Noon plus 0.5 is the coming midnight. For 2024-02-10 the moment built below is 23:59:59.7,
    // which has to read as 00:00:00 on the 11th.
    const Solar noon = at(lastDay + u" 12:00:00"_s);
    // 0.3 s before midnight rounds up to a full minute, hour and day.
    const Solar s = Solar::fromJulianDay(noon.getJulianDay() + 0.5 - 0.3 / 86400);
    QCOMPARE(s.toYmdHms(), expected);
}

// The fields are year, month, day, hour, minute and second. The whole message is compared, so the
// wording is part of what callers can rely on. A day below 1 and a day past the end of the month
// give different messages.
void SolarTest::invalidDatesFailWithTheirText_data()
{
    QTest::addColumn<QList<int>>("fields");
    QTest::addColumn<QString>("text");
    QTest::newRow("reform gap") << QList<int>{1582, 10, 10, 0, 0, 0} << "wrong solar year 1582 month 10 day 10";
    QTest::newRow("month 13") << QList<int>{2023, 13, 1, 0, 0, 0} << "wrong month 13";
    QTest::newRow("month 0") << QList<int>{2023, 0, 1, 0, 0, 0} << "wrong month 0";
    QTest::newRow("day 0") << QList<int>{2023, 1, 0, 0, 0, 0} << "wrong day 0";
    QTest::newRow("29 February of a common year") << QList<int>{2023, 2, 29, 0, 0, 0}
                                                  << "only 28 days in solar year 2023 month 2";
    QTest::newRow("31 April") << QList<int>{2024, 4, 31, 0, 0, 0} << "only 30 days in solar year 2024 month 4";
    QTest::newRow("hour 24") << QList<int>{2024, 1, 1, 24, 0, 0} << "wrong hour 24";
    QTest::newRow("minute 60") << QList<int>{2024, 1, 1, 0, 60, 0} << "wrong minute 60";
    QTest::newRow("second -1") << QList<int>{2024, 1, 1, 0, 0, -1} << "wrong second -1";
    // Two fields are wrong here, and the message must name the month, which fixes the order of the
    // checks.
    QTest::newRow("month checked before hour") << QList<int>{2024, 13, 1, 24, 0, 0} << "wrong month 13";
}

void SolarTest::invalidDatesFailWithTheirText()
{
    QFETCH(QList<int>, fields);
    QFETCH(QString, text);
    try {
        Solar::fromYmdHms(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
        // Reached when nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        QFAIL("no error");
    } catch (const CalendarError& e) {
        QCOMPARE(QString::fromStdString(e.what()), text);
    }
}

void SolarTest::reformGap()
{
    QCOMPARE(at("1582-10-04 08:00:00").nextDay(1).toYmdHms(), u"1582-10-15 08:00:00");
    QCOMPARE(at("1582-10-15 00:00:00").nextDay(-1).toYmd(), u"1582-10-04");
    // The 2nd, 3rd and 4th take three steps, the 15th is the fourth, and the tenth lands on the
    // 21st.
    QCOMPARE(at("1582-10-01 00:00:00").nextDay(10).toYmd(), u"1582-10-21");
    // The month has just 21 days but still ends on the 31st, so a day number must not be checked
    // against the count of days.
    QCOMPARE(at("1582-10-31 00:00:00").toYmd(), u"1582-10-31");
    QCOMPARE(at("1582-10-15 00:00:00").getWeek(), 5);  // a Friday, following Thursday the 4th
    QCOMPARE(at("1582-10-04 00:00:00").getWeek(), 4);
    // Landing in the gap by months or years moves on by the ten missing days.
    QCOMPARE(at("1582-09-07 00:00:00").nextMonth(1).toYmd(), u"1582-10-17");
    QCOMPARE(at("1581-10-07 00:00:00").nextYear(1).toYmd(), u"1582-10-17");
    // January to September have 273 days, the 1st to the 4th add 4, and the 15th is the next one:
    // 278.
    QCOMPARE(SolarUtil::getDaysInYear(1582, 10, 15), 278);
    QVERIFY_THROWS_EXCEPTION(CalendarError, SolarUtil::getDaysInYear(1582, 10, 5));
}

// Before the reform each year divisible by 4 is a leap year, so 1500 has 366 days; afterwards 1700
// and 1900 do not. 1582 loses ten days: 365 - 10 = 355.
void SolarTest::daysOfMonthAndYear_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("february");
    QTest::addColumn<int>("daysOfYear");
    QTest::newRow("1500, Julian leap century") << 1500 << 29 << 366;
    QTest::newRow("1582, the reform year") << 1582 << 28 << 355;
    QTest::newRow("1700, Gregorian common century") << 1700 << 28 << 365;
    QTest::newRow("1900") << 1900 << 28 << 365;
    QTest::newRow("2000") << 2000 << 29 << 366;
    QTest::newRow("2023") << 2023 << 28 << 365;
    QTest::newRow("2024") << 2024 << 29 << 366;
}

void SolarTest::daysOfMonthAndYear()
{
    QFETCH(int, year);
    QFETCH(int, february);
    QFETCH(int, daysOfYear);
    QCOMPARE(SolarUtil::getDaysOfMonth(year, 2), february);
    QCOMPARE(SolarUtil::getDaysOfYear(year), daysOfYear);
    // The sum ties the month lengths to the length of the year. For 1582 it reaches 355 only if
    // October counts 21 days.
    int sum = 0;
    for (int m = 1; m <= 12; ++m)
        sum += SolarUtil::getDaysOfMonth(year, m);
    QCOMPARE(sum, daysOfYear);
}

void SolarTest::daysBetween_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("days");
    QTest::newRow("same day") << "2024-02-10" << "2024-02-10" << 0;
    QTest::newRow("over new year") << "2023-12-31" << "2024-01-01" << 1;
    QTest::newRow("backwards over new year") << "2024-01-01" << "2023-12-31" << -1;
    // 100 * 365 days plus the 25 leap days from 2000 to 2096 make 36525.
    QTest::newRow("a century") << "2000-01-01" << "2100-01-01" << 36525;
    QTest::newRow("the reform year") << "1582-01-01" << "1583-01-01" << 355;
    QTest::newRow("over the gap") << "1582-10-04" << "1582-10-15" << 1;
}

void SolarTest::daysBetween()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, days);
    const Solar a = at(from + u" 00:00:00"_s);
    // The end is set to 23:00 to show that the time of day does not count. In the backwards row
    // the two moments are one hour apart, yet the answer must be -1.
    const Solar b = at(to + u" 23:00:00"_s);
    QCOMPARE(SolarUtil::getDaysBetween(a.getYear(), a.getMonth(), a.getDay(), b.getYear(), b.getMonth(), b.getDay()),
             days);
    // The order is end minus start: a later date minus an earlier one is positive.
    QCOMPARE(b.subtract(a), days);
}

// Weekdays run from 0 for Sunday to 6 for Saturday.
void SolarTest::week_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("week");
    QTest::newRow("2000-01-01 Saturday") << "2000-01-01" << 6;
    QTest::newRow("2024-02-10 Saturday") << "2024-02-10" << 6;
    QTest::newRow("2024-02-11 Sunday") << "2024-02-11" << 0;
    QTest::newRow("1949-10-01 Saturday") << "1949-10-01" << 6;
}

void SolarTest::week()
{
    QFETCH(QString, date);
    QFETCH(int, week);
    // One second before midnight still belongs to the same weekday. Julian days change at noon, so
    // a weekday taken from one without a shift would already have moved on.
    QCOMPARE(at(date + u" 23:59:59"_s).getWeek(), week);
}

// The op column picks the stepping method. Month and year steps keep the day where they can and
// otherwise fall back to the last day of the target month; hour and day steps carry over month and
// year ends.
void SolarTest::stepping_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("month end clamped") << "2023-01-31 10:00:00" << "month" << 1 << "2023-02-28 10:00:00";
    QTest::newRow("back two months, clamped") << "2024-01-31 00:00:00" << "month" << -2 << "2023-11-30 00:00:00";
    QTest::newRow("25 months on") << "2023-03-15 00:00:00" << "month" << 25 << "2025-04-15 00:00:00";
    QTest::newRow("leap day to common year") << "2024-02-29 06:00:00" << "year" << 1 << "2025-02-28 06:00:00";
    QTest::newRow("leap day to leap year") << "2024-02-29 06:00:00" << "year" << 4 << "2028-02-29 06:00:00";
    QTest::newRow("day over year end") << "2024-12-31 00:00:00" << "day" << 1 << "2025-01-01 00:00:00";
    QTest::newRow("day back over year end") << "2024-01-01 00:00:00" << "day" << -1 << "2023-12-31 00:00:00";
    // 366 steps and not 365 lead to the same date a year earlier, because 29 February 2024 lies
    // between.
    QTest::newRow("a leap year back") << "2024-03-01 00:00:00" << "day" << -366 << "2023-03-01 00:00:00";
    QTest::newRow("hour back over a leap day") << "2024-03-01 00:30:00" << "hour" << -1 << "2024-02-29 23:30:00";
    QTest::newRow("a whole day back") << "2024-03-01 00:30:00" << "hour" << -24 << "2024-02-29 00:30:00";
    QTest::newRow("hour over year end") << "2023-12-31 23:00:00" << "hour" << 1 << "2024-01-01 00:00:00";
    QTest::newRow("49 hours on") << "2024-01-01 00:15:00" << "hour" << 49 << "2024-01-03 01:15:00";
    // 24 hours back is 2 January 00:15, and one more hour is 1 January 23:15. Negative hours have
    // to borrow a day.
    QTest::newRow("25 hours back") << "2024-01-03 00:15:00" << "hour" << -25 << "2024-01-01 23:15:00";
}

void SolarTest::stepping()
{
    QFETCH(QString, from);
    QFETCH(QString, op);
    QFETCH(int, n);
    QFETCH(QString, expected);
    const Solar s = at(from);
    // Whatever is not "year", "month" or "day" is taken as hours, so a new kind of step needs its
    // own branch here.
    const Solar r = op == u"year" ? s.nextYear(n) : op == u"month" ? s.nextMonth(n) : op == u"day" ? s.nextDay(n) : s.nextHour(n);
    QCOMPARE(r.toYmdHms(), expected);
}

void SolarTest::dayStepsAgreeWithJulianDays()
{
    // Day stepping walks month tables; the Julian day is a closed formula. Both must agree
    // everywhere, the reform and every leap rule included.
    const quint32 seed = QRandomGenerator::global()->generate();
    // Printed so that a failing run can be repeated with the same dates.
    qInfo("seed %u", seed);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 20000; ++i) {
        const double jd = 1721424 + rng.bounded(2200 * 365);  // 0001-01-01 .. about 2200
        // Subtracting 0.5 moves from noon to the midnight that begins the day, and a whole number
        // of seconds is then added. All results therefore stay within the day whose noon is jd.
        const Solar s = Solar::fromJulianDay(jd + rng.bounded(86400) / 86400.0 - 0.5);
        const int n = rng.bounded(2001) - 1000;
        const Solar t = s.nextDay(n);
        // Adding 0.5 before rounding down gives a day number that changes at midnight: 2460370.5,
        // the start of 1 March 2024, gives 2460371, while 2460370.4 on the evening before gives
        // 2460370.
        QCOMPARE(std::floor(t.getJulianDay() + 0.5) - std::floor(s.getJulianDay() + 0.5), double(n));
        QCOMPARE(t.subtract(s), n);
        QCOMPARE(Solar::fromJulianDay(s.getJulianDay()), s);
    }
}

void SolarTest::textForms()
{
    // Years below 1000 are padded to four digits, so the date texts of these years keep the same
    // width.
    QCOMPARE(Solar::fromYmdHms(5, 3, 1, 0, 0, 0).toYmd(), u"0005-03-01");
    QCOMPARE(Solar::fromYmdHms(2024, 2, 4, 16, 27, 8).toYmdHms(), u"2024-02-04 16:27:08");
    QCOMPARE(Solar::fromYmdHms(2024, 2, 4, 16, 27, 8).toString(), u"2024-02-04");
}

void SolarTest::fromDateReadsTheFieldsAsShown()
{
    // The 999 milliseconds are dropped, not rounded: the second stays 08. This differs from
    // fromJulianDay, which rounds to the nearest second.
    const QDateTime local(QDate(2024, 2, 4), QTime(16, 27, 8, 999));
    QCOMPARE(Solar::fromDate(local).toYmdHms(), u"2024-02-04 16:27:08");
    // A UTC date-time gives its UTC fields; nothing is converted to local time.
    const QDateTime utc(QDate(1990, 5, 1), QTime(23, 5, 0), Qt::UTC);
    QCOMPARE(Solar::fromDate(utc).toYmdHms(), u"1990-05-01 23:05:00");
}

void SolarTest::fromDateRefusesAnInvalidDateTime()
{
    // An invalid QDateTime reads as month 0 and day 0; taken as a Solar it would index the
    // month tables out of range.
    QVERIFY_THROWS_EXCEPTION(CalendarError, Solar::fromDate(QDateTime()));
}

// Months in this text form are not padded, so March is "2024-3". The rows include steps that land
// on month 12 and month 1, where the change of year is easy to get wrong by one.
void SolarTest::solarMonthNext_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << 0 << "2024-3";
    QTest::newRow("back over year end") << -3 << "2023-12";
    QTest::newRow("a year on") << 12 << "2025-3";
    // 12 back is March 2023, and three more lead to December 2022.
    QTest::newRow("15 back") << -15 << "2022-12";
    QTest::newRow("10 on") << 10 << "2025-1";
}

void SolarTest::solarMonthNext()
{
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(SolarMonth(2024, 3).next(n).toString(), expected);
}

QIWU_TEST_GUILESS_MAIN(SolarTest)
#include "solar_test.moc"
