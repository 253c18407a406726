/*
 * Checks that the name 覆灯火 is replaced for display while another name and an empty one come back
 * as they were.
 */
#include "utils/nayin.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

class NayinTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void displayName_data();
    void displayName();
};

void NayinTest::displayName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("覆灯火 is shown as 佛灯火") << u"覆灯火"_s << u"佛灯火"_s;
    QTest::newRow("others unchanged") << u"海中金"_s << u"海中金"_s;
    // A null QString equals an empty one in this comparison, so either result passes.
    QTest::newRow("empty") << QString() << QString();
}

void NayinTest::displayName() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(nayin::fixNaYin(name), expected);
}

QIWU_TEST_GUILESS_MAIN(NayinTest)
#include "nayin_test.moc"
