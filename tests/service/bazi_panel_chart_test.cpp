// What the bazi panel shows of a record: the birthday line with and without
// true solar time, the pillars of a late birth, the tables under the
// pillars, and the luck periods with their years and current marks.
#include "service/bazi_panel_chart.h"

#include <QtTest>

#include "support/test_registry.h"

#include "utils/chart_input_error.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Births and the "now" passed to compute are both built here in local time, so they share one
// clock. Hour and minute default to midnight.
QDateTime at(int y, int m, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, mi), Qt::LocalTime);
}

// Fields other than date and gender keep what Bazi::create gives them. The rejection row for a
// missing longitude relies on that, since it sets isSolar and nothing else. Gender 1 is male and 0
// female.
Bazi birth(const QDateTime& date, int gender = 1) {
    Bazi b = Bazi::create(at(2024, 1, 1));
    b.date = date;
    b.gender = gender;
    return b;
}

// Skips the stretch before luck starts, which has an empty ganZhi, and returns nullptr when no
// luck period covers the year. The pointer leads into chart.periods, so the chart must outlive it,
// and currentMarks compares it by address.
const BaziLuckPeriod* periodOfYear(const BaziPanelChart& chart, int year) {
    for (const BaziLuckPeriod& p : chart.periods) {
        if (!p.ganZhi.isEmpty() && p.startYear <= year && year <= p.endYear) return &p;
    }
    return nullptr;
}

const BaziLuckYear* rowOf(const BaziLuckPeriod& period, int year) {
    for (const BaziLuckYear& y : period.years) {
        if (y.year == year) return &y;
    }
    return nullptr;
}

}  // namespace

class BaziPanelChartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void birthdayLine_data();
    void birthdayLine();
    void lateBirthTakesTheNextDaysPillar();
    void tablesUnderThePillars();
    void recordWithoutDateIsChartedForNow();
    void rejectedRecordsSayWhy_data();
    void rejectedRecordsSayWhy();
    void periodsAndTheirYears();
    void currentMarks_data();
    void currentMarks();
    void genderTurnsTheDirection();
    void dateTexts_data();
    void dateTexts();
};

void BaziPanelChartTest::birthdayLine_data() {
    QTest::addColumn<bool>("isSolar");
    QTest::addColumn<QString>("expected");
    QTest::newRow("clock time, trailing blank") << false << u"1990-05-01 14:30 马 "_s;
    // 116.4 lies 3.6 degrees west of 120, at 4 minutes a degree 14.4 minutes earlier. The minutes
    // are cut to 14, so 14:30 becomes 14:16.
    QTest::newRow("true solar time at 116.4") << true << u"1990-05-01 14:30 马 1990-05-01 14:16"_s;
}

void BaziPanelChartTest::birthdayLine() {
    QFETCH(bool, isSolar);
    QFETCH(QString, expected);
    Bazi b = birth(at(1990, 5, 1, 14, 30));
    b.isSolar = isSolar;
    // Set for both rows, so that isSolar alone decides whether the second time appears. In the
    // clock time row the blank that would precede it remains.
    b.longitude = 116.4;
    QCOMPARE(BaziPanelChart::compute(b, at(2025, 1, 1)).birthday, expected);
}

void BaziPanelChartTest::lateBirthTakesTheNextDaysPillar() {
    const BaziPanelChart late = BaziPanelChart::compute(birth(at(2024, 3, 10, 23, 30)), at(2025, 1, 1));
    const BaziPanelChart nextDay = BaziPanelChart::compute(birth(at(2024, 3, 11, 1, 0)), at(2025, 1, 1));
    // Index 2 is the day pillar. The hour pillars are not compared with each other, because 23:30
    // lies in the 子 hour and 01:00 already begins 丑.
    QCOMPARE(late.pillars[2], nextDay.pillars[2]);
    QCOMPARE(late.pillars[3].right(1), u"子"_s);
}

