/*
 * Charts birth records with AiBazi::create and checks the JSON text it returns: key order, the
 * pillars and what follows from them, true solar time, luck periods and the errors for incomplete
 * input. birth() prepares a record, and chartOf() charts it and parses the result. Some
 * expectations are fixed almanac values; others come from charting a second, equivalent birth, so
 * that two paths must agree. The time zone comes from the environment and is checked once before
 * the tests run.
 */
#include "service/ai_bazi.h"

#include <QtTest>

#include "support/test_registry.h"

#include "support/test_zone.h"

#include "utils/chart_input_error.h"
#include "utils/json_util.h"
#include "utils/shishen.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// The moment given to create is not the birth: the birth date is set separately, in local time, so
// the zone under test takes part. Gender is 1 for male and 0 for female. Solar time and longitude
// are left to the caller.
Bazi birth(QDate date, QTime time, int gender = 1) {
    Bazi b = Bazi::create(QDateTime::currentDateTime());
    b.date = QDateTime(date, time, Qt::LocalTime);
    b.gender = gender;
    return b;
}

// OrderedJson keeps the keys in the order of the text, which the key order checks depend on. An
// exception from create passes through to the test.
OrderedJson chartOf(const Bazi& b) { return OrderedJson::parse(AiBazi::create(b).toStdString()); }

QStringList baziKeys(const OrderedJson& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys.append(QString::fromStdString(key));
    return keys;
}

// An entry that is not a string makes get throw, so a wrong type fails the test instead of being
// converted.
QStringList texts(const OrderedJson& array) {
    QStringList out;
    for (const auto& v : array) out.append(QString::fromStdString(v.get<std::string>()));
    return out;
}

}  // namespace

class AiBaziTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keysInOrder_data();
    void keysInOrder();
    void knownDayCharts_data();
    void knownDayCharts();
    void solarTime_data();
    void solarTime();
    void lateNightBirth();
    void timeTextsAndPillarsShareOneReading_data();
    void timeTextsAndPillarsShareOneReading();
    void luckPeriods_data();
    void luckPeriods();
    void failuresPassThrough();
};

void AiBaziTest::initTestCase() {
    // Runs in the zone the environment names (UTC, Asia/Shanghai, America/New_York).
    const QString zoneProblem = test::zoneFromEnvironmentProblem();
    // A failure in initTestCase keeps Qt Test from running the test functions, so no chart is
    // judged in the wrong zone.
    QVERIFY2(zoneProblem.isEmpty(), qPrintable(zoneProblem));
}

void AiBaziTest::keysInOrder_data() {
    QTest::addColumn<bool>("isSolar");
    QTest::newRow("clock time") << false;
    QTest::newRow("true solar time") << true;
}

