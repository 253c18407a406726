// The birth-date picker's column models: the wheels' ranges under the bazi
// page's bounds, the day kept or cut when year or month turn, leap months in
// the lunar month wheel, the round trip between the calendars, clamping to
// the bounds, and the engine's civil calendar around the 1582 reform.
#include "utils/date_picker_model.h"

#include <QtTest>

#include "support/local_time.h"
#include "support/test_registry.h"

#include "calendar/lunar_month.h"
#include "calendar/lunar_year.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

using qiwu::test::localTime;

// The bazi page's bounds.
DateInitTime pageBounds(const QDateTime& current) { return {current, localTime(2200, 1, 1), localTime(1, 1, 1)}; }

QDate dateOf(const CommonPickerModel& model) { return model.finalTime().date(); }

}  // namespace

// Both models share the interface of CommonPickerModel: the left, middle and right wheels are
// year, month and day, followed by hour and minute. Wheels are set by row, counted from 0, not by
// value. Turning one wheel can change the lists and rows of those to its right, so the tests read
// them again after each turn.
class DatePickerModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wheelsSpanThePageBounds();
    void turningYearOrMonthKeepsOrCutsTheDay_data();
    void turningYearOrMonthKeepsOrCutsTheDay();
    void lunarDay30BecomesDay29();
    void leapMonthFollowsItsNamesake();
    void switchingCalendarsKeepsTheMoment_data();
    void switchingCalendarsKeepsTheMoment();
    void startOutsideTheBoundsOpensAtTheNearerBound();
    void gregorianWheelSkipsTheDaysTheReformDropped();
    void monthLengthsFollowTheEnginesCalendar_data();
    void monthLengthsFollowTheEnginesCalendar();
    void namesAndDigits();
};

void DatePickerModelTest::wheelsSpanThePageBounds() {
    DatePickerModel gregorian(pageBounds(localTime(1990, 5, 1, 14, 30)));
    QCOMPARE(gregorian.leftList().first(), u"1年"_s);
    QCOMPARE(gregorian.leftList().last(), u"2200年"_s);
    // The first row is year 1, so 1990 is row 1989. May is row 4 and day 1 is row 0, but hours and
    // minutes start at 0 and equal their rows.
    QCOMPARE(gregorian.currentLeftIndex(), 1989);
    QCOMPARE(gregorian.currentMiddleIndex(), 4);
    QCOMPARE(gregorian.currentRightIndex(), 0);
    QCOMPARE(gregorian.currentHourIndex(), 14);
    QCOMPARE(gregorian.currentMinuteIndex(), 30);
    // The rows run from 0 to 2199; one past the end gives no text instead of the nearest row.
    QCOMPARE(gregorian.leftStringAtIndex(2200), std::nullopt);
    QCOMPARE(gregorian.hourStringAtIndex(5), u"05"_s);
    QCOMPARE(gregorian.hourStringAtIndex(24), std::nullopt);
    QCOMPARE(gregorian.minuteStringAtIndex(59), u"59"_s);
    // In 2200 only January 1 is left.
    gregorian.setLeftIndex(2199);
    // The start was 1 May 1990. With the year turned to 2200 the later months and days leave the
    // lists, and the month falls back to January.
    QCOMPARE(gregorian.middleList(), QStringList{u"1月"_s});
    QCOMPARE(gregorian.rightList(), QStringList{u"1日"_s});
    QCOMPARE(dateOf(gregorian), QDate(2200, 1, 1));
    // The hour and minute wheels are not bounded: 23:59 of the last day.
    gregorian.setHourIndex(23);
    gregorian.setMinuteIndex(59);
    QCOMPARE(gregorian.finalTime(), localTime(2200, 1, 1, 23, 59));

    // 1 January always falls before the lunar new year.
    LunarPickerModel lunar(pageBounds(localTime(1990, 5, 1, 14, 30)));
    // The lunar wheel starts at year 0, so its row equals the year, unlike the Gregorian wheel,
    // where the row is one less.
    QCOMPARE(lunar.leftList().first(), u"0年"_s);
    QCOMPARE(lunar.leftList().last(), u"2199年"_s);
    // The outer parentheses are needed: without them the macro would split the braces at their
    // commas.
    QCOMPARE(lunar.currentLunarDate(), (LunarPickerModel::LunarDate{1990, 4, 7}));
    QCOMPARE(lunar.middleStringAtIndex(lunar.currentMiddleIndex()), u"四月"_s);
    QCOMPARE(lunar.rightStringAtIndex(lunar.currentRightIndex()), u"初七"_s);
    // The first lunar year starts at the month of 0001-01-01.
    lunar.setLeftIndex(0);
    // monthName() gives the name without 月, which the wheel adds.
    QCOMPARE(lunar.middleList().first(), lunar_names::monthName(lunar.minLunarDate().month) + u"月"_s);
    QVERIFY(lunar.finalTime().date() >= QDate(1, 1, 1));
}

