/*
 * Checks the stars worked out from a chart's four pillars. The table test gives gender and the
 * year, month, day and hour pillars to starItems() and compares the text of every item in order,
 * so a changed label, value or sequence fails the row. The other tests call the single star
 * functions directly, to pin the order of two-part results and what comes back for keys that have
 * no entry.
 */
#include "utils/bazi_xingsha_calculator.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Each text is the star's name, a hyphen and its value; a star that does not apply keeps its place
// with nothing after the hyphen, as in 天罗-.
QStringList texts(const QList<BaziStarItem>& items) {
    QStringList out;
    for (const BaziStarItem& item : items) out.append(item.text());
    return out;
}

}  // namespace

class BaziXingshaCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starList_data();
    void starList();
    void twoKeyStarsOfYearShenDayWu();
    void keysOutsideTheTablesGiveNothing();
};

void BaziXingshaCalculatorTest::starList_data() {
    QTest::addColumn<int>("gender");
    QTest::addColumn<QStringList>("pillars");
    QTest::addColumn<QStringList>("expected");

    // 驿马, 桃花, 劫煞 and 灾煞 are looked up by both the year and the day branch. Here 子 and 辰 lead to
    // the same result, and it is kept twice, as 寅寅. 天罗 stays empty because the chart has 辰 but no
    // 巳.
    QTest::newRow("male 甲子 丙寅 戊辰 庚申")
        << 1 << QStringList{u"甲子"_s, u"丙寅"_s, u"戊辰"_s, u"庚申"_s}
        << QStringList{u"贵人-丑未"_s, u"羊刃-午"_s,   u"食禄-巳"_s,   u"驿马-寅寅"_s,
                       u"桃花-酉酉"_s, u"华盖-辰"_s,   u"劫煞-巳巳"_s, u"灾煞-午午"_s,
                       u"将星-子"_s,   u"文昌-申"_s,   u"学堂-申"_s,   u"天医-丑"_s,
                       u"天喜-戌"_s,   u"天罗-"_s,     u"孤寡-寅戌"_s, u"魁罡-"_s,
                       u"四废-庚申辛酉"_s, u"阴差阳错-"_s};
    // 戌 and 亥 present: the female chart's 地网; hour 庚戌 alone gives 魁罡;
    // day 壬戌 is a 阴差阳错 day; a 子 month gives 四废 whatever the day.
    QTest::newRow("female with 戌 and 亥, hour 庚戌")
        << 0 << QStringList{u"乙亥"_s, u"戊子"_s, u"壬戌"_s, u"庚戌"_s}
        << QStringList{u"贵人-卯巳"_s, u"羊刃-子"_s,   u"食禄-亥"_s,   u"驿马-巳申"_s,
                       u"桃花-子卯"_s, u"华盖-戌"_s,   u"劫煞-申亥"_s, u"灾煞-酉子"_s,
                       u"将星-午"_s,   u"文昌-寅"_s,   u"学堂-申"_s,   u"天医-亥"_s,
                       u"天喜-未"_s,   u"地网-戌亥"_s, u"孤寡-寅戌"_s, u"魁罡-✓"_s,
                       u"四废-丙午丁巳"_s, u"阴差阳错-壬戌"_s};
    // A female chart is tested for 戌 and 亥 only: 辰 and 巳 give nothing;
    // a 辰 month has no 四废; day 壬子 is no 阴差阳错 day.
    QTest::newRow("female with 辰 and 巳, 辰 month")
        << 0 << QStringList{u"丁巳"_s, u"甲辰"_s, u"壬子"_s, u"庚子"_s}
        << QStringList{u"贵人-卯巳"_s, u"羊刃-子"_s,   u"食禄-亥"_s,   u"驿马-亥寅"_s,
                       u"桃花-午酉"_s, u"华盖-辰"_s,   u"劫煞-寅巳"_s, u"灾煞-卯午"_s,
                       u"将星-子"_s,   u"文昌-寅"_s,   u"学堂-申"_s,   u"天医-卯"_s,
                       u"天喜-戌"_s,   u"地网-"_s,     u"孤寡-申辰"_s, u"魁罡-"_s,
                       u"四废-"_s,     u"阴差阳错-"_s};
    // 天罗 needs 辰 and 巳 together in a male chart: the year gives 巳, the month 辰. Year and month are
    // those of the row above, so 天医, 天喜 and 孤寡 stay the same while the stars of the day change.
    // Hour 庚辰 gives 魁罡.
    QTest::newRow("male with 辰 and 巳")
        << 1 << QStringList{u"丁巳"_s, u"甲辰"_s, u"庚午"_s, u"庚辰"_s}
        << QStringList{u"贵人-午寅"_s, u"羊刃-酉"_s,   u"食禄-申"_s,   u"驿马-亥申"_s,
                       u"桃花-午卯"_s, u"华盖-戌"_s,   u"劫煞-寅亥"_s, u"灾煞-卯子"_s,
                       u"将星-午"_s,   u"文昌-亥"_s,   u"学堂-巳"_s,   u"天医-卯"_s,
                       u"天喜-戌"_s,   u"天罗-辰巳"_s, u"孤寡-申辰"_s, u"魁罡-✓"_s,
                       u"四废-"_s,     u"阴差阳错-"_s};
}