void AiBaziTest::keysInOrder() {
    QFETCH(bool, isSolar);
    Bazi b = birth(QDate(1990, 5, 17), QTime(8, 5));
    b.isSolar = isSolar;
    // Longitude and region are set in both rows and written in both; isSolar alone decides whether
    // solarTime appears.
    b.longitude = 116.4;
    b.region = u"北京"_s;
    const QString text = AiBazi::create(b);
    QVERIFY(!text.contains(u' ') && !text.contains(u'\n'));
    // Only the clock time wording of calendarPolicy holds this phrase, so it must be present
    // exactly when isSolar is false.
    QVERIFY(text.contains(u"松涧八字"_s) != isSolar);  // non-ASCII written as itself
    const OrderedJson chart = OrderedJson::parse(text.toStdString());
    QStringList expected = {u"kind"_s, u"time"_s, u"gender"_s, u"name"_s, u"isSolar"_s, u"isLunar"_s,
                            u"longitude"_s, u"region"_s, u"pillars"_s, u"dayMaster"_s, u"stemGods"_s,
                            u"branchGods"_s, u"hiddenStems"_s, u"hiddenGods"_s, u"nayin"_s, u"palace"_s,
                            u"fetalOrigin"_s, u"void"_s, u"elements"_s, u"elementPolicy"_s, u"luck"_s,
                            u"calendarPolicy"_s};
    // Index 5 places solarTime directly after isSolar and moves isLunar and the rest along by one.
    if (isSolar) expected.insert(5, u"solarTime"_s);
    QCOMPARE(baziKeys(chart), expected);
    QCOMPARE(chart["kind"], "bazi");
    // A record without a name keeps the key and gives it null.
    QVERIFY(chart["name"].is_null());
    QCOMPARE(chart["longitude"].get<double>(), 116.4);
    QCOMPARE(chart["elementPolicy"], "四柱八个干支的五行计数，与页面一致；不代表旺衰权重");
    QCOMPARE(chart["calendarPolicy"],
             isSolar ? "出生时间以公历当地钟表时间存储；沿用页面经度修正，标准经度东经120度，不自动转换时区"
                     : "公历当地钟表时间，沿用松涧八字页面排盘口径；不自动转换时区");
    // This order is fixed whatever the counts are, and knownDayCharts reads the counts by position
    // on the strength of it.
    QCOMPARE(baziKeys(chart["elements"]), (QStringList{u"金"_s, u"木"_s, u"水"_s, u"火"_s, u"土"_s}));
    int total = 0;
    for (const auto& [k, v] : chart["elements"].items()) total += v.get<int>();
    // Four stems and four branches make eight, each counted once; the hidden stems are not part of
    // this count.
    QCOMPARE(total, 8);
    QCOMPARE(baziKeys(chart["luck"][0]),
             (QStringList{u"pillar"_s, u"startYear"_s, u"endYear"_s, u"startAge"_s, u"endAge"_s}));
}

// Days whose pillars every almanac agrees on: 2000-01-01 is a 戊午 day in the
// 丙子 month of 己卯, and six days later 甲子 under 丁丑. The gods follow from
// the day master: wealth of its own polarity is 偏财, of the other 正财.
void AiBaziTest::knownDayCharts_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QStringList>("pillars");
    QTest::addColumn<QStringList>("stemGods");
    QTest::addColumn<QString>("hiddenGods");  // pillar by pillar, joined by "|"
    QTest::addColumn<QStringList>("nayin");
    QTest::addColumn<QString>("fetalOrigin");
    QTest::addColumn<QString>("voidBranches");
    QTest::addColumn<QList<int>>("elements");  // 金 木 水 火 土

    // The element counts come from the eight characters: 卯 is wood, 子 water, 丙 and two 午 fire, 己
    // and two 戊 earth, giving 0, 1, 1, 3, 3.
    QTest::newRow("戊午 day at noon")
        << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << QStringList{u"己卯"_s, u"丙子"_s, u"戊午"_s, u"戊午"_s}
        << QStringList{u"劫财"_s, u"枭神"_s, u"比肩"_s, u"比肩"_s} << u"正官|正财|正印|正印"_s
        << QStringList{u"城头土"_s, u"涧下水"_s, u"天上火"_s, u"天上火"_s} << u"丁卯"_s << u"子丑"_s
        << QList<int>{0, 1, 1, 3, 3};
    // The fetal origin lies one stem and three branches after the month pillar: 丁丑 gives 戊辰 here,
    // and 丙子 gives 丁卯 in the row above. A branch with several hidden stems has its gods joined by
    // commas, so 丑 contributes three.
    QTest::newRow("甲子 day sees 戊 as 偏财, 己 as 正财")
        << QDateTime(QDate(2000, 1, 7), QTime(8, 0)) << QStringList{u"己卯"_s, u"丁丑"_s, u"甲子"_s, u"戊辰"_s}
        << QStringList{u"正财"_s, u"伤官"_s, u"比肩"_s, u"偏财"_s} << u"劫财|正印,正官,正财|正印|正印,劫财,偏财"_s
        << QStringList{u"城头土"_s, u"涧下水"_s, u"海中金"_s, u"大林木"_s} << u"戊辰"_s << u"戌亥"_s
        << QList<int>{0, 2, 1, 1, 4};
}