// The row is the index on the turned wheel: 2022 stands for the year 2023, and 1 for February.
void DatePickerModelTest::turningYearOrMonthKeepsOrCutsTheDay_data() {
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<bool>("turnYear");  // else the month
    QTest::addColumn<int>("row");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("29 February into a common year") << localTime(2024, 2, 29) << true << 2022 << QDate(2023, 2, 28);
    // March has 31 days in every year, so the day must stay; only a day that the new month lacks
    // is cut.
    QTest::newRow("31 March into a common year") << localTime(2024, 3, 31) << true << 2022 << QDate(2023, 3, 31);
    QTest::newRow("31 January to February, leap") << localTime(2024, 1, 31) << false << 1 << QDate(2024, 2, 29);
    QTest::newRow("31 January to February, common") << localTime(2023, 1, 31) << false << 1 << QDate(2023, 2, 28);
    QTest::newRow("31 May to June") << localTime(2023, 5, 31) << false << 5 << QDate(2023, 6, 30);
    // Row 2199 is the year 2200, which ends at 1 January for this picker, so month and day both
    // give way, not just the day.
    QTest::newRow("past the last bound") << localTime(2199, 6, 15) << true << 2199 << QDate(2200, 1, 1);
}

void DatePickerModelTest::turningYearOrMonthKeepsOrCutsTheDay() {
    QFETCH(QDateTime, start);
    QFETCH(bool, turnYear);
    QFETCH(int, row);
    QFETCH(QDate, expected);
    DatePickerModel model(pageBounds(start));
    // Exactly one wheel is turned; any other change in the result is the model's own correction.
    turnYear ? model.setLeftIndex(row) : model.setMiddleIndex(row);
    QCOMPARE(dateOf(model), expected);
    // The rows follow the corrected date.
    QCOMPARE(model.rightStringAtIndex(model.currentRightIndex()), QString::number(expected.day()) + u"日"_s);
    QCOMPARE(model.middleStringAtIndex(model.currentMiddleIndex()), QString::number(expected.month()) + u"月"_s);
}

void DatePickerModelTest::lunarDay30BecomesDay29() {
    // A month with 30 days whose namesake a year later has 29.
    int year = 0;
    int month = 0;
    // The break leaves only the inner loop; the outer one stops because year is no longer 0. The
    // search covers ordinary months, as leap months have negative numbers.
    for (int y = 2000; y < 2100 && !year; ++y) {
        for (int m = 1; m <= 12; ++m) {
            if (calendar::LunarMonth::fromYm(y, m)->getDayCount() == 30 &&
                calendar::LunarMonth::fromYm(y + 1, m)->getDayCount() == 29) {
                year = y;
                month = m;
                break;
            }
        }
    }
    // Still 0 if no such month was found; the test then fails here rather than going on with a
    // month 0.
    QVERIFY(year);
    // The model starts from a civil date, so the lunar day 30 is converted first. The time 9:05 is
    // there to show that turning the year leaves it alone.
    const CivilDate day30 = LunarPickerModel::civilOf({year, month, 30});
    LunarPickerModel model(pageBounds(localTime(day30.year, day30.month, day30.day, 9, 5)));
    QCOMPARE(model.rightStringAtIndex(model.currentRightIndex()), u"三十"_s);
    model.setLeftIndex(model.currentLeftIndex() + 1);
    QCOMPARE(model.currentLunarDate(), (LunarPickerModel::LunarDate{year + 1, month, 29}));
    QCOMPARE(model.rightStringAtIndex(model.currentRightIndex()), u"廿九"_s);
    QCOMPARE(model.rightList().size(), 29);
    // Worked out from the lunar date by itself, so it checks the way back from the wheels to a
    // civil date.
    const CivilDate expected = LunarPickerModel::civilOf({year + 1, month, 29});
    QCOMPARE(model.finalTime(), localTime(expected.year, expected.month, expected.day, 9, 5));
}

