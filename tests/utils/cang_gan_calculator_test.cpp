/*
 * Checks that a branch gives its hidden stems in the expected order, and that a text which is no
 * branch, empty or a stem, gives an empty list.
 */
#include "utils/cang_gan_calculator.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class CangGanCalculatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hiddenStems_data();
    void hiddenStems();
};

void CangGanCalculatorTest::hiddenStems_data() {
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("寅 in shown order") << u"寅"_s << QStringList{u"甲"_s, u"丙"_s, u"己"_s};
    QTest::newRow("亥") << u"亥"_s << QStringList{u"壬"_s, u"甲"_s, u"戊"_s};
    QTest::newRow("子 has one") << u"子"_s << QStringList{u"癸"_s};
    QTest::newRow("empty text") << QString() << QStringList();
    QTest::newRow("a stem is no branch") << u"甲"_s << QStringList();
}

void CangGanCalculatorTest::hiddenStems() {
    QFETCH(QString, branch);
    QFETCH(QStringList, expected);
    QCOMPARE(cang_gan_calculator::getHiddenStems(branch), expected);
    // One entry for each of the twelve branches; the rows above look up only three of them.
    QCOMPARE(cang_gan_calculator::hiddenStemsTable().size(), 12);
}

QIWU_TEST_GUILESS_MAIN(CangGanCalculatorTest)
#include "cang_gan_calculator_test.moc"