void BaziXingshaCalculatorTest::starList() {
    QFETCH(int, gender);
    QFETCH(QStringList, pillars);
    QFETCH(QStringList, expected);
    const auto items =
        BaziXingshaCalculator::starItems(gender, pillars[0], pillars[1], pillars[2], pillars[3]);
    QCOMPARE(texts(items), expected);
}

void BaziXingshaCalculatorTest::twoKeyStarsOfYearShenDayWu() {
    // The year's part comes first, then the day's: 申 gives 寅 and 午 gives 申, joined as 寅申. Swapped
    // arguments would give 申寅.
    QCOMPARE(BaziXingshaCalculator::calculateYima(u"申"_s, u"午"_s), u"寅申"_s);
    QCOMPARE(BaziXingshaCalculator::calculateTaohua(u"申"_s, u"午"_s), u"酉卯"_s);
    QCOMPARE(BaziXingshaCalculator::calculateJiesha(u"申"_s, u"午"_s), u"巳亥"_s);
    QCOMPARE(BaziXingshaCalculator::calculateZaisha(u"申"_s, u"午"_s), u"午子"_s);
    // A missing half counts as nothing rather than spoiling the other.
    QCOMPARE(BaziXingshaCalculator::calculateYima(QString(), u"午"_s), u"申"_s);
}

void BaziXingshaCalculatorTest::keysOutsideTheTablesGiveNothing() {
    const QString none;
    using C = BaziXingshaCalculator;
    QVERIFY(C::calculateGuiren(none).isEmpty());
    QVERIFY(C::calculateGugua(none).isEmpty());
    // 贵人 goes by a stem, so a branch such as 子 finds no entry, just like an empty key.
    QVERIFY(C::calculateGuiren(u"子"_s).isEmpty());
    for (const QString& v :
         {C::calculateYangren(none), C::calculateShilu(none), C::calculateWenchang(none),
          C::calculateXuettang(none), C::calculateYima(none, none), C::calculateTaohua(none, none),
          C::calculateJiesha(none, none), C::calculateZaisha(none, none), C::calculateHuagai(none),
          C::calculateJiangxing(none), C::calculateTianyi(none), C::calculateTianxi(none),
          C::calculateSifei(none), C::calculateYinchayangcuo(none),
          C::calculateTianluodiwang(1, none, none, none, none)})
        QCOMPARE(v, QString());
    // 魁罡 is a yes or no, so it is checked apart from the texts above; in the star list it shows as
    // ✓ or nothing.
    QVERIFY(!C::calculateKuigang(none, none, none, none));
    // A chart of empty pillars still lists all eighteen items, each empty.
    const auto items = C::starItems(0, none, none, none, none);
    QCOMPARE(items.size(), 18);
    for (const BaziStarItem& item : items) QCOMPARE(item.value, QString());
}

QIWU_TEST_GUILESS_MAIN(BaziXingshaCalculatorTest)
#include "bazi_xingsha_calculator_test.moc"