void DatePickerModelTest::leapMonthFollowsItsNamesake() {
    // Lunar 2023 has a leap second month.
    QCOMPARE(calendar::LunarYear::fromYear(2023).getLeapMonth(), 2);
    LunarPickerModel model(pageBounds(localTime(2023, 6, 1, 8, 0)));
    // Twelve ordinary months and the leap one. From the leap month on, a row is no longer the
    // month's number less one: row 2 is 闰二月 and row 3 is 三月.
    QCOMPARE(model.middleList().size(), 13);
    QCOMPARE(model.middleList().mid(0, 4), (QStringList{u"正月"_s, u"二月"_s, u"闰二月"_s, u"三月"_s}));
    QCOMPARE(model.middleList().last(), u"腊月"_s);
    model.setMiddleIndex(2);
    // A leap month carries the number of its namesake with a minus sign, so -2 is the leap second
    // month and 2 the ordinary one.
    QCOMPARE(model.currentLunarDate().month, -2);
    const CivilDate leapDay = LunarPickerModel::civilOf({2023, -2, model.currentLunarDate().day});
    QCOMPARE(dateOf(model), leapDay.toQDate());
    // The first day of the leap month (2023-03-22) is not the ordinary month's.
    model.setRightIndex(0);
    QCOMPARE(dateOf(model), QDate(2023, 3, 22));
    // Into a year without that leap month the month becomes the ordinary one.
    model.setLeftIndex(model.currentLeftIndex() + 1);
    // The month is carried over by number, not by row: row 2, where the leap month stood, is the
    // third month in 2024.
    QCOMPARE(model.currentLunarDate(), (LunarPickerModel::LunarDate{2024, 2, 1}));
    QCOMPARE(model.middleList().size(), 12);
}

void DatePickerModelTest::switchingCalendarsKeepsTheMoment_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("an ordinary afternoon") << localTime(1990, 5, 1, 14, 30);
    // The leap second month of 2023 begins on 22 March, so 10 April lies within it. Losing the
    // minus sign on the way would give a day of the ordinary second month.
    QTest::newRow("a leap month's day") << localTime(2023, 4, 10, 23, 59);
    QTest::newRow("the last bound") << localTime(2200, 1, 1, 0, 0);
    QTest::newRow("before the reform") << localTime(1200, 3, 1, 6, 7);
}

void DatePickerModelTest::switchingCalendarsKeepsTheMoment() {
    QFETCH(QDateTime, moment);
    DatePickerModel gregorian(pageBounds(moment));
    // Each model starts from the final time of the one before, which passes the date from
    // Gregorian to lunar and back; hour and minute must come through as well.
    LunarPickerModel lunar(pageBounds(gregorian.finalTime()));
    QCOMPARE(lunar.finalTime(), moment);
    DatePickerModel back(pageBounds(lunar.finalTime()));
    QCOMPARE(back.finalTime(), moment);
}

void DatePickerModelTest::startOutsideTheBoundsOpensAtTheNearerBound() {
    // The fields are the start, the latest and the earliest moment, in that order. The start is at
    // 12:00 but the result at 00:00, so the whole moment is replaced by the bound, not just its
    // date.
    const DateInitTime late{localTime(2300, 6, 1, 12, 0), localTime(2200, 1, 1), localTime(1, 1, 1)};
    QCOMPARE(DatePickerModel(late).finalTime(), localTime(2200, 1, 1));
    QCOMPARE(LunarPickerModel(late).finalTime(), localTime(2200, 1, 1));
    // The same at the other end: the time becomes the bound's 5:06, not the 12:00 of the start.
    const DateInitTime early{localTime(1900, 1, 1, 12, 0), localTime(2200, 1, 1), localTime(1950, 3, 4, 5, 6)};
    QCOMPARE(DatePickerModel(early).finalTime(), localTime(1950, 3, 4, 5, 6));
    QCOMPARE(LunarPickerModel(early).finalTime(), localTime(1950, 3, 4, 5, 6));
}

