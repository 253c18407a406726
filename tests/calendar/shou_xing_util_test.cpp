/*
 * Checks the astronomy under the calendar: the days of solar terms and new moons, the method
 * chosen for each era, the delta T correction and the stored tables behind them. Dates go in
 * through dayCount and come back through dayText, both counting days from kJ2000. The public calls
 * must return whole days, while the functions in the shouxing namespace are tested one layer
 * lower, on moments, seconds and expanded digit strings.
 */
#include "calendar/solar.h"
#include "calendar/util/shou_xing_data.h"
#include "calendar/util/shou_xing_util.h"
#include "calendar/util/shou_xing_util_internal.h"

#include <QtTest>

#include "support/test_registry.h"

#include <algorithm>
#include <cmath>

using namespace qiwu::calendar;
using shouxing::Method;

namespace {

// Taking noon makes the result a whole number, because Julian days begin at noon. J2000 is noon of
// 1 January 2000, so that date gives 0 and 7 January gives 6.
double dayCount(int year, int month, int day)
{
    return Solar::fromYmdHms(year, month, day, 12, 0, 0).getJulianDay() - kJ2000;
}

QString dayText(double d)
{
    return Solar::fromJulianDay(d + kJ2000).toYmd();
}

}  // namespace

// Slots ending in _data supply the rows for the slot of the same name.
class ShouXingUtilTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void methodByEra_data();
    void methodByEra();
    void fittedNewMoonDayMovedOffTheHistoricalSlip();
    void resultsAreWholeDaysInUtcPlus8();
    void newMoonMomentMatchesPublishedEvent();
    void deltaT_data();
    void deltaT();
    void deltaTBlendsIntoTheQuadraticLaw();
    void decodeExpandsLettersAndKeepsDigits_data();
    void decodeExpandsLettersAndKeepsDigits();
    void correctionStringsExpandToTheirKnownShape();
    void seriesBeginWithThePublishedTerms();
};

// Terms and new moons have separate columns because their methods do not change at the same dates:
// in the year 1000 the terms come from fitted periods while the new moons already use the
// low-precision series.
void ShouXingUtilTest::methodByEra_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<Method>("terms");
    QTest::addColumn<Method>("newMoons");
    QTest::newRow("1990") << 1990 << Method::HighPrecision << Method::HighPrecision;
    QTest::newRow("1800") << 1800 << Method::LowPrecision << Method::LowPrecision;
    QTest::newRow("1700") << 1700 << Method::LowPrecision << Method::LowPrecision;
    QTest::newRow("1000") << 1000 << Method::FittedPeriods << Method::LowPrecision;
    QTest::newRow("500") << 500 << Method::FittedPeriods << Method::FittedPeriods;
    QTest::newRow("-1000, before any fitted period") << -1000 << Method::HighPrecision << Method::HighPrecision;
    QTest::newRow("2100") << 2100 << Method::HighPrecision << Method::HighPrecision;
}

void ShouXingUtilTest::methodByEra()
{
    QFETCH(int, year);
    QFETCH(Method, terms);
    QFETCH(Method, newMoons);
    // A date in mid-June stands for the whole year, so a row says nothing about a change of method
    // inside that year.
    const double d = dayCount(year, 6, 15);
    QCOMPARE(shouxing::qiMethod(d), terms);
    QCOMPARE(shouxing::shuoMethod(d), newMoons);
    // Every method lands on a whole day near the mean slot it was asked about.
    const double qi = ShouXingUtil::calcQi(d);
    const double shuo = ShouXingUtil::calcShuo(d);
    // QCOMPARE on doubles allows a relative difference of about 1e-12, far too little to hide a
    // fraction of a day.
    QCOMPARE(qi, std::floor(qi));
    QCOMPARE(shuo, std::floor(shuo));
    // The result may lie on either side of the date asked for: between d - 9 and d + 23 for a
    // term, and between d - 16 and d + 44 for a new moon.
    QVERIFY2(std::abs(qi - (d + 7)) < 16, qPrintable(dayText(qi)));
    QVERIFY2(std::abs(shuo - (d + 14)) < 30, qPrintable(dayText(shuo)));
}

