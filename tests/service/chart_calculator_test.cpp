/*
 * Feeds birth records to chart_calculator::calculateBazi and checks either the four pillars it
 * returns or the ChartInputError it throws. The data slots build the records as table rows, and
 * the slot of the same base name runs once per row. Good rows compare the pillar text, while bad
 * rows compare the field at fault and the sentence for it. Births built in the machine's local
 * zone must give the same result in whichever zone the tests run.
 */
#include "service/chart_calculator.h"

#include <QTimeZone>
#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"
#include <ctime>

#include "utils/chart_input_error.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Seconds are zero and the reading belongs to the machine's zone, so one row is a different
// instant in each zone.
QDateTime local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

// The 2025 moment is when the record was made. It is separate from the birth moment, which
// Bazi::create leaves unset.
Bazi bornAt(const QDateTime& date) { return Bazi::create(local(2025, 1, 1, 0, 0)).copyWith({.date = date}); }

}  // namespace

class ChartCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pillars_data();
    void pillars();
    void badInput_data();
    void badInput();
};

void ChartCalculatorTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

void ChartCalculatorTest::pillars_data() {
    QTest::addColumn<Bazi>("bazi");
    QTest::addColumn<QString>("expected");
    const QDateTime afternoon = local(1990, 5, 1, 13, 5);
    QTest::newRow("clock time") << bornAt(afternoon) << u"庚午 庚辰 丙寅 乙未"_s;
    // 13:05 at 116.4°E is 12:51 true solar time: the 午 hour, not 未.
    QTest::newRow("true solar time moves the hour")
        << bornAt(afternoon).copyWith({.isSolar = true, .longitude = 116.4}) << u"庚午 庚辰 丙寅 甲午"_s;
    QTest::newRow("longitude ignored without true solar time")
        << bornAt(afternoon).copyWith({.longitude = 116.4}) << u"庚午 庚辰 丙寅 乙未"_s;
    QTest::newRow("longitude off the globe ignored without true solar time")
        << bornAt(afternoon).copyWith({.longitude = 1164.0}) << u"庚午 庚辰 丙寅 乙未"_s;
    // At four minutes a degree from 120°E the shift is 0.8 minute. Rounded up to a whole minute it
    // would reach 13:00 and the 未 hour.
    QTest::newRow("120.2°E changes nothing")
        << bornAt(local(1990, 5, 1, 12, 59)).copyWith({.isSolar = true, .longitude = 120.2})
        << u"庚午 庚辰 丙寅 甲午"_s;
    QTest::newRow("22:30 keeps its day") << bornAt(local(1990, 5, 1, 22, 30)) << u"庚午 庚辰 丙寅 己亥"_s;
    // The hour stem follows the new day as well: a 丁 day starts its hours at 庚子, where 丙 would
    // give 戊子.
    QTest::newRow("23:30 takes the next day's pillar")
        << bornAt(local(1990, 5, 1, 23, 30)) << u"庚午 庚辰 丁卯 庚子"_s;
    // True solar time was added as elapsed time: on the night Shanghai's
    // clocks went forward, 01:55 plus 7 minutes fell into the skipped hour
    // and came out as 03:02, the 寅 hour. The clock reading is 02:02, 丑.
    QTest::newRow("true solar time on the night the clocks went forward")
        << bornAt(QDateTime(QDate(1986, 5, 4), QTime(1, 55), QTimeZone("Asia/Shanghai")))
               .copyWith({.isSolar = true, .longitude = 121.9})
        << u"丙寅 壬辰 戊申 癸丑"_s;
    QTest::newRow("the same in the machine's zone")
        << bornAt(local(1986, 5, 4, 1, 55)).copyWith({.isSolar = true, .longitude = 121.9})
        << u"丙寅 壬辰 戊申 癸丑"_s;
    // A moment is charted by the clock reading it is expressed in, as the
    // chart's time texts show it, not by the machine's local reading.
    QTest::newRow("a UTC birth by its UTC fields")
        << bornAt(QDateTime(QDate(1990, 5, 1), QTime(13, 5), Qt::UTC)) << u"庚午 庚辰 丙寅 乙未"_s;
    QTest::newRow("a birth at a fixed offset by its own fields")
        << bornAt(QDateTime(QDate(1990, 5, 1), QTime(13, 5), Qt::OffsetFromUTC, -5 * 3600))
        << u"庚午 庚辰 丙寅 乙未"_s;
    // The stored pillars are neither read nor rewritten.
    QTest::newRow("stored siZhu is not consulted")
        << bornAt(afternoon).copyWith({.siZhu = u"甲子 丙寅 戊辰 庚申"_s}) << u"庚午 庚辰 丙寅 乙未"_s;
}

