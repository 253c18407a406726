// The knowledge index: loading the corpus once, postings and weights, and
// the budgeted reading of one section.
#include "service/ai_knowledge.h"

#include "service/knowledge_query.h"
#include "support/future_wait.h"
#include "support/knowledge_fixture.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"
#include <atomic>
#include <cmath>

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Copies the span into a list that QCOMPARE can compare and print. The numbers are zero-based
// positions in the index's page list, not the page numbers of a book.
QList<int> postingsOf(const KnowledgeIndex& index, const QString& term) {
    const std::span<const int> list = index.postings(term);
    return QList<int>(list.begin(), list.end());
}

// Joins the excerpts with nothing between them, so the length of the result can be compared with
// read offsets.
QString joined(const KnowledgeSource& source) {
    QString text;
    for (const KnowledgePage& page : source.pages) text += page.text;
    return text;
}

// One section of one page of `text`.
std::shared_ptr<const KnowledgeIndex> onePage(const QString& text) {
    // The page is number 1 of book b1 and has no heading, so its only section is "b1-s1-0": book,
    // page number, offset in the page.
    return knowledge::indexOf({knowledge::page(u"b1"_s, 1, u"章"_s, text)});
}

}  // namespace

// The first tests load through BundledAiKnowledge, whose reader callable supplies the corpus text
// and counts how often it is asked. The others mostly build a KnowledgeIndex from a few small
// pages, so that positions, weights and offsets can be worked out by hand.
class AiKnowledgeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void incompatibleCorpusIsRefusedThenRetried();
    void concurrentFirstCallsReadOnce();
    void unreadableAssetIsRetried();
    void parseRefusals_data();
    void parseRefusals();
    void pagesOfTheTopLevelOnly();
    void wrongTypeFailsTheFirstRead();
    void postingsAndWeights();
    void partOfALoadedIndexIndexesAlike();
    void emptyIndexWeighsNothing();
    void quotedConcepts();
    void readEndsAtASentenceInTheBudgetsSecondHalf_data();
    void readEndsAtASentenceInTheBudgetsSecondHalf();
    void readAcrossPagesAndContinue();
    void readRefusals_data();
    void readRefusals();
    void citationLinks_data();
    void citationLinks();
};

void AiKnowledgeTest::incompatibleCorpusIsRefusedThenRetried() {
    // Atomic, since the reader may be called from another thread than the one that checks the
    // count.
    std::atomic<int> reads = 0;
    BundledAiKnowledge service([&] {
        // The first read returns schema 2, which is refused; later reads return schema 1. A
        // failure that was kept would make the second catalog() call fail as well.
        const int schema = ++reads == 1 ? 2 : 1;
        return knowledge::corpusText({knowledge::page(u"b1"_s, 1, u"章"_s, u"用神"_s)}, schema);
    });
    const auto failure = failureOf<KnowledgeCorpusError>(service.catalog());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), KnowledgeCorpusError::Kind::incompatible);
    QCOMPARE(failure->message(), u"知识库版本不兼容"_s);

    const auto retried = service.catalog();
    QVERIFY(waitFor(retried));
    QCOMPARE(reads.load(), 2);
    QCOMPARE(retried.result()->version(), u"test-1"_s);
    // This compares shared pointers, so it asks for the same index object and not merely an equal
    // one.
    QCOMPARE(service.catalog().result(), retried.result());  // kept once loaded
    QCOMPARE(reads.load(), 2);
}

void AiKnowledgeTest::concurrentFirstCallsReadOnce() {
    std::atomic<int> reads = 0;
    BundledAiKnowledge service([&] {
        ++reads;
        return knowledge::corpusText(knowledge::searchCorpus());
    });
    const auto first = service.catalog();
    // Asked before the first future is waited for, so the second call has to join a load in
    // progress or take its result, not start a read of its own.
    const auto second = service.catalog();
    QVERIFY(waitFor(first));
    QVERIFY(waitFor(second));
    QCOMPARE(reads.load(), 1);
    QCOMPARE(first.result().get(), second.result().get());
}

