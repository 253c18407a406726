#include "utils/solar_time_calculator.h"

#include <QtTest>
#include <cmath>
#include <limits>

#include "utils/chart_input_error.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class SolarTimeCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offset_data();
    void offset();
    void keepsTheTimeSpec();
    void longitudeOffTheGlobeIsRefused_data();
    void longitudeOffTheGlobeIsRefused();
};

void SolarTimeCalculatorTest::offset_data() {
    QTest::addColumn<double>("longitude");
    QTest::addColumn<int>("minutes");
    QTest::newRow("standard meridian") << 120.0 << 0;
    QTest::newRow("116.4: -14.4 truncated") << 116.4 << -14;
    QTest::newRow("121.9: 7.6 truncated") << 121.9 << 7;
    QTest::newRow("120.2: 0.8 is no minute") << 120.2 << 0;
    QTest::newRow("119.9: -0.4 is no minute") << 119.9 << 0;
    QTest::newRow("east edge") << 180.0 << 240;
    QTest::newRow("west edge") << -180.0 << -1200;
}

void SolarTimeCalculatorTest::offset() {
    QFETCH(double, longitude);
    QFETCH(int, minutes);
    const QDateTime birth(QDate(1990, 5, 1), QTime(14, 30, 0), Qt::LocalTime);
    QCOMPARE(solar_time_calculator::getSolarTime(birth, longitude), birth.addSecs(minutes * 60));
}

void SolarTimeCalculatorTest::keepsTheTimeSpec() {
    const QDateTime utc(QDate(2000, 1, 1), QTime(0, 5), Qt::UTC);
    const QDateTime moved = solar_time_calculator::getSolarTime(utc, 116.4);
    QCOMPARE(moved.timeSpec(), Qt::UTC);
    QCOMPARE(moved, QDateTime(QDate(1999, 12, 31), QTime(23, 51), Qt::UTC));
}

void SolarTimeCalculatorTest::longitudeOffTheGlobeIsRefused_data() {
    QTest::addColumn<double>("longitude");
    QTest::newRow("beyond east") << 180.5;
    QTest::newRow("beyond west") << -181.0;
    QTest::newRow("typed as metres") << 1164000.0;
    QTest::newRow("NaN") << std::nan("");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
}

void SolarTimeCalculatorTest::longitudeOffTheGlobeIsRefused() {
    QFETCH(double, longitude);
    const QDateTime birth(QDate(1990, 5, 1), QTime(14, 30), Qt::LocalTime);
    try {
        solar_time_calculator::getSolarTime(birth, longitude);
        QFAIL("an impossible longitude moved the birth");
    } catch (const ChartInputError& e) {
        QCOMPARE(e.field(), ChartInputError::Field::Longitude);
        QCOMPARE(e.message(), u"出生地经度须在 -180 到 180 之间"_s);
    }
}

QTEST_GUILESS_MAIN(SolarTimeCalculatorTest)
#include "solar_time_calculator_test.moc"
