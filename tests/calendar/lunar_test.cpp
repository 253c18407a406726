/*
 * Checks conversion between solar and lunar dates in both directions, the moments of the solar
 * terms, and the pillars that turn at those terms or at the day boundary. Expected values come
 * from fixed rows, from a second rule for the same value, or from converting there and back. The
 * boundary tests take the computed moment of a term from a Lunar's own table, step one second back
 * with secondsLater, and build new Lunars on either side. Leap months are carried as negative
 * month numbers throughout.
 */
#include "calendar/calendar_error.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"

#include <QRandomGenerator>
#include <QtTest>

#include "support/test_registry.h"

#include <cmath>

using namespace qiwu::calendar;
using namespace Qt::StringLiterals;

namespace {

// Takes "yyyy-MM-dd HH:mm", which is 16 characters long and gets ":00" appended, or the same with
// seconds. A bare date does not parse, which is why callers holding one append a time first.
Solar solarAt(const QString& text)
{
    const QString full = text.size() == 16 ? text + u":00"_s : text;
    const QDateTime dt = QDateTime::fromString(full, u"yyyy-MM-dd HH:mm:ss");
    Q_ASSERT(dt.isValid());
    return Solar::fromDate(dt);
}

Solar secondsLater(const Solar& s, int seconds)
{
    return Solar::fromJulianDay(s.getJulianDay() + seconds / 86400.0);
}

// Returns the first entry with this name. The table mixes Chinese names with keys such as DONG_ZHI
// and XIAO_HAN, so the key must be spelled as the table has it; an unknown one aborts the whole
// test run through qFatal.
Solar term(const Lunar& lunar, const QString& key)
{
    for (const auto& [name, moment] : lunar.getJieQiTable()) {
        if (name == key)
            return moment;
    }
    qFatal("no term %s", qPrintable(key));
}

}  // namespace

class LunarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chineseNewYear_data();
    void chineseNewYear();
    void lunarDatesOfKnownDays_data();
    void lunarDatesOfKnownDays();
    void publishedTermMoments_data();
    void publishedTermMoments();
    void dayAndHourPillars_data();
    void dayAndHourPillars();
    void timeZhiIndexOfClockText_data();
    void timeZhiIndexOfClockText();
    void hourRuleMatchesTheClockTextRuleAllDay();
    void yearPillarTurnsAtLiChun();
    void yearPillarBetweenNewYearAndLiChun_data();
    void yearPillarBetweenNewYearAndLiChun();
    void monthPillarTurnsAtTheJie_data();
    void monthPillarTurnsAtTheJie();
    void nearestJie_data();
    void nearestJie();
    void chineseNames();
    void fromYmdHmsFailures_data();
    void fromYmdHmsFailures();
    void fromYmdHmsKeepsTheDayWhateverTheHour();
    void consecutiveDaysStepTheLunarDateAndTheCycle();
    void lunarDateRoundTrips();
    void datePickerRangeEnds();
    void momentOutsideItsYearLayoutFailsInsteadOfANegativeDay();
};

void LunarTest::chineseNewYear_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("date");
    // The rows reach from 22 January (2023) to 17 February (1950 and 2026), so both early and late
    // new years are covered.
    QTest::newRow("1900") << 1900 << "1900-01-31";
    QTest::newRow("1949") << 1949 << "1949-01-29";
    QTest::newRow("1950") << 1950 << "1950-02-17";
    QTest::newRow("1976") << 1976 << "1976-01-31";
    QTest::newRow("1984") << 1984 << "1984-02-02";
    QTest::newRow("1990") << 1990 << "1990-01-27";
    QTest::newRow("2000") << 2000 << "2000-02-05";
    QTest::newRow("2001") << 2001 << "2001-01-24";
    QTest::newRow("2008") << 2008 << "2008-02-07";
    QTest::newRow("2010") << 2010 << "2010-02-14";
    QTest::newRow("2012") << 2012 << "2012-01-23";
    QTest::newRow("2020") << 2020 << "2020-01-25";
    QTest::newRow("2021") << 2021 << "2021-02-12";
    QTest::newRow("2022") << 2022 << "2022-02-01";
    QTest::newRow("2023") << 2023 << "2023-01-22";
    QTest::newRow("2024") << 2024 << "2024-02-10";
    QTest::newRow("2025") << 2025 << "2025-01-29";
    QTest::newRow("2026") << 2026 << "2026-02-17";
}