void BaziPanelChartTest::tablesUnderThePillars() {
    // 1990-05-01 14:30: a 庚午 year, 辰 month (after 清明), the day 丙寅, the
    // hour 未.
    const BaziPanelChart chart = BaziPanelChart::compute(birth(at(1990, 5, 1, 14, 30)), at(2025, 1, 1));
    QCOMPARE(chart.pillars, (QStringList{u"庚午"_s, u"庚辰"_s, u"丙寅"_s, u"乙未"_s}));
    QCOMPARE(chart.dayStem, u"丙"_s);
    // Gods are seen from the day stem 丙, in the order year, month, day, hour. The day's own entry
    // is therefore 比肩, the stem seen from itself.
    QCOMPARE(chart.stemGods, (QStringList{u"偏财"_s, u"偏财"_s, u"比肩"_s, u"正印"_s}));
    QCOMPARE(chart.branchGods, (QStringList{u"比肩"_s, u"伤官"_s, u"正印"_s, u"食神"_s}));
    QCOMPARE(chart.hiddenStems[1], (QStringList{u"癸"_s, u"乙"_s, u"戊"_s}));
    // One character for each hidden stem, in the order of hiddenStems: 癸 gives 官, 乙 gives 印 and 戊
    // gives 食.
    QCOMPARE(chart.hiddenGods[1], u"官印食"_s);
    QCOMPARE(chart.naYin, (QStringList{u"路旁土"_s, u"白蜡金"_s, u"炉中火"_s, u"沙中金"_s}));
    QCOMPARE(chart.lifeStages, (QStringList{u"帝旺"_s, u"冠带"_s, u"长生"_s, u"衰"_s}));
    // Counts the eight visible characters only: 庚庚 metal, 寅乙 wood, 午丙 fire, 辰未 earth. The 癸 hidden
    // in 辰 does not count, so water stays at 0.
    QCOMPARE(chart.elementCount, u"0水2金2木2火2土"_s);
    QCOMPARE(chart.stars.size(), 18);
    QCOMPARE(chart.stars[13].label, u"天罗"_s);
}

void BaziPanelChartTest::recordWithoutDateIsChartedForNow() {
    const QDateTime now = at(2025, 6, 1, 9, 15);
    Bazi b = birth(now);
    // The date is optional. Once it is reset, compute has only its second argument to take a
    // moment from, and clockTime must equal that.
    b.date.reset();
    const BaziPanelChart chart = BaziPanelChart::compute(b, now);
    QCOMPARE(chart.clockTime, now);
    // Only the start is compared, as the zodiac animal follows the blank.
    QVERIFY(chart.birthday.startsWith(u"2025-06-01 09:15 "_s));
    // The years before luck starts, when there are any, begin this year.
    if (!chart.periods[0].years.isEmpty()) QCOMPARE(chart.periods[0].years.first().year, 2025);
}

void BaziPanelChartTest::rejectedRecordsSayWhy_data() {
    QTest::addColumn<Bazi>("record");
    QTest::addColumn<QString>("message");
    // Has a valid date, so the missing longitude is the one reason for refusal.
    Bazi noLongitude = birth(at(1990, 5, 1, 14, 30));
    noLongitude.isSolar = true;
    QTest::newRow("true solar time without longitude") << noLongitude << u"真太阳时需要出生地经度"_s;
    // 5 to 14 October 1582 were skipped when the Gregorian calendar came in. QDate counts
    // proleptically and accepts the 10th, so the refusal has to come from the calculation.
    QTest::newRow("a day the reform dropped")
        << birth(at(1582, 10, 10)) << u"出生时间不在历法可推算的范围内，请检查日期"_s;
    QTest::newRow("beyond the calendar") << birth(at(12000, 1, 1)) << u"出生时间不在历法可推算的范围内，请检查日期"_s;
}

void BaziPanelChartTest::rejectedRecordsSayWhy() {
    QFETCH(Bazi, record);
    QFETCH(QString, message);
    try {
        BaziPanelChart::compute(record, at(2025, 1, 1));
        // Reached only when compute returns normally. Without it a record that is wrongly accepted
        // would pass the test. An exception of another type is not caught here and fails the test
        // too.
        QFAIL("charted a record the calculator rejects");
    } catch (const ChartInputError& e) {
        QCOMPARE(e.message(), message);
    }
}