void AiKnowledgeTest::unreadableAssetIsRetried() {
    int reads = 0;
    BundledAiKnowledge service([&] {
        // A reader's own exception must reach the caller with its type intact, and like a refused
        // corpus it must not be remembered.
        if (++reads == 1) throw KnowledgeAssetError("cannot read");
        // A corpus without pages is valid and loads as an empty index.
        return knowledge::corpusText({});
    });
    QVERIFY(failureOf<KnowledgeAssetError>(service.catalog()));
    const auto retried = service.catalog();
    QVERIFY(waitFor(retried));
    QCOMPARE(retried.result()->pages().size(), 0);
    QCOMPARE(reads, 2);
}

void AiKnowledgeTest::parseRefusals_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    // The kinds travel as int so that the data table needs no metatype for the enum.
    const int malformed = int(KnowledgeCorpusError::Kind::malformed);
    const int incompatible = int(KnowledgeCorpusError::Kind::incompatible);
    QTest::newRow("not JSON") << QByteArray("{\"schemaVersion\":1,") << malformed;
    QTest::newRow("not an object") << QByteArray("[1]") << malformed;
    // A schema version that is missing or of the wrong type counts as incompatible, not malformed:
    // the version is judged apart from the shape of the rest.
    QTest::newRow("no schema version") << QByteArray(R"({"version":"v","pages":[]})") << incompatible;
    QTest::newRow("schema version as text") << QByteArray(R"({"schemaVersion":"1","version":"v","pages":[]})")
                                            << incompatible;
    QTest::newRow("version not text") << QByteArray(R"({"schemaVersion":1,"version":1,"pages":[]})") << malformed;
    QTest::newRow("pages not an array") << QByteArray(R"({"schemaVersion":1,"version":"v","pages":{}})")
                                        << malformed;
    QTest::newRow("a page not an object") << QByteArray(R"({"schemaVersion":1,"version":"v","pages":[1]})")
                                          << malformed;
    // The good page in front makes sure that later elements are checked too, not just the first.
    QTest::newRow("a page not an object after a page")
        << QByteArray(R"({"schemaVersion":1,"version":"v","pages":[{"id":"b1-p1"},[]]})") << malformed;
    QTest::newRow("pages not an array, holding page objects")
        << QByteArray(R"({"schemaVersion":1,"version":"v","pages":{"a":{"id":"b1-p1"}}})") << malformed;
}

// Pages are read as the parser meets them; the document's own meaning holds:
// only the top level's "pages" are pages, and of a key given twice the last.
void AiKnowledgeTest::pagesOfTheTopLevelOnly() {
    const auto pageText = [](const QString& bookId) {
        return QByteArray::fromStdString(knowledge::page(bookId, 1, u"章"_s, u"用神旺相"_s).dump());
    };
    // Four pages contain the term, under three "pages" keys: m nested in "meta", b1 in the first
    // top-level list, b2 and b3 in the last. "version" stands between the two lists, so the parser
    // cannot rely on having seen it before the first page.
    const QByteArray text = R"({"schemaVersion":1,"meta":{"pages":[)" + pageText(u"m"_s) + R"(]},"pages":[)" +
                            pageText(u"b1"_s) + R"(],"version":"v","pages":[)" + pageText(u"b2"_s) + "," +
                            pageText(u"b3"_s) + "]}";
    const std::shared_ptr<const KnowledgeIndex> index = KnowledgeIndex::parse(text);
    QStringList ids;
    for (const KnowledgeCorpusPage& page : index->pages()) ids << page.id();
    QCOMPARE(ids, (QStringList{u"b2-p1"_s, u"b3-p1"_s}));
    // Two postings, not four: pages that were read and then replaced must leave nothing in the
    // index.
    QCOMPARE(index->postings(u"用神"_s).size(), 2);
}

void AiKnowledgeTest::parseRefusals() {
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    try {
        KnowledgeIndex::parse(text);
        QFAIL("parsed");
    } catch (const KnowledgeCorpusError& e) {
        QCOMPARE(int(e.kind()), kind);
    }
}

void AiKnowledgeTest::wrongTypeFailsTheFirstRead() {
    // Only the keys a step reads can fail it: an unsearchable page with a
    // numeric text loads, and fails the section split that reads it.
    OrderedJson odd = knowledge::page(u"b1"_s, 2, u"章"_s, u""_s);
    odd["text"] = 5;
    odd["searchable"] = false;
    const auto index = knowledge::indexOf({knowledge::page(u"b1"_s, 1, u"章"_s, u"用神"_s), odd});
    // Loading succeeded and the searchable page keeps position 0.
    QCOMPARE(postingsOf(*index, u"用神"_s), QList<int>{0});
    try {
        // The split into sections reads the text of unsearchable pages as well, so the number is
        // met here.
        index->sections();
        QFAIL("split");
    } catch (const KnowledgeCorpusError& e) {
        QCOMPARE(e.kind(), KnowledgeCorpusError::Kind::wrongType);
    }
}

