/*
 * Checks the YaoType conversions against tables: name to type and back, number of yang faces to
 * type and back, and a list of six lines to its two codes. Qt Test runs a slot once per row that
 * the _data slot of the same name adds; tapCycle has no table and runs once. A row for input that
 * must be refused carries -1 as its type, and the slot then expects an empty optional.
 */
#include "model/yao_type.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using YaoList = QList<YaoType>;

class YaoTypeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");  // -1: not a line type
        QTest::newRow("shaoyin") << u"shaoyin"_s << int(YaoType::shaoyin);
        QTest::newRow("shaoyang") << u"shaoyang"_s << int(YaoType::shaoyang);
        QTest::newRow("laoyang") << u"laoyang"_s << int(YaoType::laoyang);
        QTest::newRow("laoyin") << u"laoyin"_s << int(YaoType::laoyin);
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("other case") << u"Shaoyin"_s << -1;
        QTest::newRow("trailing blank") << u"laoyin "_s << -1;
        QTest::newRow("Chinese") << u"老阴"_s << -1;
    }
    // Names must match exactly: letter case, a trailing blank or the Chinese form gives no type.
    // An accepted name must also come back unchanged from yaoTypeName.
    void names() {
        QFETCH(QString, name);
        QFETCH(int, type);
        const auto parsed = yaoTypeFromName(name);
        if (type < 0) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(int(*parsed), type);
        QCOMPARE(yaoTypeName(*parsed), name);
    }

    // The valid range is 0 to 3; the rows for -1 and 4 sit just outside it.
    void yangCounts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("type");  // -1: none
        QTest::newRow("0 yang faces") << 0 << int(YaoType::laoyin);
        QTest::newRow("1 yang face") << 1 << int(YaoType::shaoyang);
        QTest::newRow("2 yang faces") << 2 << int(YaoType::shaoyin);
        QTest::newRow("3 yang faces") << 3 << int(YaoType::laoyang);
        QTest::newRow("-1") << -1 << -1;
        QTest::newRow("4") << 4 << -1;
    }
    void yangCounts() {
        QFETCH(int, count);
        QFETCH(int, type);
        const auto t = yaoTypeFromYangCount(count);
        QCOMPARE(t ? int(*t) : -1, type);
        // The digits written back from a line are the counts that made it.
        if (t) QCOMPARE(yangCountOf(*t), count);
    }

    // A tap steps through the four types and comes back after four.
    void tapCycle() {
        QCOMPARE(nextYaoType(YaoType::shaoyin), YaoType::shaoyang);
        QCOMPARE(nextYaoType(YaoType::shaoyang), YaoType::laoyang);
        QCOMPARE(nextYaoType(YaoType::laoyang), YaoType::laoyin);
        QCOMPARE(nextYaoType(YaoType::laoyin), YaoType::shaoyin);
    }

    void codes_data() {
        QTest::addColumn<YaoList>("lines");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("changed");  // empty: no line moves
        using Y = YaoType;
        QTest::newRow("no moving line")
            << YaoList{Y::shaoyang, Y::shaoyang, Y::shaoyang, Y::shaoyang, Y::shaoyang, Y::shaoyang}
            << u"111111"_s << QString();
        // Digits follow list order, 1 for yang and 0 for yin. Only laoyang and laoyin flip in the
        // changed code, so the second digit goes from 1 to 0 and the fifth from 0 to 1: 011100
        // becomes 001110.
        QTest::newRow("old yang turns yin, old yin turns yang")
            << YaoList{Y::shaoyin, Y::laoyang, Y::shaoyang, Y::shaoyang, Y::laoyin, Y::shaoyin}
            << u"011100"_s << u"001110"_s;
        QTest::newRow("all moving")
            << YaoList{Y::laoyin, Y::laoyin, Y::laoyin, Y::laoyang, Y::laoyang, Y::laoyang}
            << u"000111"_s << u"111000"_s;
    }
    void codes() {
        QFETCH(YaoList, lines);
        QFETCH(QString, main);
        QFETCH(QString, changed);
        QCOMPARE(guaCode(lines), main);
        const auto c = changedGuaCode(lines);
        QCOMPARE(c.value_or(QString()), changed);
        // value_or above turns a missing code into an empty string, so this line tells "no code"
        // apart from a code that is present but empty.
        QCOMPARE(c.has_value(), !changed.isEmpty());
    }
};

QIWU_TEST_GUILESS_MAIN(YaoTypeTest)
#include "yao_type_test.moc"