void AiBaziTest::knownDayCharts() {
    QFETCH(QDateTime, moment);
    QFETCH(QStringList, pillars);
    QFETCH(QStringList, stemGods);
    QFETCH(QString, hiddenGods);
    QFETCH(QStringList, nayin);
    QFETCH(QString, fetalOrigin);
    QFETCH(QString, voidBranches);
    QFETCH(QList<int>, elements);
    const OrderedJson chart = chartOf(birth(moment.date(), moment.time()));
    QCOMPARE(texts(chart["pillars"]), pillars);
    // Each pillar is a stem followed by a branch, and the third is the day, so its first character
    // is the day master.
    QCOMPARE(QString::fromStdString(chart["dayMaster"]), pillars[2].left(1));
    QCOMPARE(texts(chart["stemGods"]), stemGods);
    // Branch gods come from their own table, read at the pillar's branch.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QString::fromStdString(chart["branchGods"][i]),
                 shishen::calculateShiShenZhi(pillars[2].left(1), pillars[i].mid(1, 1)));
    }
    QStringList hidden, hiddenStemsShape;
    for (int i = 0; i < 4; ++i) {
        hidden.append(texts(chart["hiddenGods"][i]).join(u','));
        // The two arrays are parallel: the god at a position belongs to the hidden stem at the
        // same position.
        QCOMPARE(chart["hiddenStems"][i].size(), chart["hiddenGods"][i].size());
    }
    QCOMPARE(hidden.join(u'|'), hiddenGods);
    QCOMPARE(texts(chart["nayin"]), nayin);
    QCOMPARE(QString::fromStdString(chart["fetalOrigin"]), fetalOrigin);
    QCOMPARE(QString::fromStdString(chart["void"]), voidBranches);
    QList<int> counts;
    for (const auto& [k, v] : chart["elements"].items()) counts.append(v.get<int>());
    QCOMPARE(counts, elements);
}

// A record dated in UTC was charted from the machine's local reading while
// its "time" and "solarTime" kept the UTC reading: on a machine in Shanghai,
// 11:22Z at 75°E got the hour 壬申 (16:22's) beside "solarTime" 08:22Z.
void AiBaziTest::timeTextsAndPillarsShareOneReading_data() {
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("solarTime");
    QTest::addColumn<QString>("hourBranch");
    // 75°E is 45 degrees west of the 120°E meridian, and at four minutes a degree that is 180
    // minutes. So 11:22 becomes 08:22, in the 辰 hour from 07:00 to 09:00, while the 19:22 of the
    // other rows becomes 16:22, in the 申 hour from 15:00 to 17:00.
    QTest::newRow("a UTC date-time by its UTC fields")
        << QDateTime(QDate(2071, 10, 31), QTime(11, 22), Qt::UTC) << u"2071-10-31T11:22:00.000Z"_s
        << u"2071-10-31T08:22:00.000Z"_s << u"辰"_s;
    // An offset date-time is written without a zone suffix, as a local one is; of these rows only
    // the UTC one ends in Z.
    QTest::newRow("a fixed offset by its own fields")
        << QDateTime(QDate(2071, 10, 31), QTime(19, 22), Qt::OffsetFromUTC, 8 * 3600) << u"2071-10-31T19:22:00.000"_s
        << u"2071-10-31T16:22:00.000"_s << u"申"_s;
    QTest::newRow("a local date-time by the local clock")
        << QDateTime(QDate(2071, 10, 31), QTime(19, 22), Qt::LocalTime) << u"2071-10-31T19:22:00.000"_s
        << u"2071-10-31T16:22:00.000"_s << u"申"_s;
}

