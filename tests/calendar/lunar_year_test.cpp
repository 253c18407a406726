/*
 * Checks how a lunar year is laid out: a run of months around the year, each carrying its own year
 * and number, plus the moments of the solar terms. LunarYear::fromYear builds the layout, and
 * lookups, stepping with next and the text forms are tested against it. Fixed tables pin known
 * years, while sweeps and random walks check that neighbouring layouts and repeated steps agree. A
 * negative month number stands for a leap month, and a leap month of 0 means the year has none.
 */
#include "calendar/calendar_error.h"
#include "calendar/lunar_month.h"
#include "calendar/lunar_year.h"
#include "calendar/solar.h"

#include <QRandomGenerator>
#include <QtTest>

#include "support/test_registry.h"

#include <atomic>
#include <thread>

using namespace qiwu::calendar;
using namespace Qt::StringLiterals;

// Qt Test finds the private slots through the meta object. A slot whose name ends in _data fills
// the table for the slot of the same name, which then runs once per row, so a pair must be renamed
// together. The class has no fields, so no slot depends on what another one left behind.
class LunarYearTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void leapMonths_data();
    void leapMonths();
    void leapMonthForcedAfterMonth11In2033();
    void yearWithoutLeapMonthNumbering();
    void monthsNumberedOneOnUnderXinAndJingchu_data();
    void monthsNumberedOneOnUnderXinAndJingchu();
    void missingMonthsAreNone_data();
    void missingMonthsAreNone();
    void next_data();
    void next();
    void nextAgreesWithSingleSteps();
    void nextZeroOnAMonthOutsideItsYearFails();
    void layoutsAreContiguousAndAgreeWithTheNextYear();
    void termMomentsRunInOrderFromDaXueToJingZhe();
    void cacheIsSafeAcrossThreads();
};

// The second column is the number of the month that is repeated, given as a positive number. The
// two "none" rows keep the test from passing on code that finds a leap month everywhere.
void LunarYearTest::leapMonths_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("leapMonth");
    QTest::newRow("1900 闰八月") << 1900 << 8;
    QTest::newRow("1995 闰八月") << 1995 << 8;
    QTest::newRow("2001 闰四月") << 2001 << 4;
    QTest::newRow("2012 闰四月") << 2012 << 4;
    QTest::newRow("2017 闰六月") << 2017 << 6;
    QTest::newRow("2020 闰四月") << 2020 << 4;
    QTest::newRow("2023 闰二月") << 2023 << 2;
    QTest::newRow("2025 闰六月") << 2025 << 6;
    QTest::newRow("2033 闰冬月") << 2033 << 11;
    QTest::newRow("2024 none") << 2024 << 0;
    QTest::newRow("2022 none") << 2022 << 0;
    QTest::newRow("1574 闰腊月, forced") << 1574 << 12;
}

void LunarYearTest::leapMonths()
{
    QFETCH(int, year);
    QFETCH(int, leapMonth);
    const LunarYear y = LunarYear::fromYear(year);
    // The layout also holds months of the neighbouring years, so its size says nothing about the
    // length of this year. Counting by getYear leaves those out: of the 15 entries for 2024, two
    // belong to 2023 and one to 2025, which leaves 12.
    QCOMPARE(y.getLeapMonth(), leapMonth);
    int monthsOfYear = 0;
    for (const LunarMonth& m : y.getMonths())
        monthsOfYear += m.getYear() == year ? 1 : 0;
    QCOMPARE(monthsOfYear, leapMonth ? 13 : 12);
    if (leapMonth) {
        // The sign selects the leap month: for 2023 with leap month 2 this asks for -2. QVERIFY
        // leaves the function on failure, so the empty optional is not dereferenced below.
        const auto leap = y.getMonth(-leapMonth);
        QVERIFY(leap.has_value());
        // The leap month comes right after its namesake.
        QCOMPARE(y.getMonth(leapMonth)->getFirstJulianDay() + y.getMonth(leapMonth)->getDayCount(),
                 leap->getFirstJulianDay());
    }
}