void LunarTest::chineseNewYear()
{
    QFETCH(int, year);
    QFETCH(QString, date);
    // Lunar to solar first, then the same day back from solar to lunar, so an error in one
    // direction cannot hide behind the other.
    QCOMPARE(Lunar::fromYmdHms(year, 1, 1, 0, 0).getSolar().toYmd(), date);
    const Lunar lunar = Lunar::fromSolar(solarAt(date + u" 08:00"_s));
    QCOMPARE(lunar.getYear(), year);
    QCOMPARE(lunar.getMonth(), 1);
    QCOMPARE(lunar.getDay(), 1);
    // The day before must close the previous lunar year. std::abs accepts a leap twelfth month
    // too, which would be reported as -12.
    const Lunar eve = Lunar::fromSolar(solarAt(date + u" 08:00"_s).nextDay(-1));
    QCOMPARE(eve.getYear(), year - 1);
    QCOMPARE(std::abs(eve.getMonth()), 12);
}

void LunarTest::lunarDatesOfKnownDays_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("lunar");
    QTest::newRow("除夕 2024, a 30-day 腊月") << "2024-02-09" << "二〇二三年腊月三十";
    QTest::newRow("除夕 2025, a 29-day 腊月") << "2025-01-28" << "二〇二四年腊月廿九";
    QTest::newRow("2023 闰二月 begins") << "2023-03-22" << "二〇二三年闰二月初一";
    QTest::newRow("2020 闰四月 begins") << "2020-05-23" << "二〇二〇年闰四月初一";
    QTest::newRow("2025 闰六月 begins") << "2025-07-25" << "二〇二五年闰六月初一";
    QTest::newRow("January before new year") << "2024-01-15" << "二〇二三年腊月初五";
    // The lunar year 2033 runs on into 2034, and its leap eleventh month began on 22 December
    // 2033. Counting that day as 1 makes 5 January the 15th.
    QTest::newRow("January in the leap month of the year before") << "2034-01-05" << "二〇三三年闰冬月十五";
}

void LunarTest::lunarDatesOfKnownDays()
{
    QFETCH(QString, date);
    QFETCH(QString, lunar);
    QCOMPARE(solarAt(date + u" 12:00"_s).getLunar().toString(), lunar);
}

void LunarTest::publishedTermMoments_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("published");
    // Official moments, UTC+8. The 2000 one is known to the minute only (taken at mid-minute).
    QTest::newRow("立春 2000") << "立春" << "2000-02-04 20:40:30";
    QTest::newRow("立春 2021") << "立春" << "2021-02-03 22:58:39";
    QTest::newRow("立春 2022") << "立春" << "2022-02-04 04:50:36";
    QTest::newRow("立春 2023") << "立春" << "2023-02-04 10:42:21";
    QTest::newRow("立春 2024") << "立春" << "2024-02-04 16:26:53";
    QTest::newRow("立春 2025") << "立春" << "2025-02-03 22:10:13";
    // The winter solstice at the end of the year is stored under this Latin key, so the row looks
    // up DONG_ZHI in the table of 2023 itself.
    QTest::newRow("冬至 2023") << "DONG_ZHI" << "2023-12-22 11:27:09";
}

