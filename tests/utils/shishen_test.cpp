#include "utils/shishen.h"

#include <QtTest>

#include "support/test_registry.h"

#include "utils/cang_gan_calculator.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kStems = u"甲乙丙丁戊己庚辛壬癸"_s;
const QString kBranches = u"子丑寅卯辰巳午未申酉戌亥"_s;

// The classical ten god of `other` seen from `day`, from elements and
// polarity alone: an independent reference for the stem table.
QString classicalGod(int day, int other) {
    const int relation = ((other / 2) - (day / 2) + 5) % 5;  // 0 same, 1 I produce, 2 I control, ...
    const bool samePolarity = day % 2 == other % 2;
    static const char16_t* const kSame[] = {u"比肩", u"食神", u"偏财", u"七杀", u"枭神"};
    static const char16_t* const kOpposite[] = {u"劫财", u"伤官", u"正财", u"正官", u"正印"};
    return QString::fromUtf16(samePolarity ? kSame[relation] : kOpposite[relation]);
}

}  // namespace

class ShishenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stemTableFollowsElementsAndPolarity();
    void wealthOfBranchesIsTheControlledElement();
    void branchTable_data();
    void branchTable();
    void gods_data();
    void gods();
    void shortForms_data();
    void shortForms();
};

// Every entry, wealth included: 甲 sees 戊 as 偏财 and 己 as 正财.
void ShishenTest::stemTableFollowsElementsAndPolarity() {
    QCOMPARE(shishen::heavenlyStemsTable().size(), 10);
    for (int d = 0; d < 10; ++d) {
        const QStringList row = shishen::heavenlyStemsTable().value(kStems.mid(d, 1));
        QCOMPARE(row.size(), 10);
        for (int o = 0; o < 10; ++o) {
            if (row.at(o) != classicalGod(d, o))
                QFAIL(qPrintable(kStems.mid(d, 1) + u" sees "_s + kStems.mid(o, 1) + u": "_s +
                                 row.at(o) + u" instead of "_s + classicalGod(d, o)));
        }
    }
}

// The branch table is a table of its own, but a wealth name may only stand
// on a branch of the element the day stem controls, and each row names both
// kinds of wealth.
void ShishenTest::wealthOfBranchesIsTheControlledElement() {
    const QString branchElement = u"水土木木土火火土金金土水"_s;
    const QString stemElement = u"木木火火土土金金水水"_s;
    const QString controls = u"土金水木火"_s;  // what each element of the cycle controls
    const QString cycle = u"木火土金水"_s;
    for (int d = 0; d < 10; ++d) {
        const QStringList row = shishen::earthlyBranchesTable().value(kStems.mid(d, 1));
        QCOMPARE(row.size(), 12);
        const QChar controlled = controls.at(cycle.indexOf(stemElement.at(d)));
        QVERIFY(row.contains(u"正财"_s));
        QVERIFY(row.contains(u"偏财"_s));
        for (int b = 0; b < 12; ++b) {
            const bool wealth = row.at(b) == u"正财"_s || row.at(b) == u"偏财"_s;
            QCOMPARE(wealth, branchElement.at(b) == controlled);
        }
    }
}

// The branch table follows no one rule (甲 reads 子 by its hidden 癸, 丙 reads
// 子 as yang water), so every row is pinned as the school gives it; only
// the two wealth names follow the reading of the stem table.
void ShishenTest::branchTable_data() {
    QTest::addColumn<QString>("dayStem");
    QTest::addColumn<QString>("row");  // 子 .. 亥
    QTest::newRow("甲") << u"甲"_s << u"正印 正财 比肩 劫财 偏财 食神 伤官 正财 七杀 正官 偏财 枭神"_s;
    QTest::newRow("乙") << u"乙"_s << u"枭神 偏财 劫财 比肩 正财 伤官 食神 偏财 正官 七杀 正财 正印"_s;
    QTest::newRow("丙") << u"丙"_s << u"七杀 食神 正印 枭神 伤官 劫财 比肩 食神 偏财 正财 伤官 正官"_s;
    QTest::newRow("丁") << u"丁"_s << u"正官 伤官 枭神 正印 食神 比肩 劫财 伤官 正财 偏财 食神 七杀"_s;
    QTest::newRow("戊") << u"戊"_s << u"偏财 劫财 七杀 正官 比肩 枭神 正印 劫财 伤官 食神 比肩 正财"_s;
    QTest::newRow("己") << u"己"_s << u"正财 比肩 正官 七杀 劫财 正印 枭神 比肩 食神 伤官 劫财 偏财"_s;
    QTest::newRow("庚") << u"庚"_s << u"伤官 枭神 偏财 正财 正印 正官 七杀 枭神 比肩 劫财 正印 食神"_s;
    QTest::newRow("辛") << u"辛"_s << u"食神 正印 正财 偏财 枭神 七杀 正官 正印 劫财 比肩 枭神 伤官"_s;
    QTest::newRow("壬") << u"壬"_s << u"比肩 正官 伤官 食神 七杀 正财 偏财 正官 正印 枭神 七杀 劫财"_s;
    QTest::newRow("癸") << u"癸"_s << u"劫财 七杀 食神 伤官 正官 偏财 正财 七杀 枭神 正印 正官 比肩"_s;
}

