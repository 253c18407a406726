/*
 * Checks the day and month keys taken from texts or from a moment, and the thirteen named stars
 * looked up from them. Either source yields an XingshaKeys, which starLine turns into one line and
 * starItems into a list; the two must agree item by item. A key the tables lack leaves a star's
 * value empty but keeps its name and place. For moments, the expected day comes from the day count
 * in dayPillar, not from the code under test.
 */
#include "utils/xingsha_calculator.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Day stem-branch of a civil date by the day count: 1949-10-01 was 甲子.
QString dayPillar(QDate d) {
    // C++ % keeps the sign of its left side, so 60 is added for dates before the base: 1949-09-30
    // gives -1, then 59.
    const qint64 i = ((d.toJulianDay() - QDate(1949, 10, 1).toJulianDay()) % 60 + 60) % 60;
    // Stems repeat every 10 days and branches every 12, so the pair repeats every 60: 59 gives 癸
    // (59 % 10 = 9) and 亥 (59 % 12 = 11).
    return u"甲乙丙丁戊己庚辛壬癸"_s.sliced(i % 10, 1) + u"子丑寅卯辰巳午未申酉戌亥"_s.sliced(i % 12, 1);
}

}  // namespace

class XingshaCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starLine_data() {
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("line");
        QTest::newRow("甲子 day, 寅 month")
            << u"寅"_s << u"甲子"_s
            << u"禄神-寅 羊刃-卯 文昌-巳 驿马-寅 桃花-酉 将星-子 劫煞-巳 灾煞-午 华盖-辰 谋星-戌 天医-丑 天喜-戌 贵人-丑未"_s;
        // The month text carries its stem here, and just its 酉 counts. 贵人 has two branches,
        // written with nothing between them.
        QTest::newRow("庚午 day, 辛酉 month")
            << u"辛酉"_s << u"庚午"_s
            << u"禄神-申 羊刃-酉 文昌-亥 驿马-申 桃花-卯 将星-午 劫煞-亥 灾煞-子 华盖-戌 谋星-辰 天医-申 天喜-辰 贵人-午寅"_s;
        QTest::newRow("癸亥 day, 子 month")
            << u"子"_s << u"癸亥"_s
            << u"禄神-子 羊刃-亥 文昌-卯 驿马-巳 桃花-子 将星-卯 劫煞-申 灾煞-酉 华盖-未 谋星-丑 天医-亥 天喜-未 贵人-卯巳"_s;
        // 子甲 has branch and stem the wrong way round, so neither half is found.
        QTest::newRow("keys outside the tables")
            << u"x"_s << u"子甲"_s
            << u"禄神- 羊刃- 文昌- 驿马- 桃花- 将星- 劫煞- 灾煞- 华盖- 谋星- 天医- 天喜- 贵人-"_s;
        QTest::newRow("no texts")
            << QString() << QString()
            << u"禄神- 羊刃- 文昌- 驿马- 桃花- 将星- 劫煞- 灾煞- 华盖- 谋星- 天医- 天喜- 贵人-"_s;
    }
    void starLine() {
        QFETCH(QString, month);
        QFETCH(QString, day);
        QFETCH(QString, line);
        const XingshaKeys keys = XingshaKeys::fromTexts(month, day);
        QCOMPARE(XingshaCalculator::starLine(keys), line);
        // The grid's items: the line split at blanks, each named by the part
        // before "-", even when its value is empty.
        const QList<XingshaItem> items = XingshaCalculator::starItems(keys);
        // Must come before the loop: QCOMPARE returns on failure, which keeps items[i] in range.
        QCOMPARE(items.size(), 13);
        const QStringList texts = line.split(u' ');
        for (int i = 0; i < 13; ++i) {
            QCOMPARE(items[i].text(), texts[i]);
            QCOMPARE(items[i].name, texts[i].section(u'-', 0, 0));
        }
    }

    void monthKeyIsTheLastCharacter() {
        const XingshaKeys withStem = XingshaKeys::fromTexts(u"丙寅"_s, u"甲子"_s);
        const XingshaKeys branchOnly = XingshaKeys::fromTexts(u"寅"_s, u"甲子"_s);
        QCOMPARE(withStem.monthBranch, u"寅"_s);
        QCOMPARE(XingshaCalculator::calculateTianXi(withStem.monthBranch),
                 XingshaCalculator::calculateTianXi(branchOnly.monthBranch));
        // A fixed value is needed too, since the comparison above would also pass with both sides
        // empty.
        QCOMPARE(XingshaCalculator::calculateTianYi(withStem.monthBranch), u"丑"_s);
    }

    void guiRenOutsideTheTableIsEmpty() {
        QCOMPARE(XingshaCalculator::calculateGuiRen(u"子"), QStringList());
        // Two stems are no key, though a search for 甲乙 in the string of stems would find it at
        // position 0.
        QCOMPARE(XingshaCalculator::calculateGuiRen(u"甲乙"), QStringList());
        QCOMPARE(XingshaCalculator::calculateGuiRen(u"丙"), (QStringList{u"亥"_s, u"酉"_s}));
    }

    // The day turns at 23:00, the month at the jie's moment (立春 2024 fell
    // on 4 February at about 16:27 Beijing time), never at midnight.
    void keysOfAMoment_data() {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("monthBranch");
        const QDate d(2024, 3, 10);
        QTest::newRow("22:59 keeps the day") << QDateTime(d, QTime(22, 59)) << dayPillar(d) << u"卯"_s;
        // 10 March 2024 counts to 9, 癸酉, so 23:30 must already give 甲戌.
        QTest::newRow("23:30 is the next day") << QDateTime(d, QTime(23, 30)) << dayPillar(d.addDays(1)) << u"卯"_s;
        // Midnight must not move the day a second time: this is still 甲戌.
        QTest::newRow("00:30 next day") << QDateTime(d.addDays(1), QTime(0, 30)) << dayPillar(d.addDays(1))
                                        << u"卯"_s;
        const QDate lichun(2024, 2, 4);
        QTest::newRow("立春 day, midnight: still 丑")
            << QDateTime(lichun, QTime(0, 0)) << dayPillar(lichun) << u"丑"_s;
        // This row and the next lie either side of the 立春 moment: the month changes between them
        // while the day pillar stays the same.
        QTest::newRow("立春 day, 16:00: still 丑")
            << QDateTime(lichun, QTime(16, 0)) << dayPillar(lichun) << u"丑"_s;
        QTest::newRow("立春 day, 17:00: 寅") << QDateTime(lichun, QTime(17, 0)) << dayPillar(lichun) << u"寅"_s;
    }
    void keysOfAMoment() {
        QFETCH(QDateTime, local);
        QFETCH(QString, day);
        QFETCH(QString, monthBranch);
        const XingshaKeys k = XingshaKeys::fromMoment(local);
        QCOMPARE(k.dayStem + k.dayBranch, day);
        QCOMPARE(k.monthBranch, monthBranch);
    }
};

QIWU_TEST_GUILESS_MAIN(XingshaCalculatorTest)
#include "xingsha_calculator_test.moc"