void AiBaziTest::timeTextsAndPillarsShareOneReading() {
    QFETCH(QDateTime, date);
    QFETCH(QString, time);
    QFETCH(QString, solarTime);
    QFETCH(QString, hourBranch);
    Bazi b = birth(date.date(), date.time());
    // birth() has turned the fields into a local date-time; putting the original back restores its
    // UTC or offset form, which is what this test is about.
    b.date = date;
    b.isSolar = true;
    b.longitude = 75.0;
    const OrderedJson chart = chartOf(b);
    QCOMPARE(QString::fromStdString(chart["time"].get<std::string>()), time);
    QCOMPARE(QString::fromStdString(chart["solarTime"].get<std::string>()), solarTime);
    QCOMPARE(QString::fromStdString(chart["pillars"][3].get<std::string>()).mid(1), hourBranch);
}

void AiBaziTest::solarTime_data() {
    QTest::addColumn<bool>("isSolar");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("solarTime");  // empty: no key
    // The correction is four minutes for each degree from 120, with the fraction of a minute
    // dropped towards zero. 116.4 gives -14.4, so 14 minutes are taken off; 121.9 gives 7.6, so 7
    // are added, where rounding would have added 8.
    QTest::newRow("120 is the standard meridian") << true << 120.0 << u"1990-05-17T08:05:00.000"_s;
    QTest::newRow("116.4 is 14 minutes early") << true << 116.4 << u"1990-05-17T07:51:00.000"_s;
    QTest::newRow("121.9 is 7 minutes late") << true << 121.9 << u"1990-05-17T08:12:00.000"_s;
    // 195 degrees west of the meridian is 780 minutes, or 13 hours, which takes 08:05 back to
    // 19:05 on the day before.
    QTest::newRow("west of Greenwich crosses the day") << true << -75.0 << u"1990-05-16T19:05:00.000"_s;
    // A longitude is given but isSolar is off, so it must have no effect.
    QTest::newRow("no true solar time") << false << 80.0 << QString();
}

void AiBaziTest::solarTime() {
    QFETCH(bool, isSolar);
    QFETCH(double, longitude);
    QFETCH(QString, solarTime);
    Bazi b = birth(QDate(1990, 5, 17), QTime(8, 5));
    b.isSolar = isSolar;
    b.longitude = longitude;
    const OrderedJson chart = chartOf(b);
    QCOMPARE(chart["time"], "1990-05-17T08:05:00.000");  // never moved
    // An empty expectation means that the key is absent, not that it holds an empty text.
    QCOMPARE(chart.contains("solarTime"), !solarTime.isEmpty());
    if (solarTime.isEmpty()) {
        // The pillars are those of the clock time.
        QCOMPARE(chart["pillars"], chartOf(birth(QDate(1990, 5, 17), QTime(8, 5)))["pillars"]);
        return;
    }
    QCOMPARE(QString::fromStdString(chart["solarTime"]), solarTime);
    // The pillars are those of the moved moment.
    const QDateTime moved = QDateTime::fromString(solarTime, Qt::ISODateWithMs);
    // Charting the moved moment as a plain clock time must give the same four pillars, so the
    // correction reaches all of them and is applied just once.
    QCOMPARE(chart["pillars"], chartOf(birth(moved.date(), moved.time()))["pillars"]);
}

// From 23:00 the day pillar is the next day's, while "time" stays as entered.
void AiBaziTest::lateNightBirth() {
    const OrderedJson late = chartOf(birth(QDate(2000, 1, 1), QTime(23, 30)));
    // 23:30 and 00:30 on the following date lie in the same 子 hour, so both births should share
    // the day and hour pillars.
    const OrderedJson nextDay = chartOf(birth(QDate(2000, 1, 2), QTime(0, 30)));
    QCOMPARE(late["time"], "2000-01-01T23:30:00.000");
    // 2000-01-01 is a 戊午 day, and the next in the cycle is 己未.
    QCOMPARE(late["pillars"][2], "己未");
    QCOMPARE(late["pillars"][2], nextDay["pillars"][2]);
    // The hour stem is derived from the day stem, so equal hour pillars show that the hour too is
    // reckoned from the advanced day.
    QCOMPARE(late["pillars"][3], nextDay["pillars"][3]);
    QCOMPARE(late["void"], nextDay["void"]);
}