void ShouXingUtilTest::fittedNewMoonDayMovedOffTheHistoricalSlip()
{
    // The mean lunation from Julian day 1683430.5093 puts a new moon on 1683460; the calendar
    // of the time had it a day later.
    const double d = 1683450 - kJ2000;
    QCOMPARE(shouxing::shuoMethod(d), Method::FittedPeriods);
    QCOMPARE(ShouXingUtil::calcShuo(d), 1683461 - kJ2000);
    // Thirty days earlier the answer is 1683431, the whole day nearest to the mean moment
    // 1683430.5093. With the next new moon on 1683461 the month has 30 days, where the mean count
    // would give 29.
    QCOMPARE(ShouXingUtil::calcShuo(d - 30), 1683431 - kJ2000);
}

void ShouXingUtilTest::resultsAreWholeDaysInUtcPlus8()
{
    // The new moon of 2000-01-06 18:14 UT fell on 7 January in China.
    QCOMPARE(dayText(ShouXingUtil::calcShuo(dayCount(2000, 1, 1))), u"2000-01-07");
    // The winter solstice of 2021 came at 23:59 on 21 December, UTC+8.
    QCOMPARE(dayText(ShouXingUtil::calcQi(dayCount(2021, 12, 15))), u"2021-12-21");
}

void ShouXingUtilTest::newMoonMomentMatchesPublishedEvent()
{
    // This turns a date into a lunation number: 0 + 14 - 6 = 8 days, divided by 29.5306 and
    // rounded down, is lunation 0. Each further lunation adds a full turn of 2 pi to the angle
    // between moon and sun.
    const double lunation = std::floor((dayCount(2000, 1, 1) + 14 - (2451551 - kJ2000)) / 29.5306);
    const double moment = shouxing::shuoHigh(lunation * 2 * M_PI);
    // 02:14 on 7 January in UTC+8 is 18:14 UT on the 6th. The published time is given to the
    // minute, hence the limit of 60 seconds below.
    const double published = Solar::fromYmdHms(2000, 1, 7, 2, 14, 0).getJulianDay() - kJ2000;
    QVERIFY2(std::abs(moment - published) * 86400 < 60, qPrintable(Solar::fromJulianDay(moment + kJ2000).toYmdHms()));
}

void ShouXingUtilTest::deltaT_data()
{
    QTest::addColumn<double>("year");
    QTest::addColumn<double>("seconds");
    QTest::newRow("2000, a row start") << 2000.0 << 63.87;
    QTest::newRow("1900, a row start") << 1900.0 << -2.3;
    QTest::newRow("1950, inside a cubic piece") << 1950.0 << 29.0875;
    QTest::newRow("2050, the closing value") << 2050.0 << 71.0457;
    // The expected value is written as a formula to show the law: -20 + 31 * 14.44 = 427.64
    // seconds.
    QTest::newRow("2200, the quadratic law") << 2200.0 << -20 + 31 * 3.8 * 3.8;
}

void ShouXingUtilTest::deltaT()
{
    QFETCH(double, year);
    QFETCH(double, seconds);
    QVERIFY2(std::abs(shouxing::dtCalc(year) - seconds) < 1e-9, qPrintable(QString::number(shouxing::dtCalc(year), 'f', 6)));
}

void ShouXingUtilTest::deltaTBlendsIntoTheQuadraticLaw()
{
    const double e = 1e-7;
    // Looks just before and just after 2150, where the blend hands over to the quadratic law; a
    // jump there would shift computed moments.
    QVERIFY(std::abs(shouxing::dtCalc(2150 - e) - shouxing::dtCalc(2150 + e)) < 1e-4);
    // Steps of 0.5 are exact in binary, so the last pair compared is 2149.5 and 2150.
    for (double y = 2050; y < 2150; y += 0.5)
        QVERIFY(std::abs(shouxing::dtCalc(y + 0.5) - shouxing::dtCalc(y)) < 2);
    // dtT takes days from J2000 and returns days, whereas dtCalc takes a year and returns seconds.
    // Day 0 must therefore match the row for 2000 divided by 86400.
    QCOMPARE(shouxing::dtT(0), 63.87 / 86400);
}