void LunarTest::publishedTermMoments()
{
    QFETCH(QString, key);
    QFETCH(QString, published);
    const Solar expected = solarAt(published);
    // The term table belongs to the calendar year of the moment, so a day in the middle of the
    // expected year selects the right one without using the moment under test.
    const Lunar lunar = Lunar::fromSolar(Solar::fromYmdHms(expected.getYear(), 6, 1, 0, 0, 0));
    const Solar moment = term(lunar, key);
    // The longitude series are truncated to a fraction of an arc second, which is some
    // seconds of time; half a minute keeps every published moment in its minute's reach.
    const double seconds = (moment.getJulianDay() - expected.getJulianDay()) * 86400;
    // For the 立春 2000 row, taken at 20:40:30, the tolerance spans exactly the published minute,
    // from 20:40:00 to 20:41:00.
    QVERIFY2(std::abs(seconds) <= 30, qPrintable(moment.toYmdHms()));
}

// dayExact moves to the next day at 23:00 and dayExact2 at midnight, so the two columns differ
// only in the rows from 23:00 on.
void LunarTest::dayAndHourPillars_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QString>("dayExact");
    QTest::addColumn<QString>("dayExact2");
    QTest::addColumn<QString>("time");
    // The hour stem follows from the day stem: (day stem % 5) * 2 + hour branch, modulo 10. 戊 is 4
    // and 午 is 6, so 8 + 6 = 14 gives 4, 戊 again, and the hour is 戊午.
    QTest::newRow("2000-01-01 noon") << "2000-01-01 12:00" << "戊午" << "戊午" << "戊午";
    QTest::newRow("1949-10-01 noon") << "1949-10-01 12:00" << "甲子" << "甲子" << "庚午";
    QTest::newRow("2024-02-10 00:30, 子 of its own day") << "2024-02-10 00:30" << "甲辰" << "甲辰" << "甲子";
    QTest::newRow("2024-02-10 22:59, 亥") << "2024-02-10 22:59" << "甲辰" << "甲辰" << "乙亥";
    // The hour stem is taken from the next day under either day rule. 乙 is 1 and 子 is 0, so the
    // stem is 2, 丙; counting from 甲辰 would give 甲子 instead.
    QTest::newRow("2024-02-10 23:00, the next day's 子") << "2024-02-10 23:00" << "乙巳" << "甲辰" << "丙子";
    QTest::newRow("2024-02-10 23:30") << "2024-02-10 23:30" << "乙巳" << "甲辰" << "丙子";
    QTest::newRow("23:30 on the last day of a cycle") << "2024-02-29 23:30" << "甲子" << "癸亥" << "甲子";
}

void LunarTest::dayAndHourPillars()
{
    QFETCH(QString, moment);
    QFETCH(QString, dayExact);
    QFETCH(QString, dayExact2);
    QFETCH(QString, time);
    const Lunar lunar = Lunar::fromSolar(solarAt(moment));
    QCOMPARE(lunar.getDayInGanZhiExact(), dayExact);
    QCOMPARE(lunar.getDayInGanZhiExact2(), dayExact2);
    QCOMPARE(lunar.getTimeInGanZhi(), time);
    QCOMPARE(lunar.getDayGanExact(), dayExact.left(1));
    QCOMPARE(lunar.getDayZhiExact(), dayExact.mid(1));
    QCOMPARE(lunar.getDayGanExact2(), dayExact2.left(1));
}

void LunarTest::timeZhiIndexOfClockText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    // The rows fit ((hour + 1) / 2) % 12 in whole numbers. 02:59 gives 3 / 2 = 1, 03:00 gives 2,
    // and 23:00 gives 12 % 12 = 0, so the first branch covers both ends of the day.
    QTest::newRow("00:00") << "00:00" << 0;
    QTest::newRow("00:59") << "00:59" << 0;
    QTest::newRow("01:00") << "01:00" << 1;
    QTest::newRow("02:59") << "02:59" << 1;
    QTest::newRow("03:00") << "03:00" << 2;
    QTest::newRow("21:00") << "21:00" << 11;
    QTest::newRow("22:59") << "22:59" << 11;
    QTest::newRow("23:00") << "23:00" << 0;
    QTest::newRow("longer text cut to HH:mm") << "13:30:59" << 7;
}

