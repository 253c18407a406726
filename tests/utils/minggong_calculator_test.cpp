/*
 * Checks calculateMingGong, which turns a year stem, a month branch and an hour branch into a
 * stem-branch pair, or an empty string when an argument is not usable.
 */
#include "utils/minggong_calculator.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class MinggongCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lifePalace_data();
    void lifePalace();
};

void MinggongCalculatorTest::lifePalace_data() {
    QTest::addColumn<QString>("yearStem");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("hour");
    QTest::addColumn<QString>("expected");
    // In the row names s adds the two branch numbers, with 子 as 1, and m is the palace's number:
    // 14 - s, or 26 - s once s reaches 14. Here 3 + 1 = 4 gives 10, 酉.
    QTest::newRow("寅 + 子: s 4, m 10") << u"甲"_s << u"寅"_s << u"子"_s << u"癸酉"_s;
    // Stems run on from 寅 past 亥: a 甲 year starts at 丙寅, so 乙亥 is followed by 丙子 and 丁丑.
    QTest::newRow("亥 + 亥: s 24, m 2") << u"甲"_s << u"亥"_s << u"亥"_s << u"丁丑"_s;
    QTest::newRow("子 + 子: s 2, m 12") << u"甲"_s << u"子"_s << u"子"_s << u"乙亥"_s;
    QTest::newRow("s 13 gives 子") << u"甲"_s << u"午"_s << u"巳"_s << u"丙子"_s;
    QTest::newRow("s 14 gives 亥") << u"甲"_s << u"午"_s << u"午"_s << u"乙亥"_s;
    QTest::newRow("己 shares 甲's row") << u"己"_s << u"寅"_s << u"子"_s << u"癸酉"_s;
    QTest::newRow("戊 year, palace 寅") << u"戊"_s << u"酉"_s << u"子"_s << u"甲寅"_s;
    QTest::newRow("丁 year, palace 丑") << u"丁"_s << u"亥"_s << u"亥"_s << u"癸丑"_s;
    QTest::newRow("no stem") << u"子"_s << u"寅"_s << u"子"_s << QString();
    QTest::newRow("no month branch") << u"甲"_s << QString() << u"子"_s << QString();
}

void MinggongCalculatorTest::lifePalace() {
    QFETCH(QString, yearStem);
    QFETCH(QString, month);
    QFETCH(QString, hour);
    QFETCH(QString, expected);
    QCOMPARE(minggong_calculator::calculateMingGong(yearStem, month, hour), expected);
}

QIWU_TEST_GUILESS_MAIN(MinggongCalculatorTest)
#include "minggong_calculator_test.moc"
