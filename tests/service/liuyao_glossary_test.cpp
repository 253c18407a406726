// The liuyao glossary terms: trigram pairs from line codes, na jia of a line,
// the terms of a line text and of a 世 or 应 mark.
#include "service/liuyao_glossary.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::liuyao_glossary;

namespace {

// Writes each term as category, colon and term, with a slash and the label when there is one. An
// empty list gives an empty string, which is how the tables below express "no terms".
QString shownLineTerms(const QList<GlossaryTerm>& terms) {
    QStringList parts;
    for (const GlossaryTerm& t : terms) {
        parts.append(t.category + u':' + t.term + (t.label ? u'/' + *t.label : QString()));
    }
    return parts.join(u'|');
}

}  // namespace

// The tables build on each other: the pair from the first is the input of the na jia lookup, and
// its result decides whether a line text gets a na yin term.
class LiuyaoGlossaryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outerInner_data();
    void outerInner();
    void naJia_data();
    void naJia();
    void lineTerms_data();
    void lineTerms();
    void roleTerms_data();
    void roleTerms();
};

// The code is read from the top line down, with 1 for a solid line, so the first three characters
// are the outer trigram.
void LiuyaoGlossaryTest::outerInner_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("乾 over 坤") << u"111000"_s << u"乾坤"_s;
    // This row fixes the reading direction: 001 is 震 just when its solid line is at the bottom,
    // and 110 is 巽 just when its broken line is there. 乾, 坤, 坎 and 离 look the same both ways.
    QTest::newRow("震 over 巽") << u"001110"_s << u"震巽"_s;
    QTest::newRow("坎 over 离") << u"010101"_s << u"坎离"_s;
    QTest::newRow("艮 over 兑") << u"100011"_s << u"艮兑"_s;
    // Too short, too long or holding another character, a code gives an empty pair and no partial
    // result.
    QTest::newRow("five characters") << u"11100"_s << QString();
    QTest::newRow("seven characters") << u"1110001"_s << QString();
    QTest::newRow("other character") << u"11100x"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void LiuyaoGlossaryTest::outerInner() {
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(liuyaoOuterInner(code), expected);
}

void LiuyaoGlossaryTest::naJia_data() {
    QTest::addColumn<QString>("pair");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("乾坤 line 1: inner 坤, stem 乙") << u"乾坤"_s << 1 << u"乙未"_s;
    QTest::newRow("乾坤 line 4: outer 乾, stem 壬") << u"乾坤"_s << 4 << u"壬午"_s;
    // 乾 has the stem 甲 as inner trigram, while the row above shows it with 壬 as outer. The stem
    // depends on the place and not just on the trigram.
    QTest::newRow("乾乾 line 1") << u"乾乾"_s << 1 << u"甲子"_s;
    QTest::newRow("坤坤 line 6: outer stem 癸") << u"坤坤"_s << 6 << u"癸酉"_s;
    QTest::newRow("巽 keeps one stem") << u"巽巽"_s << 5 << u"辛巳"_s;
    QTest::newRow("line 0") << u"乾坤"_s << 0 << QString();
    QTest::newRow("line 7") << u"乾坤"_s << 7 << QString();
    QTest::newRow("one character") << u"乾"_s << 1 << QString();
    QTest::newRow("not a trigram") << u"乾宫"_s << 1 << QString();
}

void LiuyaoGlossaryTest::naJia() {
    QFETCH(QString, pair);
    QFETCH(int, line);
    QFETCH(QString, expected);
    QCOMPARE(liuyaoNaJia(pair, line), expected);
}