void LunarYearTest::leapMonthForcedAfterMonth11In2033()
{
    const LunarYear y = LunarYear::fromYear(2033);
    QCOMPARE(y.getLeapMonth(), 11);
    // fromYm takes the same signed number as getMonth, so the leap month can be reached without
    // going through the year object.
    const auto leap = LunarMonth::fromYm(2033, -11);
    QVERIFY(leap.has_value());
    QVERIFY(leap->toString().startsWith(u"2033年闰冬月"_s));
    // A month's first day is kept as a whole Julian day, which falls at noon. That is why 12:00:00
    // appears here and not midnight.
    QCOMPARE(Solar::fromJulianDay(leap->getFirstJulianDay()).toYmdHms(), u"2033-12-22 12:00:00");
    QCOMPARE(y.toString(), u"2033");
}

void LunarYearTest::yearWithoutLeapMonthNumbering()
{
    // Year and month are compared as pairs, in order. The numbers 11, 12 and 1 each occur twice in
    // this layout, so month numbers alone could not show which year an entry was given to.
    const LunarYear y = LunarYear::fromYear(2024);
    QList<QPair<int, int>> numbering;
    for (const LunarMonth& m : y.getMonths())
        numbering.append({m.getYear(), m.getMonth()});
    // The layout begins with month 11 of the year before and runs on into the next year: 2 + 12 +
    // 1 = 15 entries.
    const QList<QPair<int, int>> expected = {{2023, 11}, {2023, 12}, {2024, 1}, {2024, 2}, {2024, 3},
                                             {2024, 4},  {2024, 5},  {2024, 6}, {2024, 7}, {2024, 8},
                                             {2024, 9},  {2024, 10}, {2024, 11}, {2024, 12}, {2025, 1}};
    QCOMPARE(numbering, expected);
    QCOMPARE(y.getMonth(1)->toString(), u"2024年正月(29)天");
    QCOMPARE(Solar::fromJulianDay(y.getMonth(1)->getFirstJulianDay()).toYmdHms(), u"2024-02-10 12:00:00");
}

// layoutYear is the year handed to fromYear, while year and month are what the matching entry must
// carry. They can differ: the first row finds month 11 of year 8 inside the layout of year 9. The
// rows sit on both sides of each change of numbering, where an error of one month would show.
void LunarYearTest::monthsNumberedOneOnUnderXinAndJingchu_data()
{
    QTest::addColumn<int>("layoutYear");
    QTest::addColumn<double>("firstJulianDay");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::newRow("before Xin, the usual count") << 9 << 1724331.0 << 8 << 11;
    // This month starts 1724360 - 1724331 = 29 days after the one in the row above, so month 1 of
    // year 9 directly follows month 11 of year 8.
    QTest::newRow("Xin begins: the usual 12th month is month 1") << 9 << 1724360.0 << 9 << 1;
    QTest::newRow("Xin, inside") << 9 << 1724685.0 << 9 << 12;
    QTest::newRow("Xin, its last month") << 23 << 1729764.0 << 23 << 11;
    QTest::newRow("Xin ends with a leap 11") << 23 << 1729794.0 << 23 << -11;
    QTest::newRow("after Xin, the usual count") << 23 << 1729823.0 << 23 << 12;
    QTest::newRow("before Jingchu, the usual count") << 237 << 1807695.0 << 237 << 2;
    // The month before starts 29 days earlier and is month 2, so the number 3 is skipped at this
    // point.
    QTest::newRow("Jingchu begins: the usual 3rd month is month 4") << 237 << 1807724.0 << 237 << 4;
    QTest::newRow("Jingchu, its last month") << 239 << 1808669.0 << 239 << 11;
    QTest::newRow("Jingchu ends with a leap 11") << 239 << 1808699.0 << 239 << -11;
    QTest::newRow("after Jingchu, the usual count") << 239 << 1808729.0 << 239 << 12;
}