void BaziPanelChartTest::periodsAndTheirYears() {
    // Over many births: eleven periods; index 0 spans the birth year up to
    // the year before luck starts ("-----" rows), empty when luck starts in
    // the birth year; the others hold ten years each.
    bool sawEmptyFirst = false;
    bool sawFirstYears = false;
    for (int month = 1; month <= 12; ++month) {
        for (int gender : {0, 1}) {
            // Twelve months and both genders give 24 births, which spreads the start of luck over
            // different years.
            const QDateTime born = at(1990, month, 3, 8);
            const BaziPanelChart chart = BaziPanelChart::compute(birth(born, gender), at(2025, 6, 1));
            QCOMPARE(chart.periods.size(), 11);
            const BaziLuckPeriod& before = chart.periods[0];
            QVERIFY(before.ganZhi.isEmpty());
            QCOMPARE(before.shownAge, 0);
            const int luckStart = chart.periods[1].startYear;
            // One row for each year before luck: a start in 1993 gives three rows, 1990 to 1992,
            // and a start in 1990 gives none.
            QCOMPARE(before.years.size(), luckStart - 1990);
            if (before.years.isEmpty()) sawEmptyFirst = true;
            else {
                sawFirstYears = true;
                QCOMPARE(before.years.first().year, 1990);
                QCOMPARE(before.years.last().year, luckStart - 1);
            }
            for (int i = 1; i <= 10; ++i) {
                const BaziLuckPeriod& p = chart.periods[i];
                QCOMPARE(p.years.size(), 10);
                // The age shown is the plain difference of years, without counting the birth year
                // as one: a period starting in 1993 shows 3.
                QCOMPARE(p.shownAge, p.startYear - 1990);
                QCOMPARE(p.years.first().year, p.startYear);
            }
        }
    }
    // The loop accepts both an empty and a filled first period. These two flags prove that the
    // births chosen really produced each case, so neither branch went untested.
    QVERIFY(sawEmptyFirst);
    QVERIFY(sawFirstYears);
    // The god in brackets is that of the pillar's stem seen from the day stem: 丙 seen from 甲 is
    // 食神.
    QCOMPARE(BaziPanelChart::luckText(u"甲"_s, u"丙寅"_s), u"(食神)丙寅"_s);
    QCOMPARE(BaziPanelChart::naYinOf(u"乙巳"_s), u"佛灯火"_s);
}

void BaziPanelChartTest::currentMarks_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("minorYear");
    QTest::newRow("the day before the birthday") << at(2025, 8, 14, 23, 59) << 2024;
    // The birth was at 10:00, yet midnight on the 15th already counts as 2025. The minor luck year
    // turns with the date, not with the hour of birth.
    QTest::newRow("on the birthday") << at(2025, 8, 15, 0, 0) << 2025;
}

void BaziPanelChartTest::currentMarks() {
    QFETCH(QDateTime, now);
    QFETCH(int, minorYear);
    const BaziPanelChart chart = BaziPanelChart::compute(birth(at(1990, 8, 15, 10, 0)), now);
    QCOMPARE(chart.currentYear, 2025);
    QCOMPARE(chart.lastBirthdayYear, minorYear);
    const BaziLuckPeriod* current = periodOfYear(chart, 2025);
    // QVERIFY leaves the function on failure, so the dereferences below are not reached with a
    // null pointer.
    QVERIFY(current);
    QVERIFY(current->current);
    QVERIFY(current->containsThisYear);
    int periodMarks = 0, flowingMarks = 0, minorMarks = 0;
    for (const BaziLuckPeriod& p : chart.periods) {
        // Compares addresses, which works because p is a reference into the same list that
        // periodOfYear searched. Exactly one period may carry the mark.
        QCOMPARE(p.current, &p == current);
        for (const BaziLuckYear& y : p.years) {
            // The marks are bools added up as 0 or 1, so the totals count marked rows over all
            // periods, including the one before luck.
            periodMarks += y.periodCurrent;
            flowingMarks += y.flowingCurrent;
            minorMarks += y.minorCurrent;
            QCOMPARE(y.periodCurrent, &p == current && y.year == 2025);
            QCOMPARE(y.flowingCurrent, y.year == 2025);
            // Before the birthday this mark sits on the 2024 row while the flowing year mark is
            // already on 2025, so the two can fall on different rows.
            QCOMPARE(y.minorCurrent, y.year == minorYear);
        }
    }
    // One period cell; flowing year and minor luck once each across the card.
    QCOMPARE(periodMarks, 1);
    QCOMPARE(flowingMarks, 1);
    QCOMPARE(minorMarks, 1);
    // The count of one period mark above already proved that the current period has a 2025 row, so
    // rowOf does not return nullptr here.
    QVERIFY(rowOf(*current, 2025)->periodCurrent);
}

