/*
 * Checks the year, month, day and hour pillars of known moments, and the values derived from them,
 * against fixed expected text. lunarAt turns a clock moment into a Lunar, whose getEightChar()
 * supplies the pillars, while the checks on decades, cycle positions and the naYin table call
 * LunarUtil directly. Qt Test runs a slot ending in _data first and hands its rows to the slot of
 * the same name through QFETCH. The sect is state shared between a Lunar and its copies, so a test
 * that depends on it sets it before reading pillars.
 */
#include "calendar/eight_char.h"
#include "calendar/lunar.h"
#include "calendar/solar.h"
#include "calendar/util/lunar_util.h"

#include <QSet>
#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu::calendar;
using namespace Qt::StringLiterals;

namespace {

Lunar lunarAt(int y, int m, int d, int h, int mi)
{
    return Lunar::fromSolar(Solar::fromYmdHms(y, m, d, h, mi, 0));
}

}  // namespace

// Q_OBJECT in a .cpp file makes the .moc include at the end necessary; without it the meta-object
// code for these slots is not compiled in.
class EightCharTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pillarsOfKnownMoments_data();
    void pillarsOfKnownMoments();
    void sectDecidesTheDayFrom23_data();
    void sectDecidesTheDayFrom23();
    void sectIsSharedThroughTheLunar();
    void xunKong_data();
    void xunKong();
    void jiaZiIndex_data();
    void jiaZiIndex();
    void taiYuan_data();
    void taiYuan();
    void naYinTablePairsTheCycle();
    void naYinAndWuXingOfPillars();
};

void EightCharTest::pillarsOfKnownMoments_data()
{
    QTest::addColumn<QList<int>>("moment");
    QTest::addColumn<QString>("pillars");
    QTest::newRow("2024-02-10 12:00") << QList<int>{2024, 2, 10, 12, 0} << "甲辰 丙寅 甲辰 庚午";
    QTest::newRow("1949-10-01 15:00") << QList<int>{1949, 10, 1, 15, 0} << "己丑 癸酉 甲子 壬申";
    // Midnight already belongs to the new day, so the hour 壬子 is derived from the stem 戊 of 戊午
    // itself.
    QTest::newRow("2000-01-01 00:00") << QList<int>{2000, 1, 1, 0, 0} << "己卯 丙子 戊午 壬子";
    // Lunar new year came two days earlier, on 2 February, yet the pillars are still 癸亥 and 乙丑:
    // year and month turn at the moment of 立春, not at new year.
    QTest::newRow("1984-02-04 12:00, before 立春") << QList<int>{1984, 2, 4, 12, 0} << "癸亥 乙丑 戊辰 戊午";
}

void EightCharTest::pillarsOfKnownMoments()
{
    QFETCH(QList<int>, moment);
    QFETCH(QString, pillars);
    EightChar ec = lunarAt(moment[0], moment[1], moment[2], moment[3], moment[4]).getEightChar();
    // No row reaches 23:00, where sectDecidesTheDayFrom23 shows the two sects parting, so the
    // expected pillars do not hinge on the value 1.
    ec.setSect(1);
    QCOMPARE(ec.toString(), pillars);
    QCOMPARE(ec.getYearGan() + ec.getYearZhi(), ec.getYear());
    QCOMPARE(ec.getMonthGan() + ec.getMonthZhi(), ec.getMonth());
    QCOMPARE(ec.getDayGan() + ec.getDayZhi(), ec.getDay());
    QCOMPARE(ec.getTimeGan() + ec.getTimeZhi(), ec.getTime());
}

void EightCharTest::sectDecidesTheDayFrom23_data()
{
    QTest::addColumn<int>("sect");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("xunKong");
    // 2024-02-29 is 癸亥, the last day of a cycle; the next day 甲子 opens a new decade.
    QTest::newRow("sect 1: the next day") << 1 << "甲子" << "戌亥";
    QTest::newRow("sect 2: the same day") << 2 << "癸亥" << "子丑";
}

