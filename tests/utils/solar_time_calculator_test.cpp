/*
 * Checks the shift from a birth's clock time to solar time: four minutes for each degree of
 * longitude away from 120 east, cut to whole minutes, earlier to the west and later to the east.
 * Expected values are built as UTC date-times used as bare clock readings, so summer time cannot
 * bend the arithmetic, and results are compared by date and time of day. Longitudes beyond 180
 * degrees either way, and values that are no finite number, must raise an error that names the
 * field.
 */
#include "utils/solar_time_calculator.h"

#include <QTimeZone>
#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"
#include <cmath>
#include <limits>

#include "utils/chart_input_error.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Qt Test finds a slot's rows by name: offset_data() runs before offset(), so such a pair must be
// renamed together, and QFETCH needs the column's exact name and type.
class SolarTimeCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void offset_data();
    void offset();
    void keepsTheTimeSpec();
    void minutesMoveTheClockReadingAcrossSummerTime_data();
    void minutesMoveTheClockReadingAcrossSummerTime();
    void longitudeOffTheGlobeIsRefused_data();
    void longitudeOffTheGlobeIsRefused();
};

void SolarTimeCalculatorTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    // A failure in initTestCase keeps the other slots from running, so no result comes from a
    // wrong zone.
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

void SolarTimeCalculatorTest::offset_data() {
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("minutes");
    QTest::newRow("standard meridian") << 120.0 << 0;
    // (116.4 - 120) * 4 is -14.4, and the cut goes towards zero: rounding down would give -15 here
    // and -1 in the 119.9 row.
    QTest::newRow("116.4: -14.4 truncated") << 116.4 << -14;
    QTest::newRow("121.9: 7.6 truncated") << 121.9 << 7;
    QTest::newRow("120.2: 0.8 is no minute") << 120.2 << 0;
    QTest::newRow("119.9: -0.4 is no minute") << 119.9 << 0;
    QTest::newRow("east edge") << 180.0 << 240;
    // (-180 - 120) * 4 is -1200 minutes, so 14:30 becomes 18:30 on the day before; the date has to
    // be compared as well.
    QTest::newRow("west edge") << -180.0 << -1200;
}

void SolarTimeCalculatorTest::offset() {
    QFETCH(double, longitude);
    QFETCH(int, minutes);
    const QDateTime birth(QDate(1990, 5, 1), QTime(14, 30, 0), Qt::LocalTime);
    const QDateTime moved = solar_time_calculator::getSolarTime(birth, longitude);
    const QDateTime reading = QDateTime(birth.date(), birth.time(), Qt::UTC).addSecs(minutes * 60);
    QCOMPARE(moved.date(), reading.date());
    QCOMPARE(moved.time(), reading.time());
}

void SolarTimeCalculatorTest::keepsTheTimeSpec() {
    const QDateTime utc(QDate(2000, 1, 1), QTime(0, 5), Qt::UTC);
    const QDateTime moved = solar_time_calculator::getSolarTime(utc, 116.4);
    // Comparing two QDateTimes compares moments, so the spec needs its own check.
    QCOMPARE(moved.timeSpec(), Qt::UTC);
    QCOMPARE(moved, QDateTime(QDate(1999, 12, 31), QTime(23, 51), Qt::UTC));
}

// True solar time was added as elapsed time, so a birth near a change of
// summer time landed an hour off. Each row is checked in its own zone and in
// the machine's zone (the suite also runs under Asia/Shanghai and
// America/New_York).
void SolarTimeCalculatorTest::minutesMoveTheClockReadingAcrossSummerTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("clock");  // read as a clock, the zone is applied below
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDateTime>("expected");
    // UTC skips no hour, so it can hold a reading such as 02:30 that a zone lacks on that night.
    const auto at = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC); };
    QTest::newRow("just after Shanghai's clocks went forward")
        << QByteArray("Asia/Shanghai") << at(1986, 5, 4, 3, 5) << 75.0 << at(1986, 5, 4, 0, 5);
    QTest::newRow("into the hour Shanghai skipped")
        << QByteArray("Asia/Shanghai") << at(1986, 5, 4, 5, 30) << 75.0 << at(1986, 5, 4, 2, 30);
    // At 121.9 the shift is 7 minutes; counted as elapsed time from the first 01:55, the clock
    // would go back on the way and read 01:02 instead of 02:02.
    QTest::newRow("back across Shanghai's repeated hour")
        << QByteArray("Asia/Shanghai") << at(1986, 9, 14, 1, 55) << 121.9 << at(1986, 9, 14, 2, 2);
    QTest::newRow("just after New York's clocks went forward")
        << QByteArray("America/New_York") << at(2024, 3, 10, 4, 30) << 75.0 << at(2024, 3, 10, 1, 30);
    QTest::newRow("across New York's repeated hour")
        << QByteArray("America/New_York") << at(2024, 11, 3, 3, 30) << 75.0 << at(2024, 11, 3, 0, 30);
}

void SolarTimeCalculatorTest::minutesMoveTheClockReadingAcrossSummerTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, clock);
    QFETCH(double, longitude);
    QFETCH(QDateTime, expected);
    const QTimeZone named(zone);
    QVERIFY(named.isValid());
    for (const QDateTime& birth :
         {QDateTime(clock.date(), clock.time(), named), QDateTime(clock.date(), clock.time(), Qt::LocalTime)}) {
        QVERIFY(birth.isValid());
        const QDateTime moved = solar_time_calculator::getSolarTime(birth, longitude);
        QVERIFY(moved.isValid());
        QCOMPARE(moved.date(), expected.date());
        QCOMPARE(moved.time(), expected.time());
    }
}

void SolarTimeCalculatorTest::longitudeOffTheGlobeIsRefused_data() {
    QTest::addColumn<double>("longitude");
    QTest::newRow("beyond east") << 180.5;
    QTest::newRow("beyond west") << -181.0;
    QTest::newRow("typed as metres") << 1164000.0;
    // Every ordered comparison with NaN is false, so a check written as x < -180 || x > 180 would
    // let it through.
    QTest::newRow("NaN") << std::nan("");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
}

void SolarTimeCalculatorTest::longitudeOffTheGlobeIsRefused() {
    QFETCH(double, longitude);
    const QDateTime birth(QDate(1990, 5, 1), QTime(14, 30), Qt::LocalTime);
    try {
        solar_time_calculator::getSolarTime(birth, longitude);
        // Reached when nothing is thrown; QFAIL records the failure and returns.
        QFAIL("an impossible longitude moved the birth");
    } catch (const ChartInputError& e) {
        QCOMPARE(e.field(), ChartInputError::Field::Longitude);
        QCOMPARE(e.message(), u"出生地经度须在 -180 到 180 之间"_s);
    }
}

QIWU_TEST_GUILESS_MAIN(SolarTimeCalculatorTest)
#include "solar_time_calculator_test.moc"
