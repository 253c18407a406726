// The ranked search of the knowledge index over a small corpus of two books:
// the question's domain, follow-ups, what comes back when nothing can be
// read, chapter questions and the reading budget.
#include "service/ai_knowledge.h"
#include "utils/json_util.h"

#include "support/knowledge_fixture.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs questions through the ranked search of a small fixed corpus, shared by the tests as one
// constant index. Some tests compare a result with fixed ids or messages. Others compute the
// expected value from the index itself, by asking the direct question or by calling readTopic with
// the same share of the budget. An answer has the sections chosen, the sources actually read and
// the continuations from which reading can go on, or else only a message.
const KnowledgeIndex& corpus() {
    // The static is built on first use and lives until the process ends, so references into the
    // index stay valid for the tests.
    static const std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(knowledge::searchCorpus());
    return *index;
}

QStringList sectionIds(const QList<OrderedJson>& maps) {
    QStringList ids;
    for (const OrderedJson& map : maps) ids << QString::fromStdString(map["sectionId"].get<std::string>());
    return ids;
}

// A source can span several pages, and the sum of their text lengths is what the budget test
// deducts for it.
qsizetype lengthOf(const KnowledgeSource& source) {
    qsizetype length = 0;
    for (const KnowledgePage& page : source.pages) length += page.text.size();
    return length;
}

const KnowledgeSection& section(const QString& id) {
    for (const KnowledgeSection& s : corpus().sections()) {
        if (s.sectionId() == id) return s;
    }
    // qFatal does not return, so no value is needed after it. An unknown id is a mistake in the
    // test data and ends the whole run.
    qFatal("no section %s", qPrintable(id));
}

}  // namespace

class KnowledgeSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void domainOfAQuestion_data();
    void domainOfAQuestion();
    void nothingToRead_data();
    void nothingToRead();
    void followUpTakesTheEarlierTopic_data();
    void followUpTakesTheEarlierTopic();
    void prefixMakesABaziSearch();
    void definitionQuestion();
    void chapterQuestionSharesTheBudget();
    void budgetUnder500ReadsNothing();
};

void KnowledgeSearchTest::domainOfAQuestion_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("domain");  // empty: none
    QTest::newRow("bazi named") << u"八字用神"_s << u"bazi"_s;
    QTest::newRow("liuyao named") << u"六爻：用神"_s << u"liuyao"_s;
    QTest::newRow("liuyao marker") << u"世爻旺相"_s << u"liuyao"_s;
    QTest::newRow("bazi words only") << u"正官七杀"_s << u"bazi"_s;
    QTest::newRow("用神 alone") << u"用神"_s << QString();
    // 用神 alone gives no domain in the row above; with 休囚 beside it the titles of the corpus tip
    // the question to liuyao.
    QTest::newRow("by the corpus's titles") << u"用神休囚"_s << u"liuyao"_s;
    QTest::newRow("both named, corpus undecided") << u"八字与六爻"_s << QString();
}

void KnowledgeSearchTest::domainOfAQuestion() {
    QFETCH(QString, question);
    QFETCH(QString, domain);
    // A question without a domain gives an unset optional, compared here as the empty text of the
    // table.
    QCOMPARE(corpus().domainFor(question).value_or(QString()), domain);
}

void KnowledgeSearchTest::nothingToRead_data() {
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QString>("message");
    QTest::newRow("no question") << QStringList{} << u"你想了解松涧八字还是苍岩六爻？"_s;
    QTest::newRow("both traditions named") << QStringList{u"八字和六爻哪个准"_s} << u"你问的是松涧八字还是苍岩六爻？"_s;
    QTest::newRow("no domain word")
        << QStringList{u"今天天气怎么样"_s} << u"我可以解答苍岩六爻、松涧八字问题，也可以起卦、排盘。"_s;
    // 80 characters are never a follow-up, even with 继续.
    QTest::newRow("80 characters with 继续")
        << QStringList{u"六爻：什么是用神"_s, u"继续"_s + QString(78, u'。')}
        << u"我可以解答苍岩六爻、松涧八字问题，也可以起卦、排盘。"_s;
    // The tradition is clear here but no page covers the words, so the user is asked for a proper
    // term instead of being told what can be asked.
    QTest::newRow("nothing covered") << QStringList{u"六爻：量子力学"_s}
                                     << u"暂未查到足够依据，请补充具体术语或所问事情。"_s;
    // The prefix alone does not settle the tradition: with 澹园 in the question the reply is the
    // same as when both are named.
    QTest::newRow("prefix with 澹园")
        << QStringList{u"松涧八字：澹园的用神"_s} << u"你问的是松涧八字还是苍岩六爻？"_s;
}

void KnowledgeSearchTest::nothingToRead() {
    QFETCH(QStringList, questions);
    QFETCH(QString, message);
    // No budget is passed, so the default applies. The refusals do not depend on it.
    const KnowledgeAnswerContext result = corpus().search(questions);
    QCOMPARE(result.message, message);
    QVERIFY(result.sections.isEmpty());
    QVERIFY(result.continuations.isEmpty());
    QVERIFY(result.sources.isEmpty());
}