void ShishenTest::branchTable() {
    QFETCH(QString, dayStem);
    QFETCH(QString, row);
    QCOMPARE(shishen::earthlyBranchesTable().size(), 10);
    QCOMPARE(shishen::earthlyBranchesTable().value(dayStem), row.split(u' '));
    for (int b = 0; b < 12; ++b)
        QCOMPARE(shishen::calculateShiShenZhi(dayStem, kBranches.mid(b, 1)), row.section(u' ', b, b));
}

void ShishenTest::gods_data() {
    QTest::addColumn<QString>("dayStem");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("expected");
    QTest::newRow("甲 sees 戊: same polarity wealth") << u"甲"_s << u"戊"_s << u"偏财"_s;
    QTest::newRow("甲 sees 己: opposite polarity wealth") << u"甲"_s << u"己"_s << u"正财"_s;
    QTest::newRow("甲 sees 壬: 枭神, never 偏印") << u"甲"_s << u"壬"_s << u"枭神"_s;
    QTest::newRow("甲 sees branch 子") << u"甲"_s << u"子"_s << u"正印"_s;
    QTest::newRow("甲 sees branch 亥") << u"甲"_s << u"亥"_s << u"枭神"_s;
    QTest::newRow("甲 sees branch 辰") << u"甲"_s << u"辰"_s << u"偏财"_s;
    QTest::newRow("甲 sees branch 丑") << u"甲"_s << u"丑"_s << u"正财"_s;
    QTest::newRow("丙 sees branch 子") << u"丙"_s << u"子"_s << u"七杀"_s;
    QTest::newRow("丙 sees branch 午") << u"丙"_s << u"午"_s << u"比肩"_s;
    QTest::newRow("庚 sees 甲") << u"庚"_s << u"甲"_s << u"偏财"_s;
    QTest::newRow("癸 sees branch 巳") << u"癸"_s << u"巳"_s << u"偏财"_s;
    QTest::newRow("unknown day stem") << u"子"_s << u"甲"_s << QString();
    QTest::newRow("empty day stem") << QString() << u"子"_s << QString();
    QTest::newRow("other is neither") << u"甲"_s << u"x"_s << QString();
}

void ShishenTest::gods() {
    QFETCH(QString, dayStem);
    QFETCH(QString, other);
    QFETCH(QString, expected);
    const bool isBranch = kBranches.contains(other) && other.size() == 1;
    QCOMPARE(isBranch ? shishen::calculateShiShenZhi(dayStem, other)
                      : shishen::calculateShiShenGan(dayStem, other),
             expected);
}

void ShishenTest::shortForms_data() {
    QTest::addColumn<QString>("god");
    QTest::addColumn<QString>("expected");
    QTest::newRow("偏印") << u"偏印"_s << u"枭"_s;
    QTest::newRow("枭神") << u"枭神"_s << u"枭"_s;
    QTest::newRow("正财") << u"正财"_s << u"财"_s;
    QTest::newRow("偏财") << u"偏财"_s << u"才"_s;
    QTest::newRow("no short form") << u"未知"_s << u"未知"_s;
    // The hidden stem 己 of 寅 under day stem 甲 is wealth of the opposite polarity.
    QTest::newRow("甲 sees 寅's 己")
        << shishen::calculateShiShenGan(u"甲"_s, cang_gan_calculator::getHiddenStems(u"寅"_s).at(2))
        << u"财"_s;
}

void ShishenTest::shortForms() {
    QFETCH(QString, god);
    QFETCH(QString, expected);
    QCOMPARE(shishen::getShishenShort(god), expected);
}

QIWU_TEST_GUILESS_MAIN(ShishenTest)
#include "shishen_test.moc"