// Both charts share birth moment and "now", so any difference between them comes from gender
// alone. In the cycle of sixty, 庚辰 is followed by 辛巳 and preceded by 己卯.
void BaziPanelChartTest::genderTurnsTheDirection() {
    const BaziPanelChart male = BaziPanelChart::compute(birth(at(1990, 5, 1, 14, 30), 1), at(2025, 1, 1));
    const BaziPanelChart female = BaziPanelChart::compute(birth(at(1990, 5, 1, 14, 30), 0), at(2025, 1, 1));
    // 庚 is a yang year: a man's luck runs forward from the month pillar 庚辰,
    // a woman's backward.
    QCOMPARE(male.periods[1].ganZhi, u"辛巳"_s);
    QCOMPARE(female.periods[1].ganZhi, u"己卯"_s);
    QCOMPARE(male.stars[13].label, u"天罗"_s);
    // The star keeps its place at index 13 for both genders and changes only its label.
    QCOMPARE(female.stars[13].label, u"地网"_s);
}

void BaziPanelChartTest::dateTexts_data() {
    QTest::addColumn<Bazi>("record");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("form");
    Bazi lunar = birth(at(1990, 5, 1, 14, 30));
    lunar.isLunar = true;
    // The two texts differ in layout: the list puts two blanks before the time and the form one.
    QTest::newRow("lunar") << lunar << u"一九九〇年四月初七  14:30"_s << u"一九九〇年四月初七 14:30"_s;
    // isLunar governs the list text only. The form text is lunar for a Gregorian record as well.
    QTest::newRow("Gregorian") << birth(at(1990, 5, 1, 14, 30)) << u"1990-05-01 14:30"_s
                               << u"一九九〇年四月初七 14:30"_s;
    Bazi leap = birth(at(2023, 3, 22, 8, 5));
    leap.isLunar = true;
    // Early times show the other difference: the list pads to 08:05, while the form writes 8:5.
    QTest::newRow("leap month, early hour") << leap << u"二〇二三年闰二月初一  08:05"_s << u"二〇二三年闰二月初一 8:5"_s;
    Bazi none = birth(at(1990, 5, 1));
    none.date.reset();
    none.isLunar = true;
    QTest::newRow("no birth moment") << none << QString() << QString();
    Bazi far = birth(at(12000, 1, 1, 1, 2));
    far.isLunar = true;
    // No lunar date can be worked out here. The list falls back to the Gregorian text even though
    // isLunar is set, and the form text is empty.
    QTest::newRow("beyond the calendar") << far << u"12000-01-01 01:02"_s << QString();
}

void BaziPanelChartTest::dateTexts() {
    QFETCH(Bazi, record);
    QFETCH(QString, list);
    QFETCH(QString, form);
    QCOMPARE(bazi_date_text::listText(record), list);
    // formLunarText takes a plain QDateTime, so a record without a date passes an invalid one and
    // expects an empty text back.
    QCOMPARE(bazi_date_text::formLunarText(record.date.value_or(QDateTime())), form);
}

QIWU_TEST_GUILESS_MAIN(BaziPanelChartTest)
#include "bazi_panel_chart_test.moc"