void KnowledgeSearchTest::followUpTakesTheEarlierTopic_data() {
    QTest::addColumn<QStringList>("questions");
    QTest::newRow("fillers and single characters") << QStringList{u"六爻：什么是用神"_s, u"那这个呢"_s};
    // The weather question in between has no domain, so the search goes back past it to the first
    // question.
    QTest::newRow("nearest earlier question with a domain")
        << QStringList{u"六爻：什么是用神"_s, u"今天天气怎么样"_s, u"那这个呢"_s};
    // 继续 and 77 full stops make 79 characters, the longest that still counts as a follow-up; one
    // more gives the refused row of the table above.
    QTest::newRow("79 characters with 继续") << QStringList{u"六爻：什么是用神"_s, u"继续"_s + QString(77, u'。')};
}

void KnowledgeSearchTest::followUpTakesTheEarlierTopic() {
    QFETCH(QStringList, questions);
    const KnowledgeAnswerContext direct = corpus().search({u"六爻：什么是用神"_s});
    const KnowledgeAnswerContext followUp = corpus().search(questions);
    // Without this check two empty answers would compare equal and the test would prove nothing.
    QVERIFY(!direct.sections.isEmpty());
    QCOMPARE(followUp.sections, direct.sections);
    QCOMPARE(followUp.sources, direct.sources);
}

// 用神 alone is undecided between the traditions. The prefix settles it, and only the section of the
// second book comes back.
void KnowledgeSearchTest::prefixMakesABaziSearch() {
    const KnowledgeAnswerContext result = corpus().search({u"松涧八字：用神"_s});
    QVERIFY(!result.message);
    QCOMPARE(sectionIds(result.sections), QStringList{u"b2-s1-0"_s});
    QCOMPARE(result.sources.size(), 1);
    QCOMPARE(result.sources[0].book, u"松涧命理"_s);
    // The kind of locator belongs to the book: this one counts case units, the first book PDF
    // pages.
    QCOMPARE(result.sources[0].locatorType, u"case_unit"_s);
    QCOMPARE(result.sources[0].version, u"test-1"_s);
}

void KnowledgeSearchTest::definitionQuestion() {
    // 用神 is defined in the first chapter ("用神：", "所谓用神", a basic
    // chapter): it is read first.
    const KnowledgeAnswerContext result = corpus().search({u"六爻：什么是用神？"_s});
    QVERIFY(!result.message);
    // value(0) gives a default element for an empty list, so a search that finds nothing fails the
    // comparison instead of reading out of range.
    QCOMPARE(sectionIds(result.sections).value(0), u"b1-s1-0"_s);
    QCOMPARE(result.sources.value(0).id, u"b1-p1"_s);
    QCOMPARE(result.sources.value(0).locatorType, u"pdf_page"_s);
}

// A question that spells out a chapter title gets every section of that
// chapter: three are read (2000 characters, half the rest, the rest of
// 6000), the fourth comes back unread.
void KnowledgeSearchTest::chapterQuestionSharesTheBudget() {
    const QStringList chapter = {u"b1-s3-0"_s, u"b1-s5-0"_s, u"b1-s7-0"_s, u"b1-s9-0"_s};
    const KnowledgeAnswerContext result = corpus().search({u"六爻：用神的旺衰与强弱"_s}, 6000);
    QVERIFY(!result.message);
    QCOMPARE(sectionIds(result.sections), chapter);

    // The reads are repeated by hand with the shares the search should give. What a read leaves
    // unused is passed on: had the first taken 1900 characters, 4100 would remain and the second
    // would get 2050.
    const KnowledgeAnswerContext first = corpus().readTopic(chapter[0], 2000);
    const qsizetype l1 = lengthOf(first.sources[0]);
    const KnowledgeAnswerContext second = corpus().readTopic(chapter[1], (6000 - l1) / 2);
    const qsizetype l2 = lengthOf(second.sources[0]);
    // The third section gets the whole rest and not another half, which leaves nothing for the
    // fourth.
    const KnowledgeAnswerContext third = corpus().readTopic(chapter[2], 6000 - l1 - l2);
    QCOMPARE(result.sources, (QList<KnowledgeSource>{first.sources[0], second.sources[0], third.sources[0]}));

    // A section has its continuation at the same position whether it was read or not, so the two
    // lists can be matched by index.
    QCOMPARE(sectionIds(result.continuations), chapter);
    // For a section that was read, the continuation is the one its own read returned.
    QCOMPARE(result.continuations[0], first.continuations[0]);
    // The unread section continues from offset 0, with its full length still remaining.
    QCOMPARE(result.continuations[3], section(chapter[3]).continuation(0));
    QCOMPARE(result.continuations[3]["remainingCharacters"], section(chapter[3]).totalLength());
}

// 499 is one below the least budget that is read with. The search still ranks and returns the four
// sections, so the caller learns what there is and can start each one from its beginning.
void KnowledgeSearchTest::budgetUnder500ReadsNothing() {
    const KnowledgeAnswerContext result = corpus().search({u"六爻：用神的旺衰与强弱"_s}, 499);
    QVERIFY(result.sources.isEmpty());
    QCOMPARE(sectionIds(result.continuations), sectionIds(result.sections));
    for (const OrderedJson& continuation : result.continuations) QCOMPARE(continuation["offset"], 0);
    QCOMPARE(result.sections.size(), 4);
}

QIWU_TEST_GUILESS_MAIN(KnowledgeSearchTest)
#include "knowledge_search_test.moc"
