// The bazi glossary terms: na yin, luck pillars, hidden stems and whole
// pillars seen from the day stem.
#include "service/bazi_glossary.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::bazi_glossary;

namespace {

// Flattens terms to "category:term" joined by "|", with "/label" added just where a label is set.
// An empty term still prints, as in "纳音:/甲丑", so a term without a name stays distinct from a
// missing one. An empty list gives an empty string, which the QString() expectations below match.
QString shownTerms(const QList<GlossaryTerm>& terms) {
    QStringList parts;
    for (const GlossaryTerm& t : terms) {
        parts.append(t.category + u':' + t.term + (t.label ? u'/' + *t.label : QString()));
    }
    return parts.join(u'|');
}

}  // namespace

class BaziGlossaryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nayinTerm_data();
    void nayinTerm();
    void luckTerms_data();
    void luckTerms();
    void hiddenTerms();
    void pillarTermsOfJiaOverBingYin();
};

void BaziGlossaryTest::nayinTerm_data() {
    QTest::addColumn<QString>("stemBranch");
    QTest::addColumn<QString>("expected");
    QTest::newRow("甲辰 is 佛灯火") << u"甲辰"_s << u"纳音:佛灯火/甲辰佛灯火"_s;
    QTest::newRow("乙巳 never 覆灯火") << u"乙巳"_s << u"纳音:佛灯火/乙巳佛灯火"_s;
    QTest::newRow("戊寅 as the calendar writes it") << u"戊寅"_s << u"纳音:城头土/戊寅城头土"_s;
    // 甲 is a yang stem and 丑 a yin branch, so the pair is not among the sixty. The na yin term is
    // still returned, with an empty name and the input as its label.
    QTest::newRow("not a stem-branch") << u"甲丑"_s << u"纳音:/甲丑"_s;
}

void BaziGlossaryTest::nayinTerm() {
    QFETCH(QString, stemBranch);
    QFETCH(QString, expected);
    QCOMPARE(shownTerms({baziNayinGlossaryTerm(stemBranch)}), expected);
}

void BaziGlossaryTest::luckTerms_data() {
    QTest::addColumn<QString>("dayStem");
    QTest::addColumn<QString>("stemBranch");
    QTest::addColumn<QString>("expected");
    QTest::newRow("甲 over 甲子")
        << u"甲"_s << u"甲子"_s
        << u"十神:比肩/甲比肩（天干十神）|天干:甲|地支:子|十神:正印/子·正印（地支十神）|纳音:海中金/甲子海中金|长生:沐浴"_s;
    // The order is part of the expectation: stem god, stem, branch, branch god, na yin, life
    // stage.
    QTest::newRow("甲 over 丙寅")
        << u"甲"_s << u"丙寅"_s
        << u"十神:食神/丙食神（天干十神）|天干:丙|地支:寅|十神:比肩/寅·比肩（地支十神）|纳音:炉中火/丙寅炉中火|长生:临官"_s;
    // From here on the input is rejected as a whole: one bad argument yields no terms at all, not
    // a shortened list.
    QTest::newRow("two-character day stem") << u"甲乙"_s << u"甲子"_s << QString();
    QTest::newRow("luck before it starts") << u"甲"_s << QString() << QString();
    QTest::newRow("not one of the sixty") << u"甲"_s << u"甲丑"_s << QString();
    QTest::newRow("branch first") << u"甲"_s << u"子甲"_s << QString();
    QTest::newRow("day stem not a stem") << u"子"_s << u"甲子"_s << QString();
}

void BaziGlossaryTest::luckTerms() {
    QFETCH(QString, dayStem);
    QFETCH(QString, stemBranch);
    QFETCH(QString, expected);
    QCOMPARE(shownTerms(baziLuckGlossaryTerms(dayStem, stemBranch)), expected);
}

void BaziGlossaryTest::hiddenTerms() {
    QVERIFY(baziHiddenGlossaryTerms(u"甲"_s, {}).isEmpty());
    QCOMPARE(shownTerms(baziHiddenGlossaryTerms(u"甲"_s, {u"癸"_s})), u"天干:癸/癸（藏干）|十神:正印/癸正印（藏干十神）"_s);
    // 子 is a branch, so no ten god can be named from it. Both terms still appear, the second with
    // an empty name.
    QCOMPARE(shownTerms(baziHiddenGlossaryTerms(u"子"_s, {u"癸"_s})), u"天干:癸/癸（藏干）|十神:/癸（藏干十神）"_s);
}

// The wealth names are those of the ten-god tables: 甲 sees 己 of the
// opposite polarity as 正财.
void BaziGlossaryTest::pillarTermsOfJiaOverBingYin() {
    // These are the terms of the "甲 over 丙寅" luck row, with a stem and god pair for each hidden
    // stem inserted between the branch god and the na yin.
    QCOMPARE(shownTerms(baziPillarGlossaryTerms(u"甲"_s, u"丙寅"_s)),
             u"十神:食神/丙食神（天干十神）|天干:丙|地支:寅|十神:比肩/寅·比肩（地支十神）|"
             u"天干:甲/甲（藏干）|十神:比肩/甲比肩（藏干十神）|天干:丙/丙（藏干）|十神:食神/丙食神（藏干十神）|"
             u"天干:己/己（藏干）|十神:正财/己正财（藏干十神）|纳音:炉中火/丙寅炉中火|长生:临官"_s);
    QVERIFY(baziPillarGlossaryTerms(u"甲"_s, u"甲丑"_s).isEmpty());
}

QIWU_TEST_GUILESS_MAIN(BaziGlossaryTest)
#include "bazi_glossary_test.moc"