void LunarTest::timeZhiIndexOfClockText()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(LunarUtil::getTimeZhiIndex(text), index);
}

void LunarTest::hourRuleMatchesTheClockTextRuleAllDay()
{
    // A Lunar finds its hour branch by arithmetic; it must agree with the clock-text rule
    // for every minute of the day.
    for (int minute = 0; minute < 24 * 60; ++minute) {
        const int h = minute / 60;
        const int m = minute % 60;
        const Lunar lunar = Lunar::fromSolar(Solar::fromYmdHms(2024, 6, 1, h, m, 0));
        // Zero padding keeps the text in the HH:mm form the clock-text rule is tested with: minute
        // 65 becomes "01:05".
        const QString text = QString::asprintf("%02d:%02d", h, m);
        QCOMPARE(lunar.getTimeZhiIndex(), LunarUtil::getTimeZhiIndex(text));
    }
}

void LunarTest::yearPillarTurnsAtLiChun()
{
    // The computed moment is used, not the published one. The two may lie up to 30 seconds apart,
    // and a one-second step around the published time could miss the point where the pillars turn.
    const Solar liChun = term(Lunar::fromSolar(solarAt("2024-06-01 00:00")), u"立春"_s);
    const Lunar before = Lunar::fromSolar(secondsLater(liChun, -1));
    QCOMPARE(before.getYearInGanZhiExact(), u"癸卯");
    QCOMPARE(before.getYearInGanZhiByLiChun(), u"甲辰");  // already the day of 立春
    QCOMPARE(before.getMonthInGanZhiExact(), u"乙丑");
    // The boundary is inclusive: the second of 立春 itself already has the new year and month
    // pillars.
    const Lunar atMoment = Lunar::fromSolar(liChun);
    QCOMPARE(atMoment.getYearInGanZhiExact(), u"甲辰");
    QCOMPARE(atMoment.getYearInGanZhiByLiChun(), u"甲辰");
    QCOMPARE(atMoment.getMonthInGanZhiExact(), u"丙寅");
    // The last second before the day of 立春 is where the ByLiChun rule still gives the old year, as
    // it turns at the start of that day whatever the hour of the term.
    const Lunar dayBefore = Lunar::fromSolar(solarAt("2024-02-03 23:59:59"));
    QCOMPARE(dayBefore.getYearInGanZhiByLiChun(), u"癸卯");
    QCOMPARE(dayBefore.getYearGanByLiChun(), u"癸");
    QCOMPARE(atMoment.getYearGanExact(), u"甲");
}

void LunarTest::yearPillarBetweenNewYearAndLiChun_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("lunarYear");
    QTest::addColumn<QString>("yearExact");
    // The lunar year and the year pillar turn on different days. New year was 22 January 2023 and
    // 立春 4 February, so on 30 January the lunar year is 2023 while the pillar is still that of
    // 2022.
    QTest::newRow("after new year, before 立春") << "2023-01-30 12:00" << 2023 << "壬寅";
    QTest::newRow("after 立春, before new year") << "2024-02-05 12:00" << 2023 << "甲辰";
    QTest::newRow("before both") << "2024-01-15 12:00" << 2023 << "癸卯";
    QTest::newRow("after both") << "2024-03-01 12:00" << 2024 << "甲辰";
}

void LunarTest::yearPillarBetweenNewYearAndLiChun()
{
    QFETCH(QString, moment);
    QFETCH(int, lunarYear);
    QFETCH(QString, yearExact);
    const Lunar lunar = Lunar::fromSolar(solarAt(moment));
    QCOMPARE(lunar.getYear(), lunarYear);
    QCOMPARE(lunar.getYearInGanZhiExact(), yearExact);
    // No row falls on the day of 立春, the one day on which the two rules can disagree, so both must
    // give the same pillar.
    QCOMPARE(lunar.getYearInGanZhiByLiChun(), yearExact);
}