void DatePickerModelTest::gregorianWheelSkipsTheDaysTheReformDropped() {
    DatePickerModel model(pageBounds(localTime(1582, 10, 1)));
    // Days 5 to 14 are missing, so 31 - 10 = 21 rows are left.
    QCOMPARE(model.rightList().size(), 21);
    QCOMPARE(model.rightList().mid(3, 2), (QStringList{u"4日"_s, u"15日"_s}));
    // After the gap a row no longer matches the day less one: row 4 is the 15th, not the 5th.
    model.setRightIndex(4);
    QCOMPARE(dateOf(model), QDate(1582, 10, 15));
    // A date the engine never had opens at the day after the gap.
    QCOMPARE(dateOf(DatePickerModel(pageBounds(localTime(1582, 10, 10)))), QDate(1582, 10, 15));
    // 10 October of another year, turned into 1582, moves past the gap too.
    DatePickerModel turned(pageBounds(localTime(1583, 10, 10)));
    // Row 1581 is the year 1582. The 10th is not on its October wheel, and the day moves forward
    // to the 15th, not back to the 4th.
    turned.setLeftIndex(1581);
    QCOMPARE(dateOf(turned), QDate(1582, 10, 15));
    // The lunar wheel gives the same days: 4 and 15 October are neighbours.
    LunarPickerModel lunar(pageBounds(localTime(1582, 10, 4)));
    // One row further on the lunar wheel is the next real day, although the civil day number jumps
    // by eleven.
    lunar.setRightIndex(lunar.currentRightIndex() + 1);
    QCOMPARE(dateOf(lunar), QDate(1582, 10, 15));
}

// Count is the length by calcDateCount(), pickable the number of days the wheel offers. They
// differ where the engine's calendar and the dates a QDateTime can hold do not agree.
void DatePickerModelTest::monthLengthsFollowTheEnginesCalendar_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pickable");
    QTest::newRow("Gregorian leap year") << 2024 << 2 << 29 << 29;
    // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400 and has one.
    QTest::newRow("Gregorian century") << 1900 << 2 << 28 << 28;
    QTest::newRow("Gregorian 400th year") << 2000 << 2 << 29 << 29;
    // 1004 is a leap year by both rules, so both numbers are 29. 1500 divides by 100 but not by
    // 400 and is a leap year only by the Julian rule.
    QTest::newRow("Julian leap year") << 1004 << 2 << 29 << 29;
    // The engine's Julian calendar has the day; a record's date-time does not.
    QTest::newRow("Julian-only leap day") << 1500 << 2 << 29 << 28;
    // The count still runs to the last day number, 31; only the pickable days leave out the ten
    // dropped ones.
    QTest::newRow("the reform's October") << 1582 << 10 << 31 << 21;
    QTest::newRow("April") << 2023 << 4 << 30 << 30;
}

void DatePickerModelTest::monthLengthsFollowTheEnginesCalendar() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, count);
    QFETCH(int, pickable);
    QCOMPARE(datetime_util::calcDateCount(year, month), count);
    QCOMPARE(datetime_util::pickableDays(year, month).size(), pickable);
}

void DatePickerModelTest::namesAndDigits() {
    QCOMPARE(lunar_names::monthName(1), u"正"_s);
    // The sign makes no difference here, so a caller has to add 闰 itself to tell a leap month from
    // its namesake.
    QCOMPARE(lunar_names::monthName(-11), u"冬"_s);
    QCOMPARE(lunar_names::monthName(12), u"腊"_s);
    QCOMPARE(lunar_names::dayName(10), u"初十"_s);
    QCOMPARE(lunar_names::dayName(20), u"二十"_s);
    QCOMPARE(lunar_names::dayName(21), u"廿一"_s);
    QCOMPARE(lunar_names::dayName(30), u"三十"_s);
    // Day numbers start at 1; 0 gives an empty text.
    QCOMPARE(lunar_names::dayName(0), QString());
    QCOMPARE(date_format::digits(5), u"05"_s);
    QCOMPARE(date_format::digits(23), u"23"_s);
    // Five shares, one for each of the five wheels; the last two are narrower than the first
    // three.
    QCOMPARE(CommonPickerModel::layoutProportions(), (QList<int>{3, 3, 3, 2, 2}));
}

QIWU_TEST_GUILESS_MAIN(DatePickerModelTest)
#include "date_picker_model_test.moc"
