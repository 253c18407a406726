/*
 * Checks which of twelve stages a stem has at a branch, first for chosen pairs and unknown input,
 * then for all ten stems across all twelve branches. The stage names themselves are pinned in
 * order through getPalaceName, whose index starts at 0.
 */
#include "utils/shier_gong_calculator.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class ShierGongCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lifeStages_data();
    void lifeStages();
    void everyStemWalksTheTwelveStages();
};

void ShierGongCalculatorTest::lifeStages_data() {
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("expected");
    QTest::newRow("戊 at 申") << u"戊"_s << u"申"_s << u"长生"_s;
    QTest::newRow("甲 at 亥") << u"甲"_s << u"亥"_s << u"长生"_s;
    // 戊 and 己 share an element but reach 长生 at different branches, 申 and 卯, so the element alone
    // does not decide the stage.
    QTest::newRow("己 at 卯") << u"己"_s << u"卯"_s << u"长生"_s;
    QTest::newRow("乙 at 寅") << u"乙"_s << u"寅"_s << u"帝旺"_s;
    QTest::newRow("癸 at 辰") << u"癸"_s << u"辰"_s << u"养"_s;
    // 甲 is a stem and no branch. An unknown value on either side gives 未知 instead of an error.
    QTest::newRow("甲 at a non-branch") << u"甲"_s << u"甲"_s << u"未知"_s;
    QTest::newRow("甲 at empty") << u"甲"_s << QString() << u"未知"_s;
    QTest::newRow("unknown stem") << u"子"_s << u"子"_s << u"未知"_s;
}

void ShierGongCalculatorTest::lifeStages() {
    QFETCH(QString, stem);
    QFETCH(QString, branch);
    QFETCH(QString, expected);
    QCOMPARE(shier_gong_calculator::calculateTwelvePalaces(stem, branch), expected);
}

// Each stem meets every stage at exactly one branch, in the order 长生 … 养.
void ShierGongCalculatorTest::everyStemWalksTheTwelveStages() {
    const QString stems = u"甲乙丙丁戊己庚辛壬癸"_s;
    const QString branches = u"子丑寅卯辰巳午未申酉戌亥"_s;
    QStringList names;
    for (int i = 0; i < 12; ++i) names.append(shier_gong_calculator::getPalaceName(i));
    QCOMPARE(names.join(u' '), u"长生 沐浴 冠带 临官 帝旺 衰 病 死 墓 绝 胎 养"_s);
    for (QChar stem : stems) {
        QStringList seen;
        for (QChar branch : branches)
            seen.append(shier_gong_calculator::calculateTwelvePalaces(stem, branch));
        // Twelve branches giving twelve distinct names means that no stage repeats for this stem.
        // Which branch a stage falls on is pinned by the rows of lifeStages.
        QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), 12);
    }
}

QIWU_TEST_GUILESS_MAIN(ShierGongCalculatorTest)
#include "shier_gong_calculator_test.moc"
