// How questions and pages are cut into words for knowledge retrieval.
#include "service/knowledge_query.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

// Checks the text functions of knowledge_query, which hold no state between calls: cleanQuery
// replaces fillers and spelling variants, terms cuts what is left into search words, and phrases
// picks out longer unbroken runs. The order of the results counts as well as their content, since
// whole lists are compared. The vocabulary test pins the word lists that the cutting depends on.
class KnowledgeQueryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void vocabularyIsComplete();
    void cleaning_data();
    void cleaning();
    void terms_data();
    void terms();
    void phrases_data();
    void phrases();
};

void KnowledgeQueryTest::vocabularyIsComplete() {
    // Going through a set means that a word entered twice counts once, so a duplicate that pushed
    // out another word would lower the number.
    const auto distinct = [](auto list) { return QSet<QString>(list.begin(), list.end()).size(); };
    QStringList liuyao, bazi, fillers;
    for (QStringView w : knowledge_query::kLiuyaoTerms) liuyao << w.toString();
    for (QStringView w : knowledge_query::kBaziTerms) bazi << w.toString();
    for (QStringView w : knowledge_query::kFillers) fillers << w.toString();
    QCOMPARE(distinct(liuyao), 34);
    QCOMPARE(distinct(bazi), 24);
    QCOMPARE(distinct(fillers), 55);
    QCOMPARE(fillers.last(), u"有何"_s);
}

void KnowledgeQueryTest::cleaning_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    // A removed filler leaves one space behind: 什么是 and 呢 give the spaces on either side of 用神.
    QTest::newRow("question phrase and particle") << u"什么是用神呢"_s << u" 用神 "_s;
    QTest::newRow("spelling variants") << u"腾蛇原神世化"_s << u"螣蛇元神世动化"_s;
    QTest::newRow("white space runs, ideographic space included") << u"用神 \u3000\n忌神"_s << u"用神 忌神"_s;
    QTest::newRow("lower case") << u"ABC 12"_s << u"abc 12"_s;
    // The longest filler goes first: 是什么意思 is not cut into 是 and 意思.
    QTest::newRow("longest filler first") << u"旬空是什么意思"_s << u"旬空 "_s;
    // Three fillers in a row leave three spaces. Runs of white space in the question shrink to
    // one, but those left by fillers are not joined again.
    QTest::newRow("every occurrence") << u"六爻八字六爻"_s << u"   "_s;
    // 什么是 starts earlier, but 是什么意思 is longer and goes first; what it
    // leaves of the shorter one is no filler any more.
    QTest::newRow("overlapping fillers, longer first") << u"什么是什么意思"_s << u"  "_s;
    QTest::newRow("variants next to white space and particles") << u"腾 蛇啊原神\t\t世化"_s << u"腾 蛇 元神 世动化"_s;
}

void KnowledgeQueryTest::cleaning() {
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(knowledge_query::cleanQuery(text), cleaned);
}

void KnowledgeQueryTest::terms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::newRow("filler question") << u"什么是用神呢"_s << QStringList{u"用神"_s};
    // After the spelling change the run is 元神旺相, and its overlapping pairs are 元神, 神旺 and 旺相.
    QTest::newRow("原神 reads as 元神") << u"原神旺相"_s << QStringList{u"元神"_s, u"神旺"_s, u"旺相"_s};
    QTest::newRow("回头生 whole and in pieces") << u"回头生"_s << QStringList{u"回头生"_s, u"回头"_s, u"头生"_s};
    // Cleaning has already taken 作用 out of 回头作用.
    QTest::newRow("回头作用 never whole") << u"回头作用"_s << QStringList{u"回头"_s};
    QTest::newRow("letters and digits whole") << u"ABC 12"_s << QStringList{u"abc"_s, u"12"_s};
    QTest::newRow("single ideographs give nothing") << u"卦，爻。"_s << QStringList{};
    // The pairs are 用神, 神用 and 用神 again; the first occurrence keeps its place and the later one is
    // dropped.
    QTest::newRow("repeats dropped") << u"用神用神"_s << QStringList{u"用神"_s, u"神用"_s};
}

void KnowledgeQueryTest::terms() {
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QCOMPARE(knowledge_query::terms(text), terms);
}

void KnowledgeQueryTest::phrases_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("phrases");
    QTest::newRow("joiners break runs") << u"用神旺相与元神发动"_s << QStringList{u"用神旺相"_s, u"元神发动"_s};
    // Three characters are too few for a phrase, while the four of 用神旺相 above are enough.
    QTest::newRow("short runs give none") << u"用神旺"_s << QStringList{};
    // The run has 18 characters. The first 16 make a phrase, and the remaining two, 庚辛, are too
    // short for another.
    QTest::newRow("long run cut at 16")
        << u"一二三四五六七八九十甲乙丙丁戊己庚辛"_s << QStringList{u"一二三四五六七八九十甲乙丙丁戊己"_s};
    QTest::newRow("repeats dropped") << u"用神旺相，用神旺相"_s << QStringList{u"用神旺相"_s};
}

void KnowledgeQueryTest::phrases() {
    QFETCH(QString, text);
    QFETCH(QStringList, phrases);
    QCOMPARE(knowledge_query::phrases(text), phrases);
}

QIWU_TEST_GUILESS_MAIN(KnowledgeQueryTest)
#include "knowledge_query_test.moc"