void EightCharTest::sectDecidesTheDayFrom23()
{
    QFETCH(int, sect);
    QFETCH(QString, day);
    QFETCH(QString, xunKong);
    EightChar ec = lunarAt(2024, 2, 29, 23, 30).getEightChar();
    ec.setSect(sect);
    QCOMPARE(ec.getDay(), day);
    QCOMPARE(ec.getDayGan(), day.left(1));
    QCOMPARE(ec.getDayZhi(), day.mid(1));
    QCOMPARE(ec.getDayXunKong(), xunKong);
    // The expected name is looked up from the expected day, so the naYin must follow the same sect
    // as the day pillar. 甲子 and 癸亥 have different names, which makes a mix-up visible.
    QCOMPARE(ec.getDayNaYin(), LunarUtil::naYinTable().value(day));
    // The hour is the next day's 子 under either sect.
    QCOMPARE(ec.getTime(), u"甲子");
}

void EightCharTest::sectIsSharedThroughTheLunar()
{
    const Lunar lunar = lunarAt(2024, 2, 29, 23, 30);
    const Lunar copy = lunar;
    QCOMPARE(lunar.getEightChar().getSect(), 2);
    // The setter runs on the result of one getEightChar() call and the next call sees it, even
    // though the Lunar is const. The sect therefore outlives the returned EightChar.
    lunar.getEightChar().setSect(1);
    QCOMPARE(lunar.getEightChar().getSect(), 1);
    // The copy was taken before the change and still reports the sect 1 day. Code that needs its
    // own sect has to build a separate Lunar.
    QCOMPARE(copy.getEightChar().getDay(), u"甲子");
    // A Lunar built anew starts from sect 2 again.
    QCOMPARE(lunarAt(2024, 2, 29, 23, 30).getEightChar().getDay(), u"癸亥");
}

void EightCharTest::xunKong_data()
{
    QTest::addColumn<QString>("ganZhi");
    QTest::addColumn<QString>("xunKong");
    // A decade pairs ten stems with ten of the twelve branches, and the two left over are the
    // result. For cycle position p the first of them is branch 10 - 2 * (p / 10): 甲子 at 0 gives
    // 10, 戌; 癸亥 at 59 gives 0, 子.
    QTest::newRow("甲子") << "甲子" << "戌亥";
    QTest::newRow("癸酉, end of the first decade") << "癸酉" << "戌亥";
    QTest::newRow("甲戌") << "甲戌" << "申酉";
    QTest::newRow("甲申") << "甲申" << "午未";
    QTest::newRow("甲午") << "甲午" << "辰巳";
    QTest::newRow("甲辰") << "甲辰" << "寅卯";
    QTest::newRow("甲寅") << "甲寅" << "子丑";
    QTest::newRow("癸亥") << "癸亥" << "子丑";
    // getXunKong answers for empty text as if it were 甲子, whereas getJiaZiIndex returns -1 for the
    // same input.
    QTest::newRow("empty text reads as position 0") << "" << "戌亥";
}

void EightCharTest::xunKong()
{
    QFETCH(QString, ganZhi);
    QFETCH(QString, xunKong);
    QCOMPARE(LunarUtil::getXunKong(ganZhi), xunKong);
}

void EightCharTest::jiaZiIndex_data()
{
    QTest::addColumn<QString>("ganZhi");
    QTest::addColumn<int>("index");
    QTest::newRow("甲子") << "甲子" << 0;
    QTest::newRow("丙寅") << "丙寅" << 2;
    QTest::newRow("甲戌") << "甲戌" << 10;
    QTest::newRow("癸亥") << "癸亥" << 59;
    // Position n has stem n % 10 and branch n % 12, so both share the parity of n. 甲 is stem 0 and
    // 丑 is branch 1, a pair the cycle cannot reach.
    QTest::newRow("mixed polarity is no pillar") << "甲丑" << -1;
    QTest::newRow("empty") << "" << -1;
}

void EightCharTest::jiaZiIndex()
{
    QFETCH(QString, ganZhi);
    QFETCH(int, index);
    QCOMPARE(LunarUtil::getJiaZiIndex(ganZhi), index);
}