void ChartCalculatorTest::pillars() {
    QFETCH(Bazi, bazi);
    QFETCH(QString, expected);
    const calendar::EightChar eightChar = chart_calculator::calculateBazi(bazi);
    // The sect decides which day a birth after 23:00 belongs to. Checking it here catches a
    // changed setting even in rows whose pillars come out the same either way.
    QCOMPARE(eightChar.getSect(), 1);
    QCOMPARE(eightChar.toString(), expected);
}

void ChartCalculatorTest::badInput_data() {
    QTest::addColumn<Bazi>("bazi");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("message");
    const int date = int(ChartInputError::Field::BirthDate);
    const int longitude = int(ChartInputError::Field::Longitude);
    const Bazi noDate = Bazi::create(local(2025, 1, 1, 0, 0));
    QTest::newRow("no birth moment") << noDate << date << u"请提供出生时间"_s;
    // With both the birth moment and the longitude missing, the birth moment is the one reported.
    QTest::newRow("no birth moment, true solar time asked")
        << noDate.copyWith({.isSolar = true}) << date << u"请提供出生时间"_s;
    QTest::newRow("invalid birth moment") << noDate.copyWith({.date = QDateTime()}) << date << u"请提供出生时间"_s;
    // QDate accepts this day because it extends the Gregorian calendar backwards, but the reform
    // skipped 5 to 14 October 1582.
    QTest::newRow("a day dropped by the 1582 reform")
        << bornAt(local(1582, 10, 10, 12, 0)) << date << u"出生时间不在历法可推算的范围内，请检查日期"_s;
    const QString outside = u"出生时间不在历法可推算的范围内，请检查日期"_s;
    QTest::newRow("a year beyond the calendar's tables") << bornAt(local(100000, 6, 1, 12, 0)) << date << outside;
    QTest::newRow("the first year after the last charted one") << bornAt(local(10000, 1, 1, 0, 0)) << date << outside;
    // QDate has no year 0, so this is the day before 1 January of year 1.
    QTest::newRow("a year before the first charted one") << bornAt(local(-1, 12, 31, 23, 0)) << date << outside;
    // 150°E lies 30 degrees past 120°E, which adds 120 minutes: 23:00 becomes 01:00 on 1 January
    // 10000. The range has to hold after the shift, not only for the clock time.
    QTest::newRow("true solar time across the last charted year")
        << bornAt(local(9999, 12, 31, 23, 0)).copyWith({.isSolar = true, .longitude = 150.0}) << date << outside;
    QTest::newRow("year -999999, whose day count once overflowed")
        << bornAt(QDateTime(QDate(-999999, 1, 1), QTime(0, 0), Qt::UTC)) << date << outside;
    QTest::newRow("true solar time without longitude")
        << bornAt(local(1990, 5, 1, 13, 5)).copyWith({.isSolar = true}) << longitude
        << u"真太阳时需要出生地经度"_s;
    QTest::newRow("true solar time, longitude off the globe")
        << bornAt(local(1990, 5, 1, 13, 5)).copyWith({.isSolar = true, .longitude = -200.0}) << longitude
        << u"出生地经度须在 -180 到 180 之间"_s;
}

void ChartCalculatorTest::badInput() {
    QFETCH(Bazi, bazi);
    QFETCH(int, field);
    QFETCH(QString, message);
    try {
        chart_calculator::calculateBazi(bazi);
        // QFAIL leaves the slot at once, so a chart returned for bad input cannot pass as a
        // success.
        QFAIL("computed a chart from unusable input");
    } catch (const ChartInputError& e) {
        QCOMPARE(int(e.field()), field);
        QCOMPARE(e.message(), message);
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
}

QIWU_TEST_GUILESS_MAIN(ChartCalculatorTest)
#include "chart_calculator_test.moc"