void AiKnowledgeTest::postingsAndWeights() {
    OrderedJson unsearchable = knowledge::page(u"b1"_s, 3, u"附录"_s, u"用神旺相"_s);
    // A page without the key is treated as unsearchable, the same as one where it is false.
    unsearchable.erase("searchable");
    const auto index = knowledge::indexOf({
        knowledge::page(u"b1"_s, 1, u"用神章"_s, u"用神旺相，回头生。"_s),
        knowledge::page(u"b1"_s, 2, u"世应章"_s, u"世爻持用神，用神不空。"_s),
        unsearchable,
        knowledge::page(u"b2"_s, 1, u"十神"_s, u"正官 ABC 12"_s, u"bazi"_s),
    });
    QCOMPARE(postingsOf(*index, u"用神"_s), (QList<int>{0, 1}));
    // A two-character term taken from the middle of the chapter title "用神章"; the page's text does
    // not contain it.
    QCOMPARE(postingsOf(*index, u"神章"_s), QList<int>{0});  // from the chapter
    QCOMPARE(postingsOf(*index, u"回头生"_s), QList<int>{0});
    // The page has "ABC": Latin letters are indexed in lower case.
    QCOMPARE(postingsOf(*index, u"abc"_s), QList<int>{3});
    QCOMPARE(postingsOf(*index, u"附录"_s), QList<int>{});
    // N counts all four pages, the unsearchable one too.
    QCOMPARE(index->weight(u"用神"_s), std::log(4.0 / 3 + 1));
    // The weight is ln(N / (n + 1) + 1), with n the number of postings. Two postings of four pages
    // give ln(2.33), about 0.85; none gives ln(5), about 1.61. Rarer terms weigh more, and an
    // unknown term does not divide by zero.
    QCOMPARE(index->weight(u"附录"_s), std::log(4.0 / 1 + 1));
}

// An index over some of a loaded index's pages reuses what the first one
// derived from them; it must index exactly as one built from the page objects.
void AiKnowledgeTest::partOfALoadedIndexIndexesAlike() {
    const auto loaded = knowledge::indexOf(knowledge::searchCorpus());
    // These pages come from the loaded index and bring along what it has already derived; the list
    // below is built from the raw objects and has to derive it again.
    QList<KnowledgeCorpusPage> reused;
    for (const KnowledgeCorpusPage& page : loaded->pages()) {
        if (page.domain() == u"liuyao"_s) reused.append(page);
    }
    QList<KnowledgeCorpusPage> fresh;
    for (const OrderedJson& page : knowledge::searchCorpus()) {
        if (page["domain"] == "liuyao") fresh.append(KnowledgeCorpusPage::fromJson(page));
    }
    const KnowledgeIndex fromLoaded(loaded->version(), reused);
    const KnowledgeIndex fromScratch(loaded->version(), fresh);
    QCOMPARE(fromLoaded.termCount(), fromScratch.termCount());
    // Guards the comparison itself: the part must really have lost terms, or both indexes could
    // match simply because nothing was left out.
    QVERIFY(fromLoaded.termCount() < loaded->termCount());
    for (const KnowledgeCorpusPage& page : fresh) {
        // Equal term counts alone could hide different terms or positions, so the postings of each
        // term of each page are compared as well.
        for (const QString& term : knowledge_query::terms(page.chapter() + u' ' + page.text()))
            QCOMPARE(postingsOf(fromLoaded, term), postingsOf(fromScratch, term));
    }
    const QStringList question = {u"六爻：用神的旺衰与强弱"_s};
    // The search must also choose the same sources, in the same order.
    QCOMPARE(fromLoaded.search(question).sources, fromScratch.search(question).sources);
}

void AiKnowledgeTest::emptyIndexWeighsNothing() {
    const KnowledgeIndex index(u"v"_s, {});
    QCOMPARE(index.termCount(), 0);
    // With no pages the formula gives ln(0 / 1 + 1), which is 0.
    QCOMPARE(index.weight(u"用神"_s), 0.0);
    QCOMPARE(index.sections().size(), 0);
}