void LunarYearTest::monthsNumberedOneOnUnderXinAndJingchu()
{
    QFETCH(int, layoutYear);
    QFETCH(double, firstJulianDay);
    QFETCH(int, year);
    QFETCH(int, month);
    for (const LunarMonth& m : LunarYear::fromYear(layoutYear).getMonths()) {
        // Exact comparison of doubles works here because first days are whole numbers. The search
        // goes by day and not by number, since the number is what is being tested.
        if (m.getFirstJulianDay() == firstJulianDay) {
            QCOMPARE(m.getYear(), year);
            QCOMPARE(m.getMonth(), month);
            // Returning on the match keeps the test from reaching QFAIL, which would otherwise
            // report every row as failed.
            return;
        }
    }
    QFAIL("no month starts on that day");
}

// A month that does not exist is an ordinary answer, an empty optional, not an exception. The row
// for 2023 matters because that year does have a leap month, so the lookup must compare the number
// and not just see that a leap month exists.
void LunarYearTest::missingMonthsAreNone_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::newRow("a leap month the year lacks") << 2024 << -5;
    QTest::newRow("leap 4 in a year with leap 2") << 2023 << -4;
    QTest::newRow("month 13") << 2024 << 13;
    QTest::newRow("month 0") << 2024 << 0;
}

void LunarYearTest::missingMonthsAreNone()
{
    QFETCH(int, year);
    QFETCH(int, month);
    // The static lookup and the lookup on the year object must give the same answer.
    QVERIFY(!LunarMonth::fromYm(year, month).has_value());
    QVERIFY(!LunarYear::fromYear(year).getMonth(month).has_value());
}

// A leap month counts as a step of its own. In 2023 the order is 1, 2, -2, 3 and so on, so 12
// steps from month 1 end on month 12, whereas in 2024 the same 12 steps reach month 1 of 2025.
void LunarYearTest::next_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("expectedYear");
    QTest::addColumn<int>("expectedMonth");
    QTest::newRow("腊月 to next 正月") << 2023 << 12 << 1 << 2024 << 1;
    QTest::newRow("腊月 to its leap 腊月") << 1574 << 12 << 1 << 1574 << -12;
    QTest::newRow("正月 back to 腊月") << 2024 << 1 << -1 << 2023 << 12;
    QTest::newRow("正月 back to leap 腊月") << 1575 << 1 << -1 << 1574 << -12;
    QTest::newRow("12 on in a year without leap") << 2024 << 1 << 12 << 2025 << 1;
    QTest::newRow("12 on in a leap year") << 2023 << 1 << 12 << 2023 << 12;
    QTest::newRow("into the leap month") << 2023 << 2 << 1 << 2023 << -2;
    QTest::newRow("out of the leap month") << 2023 << -2 << 1 << 2023 << 3;
    QTest::newRow("25 back over a leap year") << 2020 << 1 << -25 << 2017 << 12;
    // A step of zero must keep the sign of a leap month.
    QTest::newRow("none") << 2033 << -11 << 0 << 2033 << -11;
}

void LunarYearTest::next()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, n);
    QFETCH(int, expectedYear);
    QFETCH(int, expectedMonth);
    // value() throws when the starting month of a row does not exist, so a mistake in the table is
    // not taken for a result of next.
    const LunarMonth m = LunarMonth::fromYm(year, month).value().next(n);
    QCOMPARE(m.getYear(), expectedYear);
    QCOMPARE(m.getMonth(), expectedMonth);
}

