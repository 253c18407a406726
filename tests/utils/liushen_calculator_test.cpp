/*
 * Checks LiuShenCalculator::calculateLiuShen on both sides: the spirit it returns for the ten day
 * stems at positions 1 to 6, and the GuaArgumentError it throws for a bad stem or position. Each
 * check is a pair of slots: the _data slot fills named rows, and Qt Test runs its partner once per
 * row.
 */
#include "utils/liushen_calculator.h"

#include "utils/gua_errors.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class LiuShenCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spiritsByDayStem_data() {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("bottomUp");
        // Each expected string is the same cycle of six started at another place. For 丙 position 1
        // is 朱雀, and 青龙, skipped at the start, comes round at position 6.
        const QString wood = u"青龙 朱雀 勾陈 螣蛇 白虎 玄武"_s;
        const QString fire = u"朱雀 勾陈 螣蛇 白虎 玄武 青龙"_s;
        const QString metal = u"白虎 玄武 青龙 朱雀 勾陈 螣蛇"_s;
        const QString water = u"玄武 青龙 朱雀 勾陈 螣蛇 白虎"_s;
        QTest::newRow("甲") << u"甲"_s << wood;
        QTest::newRow("乙") << u"乙"_s << wood;
        QTest::newRow("丙") << u"丙"_s << fire;
        QTest::newRow("丁") << u"丁"_s << fire;
        QTest::newRow("戊") << u"戊"_s << u"勾陈 螣蛇 白虎 玄武 青龙 朱雀"_s;
        QTest::newRow("己") << u"己"_s << u"螣蛇 白虎 玄武 青龙 朱雀 勾陈"_s;
        QTest::newRow("庚") << u"庚"_s << metal;
        QTest::newRow("辛") << u"辛"_s << metal;
        QTest::newRow("壬") << u"壬"_s << water;
        QTest::newRow("癸") << u"癸"_s << water;
    }
    void spiritsByDayStem() {
        QFETCH(QString, stem);
        QFETCH(QString, bottomUp);
        QStringList got;
        for (int p = 1; p <= 6; ++p) got.append(LiuShenCalculator::calculateLiuShen(stem, p));
        QCOMPARE(got.join(u' '), bottomUp);
    }

    void badArguments_data() {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("message");
        QTest::newRow("position 0") << u"丙"_s << 0 << u"爻数必须在1到6之间: 0"_s;
        QTest::newRow("position 7") << u"丙"_s << 7 << u"爻数必须在1到6之间: 7"_s;
        QTest::newRow("position -1") << u"甲"_s << -1 << u"爻数必须在1到6之间: -1"_s;
        // Both arguments are bad here, so the message must name 子 and not position 0.
        QTest::newRow("branch, stem checked first") << u"子"_s << 0 << u"无效的日干: 子"_s;
        QTest::newRow("stem-branch") << u"甲子"_s << 1 << u"无效的日干: 甲子"_s;
        QTest::newRow("empty") << QString() << 1 << u"无效的日干: "_s;
    }
    void badArguments() {
        QFETCH(QString, stem);
        QFETCH(int, position);
        QFETCH(QString, message);
        try {
            LiuShenCalculator::calculateLiuShen(stem, position);
            // Reached only when the call returns normally; without it a row that throws nothing
            // would pass.
            QFAIL("no error");
        } catch (const GuaArgumentError& e) {
            QCOMPARE(e.message(), message);
        }
    }
};

QIWU_TEST_GUILESS_MAIN(LiuShenCalculatorTest)
#include "liushen_calculator_test.moc"