void AiKnowledgeTest::quotedConcepts() {
    // Three ideographs would be long enough for a concept, so only the flag keeps this one out.
    OrderedJson hidden = knowledge::page(u"b1"_s, 2, u"章"_s, u"“不收录”"_s);
    hidden["searchable"] = false;
    // Of the four quoted pieces, the first and third become the same text once the blank is gone
    // and are listed once. The other two have two ideographs each and are dropped, whichever
    // quotation marks they use.
    const auto index = knowledge::indexOf({
        knowledge::page(u"b1"_s, 1, u"章"_s, u"称为“回头 之克”，又名「反伤」，“回头之克”；“用神”"_s),
        hidden,
    });
    // White space goes before matching; 2 ideographs are too few.
    QCOMPARE(index->quotedConcepts(), QStringList{u"回头之克"_s});
}

void AiKnowledgeTest::readEndsAtASentenceInTheBudgetsSecondHalf_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    // Text without any sentence end, so the breaks set below are the only ones a read can find.
    const QString plain = knowledge::repeated(u"旺"_s, 5000);
    QString withBreaks = plain;
    withBreaks[499] = u'。';   // before half of the budget: not used
    // A valid break, but the newline further on wins: the latest one within the budget is used,
    // which gives 1800 characters and not 1500.
    withBreaks[1499] = u'！';
    withBreaks[1799] = u'\n';  // the last break within the budget
    QString earlyOnly = plain;
    // With a budget of 2000, index 999 is the last position that is too early. The read then
    // ignores the break and takes the full 2000 characters.
    earlyOnly[999] = u'？';    // just before half of the budget
    QTest::newRow("last break in the second half") << withBreaks << 1800;
    QTest::newRow("break only in the first half") << earlyOnly << 2000;
    QTest::newRow("no break") << plain << 2000;
}

void AiKnowledgeTest::readEndsAtASentenceInTheBudgetsSecondHalf() {
    QFETCH(QString, text);
    QFETCH(int, length);
    const auto index = onePage(text);
    const KnowledgeAnswerContext read = index->readTopic(u"b1-s1-0"_s, 2000);
    QCOMPARE(read.sources.size(), 1);
    // The break character itself belongs to the excerpt: a newline at index 1799 gives a length of
    // 1800.
    QCOMPARE(read.sources[0].pages[0].text, text.first(length));
    QCOMPARE(read.continuations.size(), 1);
    // The continuation starts right after the excerpt, so 1800 characters read leave 3200 of the
    // 5000.
    QCOMPARE(read.continuations[0]["offset"], length);
    QCOMPARE(read.continuations[0]["remainingCharacters"], 5000 - length);
    QCOMPARE(read.sections, QList<OrderedJson>{index->sections()[0].reference()});
    QVERIFY(!read.message);
}