void AiBaziTest::luckPeriods_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("gender");
    // No value means the birth is charted by clock time.
    QTest::addColumn<std::optional<double>>("solarLongitude");
    QTest::addColumn<int>("birthYear");
    QTest::newRow("male, yin year, backward") << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << 1
                                              << std::optional<double>() << 2000;
    QTest::newRow("female, yin year, forward") << QDateTime(QDate(2000, 1, 1), QTime(12, 0)) << 0
                                               << std::optional<double>() << 2000;
    QTest::newRow("male, yang year") << QDateTime(QDate(1984, 8, 8), QTime(6, 0)) << 1
                                     << std::optional<double>() << 1984;
    // True solar time moves the birth into the year before.
    QTest::newRow("birth year of the moved moment") << QDateTime(QDate(2000, 1, 1), QTime(0, 5)) << 1
                                                    << std::optional<double>(100.0) << 1999;
}

// Ten periods with pillars, ten years each, the ages counted from the birth
// year as age 0.
void AiBaziTest::luckPeriods() {
    QFETCH(QDateTime, moment);
    QFETCH(int, gender);
    QFETCH(std::optional<double>, solarLongitude);
    QFETCH(int, birthYear);
    Bazi b = birth(moment.date(), moment.time(), gender);
    // The presence of a longitude switches solar time on. In the row with 100.0, 20 degrees west
    // of 120 take 80 minutes off 00:05, giving 22:45 on 31 December 1999, hence the birth year
    // 1999.
    b.isSolar = solarLongitude.has_value();
    b.longitude = solarLongitude;
    const OrderedJson luck = chartOf(b)["luck"];
    QCOMPARE(luck.size(), 10u);
    // Starting from the year before the first period lets the loop check the first like the
    // others: each begins the year after the last one ended, without gap or overlap.
    int previousEnd = luck[0]["startYear"].get<int>() - 1;
    QVERIFY(luck[0]["startYear"].get<int>() >= birthYear);
    // The first period begins in the birth year at the earliest and ten years later at the latest,
    // so its startAge lies between 0 and 10.
    QVERIFY(luck[0]["startYear"].get<int>() <= birthYear + 10);
    for (const auto& period : luck) {
        const int start = period["startYear"].get<int>();
        QCOMPARE(start, previousEnd + 1);
        QCOMPARE(period["endYear"].get<int>(), start + 9);
        // For a birth in 2000, a period starting in 2003 would run to 2012 and cover the ages 3 to
        // 12.
        QCOMPARE(period["startAge"].get<int>(), start - birthYear);
        QCOMPARE(period["endAge"].get<int>(), start + 9 - birthYear);
        // size() counts bytes, and each of these characters takes three in UTF-8.
        QCOMPARE(period["pillar"].get<std::string>().size(), 6u);  // two CJK characters
        previousEnd = period["endYear"].get<int>();
    }
}

void AiBaziTest::failuresPassThrough() {
    Bazi noDate = Bazi::create(QDateTime::currentDateTime());
    // The input error has to arrive with its own type and sentence. QFAIL catches the case where
    // create returns normally, which would otherwise pass unnoticed.
    try {
        AiBazi::create(noDate);
        QFAIL("charted without a birth moment");
    } catch (const ChartInputError& e) {
        QCOMPARE(e.message(), u"请提供出生时间"_s);
    }
    Bazi noLongitude = birth(QDate(1990, 5, 17), QTime(8, 5));
    // Solar time without a longitude is refused; it does not fall back to the clock time.
    noLongitude.isSolar = true;
    try {
        AiBazi::create(noLongitude);
        QFAIL("true solar time without longitude");
    } catch (const ChartInputError& e) {
        QCOMPARE(e.message(), u"真太阳时需要出生地经度"_s);
    }
}

QIWU_TEST_GUILESS_MAIN(AiBaziTest)
#include "ai_bazi_test.moc"
