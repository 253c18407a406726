/*
 * Checks how luck periods are worked out from a birth time and a gender: the direction, the moment
 * luck begins, and the years, ages and pillars of each period. The tests build a Solar birth, turn
 * it into a Yun through yunOf, and read the periods, flowing years and minor lucks from that.
 * Expected pillars are either fixed strings or positions in the sixty-pillar cycle, compared
 * modulo 60. Period 0 is the stretch before luck begins; it has no pillar and its length varies,
 * so its bounds are checked apart from those of the ten-year periods after it.
 */
#include "calendar/eight_char.h"
#include "calendar/eightchar/yun.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu::calendar;
using namespace Qt::StringLiterals;

namespace {

Yun yunOf(const Solar& birth, int gender)
{
    // The sect is set on the eight characters before the Yun is taken from them. Every test gets
    // its Yun here, so all expected values hold for sect 1.
    EightChar ec = Lunar::fromSolar(birth).getEightChar();
    ec.setSect(1);
    return ec.getYun(gender);
}

QString cycleAt(int index)
{
    // In C++ the remainder of a negative number is negative: -1 % 60 is -1, and adding 60 before a
    // second remainder gives 59. Minor lucks that run backward reach such negative indexes.
    return LunarUtil::sixtyCycle()[((index % 60) + 60) % 60];
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared, and calls the slot with the same
// name plus _data first to fill its table. Rename the two of a pair together.
class YunTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void direction_data();
    void direction();
    void jieThreeDaysAfterBirthInTheSamePeriodIsOneYear();
    void startOfLuck_data();
    void startOfLuck();
    void elevenPeriods();
    void luckStartingInTheBirthYearLeavesPeriodZeroEmpty();
    void minorLuckAndFlowingYearsFollowTheAge_data();
    void minorLuckAndFlowingYearsFollowTheAge();
};

void YunTest::direction_data()
{
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("gender");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("firstPeriod");
    // 2024-05-01 is in the month 戊辰 of a 甲 year, 2025-05-01 in the month 庚辰 of an 乙 year.
    QTest::newRow("甲 year, male: forward") << "2024-05-01" << 1 << true << "己巳";
    // Same birth as the row above, so gender alone turns the direction: the first period is the
    // pillar before 戊辰 instead of the one after it.
    QTest::newRow("甲 year, female: backward") << "2024-05-01" << 0 << false << "丁卯";
    QTest::newRow("乙 year, male: backward") << "2025-05-01" << 1 << false << "己卯";
    QTest::newRow("乙 year, female: forward") << "2025-05-01" << 0 << true << "辛巳";
    QTest::newRow("any gender but 1 counts as female") << "2024-05-01" << 2 << false << "丁卯";
}

void YunTest::direction()
{
    QFETCH(QString, birth);
    QFETCH(int, gender);
    QFETCH(bool, forward);
    QFETCH(QString, firstPeriod);
    const Solar s = Solar::fromDate(QDateTime::fromString(birth + u" 12:00"_s, u"yyyy-MM-dd HH:mm"));
    const Yun yun = yunOf(s, gender);
    QCOMPARE(yun.isForward(), forward);
    const std::vector<DaYun> periods = yun.getDaYunBy(3);
    // Period 0 carries no pillar. The month pillar moved by one step belongs to period 1.
    QCOMPARE(periods[0].getGanZhi(), QString());
    QCOMPARE(periods[1].getGanZhi(), firstPeriod);
    const int step = forward ? 1 : -1;
    // Period 2 lies one more step the same way, as in 己巳 (5) to 庚午 (6) forward or 丁卯 (3) to 丙寅 (2)
    // backward. Adding 60 keeps a backward step from index 0 from going negative.
    QCOMPARE(LunarUtil::getJiaZiIndex(periods[2].getGanZhi()), (LunarUtil::getJiaZiIndex(firstPeriod) + step + 60) % 60);
}

void YunTest::jieThreeDaysAfterBirthInTheSamePeriodIsOneYear()
{
    const Lunar somewhere = Lunar::fromSolar(Solar::fromYmdHms(2024, 4, 20, 12, 0, 0));
    const Solar jie = somewhere.getNextJie().getSolar();  // 立夏
    // Going back whole days keeps the clock time, so birth and jie share a two-hour period and no
    // odd periods are left over to become days of the start age.
    const Solar birth = jie.nextDay(-3).nextHour(0);
    const Yun yun = yunOf(birth, 1);
    QVERIFY(yun.isForward());
    QCOMPARE(yun.getStartYear(), 1);
    QCOMPARE(yun.getStartMonth(), 0);
    QCOMPARE(yun.getStartDay(), 0);
    QCOMPARE(yun.getStartHour(), 0);
    QCOMPARE(yun.getStartSolar(), birth.nextYear(1));
}

void YunTest::startOfLuck_data()
{
    // Three days count as one year, so one day is four months and one two-hour period is ten days.
    // 3 days and 5 periods make 1 year and 50 days, given as 1 month 20 days. 14 days and 9
    // periods make 4 years, then 8 months from the two days left and 3 months from the periods: 11
    // months.
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("gender");
    QTest::addColumn<QList<int>>("start");
    QTest::addColumn<QString>("startSolar");
    // 立夏 2024 fell in the 辰 period (07:00-08:59) of 5 May.
    // 23:10 on 1 May counts as 亥 (11), not as the next day's 子: 3 days and 5 periods.
    QTest::newRow("23:10 counts as 亥") << "2024-05-01 23:10" << 1 << QList<int>{1, 1, 20} << "2025-06-21 23:10:00";
    // Backward from 01:30 on 20 May (丑, 1) to 立夏 (辰, 4): 14 days and 9 periods.
    QTest::newRow("backward across a period boundary") << "2024-05-20 01:30" << 0 << QList<int>{4, 11, 0}
                                                       << "2029-04-20 01:30:00";
}

void YunTest::startOfLuck()
{
    QFETCH(QString, birth);
    QFETCH(int, gender);
    QFETCH(QList<int>, start);
    QFETCH(QString, startSolar);
    const Solar s = Solar::fromDate(QDateTime::fromString(birth, u"yyyy-MM-dd HH:mm"));
    const Lunar lunar = Lunar::fromSolar(s);
    // 立夏 comes after the birth in the forward row and before it in the backward row, so it is
    // looked for on both sides.
    const Solar liXia = lunar.getNextJie().getName() == u"立夏" ? lunar.getNextJie().getSolar() : lunar.getPrevJie().getSolar();
    QCOMPARE(liXia.toYmd(), u"2024-05-05");
    // The expected start ages were counted to the 辰 period, so this guards their premise: any
    // minute from 07:00 to 08:59 gives the same result.
    QVERIFY(liXia.getHour() == 7 || liXia.getHour() == 8);
    const Yun yun = yunOf(s, gender);
    QCOMPARE((QList<int>{yun.getStartYear(), yun.getStartMonth(), yun.getStartDay()}), start);
    QCOMPARE(yun.getStartSolar().toYmdHms(), startSolar);
}

void YunTest::elevenPeriods()
{
    const Solar birth = Solar::fromYmdHms(1990, 5, 1, 14, 30, 0);
    const Yun yun = yunOf(birth, 1);
    const std::vector<DaYun> periods = yun.getDaYunBy(11);
    QCOMPARE(periods.size(), std::size_t(11));
    const int b = 1990;
    // Ages count the birth year as 1. If luck began in 1992, period 0 would cover 1990 to 1991 at
    // ages 1 to 2, and period 1 would open in 1992 at age 3.
    const int s = yun.getStartSolar().getYear();
    QCOMPARE(periods[0].getStartYear(), b);
    QCOMPARE(periods[0].getEndYear(), s - 1);
    QCOMPARE(periods[0].getStartAge(), 1);
    QCOMPARE(periods[0].getEndAge(), s - b);
    QCOMPARE(periods[1].getStartYear(), s);
    QCOMPARE(periods[1].getStartAge(), s - b + 1);
    QCOMPARE(periods[10].getEndYear(), s + 99);
    // The loop starts at 1 because period 0 is neither ten years long nor given a pillar; it still
    // serves as the predecessor of period 1, so a gap between them would show.
    for (std::size_t i = 1; i < periods.size(); ++i) {
        QCOMPARE(periods[i].getIndex(), int(i));
        QCOMPARE(periods[i].getStartYear(), periods[i - 1].getEndYear() + 1);
        QCOMPARE(periods[i].getEndYear(), periods[i].getStartYear() + 9);
        QCOMPARE(periods[i].getEndAge(), periods[i].getStartAge() + 9);
        QCOMPARE(periods[i].getStartAge(), periods[i].getStartYear() - b + 1);
        QCOMPARE(periods[i].getXiaoYun().size(), std::size_t(10));
        QCOMPARE(periods[i].getLiuNian().size(), std::size_t(10));
        QVERIFY(!periods[i].getGanZhi().isEmpty());
    }
    QCOMPARE(periods[0].getXiaoYun().size(), std::size_t(s - b));
    // The count asked for does not apply to period 0: asking for 3 still yields one entry for each
    // year before luck begins.
    QCOMPARE(periods[0].getLiuNianBy(3).size(), std::size_t(s - b));

    // Beyond sixty periods the pillars come round again, in both directions.
    for (const int gender : {1, 0}) {
        // Period 61 is sixty steps after period 1, and period 129 is 120 steps after period 9, so
        // both must repeat its pillar. The backward run also takes the index far below zero.
        const std::vector<DaYun> many = yunOf(birth, gender).getDaYunBy(130);
        QCOMPARE(many[61].getGanZhi(), many[1].getGanZhi());
        QCOMPARE(many[129].getGanZhi(), many[9].getGanZhi());
    }
}

void YunTest::luckStartingInTheBirthYearLeavesPeriodZeroEmpty()
{
    // Born on 5 January 2024 (a 癸 year before 立春), a girl counts forward to 小寒 the next
    // morning: two months and twenty days, still in 2024.
    const Solar birth = Solar::fromYmdHms(2024, 1, 5, 12, 0, 0);
    // The two months and twenty days come from eight two-hour periods at ten days each.
    QCOMPARE(Lunar::fromSolar(birth).getNextJie().getName(), u"小寒");
    const Yun yun = yunOf(birth, 0);
    QVERIFY(yun.isForward());
    QCOMPARE(yun.getStartSolar().getYear(), 2024);
    const std::vector<DaYun> periods = yun.getDaYunBy(11);
    QCOMPARE(periods[0].getStartYear(), 2024);
    // An empty period 0 ends the year before it starts and has end age 0, so code that loops from
    // start to end year runs zero times.
    QCOMPARE(periods[0].getEndYear(), 2023);
    QCOMPARE(periods[0].getEndAge(), 0);
    QVERIFY(periods[0].getXiaoYun().empty());
    QVERIFY(periods[0].getLiuNian().empty());
    QCOMPARE(periods[1].getStartYear(), 2024);
    QCOMPARE(periods[1].getStartAge(), 1);
}

void YunTest::minorLuckAndFlowingYearsFollowTheAge_data()
{
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("gender");
    QTest::newRow("before 立春, forward") << "2024-01-15 10:00" << 0;
    QTest::newRow("before 立春, backward") << "2024-01-15 10:00" << 1;
    QTest::newRow("mid-year, at 23:30") << "1990-08-20 23:30" << 1;
}

void YunTest::minorLuckAndFlowingYearsFollowTheAge()
{
    // A flowing year is the pillar of its Gregorian year (the birth year's pillar at its 立春,
    // moved on year by year); a minor luck is the hour pillar moved by the age, with the
    // birth year as age 1, in the direction of the luck.
    QFETCH(QString, birth);
    QFETCH(int, gender);
    const Solar s = Solar::fromDate(QDateTime::fromString(birth, u"yyyy-MM-dd HH:mm"));
    const Yun yun = yunOf(s, gender);
    const int b = s.getYear();
    // The hour pillar is read from the Yun's own Lunar, the same one the minor lucks are checked
    // against.
    const int hour = LunarUtil::getJiaZiIndex(yun.getLunar().getTimeInGanZhi());
    const int step = yun.isForward() ? 1 : -1;
    int years = 0;
    for (const DaYun& period : yun.getDaYunBy(11)) {
        const std::vector<LiuNian> flowing = period.getLiuNian();
        const std::vector<XiaoYun> minor = period.getXiaoYun();
        QCOMPARE(flowing.size(), minor.size());
        for (std::size_t i = 0; i < flowing.size(); ++i) {
            const int y = flowing[i].getYear();
            QCOMPARE(y, period.getStartYear() + int(i));
            QCOMPARE(minor[i].getYear(), y);
            // Year 4 is a 甲子 year, index 0. For 2024, 2020 % 60 is 40, which is 甲辰, even when the
            // birth falls before 立春.
            QCOMPARE(flowing[i].getGanZhi(), cycleAt(y - 4));
            // The birth year already moves the hour pillar by one step, since its age is 1 and not
            // 0.
            QCOMPARE(minor[i].getGanZhi(), cycleAt(hour + step * (y - b + 1)));
            ++years;
        }
    }
    // Without this the test would pass on empty lists. Periods 1 to 10 alone hold ten years each,
    // which makes 100; period 0 may add more.
    QVERIFY(years >= 100);
}

QIWU_TEST_GUILESS_MAIN(YunTest)
#include "yun_test.moc"