void LunarYearTest::nextAgreesWithSingleSteps()
{
    // Stepping n months at once must land where n single steps do, and coming back by -n
    // must return, across year layouts and leap months.
    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed differs from run to run. Logging it lets a failing walk be repeated by putting the
    // printed number in place of the generated one.
    qInfo("seed %u", seed);
    QRandomGenerator rng(seed);
    for (int i = 0; i < 30; ++i) {
        // Starts are ordinary months 1 to 12 of the years 1900 to 2099. Such months exist in each
        // of these years, so value() has something to return; leap months come in while stepping.
        const LunarMonth start = LunarMonth::fromYm(1900 + rng.bounded(200), 1 + rng.bounded(12)).value();
        // bounded(81) gives 0 to 80, so n runs from -40 to 40. Forty months are more than three
        // years, which takes the walk through several layouts. For n = 0 the inner loop is skipped
        // and next(0) must return the start.
        const int n = rng.bounded(81) - 40;
        LunarMonth stepped = start;
        for (int k = 0; k < std::abs(n); ++k) {
            const LunarMonth following = stepped.next(n > 0 ? 1 : -1);
            // Consecutive months touch.
            if (n > 0)
                QCOMPARE(stepped.getFirstJulianDay() + stepped.getDayCount(), following.getFirstJulianDay());
            else
                QCOMPARE(following.getFirstJulianDay() + following.getDayCount(), stepped.getFirstJulianDay());
            stepped = following;
        }
        QCOMPARE(start.next(n), stepped);
        QCOMPARE(stepped.next(-n), start);
    }
}

void LunarYearTest::nextZeroOnAMonthOutsideItsYearFails()
{
    // The constructor accepts this month without looking it up, although 2024 has no leap month 5.
    // next must therefore search the year even for a step of 0, and fail when the month is not
    // found there.
    const LunarMonth notThere(2024, -5, 29, 2460400);
    try {
        notThere.next(0);
        QFAIL("no error");
    } catch (const CalendarError& e) {
        QCOMPARE(QString::fromStdString(e.what()), u"wrong lunar year 2024 month -5");
    }
}

void LunarYearTest::layoutsAreContiguousAndAgreeWithTheNextYear()
{
    // Every year is laid out on its own; where two layouts overlap (the first months of a
    // year are the last ones of the year before) they must say the same. The fitted mean
    // periods of early history give a 28-day month in 237 and two layouts that disagree on
    // the leap month of 19, so the check starts after them.
    for (int year = 240; year <= 2200; ++year) {
        // Both lists are held by value, so they outlive the temporary LunarYear objects they come
        // from.
        const std::vector<LunarMonth> months = LunarYear::fromYear(year).getMonths();
        const std::vector<LunarMonth> next = LunarYear::fromYear(year + 1).getMonths();
        QCOMPARE(months.size(), std::size_t(15));
        // Writing i + 1 < size() rather than i < size() - 1 avoids wrapping round for an empty
        // list, because the size is unsigned.
        for (std::size_t i = 0; i + 1 < months.size(); ++i) {
            QVERIFY(months[i].getDayCount() == 29 || months[i].getDayCount() == 30);
            QCOMPARE(months[i].getFirstJulianDay() + months[i].getDayCount(), months[i + 1].getFirstJulianDay());
        }
        // The layout covers the whole Gregorian year of its number.
        const double jan1 = Solar::fromYmdHms(year, 1, 1, 12, 0, 0).getJulianDay();
        const double dec31 = Solar::fromYmdHms(year, 12, 31, 12, 0, 0).getJulianDay();
        QVERIFY(months.front().getFirstJulianDay() <= jan1);
        // First day plus day count is the first day after the month, so the comparison is strict:
        // a month of 29 days from day 100 ends on day 128, and 129 is already outside.
        QVERIFY(months.back().getFirstJulianDay() + months.back().getDayCount() > dec31);
        // shared becomes the index in this layout at which the next one begins. If the layout of
        // 2025 starts with month 11 of 2024, that is index 12 in the layout of 2024, and three
        // months are compared.
        std::size_t shared = 0;
        while (shared < months.size() && months[shared].getFirstJulianDay() != next.front().getFirstJulianDay())
            ++shared;
        // Without this check a missing overlap would go unnoticed, because the comparing loop
        // below would run zero times and pass.
        QVERIFY2(shared < months.size(), qPrintable(QString::number(year)));
        for (std::size_t j = 0; shared + j < months.size(); ++j)
            QVERIFY2(months[shared + j] == next[j], qPrintable(months[shared + j].toString() + u" / "_s + next[j].toString()));
    }
}