void AiKnowledgeTest::readAcrossPagesAndContinue() {
    // Page 9 comes first in the list though its number is the highest: the locator is taken by
    // list order, and the pieces read from pages 7 and 8 must carry it.
    OrderedJson third = knowledge::page(u"b1"_s, 9, u"章"_s, knowledge::repeated(u"元神发动。"_s, 600));
    third["locatorType"] = "case_unit";
    const auto index = knowledge::indexOf({
        third,  // the book's first page names its locator
        knowledge::page(u"b1"_s, 7, u"章"_s, u"序\n▲用神的判断\n"_s + knowledge::repeated(u"用神旺相。"_s, 700)),
        knowledge::page(u"b1"_s, 8, u"章"_s, knowledge::repeated(u"忌神安静。"_s, 900)),
    });
    const KnowledgeSection* section = nullptr;
    for (const KnowledgeSection& s : index->sections()) {
        if (s.title() == u"用神的判断"_s) section = &s;
    }
    QVERIFY(section);
    // The heading follows "序" and a newline, so the section starts at offset 2 of page 7. The
    // title drops the "▲" mark.
    QCOMPARE(section->sectionId(), u"b1-s7-2"_s);

    // Following the continuations reads the whole section exactly once.
    QString read;
    // Counts from the start of the section, across its pages, unlike startOffset, which counts
    // within one page.
    qsizetype offset = 0;
    int reads = 0;
    while (true) {
        const KnowledgeAnswerContext piece = index->readTopic(section->sectionId(), 500, offset);
        const KnowledgeSource& source = piece.sources.at(0);
        QCOMPARE(source.locatorType, u"case_unit"_s);
        // A source is named after the first page its excerpt touches, so the id changes as the
        // reading moves on to the next page.
        QCOMPARE(source.id, u"b1-p"_s + QString::number(source.pages[0].number));
        read += joined(source);
        ++reads;
        if (piece.continuations.isEmpty()) break;
        offset = piece.continuations[0]["offset"].get<qsizetype>();
        // The next offset must equal what has been read so far: a larger one would skip text, a
        // smaller one would repeat it.
        QCOMPARE(offset, read.size());
    }
    QString whole;
    for (const KnowledgePage& page : section->pages()) whole += page.text;
    QCOMPARE(read, whole);
    // Makes sure the loop really followed several continuations and did not get the section in one
    // piece.
    QVERIFY(reads > 3);

    // A read over the page boundary: one excerpt per page, each with its own
    // number and offset in that page's text.
    const qsizetype firstLength = section->pages()[0].text.size();
    // Starting 500 characters before the end of page 7 with a budget of 1000 leaves up to 500
    // characters for page 8.
    const KnowledgeAnswerContext across = index->readTopic(section->sectionId(), 1000, firstLength - 500);
    QCOMPARE(across.sources.size(), 1);
    const KnowledgeSource& source = across.sources[0];
    QCOMPARE(source.id, u"b1-p7"_s);
    QCOMPARE(source.pages.size(), 2);
    QCOMPARE(source.pages[0].number, 7);
    // The section's text on this page begins after the 2 characters before the heading, so they
    // are added to turn a section offset into a page offset.
    QCOMPARE(source.pages[0].startOffset, 2 + firstLength - 500);
    QCOMPARE(source.pages[1].number, 8);
    QCOMPARE(source.pages[1].startOffset, 0);
}

void AiKnowledgeTest::readRefusals_data() {
    QTest::addColumn<QString>("sectionId");
    QTest::addColumn<int>("budget");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("message");
    const QString where = u"知识小节读取位置无效"_s;
    QTest::newRow("unknown section") << u"b1-s2-0"_s << 100 << 0 << u"未找到该知识小节"_s;
    // The text has 4 characters, so valid offsets run from 0 to 3. The end itself is refused, not
    // answered with an empty excerpt.
    QTest::newRow("offset at the end") << u"b1-s1-0"_s << 100 << 4 << where;
    QTest::newRow("negative offset") << u"b1-s1-0"_s << 100 << -1 << where;
    // A budget of 0 could never advance, and a caller following continuations would not come to an
    // end.
    QTest::newRow("budget 0") << u"b1-s1-0"_s << 0 << 0 << where;
}

void AiKnowledgeTest::readRefusals() {
    QFETCH(QString, sectionId);
    QFETCH(int, budget);
    QFETCH(int, offset);
    QFETCH(QString, message);
    const auto index = onePage(u"用神旺相"_s);
    // readTopic() throws at the call, with one error type for an unknown section and for a bad
    // position; the message tells them apart.
    try {
        index->readTopic(sectionId, budget, offset);
        QFAIL("read");
    } catch (const KnowledgeArgumentError& e) {
        QCOMPARE(e.message(), message);
    }
}

void AiKnowledgeTest::citationLinks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    // The whole link goes, its text included, and the punctuation around it stays.
    QTest::newRow("knowledge link") << u"见[增删卜易](knowledge://b1-p3)。"_s << u"见。"_s;
    QTest::newRow("empty link text") << u"a[](knowledge://b1-s3-0)b"_s << u"ab"_s;
    QTest::newRow("other target") << u"[书](https://example.com/b1)"_s << u"[书](https://example.com/b1)"_s;
    // A blank in the target means this is not taken as a citation, so the text is left as written.
    QTest::newRow("space in the target") << u"[书](knowledge://b1 p3)"_s << u"[书](knowledge://b1 p3)"_s;
    // The character between the links must survive, so each match has to end at its own closing
    // bracket and not run on to the last one.
    QTest::newRow("every link") << u"[a](knowledge://x)与[b](knowledge://y)"_s << u"与"_s;
}

void AiKnowledgeTest::citationLinks() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QCOMPARE(normalizeKnowledgeCitations(text), normalized);
}

QIWU_TEST_GUILESS_MAIN(AiKnowledgeTest)
#include "ai_knowledge_test.moc"