void EightCharTest::taiYuan_data()
{
    QTest::addColumn<QList<int>>("moment");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("taiYuan");
    QTest::newRow("month 丙寅") << QList<int>{2024, 2, 20} << "丙寅" << "丁巳";
    // The stem moves on by one and the branch by three. 癸 is the last stem and wraps to 甲; 亥 is
    // branch 11, and (11 + 3) % 12 = 2 is 寅.
    QTest::newRow("month 癸亥 wraps both") << QList<int>{2023, 11, 20} << "癸亥" << "甲寅";
}

void EightCharTest::taiYuan()
{
    QFETCH(QList<int>, moment);
    QFETCH(QString, month);
    QFETCH(QString, taiYuan);
    const EightChar ec = lunarAt(moment[0], moment[1], moment[2], 12, 0).getEightChar();
    // Checking the month first separates a wrong month pillar from a wrong step to the taiYuan.
    QCOMPARE(ec.getMonth(), month);
    QCOMPARE(ec.getTaiYuan(), taiYuan);
}

void EightCharTest::naYinTablePairsTheCycle()
{
    const QStringList& cycle = LunarUtil::sixtyCycle();
    const auto& table = LunarUtil::naYinTable();
    QCOMPARE(cycle.size(), 60);
    QCOMPARE(cycle.first(), u"甲子");
    QCOMPARE(cycle.last(), u"癸亥");
    QCOMPARE(table.size(), 60);
    QSet<QString> names;
    for (int k = 0; k < 30; ++k) {
        // value() returns an empty string for a missing key, so without this check two absent
        // neighbours would compare as equal.
        QVERIFY(table.contains(cycle[2 * k]));
        QCOMPARE(table.value(cycle[2 * k + 1]), table.value(cycle[2 * k]));
        names.insert(table.value(cycle[2 * k]));
    }
    // Thirty distinct names show that no two pairs share one, which the comparison inside the loop
    // cannot tell.
    QCOMPARE(names.size(), 30);
    QCOMPARE(table.value(u"甲辰"_s), u"覆灯火");
    QCOMPARE(table.value(u"壬戌"_s), u"大海水");
}

void EightCharTest::naYinAndWuXingOfPillars()
{
    // 1949-10-01 is a 甲子 day, the 2nd an 乙丑 day: both 海中金.
    QCOMPARE(lunarAt(1949, 10, 1, 12, 0).getEightChar().getDayNaYin(), u"海中金");
    QCOMPARE(lunarAt(1949, 10, 2, 12, 0).getEightChar().getDayNaYin(), u"海中金");
    const EightChar dragon = lunarAt(1988, 6, 1, 12, 0).getEightChar();
    QCOMPARE(dragon.getYear(), u"戊辰");
    QCOMPARE(dragon.getYearWuXing(), u"土土");
    QCOMPARE(dragon.getYearNaYin(), u"大林木");
    const EightChar horse = lunarAt(2014, 6, 1, 12, 0).getEightChar();
    QCOMPARE(horse.getYear(), u"甲午");
    QCOMPARE(horse.getYearWuXing(), u"木火");
    // On 1 June the month is still 巳, as 芒种 has not come yet. 己巳 directly follows 戊辰 in the cycle
    // and completes its pair, hence the same 大林木 as the 1988 year pillar.
    QCOMPARE(horse.getMonth(), u"己巳");
    QCOMPARE(horse.getMonthWuXing(), u"土火");
    QCOMPARE(horse.getMonthNaYin(), u"大林木");
    QCOMPARE(horse.getTime(), u"戊午");
    QCOMPARE(horse.getTimeWuXing(), u"土火");
    QCOMPARE(horse.getTimeNaYin(), u"天上火");
    // Only the length is checked for the day: one element character for the stem and one for the
    // branch.
    QCOMPARE(horse.getDayWuXing().size(), 2);
}

QIWU_TEST_GUILESS_MAIN(EightCharTest)
#include "eight_char_test.moc"