void LunarYearTest::termMomentsRunInOrderFromDaXueToJingZhe()
{
    const LunarYear y = LunarYear::fromYear(2024);
    const std::vector<Solar>& terms = y.getJieQiSolars();
    QCOMPARE(terms.size(), std::size_t(31));
    QCOMPARE(LunarYear::jieQiInUse().size(), 31);
    for (std::size_t i = 0; i + 1 < terms.size(); ++i) {
        // Neighbouring terms are 15 degrees of solar longitude apart, on average 365.2422 / 24 =
        // 15.2 days. The limits leave room for the sun's uneven speed but not for a missing,
        // doubled or swapped term.
        const double gap = terms[i + 1].getJulianDay() - terms[i].getJulianDay();
        QVERIFY2(gap > 14 && gap < 16.5, qPrintable(terms[i].toYmdHms()));
    }
    // The prefix accepts 1 to 9 December. The list is indexed from this term, so 立春 is at 4 and
    // the same term a year later at 28.
    QVERIFY(terms.front().toYmd().startsWith(u"2023-12-0"_s));  // 大雪 of the year before
    QVERIFY(terms[4].toYmd().startsWith(u"2024-02-0"_s));       // 立春
    QVERIFY(terms.back().toYmd().startsWith(u"2025-03-0"_s));   // 惊蛰 of the year after
    QCOMPARE(y.getJieQiJulianDays().size(), std::size_t(31));
    // The two lists run in parallel: the same index names the same term, once as a Julian day and
    // once as a date.
    QCOMPARE(Solar::fromJulianDay(y.getJieQiJulianDays()[4]), terms[4]);
}

void LunarYearTest::cacheIsSafeAcrossThreads()
{
    // Two threads alternating between years keep replacing the one cached year; each must
    // still get the layout of the year it asked for.
    const QList<int> years = {1984, 2024, 2033, 1900, 2100, 1582};
    // The expected days are worked out before the threads start, and from then on the map is only
    // read, so it needs no lock.
    QHash<int, double> firstDay;
    for (int y : years)
        firstDay.insert(y, LunarYear::fromYear(y).getMonths().front().getFirstJulianDay());
    // The threads count mismatches instead of using QCOMPARE, which on failure would return from
    // the lambda and not from the test. The counter is atomic because both threads may add to it.
    std::atomic<int> wrong = 0;
    auto work = [&](int offset) {
        for (int i = 0; i < 60; ++i) {
            const int y = years[(i + offset) % years.size()];
            const LunarYear layout = LunarYear::fromYear(y);
            if (layout.getYear() != y || layout.getMonths().front().getFirstJulianDay() != firstDay.value(y))
                ++wrong;
        }
    };
    std::thread a(work, 0);
    // The offset of 3 in a list of six keeps the threads on different years when they run at the
    // same pace: at i = 0 one asks for 1984 and the other for 1900.
    std::thread b(work, 3);
    // Both joins must come before the counter is read and before the captured locals go out of
    // scope. Destroying a std::thread that is still joinable ends the program.
    a.join();
    b.join();
    QCOMPARE(wrong.load(), 0);
}

// The .moc include that follows is needed because a Q_OBJECT class is defined in this .cpp;
// without it the meta object code would be missing when linking.
QIWU_TEST_GUILESS_MAIN(LunarYearTest)
#include "lunar_year_test.moc"