void LunarTest::monthPillarTurnsAtTheJie_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("惊蛰 2024") << 2024 << "惊蛰" << "丙寅" << "丁卯";
    QTest::newRow("大雪 2024") << 2024 << "大雪" << "乙亥" << "丙子";
    QTest::newRow("小寒 2024, in the year before's count") << 2024 << "小寒" << "甲子" << "乙丑";
    // The table of 2024 holds two 小寒: the plain name is the one in January 2024, XIAO_HAN the one
    // in January 2025. Twelve months move the stem by 12 % 10 = 2, so 甲子 before the first becomes
    // 丙子 before the second.
    QTest::newRow("小寒 2025 at the table's far end") << 2024 << "XIAO_HAN" << "丙子" << "丁丑";
}

void LunarTest::monthPillarTurnsAtTheJie()
{
    QFETCH(int, year);
    QFETCH(QString, key);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const Solar moment = term(Lunar::fromSolar(Solar::fromYmdHms(year, 6, 1, 0, 0, 0)), key);
    // In the XIAO_HAN row these moments lie in January 2025 although the term came from the table
    // of 2024, so the month pillar has to hold across the change of table.
    const Lunar justBefore = Lunar::fromSolar(secondsLater(moment, -1));
    const Lunar atMoment = Lunar::fromSolar(moment);
    QCOMPARE(justBefore.getMonthInGanZhiExact(), before);
    QCOMPARE(atMoment.getMonthInGanZhiExact(), after);
    QCOMPARE(atMoment.getMonthGanExact(), after.left(1));
    QCOMPARE(atMoment.getMonthZhiExact(), after.mid(1));
}

void LunarTest::nearestJie_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<QString>("prev");
    QTest::addColumn<QString>("prevDate");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("nextDate");
    QTest::newRow("spring") << "2024-02-20 12:00" << "立春" << "2024-02-04" << "惊蛰" << "2024-03-05";
    // The previous jie lies in the calendar year before, so the search must reach back past 1
    // January; the late December row needs the same reach forward.
    QTest::newRow("early January") << "2024-01-02 12:00" << "大雪" << "2023-12-07" << "小寒" << "2024-01-06";
    QTest::newRow("late December") << "2024-12-25 12:00" << "大雪" << "2024-12-06" << "小寒" << "2025-01-05";
}

void LunarTest::nearestJie()
{
    QFETCH(QString, moment);
    QFETCH(QString, prev);
    QFETCH(QString, prevDate);
    QFETCH(QString, next);
    QFETCH(QString, nextDate);
    const Lunar lunar = Lunar::fromSolar(solarAt(moment));
    QCOMPARE(lunar.getPrevJie().getName(), prev);
    QCOMPARE(lunar.getPrevJie().getSolar().toYmd(), prevDate);
    // The name is compared in its Chinese form, so a jie found under a key such as XIAO_HAN must
    // still be reported as 小寒.
    QCOMPARE(lunar.getNextJie().getName(), next);
    QCOMPARE(lunar.getNextJie().getSolar().toYmd(), nextDate);
    // At the jie's own second it is the previous one, not the next.
    const Lunar onTheJie = Lunar::fromSolar(lunar.getNextJie().getSolar());
    QCOMPARE(onTheJie.getPrevJie().getSolar(), lunar.getNextJie().getSolar());
    // The next jie is strictly later, so stepping from one to the next moves forward and cannot
    // stay on the same moment.
    QVERIFY(onTheJie.getNextJie().getSolar() > onTheJie.getSolar());
}

void LunarTest::chineseNames()
{
    // Lunar new year 2024 is 10 February, a Saturday, hence 六 and index 6.
    const Lunar newYear = Lunar::fromYmdHms(2024, 1, 1, 10, 0);
    QCOMPARE(newYear.getYearInChinese(), u"二〇二四");
    QCOMPARE(newYear.getMonthInChinese(), u"正");
    QCOMPARE(newYear.getWeekInChinese(), u"六");
    QCOMPARE(newYear.getWeekIndex(), 6);
    QCOMPARE(newYear.toString(), u"二〇二四年正月初一");
    // Month -11 is the leap eleventh month. The name gets the prefix 闰, and toString() adds the 月.
    const Lunar leap = Lunar::fromYmdHms(2033, -11, 1, 0, 0);
    QCOMPARE(leap.getMonthInChinese(), u"闰冬");
    QCOMPARE(leap.toString(), u"二〇三三年闰冬月初一");
    QCOMPARE(Lunar::fromYmdHms(1990, 4, 7, 14, 30).getYearInChinese(), u"一九九〇");
}