// A line text is four characters: two for the relative, one for the branch and one for the
// element. The two flags each leave out one term.
void LiuyaoGlossaryTest::lineTerms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pair");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("expected");
    QTest::newRow("main line with its na yin")
        << u"父母未土"_s << u"乾坤"_s << 1 << false << false
        << u"六亲:父母|地支:未|五行:土|纳音:沙中金/乙未沙中金|爻位:初爻"_s;
    QTest::newRow("changed line has no element")
        << u"父母未土"_s << u"乾坤"_s << 1 << true << false << u"六亲:父母|地支:未|纳音:沙中金/乙未沙中金|爻位:初爻"_s;
    // A hidden line keeps its element, unlike a changed one, and loses the position instead.
    QTest::newRow("hidden line has no position")
        << u"父母未土"_s << u"乾坤"_s << 1 << false << true << u"六亲:父母|地支:未|五行:土|纳音:沙中金/乙未沙中金"_s;
    // The text says 丑 but the na jia is 乙未, so no stem can be given to the branch. The other terms
    // do not depend on that match and stay.
    QTest::newRow("branch other than the na jia: no na yin")
        << u"父母丑土"_s << u"乾坤"_s << 1 << false << false << u"六亲:父母|地支:丑|五行:土|爻位:初爻"_s;
    QTest::newRow("top line is 六爻") << u"父母戌土"_s << u"乾乾"_s << 6 << false << false
                                     << u"六亲:父母|地支:戌|五行:土|纳音:大海水/壬戌大海水|爻位:六爻"_s;
    QTest::newRow("na yin shown as 佛灯火")
        << u"父母辰土"_s << u"乾乾"_s << 3 << false << false << u"六亲:父母|地支:辰|五行:土|纳音:佛灯火/甲辰佛灯火|爻位:三爻"_s;
    QTest::newRow("three characters") << u"父母未"_s << u"乾坤"_s << 1 << false << false << QString();
    // A line number outside 1 to 6 empties the whole list, not just the position term.
    QTest::newRow("line 7") << u"兄弟子木"_s << u"乾坤"_s << 7 << false << false << QString();
    // Here and in the next two rows one unknown part, be it relative, branch or element, drops all
    // the terms.
    QTest::newRow("not a relative") << u"朋友子水"_s << u"乾坤"_s << 1 << false << false << QString();
    QTest::newRow("not a branch") << u"兄弟甲木"_s << u"乾坤"_s << 1 << false << false << QString();
    QTest::newRow("not an element") << u"兄弟子风"_s << u"乾坤"_s << 1 << false << false << QString();
    // Without a pair there is no na jia to compare with, so just the na yin is missing.
    QTest::newRow("unknown pair keeps the other terms")
        << u"兄弟子水"_s << QString() << 2 << false << false << u"六亲:兄弟|地支:子|五行:水|爻位:二爻"_s;
}

void LiuyaoGlossaryTest::lineTerms() {
    QFETCH(QString, text);
    QFETCH(QString, pair);
    QFETCH(int, line);
    QFETCH(bool, changed);
    QFETCH(bool, hidden);
    QFETCH(QString, expected);
    QCOMPARE(shownLineTerms(liuyaoLineGlossaryTerms(text, pair, line, changed, hidden)), expected);
}

// A mark gives two terms in a fixed order: first its role, then the position of its line.
void LiuyaoGlossaryTest::roleTerms_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("世 at the top") << u"世"_s << 6 << u"爻位:世爻|爻位:六爻"_s;
    QTest::newRow("应 at line 3") << u"应"_s << 3 << u"爻位:应爻|爻位:三爻"_s;
    QTest::newRow("other role") << u"动"_s << 3 << QString();
    // The role is valid, yet it is not returned alone when the line number is out of range.
    QTest::newRow("line outside") << u"世"_s << 0 << QString();
}

void LiuyaoGlossaryTest::roleTerms() {
    QFETCH(QString, role);
    QFETCH(int, line);
    QFETCH(QString, expected);
    // Uses the same formatter as the line terms, so order and categories are compared as well.
    QCOMPARE(shownLineTerms(liuyaoRoleGlossaryTerms(role, line)), expected);
}

QIWU_TEST_GUILESS_MAIN(LiuyaoGlossaryTest)
#include "liuyao_glossary_test.moc"