// Each letter stands for a fixed run of digits, and digits pass through unchanged: in "k1" the k
// gives 01 and the 1 is kept, which makes 011.
void ShouXingUtilTest::decodeExpandsLettersAndKeepsDigits_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("short runs") << "JIt" << "0000002";
    QTest::newRow("digits stay") << "k1" << "011";
    QTest::newRow("a leading zero run closed by 1") << "a" << "0000000001";
    QTest::newRow("long runs") << "F" << QString(10, u'0');
    QTest::newRow("sixty") << "A2" << QString(60, u'0') + u'2';
    QTest::newRow("pairs") << "hj" << "0010010101";
}

void ShouXingUtilTest::decodeExpandsLettersAndKeepsDigits()
{
    QFETCH(QString, stored);
    QFETCH(QString, expanded);
    QCOMPARE(QString::fromStdString(shouxing::decode(stored.toStdString())), expanded);
}

void ShouXingUtilTest::correctionStringsExpandToTheirKnownShape()
{
    const std::string& moons = shouxing::newMoonCorrections();
    const std::string& terms = shouxing::solarTermCorrections();
    QCOMPARE(shouxing_data::kNewMoonCorrections.size(), std::size_t(2031));
    QCOMPARE(shouxing_data::kSolarTermCorrections.size(), std::size_t(437));
    QCOMPARE(moons.size(), std::size_t(16598));
    // The length alone would not reveal a changed letter that expands to the same number of
    // digits, so the ones and twos are counted as well.
    QCOMPARE(std::count(moons.begin(), moons.end(), '1'), 1703);
    QCOMPARE(std::count(moons.begin(), moons.end(), '2'), 200);
    QCOMPARE(terms.size(), std::size_t(7567));
    QCOMPARE(std::count(terms.begin(), terms.end(), '1'), 104);
    QCOMPARE(std::count(terms.begin(), terms.end(), '2'), 148);
    // The low-precision range reads slots 0..16585 and 0..7543.
    QCOMPARE(std::floor((2436935 - 1947154) / 29.5306), 16585.0);
    // The last slot read has to lie inside the expanded string: 16585 is below 16598 and 7543 is
    // below 7567. A change to either range or string must keep this true.
    QCOMPARE(std::floor((2436935 - 2322140.76) / 365.2422 * 24), 7543.0);
}

void ShouXingUtilTest::seriesBeginWithThePublishedTerms()
{
    const auto earth = shouxing_data::kEarthLongitudeTerms;
    QCOMPARE(earth.size(), std::size_t(2666));
    const double header[] = {10000000000, 20, 578, 920, 1100, 1124, 1136, 1148};
    for (std::size_t i = 0; i < std::size(header); ++i)
        QCOMPARE(earth[i], header[i]);
    // These nine values are three terms of three numbers each. They are read from index 20, the
    // same number that stands second in the header.
    const double first[] = {17534704567, 0, 0, 334165646, 4.669256804, 6283.075849991, 3489428, 4.6261024, 12566.1517};
    for (std::size_t i = 0; i < std::size(first); ++i)
        QCOMPARE(earth[20 + i], first[i]);
    const auto& moon = shouxing_data::kMoonLongitudeTerms;
    QCOMPARE(moon[0].size(), std::size_t(2652));
    QCOMPARE(moon[1].size(), std::size_t(894));
    QCOMPARE(moon[2].size(), std::size_t(204));
    QCOMPARE(moon[3].size(), std::size_t(12));
    // The six values form one group, and the size of each of the four tables is a multiple of six.
    const double moonFirst[] = {22639.586, 0.78475822, 8328.691424623, 1.5229241, 25.0719, -0.123598};
    for (std::size_t i = 0; i < std::size(moonFirst); ++i)
        QCOMPARE(moon[0][i], moonFirst[i]);
}

QIWU_TEST_GUILESS_MAIN(ShouXingUtilTest)
#include "shou_xing_util_test.moc"