void LunarTest::fromYmdHmsFailures_data()
{
    QTest::addColumn<QList<int>>("fields");
    QTest::addColumn<QString>("text");
    // Each row has a single bad field, so the expected message does not depend on the order in
    // which the fields are checked. The text is compared in full, and rewording a message means
    // changing its row.
    QTest::newRow("leap month the year lacks") << QList<int>{2024, -5, 1, 0, 0} << "wrong lunar year 2024 month -5";
    QTest::newRow("month 13") << QList<int>{2024, 13, 1, 0, 0} << "wrong lunar year 2024 month 13";
    QTest::newRow("day 0") << QList<int>{2024, 1, 0, 0, 0} << "lunar day must bigger than 0";
    QTest::newRow("day 30 of a 29-day month") << QList<int>{2024, 1, 30, 0, 0} << "only 29 days in lunar year 2024 month 1";
    // A leap month has its own length, and the message repeats the negative month number as it was
    // passed in.
    QTest::newRow("day 30 of a 29-day leap month") << QList<int>{2033, -11, 30, 0, 0}
                                                 << "only 29 days in lunar year 2033 month -11";
    QTest::newRow("hour 24") << QList<int>{2024, 1, 1, 24, 0} << "wrong hour 24";
    QTest::newRow("minute 60") << QList<int>{2024, 1, 1, 0, 60} << "wrong minute 60";
}

void LunarTest::fromYmdHmsFailures()
{
    QFETCH(QList<int>, fields);
    QFETCH(QString, text);
    // Reaching QFAIL means the call returned normally. Another exception type is not caught here
    // and would not count as the expected failure.
    try {
        Lunar::fromYmdHms(fields[0], fields[1], fields[2], fields[3], fields[4]);
        QFAIL("no error");
    } catch (const CalendarError& e) {
        QCOMPARE(QString::fromStdString(e.what()), text);
    }
}

void LunarTest::fromYmdHmsKeepsTheDayWhateverTheHour()
{
    // The last day of lunar year 2023 at 23:59 is the hardest case: the hour already counts as the
    // next day for one of the day pillars, but the lunar date must not move with it.
    const Lunar late = Lunar::fromYmdHms(2023, 12, 30, 23, 59);
    QCOMPARE(late.getSolar().toYmdHms(), u"2024-02-09 23:59:00");
    QCOMPARE(late.getYear(), 2023);
    QCOMPARE(late.getDay(), 30);
    // The moment lies in 2024, so its term table and pillars are those of 2024.
    QCOMPARE(late.getYearInGanZhiExact(), u"甲辰");
    // 9 February 2024 is a 癸卯 day. At 23:59 the Exact rule has moved on to 甲辰, while Exact2 keeps
    // the calendar day.
    QCOMPARE(late.getDayInGanZhiExact(), u"甲辰");
    QCOMPARE(late.getDayInGanZhiExact2(), u"癸卯");
}

