/*
 * Checks the list of sixty stem-branch days, the order of the month branches and the animal looked
 * up for a branch, including the answer for input that is not one branch.
 */
#include "utils/ganzhi.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class GanzhiTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sixtyDaysAreAFreshList();
    void monthsStartWithYin();
    void animals_data();
    void animals();
};

void GanzhiTest::sixtyDaysAreAFreshList() {
    QStringList days = ganzhi::ganzhiDays();
    QCOMPARE(days.size(), 60);
    QCOMPARE(days.first(), u"甲子"_s);
    // Stems repeat after ten and branches after twelve: index 10 gives stem 0, 甲, with branch 10,
    // 戌.
    QCOMPARE(days.at(10), u"甲戌"_s);
    QCOMPARE(days.last(), u"癸亥"_s);
    QCOMPARE(QSet<QString>(days.begin(), days.end()).size(), 60);
    // Overwriting an entry of the returned list must not show in the next call.
    days[0] = u"changed"_s;
    QCOMPARE(ganzhi::ganzhiDays().first(), u"甲子"_s);
}

void GanzhiTest::monthsStartWithYin() {
    QCOMPARE(ganzhi::dizhiMonths().join(QString()), u"寅卯辰巳午未申酉戌亥子丑"_s);
}

void GanzhiTest::animals_data() {
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("expected");
    QTest::newRow("子") << u"子"_s << u"鼠"_s;
    QTest::newRow("辰") << u"辰"_s << u"龙"_s;
    QTest::newRow("亥") << u"亥"_s << u"猪"_s;
    QTest::newRow("two branches") << u"子丑"_s << u"未知"_s;
    QTest::newRow("empty") << QString() << u"未知"_s;
}

void GanzhiTest::animals() {
    QFETCH(QString, branch);
    QFETCH(QString, expected);
    QCOMPARE(ganzhi::zhiToShengXiao(branch), expected);
}

QIWU_TEST_GUILESS_MAIN(GanzhiTest)
#include "ganzhi_test.moc"