void LunarTest::consecutiveDaysStepTheLunarDateAndTheCycle()
{
    // Every day from 1900 to 2100: the lunar day goes up by one or a new month starts, and
    // the day pillar moves one step along the cycle.
    Solar day = Solar::fromYmdHms(1900, 1, 1, 12, 0, 0);
    Lunar previous = Lunar::fromSolar(day);
    // The year is tested before the step, so the last day converted is 1 January 2101.
    while (day.getYear() <= 2100) {
        day = day.nextDay(1);
        const Lunar lunar = Lunar::fromSolar(day);
        if (lunar.getDay() != 1) {
            QCOMPARE(lunar.getDay(), previous.getDay() + 1);
            // The signed month is compared, so slipping from a month into its leap month without a
            // day 1 in between is caught as well.
            QCOMPARE(lunar.getMonth(), previous.getMonth());
        } else {
            QVERIFY2(previous.getDay() == 29 || previous.getDay() == 30, qPrintable(day.toYmd()));
        }
        // The modulo takes 癸亥 at 59 back to 甲子 at 0. An invalid pillar also fails: its index is
        // -1, and a step from -1 expects 0.
        QCOMPARE(LunarUtil::getJiaZiIndex(lunar.getDayInGanZhiExact2()),
                 (LunarUtil::getJiaZiIndex(previous.getDayInGanZhiExact2()) + 1) % 60);
        previous = lunar;
    }
}

void LunarTest::lunarDateRoundTrips()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed is logged because the dates differ from run to run; building rng from the logged
    // number repeats a failing run.
    qInfo("seed %u", seed);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 1500; ++i) {
        // Years run from 1 to 2199. Days stop at 28, so each combination exists in any month
        // without a check for its length.
        const int year = 1 + rng.bounded(2199), month = 1 + rng.bounded(12), day = 1 + rng.bounded(28);
        const int hour = rng.bounded(24), minute = rng.bounded(60);
        // The ten days the 1582 reform left out are no dates at all.
        if (year == 1582 && month == 10 && day > 4 && day < 15)
            continue;
        const Solar s = Solar::fromYmdHms(year, month, day, hour, minute, 0);
        const Lunar lunar = Lunar::fromSolar(s);
        // The month is passed back with its sign. Dropping it would turn a date in a leap month
        // into the same day of the ordinary month. The solar moment was built with 0 seconds, as
        // fromYmdHms takes none.
        const Lunar back = Lunar::fromYmdHms(lunar.getYear(), lunar.getMonth(), lunar.getDay(), s.getHour(), s.getMinute());
        QCOMPARE(back.getSolar(), s);
        QCOMPARE(back.toString(), lunar.toString());
        QCOMPARE(back.getTimeInGanZhi(), lunar.getTimeInGanZhi());
        QCOMPARE(back.getMonthInGanZhiExact(), lunar.getMonthInGanZhiExact());
    }
}

void LunarTest::datePickerRangeEnds()
{
    // The birth-date picker offers 0001-01-01 to 2200-01-01; both ends lie before a lunar new
    // year and must convert both ways.
    const Lunar first = Lunar::fromSolar(Solar::fromYmdHms(1, 1, 1, 0, 0, 0));
    QCOMPARE(first.getYear(), 0);
    QCOMPARE(first.getYearInChinese(), u"〇");
    QCOMPARE(Lunar::fromYmdHms(0, first.getMonth(), first.getDay(), 0, 0).getSolar().toYmd(), u"0001-01-01");
    const Lunar last = Lunar::fromSolar(Solar::fromYmdHms(2200, 1, 1, 0, 0, 0));
    QCOMPARE(last.getYear(), 2199);
    QCOMPARE(Lunar::fromYmdHms(2199, last.getMonth(), last.getDay(), 0, 0).getSolar().toYmd(), u"2200-01-01");
}

// The check covers the exception type alone, unlike fromYmdHmsFailures, which also compares the
// message.
void LunarTest::momentOutsideItsYearLayoutFailsInsteadOfANegativeDay()
{
    // Far outside the range the astronomy is built for (before about -1350) a year's layout
    // can start after 1 January. Taking the first month anyway gave a lunar day of 0 or less;
    // the conversion fails instead.
    QVERIFY_THROWS_EXCEPTION(CalendarError, Lunar::fromSolar(Solar::fromYmdHms(-5000, 1, 1, 0, 0, 0)));
}

QIWU_TEST_GUILESS_MAIN(LunarTest)
#include "lunar_test.moc"
