// The assistant's side of the built-in corpus: the checks of a search, the
// text budget left by the task's evidence room, corpus pages by number and by
// chapter with their reading limits, the list of books, whether a request
// needs evidence, and the caution excerpts of the sections read.
#include "agent/knowledge_tools.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"
#include <atomic>

#include "support/future_wait.h"
#include "support/knowledge_fixture.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The index is built once, up front, and held by the lambda through a shared pointer, so it lives
// as long as the loader does. Each load hands back a future that is already finished.
KnowledgeTools toolsOver(const QList<OrderedJson>& pages) {
    std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(pages);
    return KnowledgeTools([index] { return QtFuture::makeReadyFuture(index); });
}

// Built on the first call and then shared by the tests that use the search corpus, so that index
// is not rebuilt for each data row.
const KnowledgeTools& searchTools() {
    static const KnowledgeTools tools = toolsOver(knowledge::searchCorpus());
    return tools;
}

template <class T>
T resultOf(QFuture<T> future) {
    // There is no value to return when the wait fails, and result() would block on an unfinished
    // future, so the whole run is ended instead of one test. A refusal stored in the future is
    // thrown again by result().
    if (!waitFor(future)) qFatal("a knowledge call did not finish");
    return future.result();
}

// The refusal a call ended with; "" when it succeeded.
template <class T>
QString refusalOf(QFuture<T> future) {
    // A text that no data row expects, so a call that never ends fails the comparison instead of
    // passing as a success.
    if (!waitFor(future)) return u"(still running)"_s;
    try {
        // This is what throws the error stored in the future; without it the catch below would see
        // nothing. Errors of another type are not caught here and reach the caller.
        future.waitForFinished();
    } catch (const KnowledgeArgumentError& e) {
        return e.message();
    }
    return {};
}

QStringList idsOf(const OrderedJson& list, const char* key = "sectionId") {
    QStringList ids;
    for (const OrderedJson& entry : list) ids << QString::fromStdString(entry.at(key).get<std::string>());
    return ids;
}

// Page numbers of all sources joined into one list in the order given, so a comparison checks
// pages and order but not where one source ends and the next begins.
QList<qint64> pagesOf(const OrderedJson& result) {
    QList<qint64> pages;
    for (const OrderedJson& source : result.at("sources")) {
        for (const OrderedJson& page : source.at("pages")) pages << page.at("number").get<qint64>();
    }
    return pages;
}

// Book "y": two chapters whose names both hold 总论, and one more.
QList<OrderedJson> chapterCorpus() {
    // The first name is also the beginning of the third page's name, so a match by part of a name
    // finds both chapters. The first chapter spans pages 1 and 2, which lets a start page inside
    // it be tested.
    return {knowledge::page(u"y"_s, 1, u"用神总论"_s, u"用神总论\n用神为占事之主。"_s),
            knowledge::page(u"y"_s, 2, u"用神总论"_s, u"用神旺相为吉。"_s),
            knowledge::page(u"y"_s, 3, u"用神总论补遗"_s, u"用神总论补遗\n用神伏藏另论。"_s),
            knowledge::page(u"y"_s, 4, u"旬空"_s, u"旬空\n旬空者，出空应事。"_s)};
}

}  // namespace

// Qt Test runs each private slot as a test and fills it from the slot of the same name ending in
// _data. The two names must change together, or the test loses its rows.
class KnowledgeToolsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void searchChecks_data();
    void searchChecks();
    void searchReadsWithinTheTaskRoom_data();
    void searchReadsWithinTheTaskRoom();
    void readPages_data();
    void readPages();
    void pageReadingStopsAtItsLimits();
    void readSection_data();
    void readSection();
    void listBooks();
    void needsEvidence_data();
    void needsEvidence();
    void cautionsOfTheSectionsRead();
};

void KnowledgeToolsTest::searchChecks_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("domain");  // empty: none
    QTest::addColumn<QString>("bookId");  // empty: none
    QTest::addColumn<QString>("refusal");
    // The number is a length in characters, not a count of copies: 2,000 copies of this
    // two-character text would be 4,000 characters and over the limit. One more character in the
    // next row gives 2,001.
    QTest::newRow("2000 characters") << knowledge::repeated(u"用神"_s, 2000) << "" << "" << "";
    QTest::newRow("2001 characters") << knowledge::repeated(u"用神"_s, 2000) + u"神"_s << "" << ""
                                     << u"检索问题需为 1–2000 个字符"_s;
    // Three characters, one of them the ideographic space, so the raw length is within the range;
    // the refusal is expected because blank text counts as empty.
    QTest::newRow("spaces only") << u" \u3000 "_s << "" << "" << u"检索问题需为 1–2000 个字符"_s;
    QTest::newRow("unknown domain") << u"用神"_s << u"ziwei"_s << "" << u"领域只能是 bazi 或 liuyao"_s;
    QTest::newRow("unknown book") << u"用神"_s << "" << u"nope"_s << u"内置知识库中不存在该书籍"_s;
    // Book b2 exists but belongs to bazi, so neither value is wrong alone; only the pair is
    // refused.
    QTest::newRow("book of another domain") << u"七杀"_s << u"liuyao"_s << u"b2"_s << u"书籍与指定领域不一致"_s;
    QTest::newRow("book of its domain") << u"七杀"_s << u"bazi"_s << u"b2"_s << "";
}

void KnowledgeToolsTest::searchChecks() {
    QFETCH(QString, query);
    QFETCH(QString, domain);
    QFETCH(QString, bookId);
    QFETCH(QString, refusal);
    // Turns an empty cell into "not given", so a row without a filter does not pass an empty name,
    // which would be a different request.
    const auto optional = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
    QCOMPARE(refusalOf(searchTools().search(optional(bookId), optional(domain), 16000, query)), refusal);
}

// The first search reads 6,000 characters; with less room a second search
// reads what fits. Below 500 characters no section is read at all, and every
// chosen section comes back as a related topic.
void KnowledgeToolsTest::searchReadsWithinTheTaskRoom_data() {
    QTest::addColumn<qint64>("evidenceTokens");
    QTest::addColumn<qint64>("reserved");
    QTest::addColumn<qsizetype>("read");
    QTest::newRow("large room: the first search") << qint64(100000) << qint64(0) << qsizetype(3);
    // 99,000 of the 100,000 tokens are reserved, which leaves 1,000, the same room as in the last
    // row, and so no section is read here either.
    QTest::newRow("room taken by the outline") << qint64(100000) << qint64(99000) << qsizetype(0);
    QTest::newRow("no room") << qint64(0) << qint64(0) << qsizetype(0);
    QTest::newRow("about 400 characters") << qint64(1000) << qint64(0) << qsizetype(0);
}

void KnowledgeToolsTest::searchReadsWithinTheTaskRoom() {
    QFETCH(qint64, evidenceTokens);
    QFETCH(qint64, reserved);
    QFETCH(qsizetype, read);
    // The sections the query is expected to choose, in order. The value of read splits this list:
    // with 3, the first three are read and b1-s9-0 becomes a related topic; with 0, all four are
    // related topics.
    const QStringList chapter = {u"b1-s3-0"_s, u"b1-s5-0"_s, u"b1-s7-0"_s, u"b1-s9-0"_s};
    const OrderedJson result =
        resultOf(searchTools().search(std::nullopt, std::nullopt, evidenceTokens, u"六爻：用神的旺衰与强弱"_s, reserved));

    QCOMPARE(idsOf(result.at("sections")), chapter.mid(0, read));
    QCOMPARE(idsOf(result.at("ruleOutline")), chapter.mid(0, read));
    QCOMPARE(idsOf(result.at("relatedTopics")), chapter.mid(read));
    QCOMPARE(result.at("complete"), false);
    QCOMPARE(result.at("continuationsAreOptional"), true);
    QCOMPARE(result.at("version"), "test-1");
    QCOMPARE(result.at("extraction"), "机器抽取；卦表需原页核验，摘录未命中不等于书中没有");
    QCOMPARE(qsizetype(result.at("sources").size()), read);
    if (read > 0) {
        // The same text as one search of 6,000 characters.
        std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(knowledge::searchCorpus());
        // A search made directly on a fresh index of the same corpus gives the expected text, so
        // this test does not repeat it and follows changes in the index.
        const KnowledgeAnswerContext direct = index->search({u"六爻：用神的旺衰与强弱"_s}, 6000);
        OrderedJson expected = direct.sources[0].toJson();
        // The book id is set on the expected source by hand before the two are compared as a
        // whole; any other difference in a field fails the test.
        expected["bookId"] = "b1";
        QCOMPARE(result.at("sources")[0], expected);
        QCOMPARE(idsOf(result.at("continuations")), chapter.mid(0, read));
        QVERIFY(result.at("ruleOutline")[0].at("items").is_array());
    } else {
        QVERIFY(result.at("continuations").empty());
    }
}

void KnowledgeToolsTest::readPages_data() {
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");  // 0: none
    QTest::addColumn<QList<qint64>>("pages");
    QTest::addColumn<QString>("refusal");
    // The upper bound is the page count of b1, which the book list below gives as 10; a change to
    // that book changes this text.
    const QString range = u"页码范围需在 1–10 内，结束页不得早于起始页"_s;
    QTest::newRow("start alone") << u"b1"_s << qint64(5) << qint64(0) << QList<qint64>{5} << "";
    QTest::newRow("5 to 8") << u"b1"_s << qint64(5) << qint64(8) << QList<qint64>{5, 6, 7, 8} << "";
    QTest::newRow("last page") << u"b1"_s << qint64(10) << qint64(10) << QList<qint64>{10} << "";
    QTest::newRow("5 to 4") << u"b1"_s << qint64(5) << qint64(4) << QList<qint64>{} << range;
    // The end of 0 is passed as "not given", so the refusal comes from the start page alone.
    QTest::newRow("page 0") << u"b1"_s << qint64(0) << qint64(0) << QList<qint64>{} << range;
    // Page 9 and page 10 exist, yet the request is refused as a whole and not cut down to them.
    QTest::newRow("past the last page") << u"b1"_s << qint64(9) << qint64(11) << QList<qint64>{} << range;
    QTest::newRow("unknown book") << u"zz"_s << qint64(1) << qint64(0) << QList<qint64>{}
                                  << u"内置知识库中不存在该书籍"_s;
}

void KnowledgeToolsTest::readPages() {
    QFETCH(QString, bookId);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(QList<qint64>, pages);
    QFETCH(QString, refusal);
    const QFuture<OrderedJson> read =
        searchTools().readPages(bookId, start, end ? std::optional<qint64>(end) : std::nullopt);
    // Copies of a QFuture share one result, so the future can be waited for here and still be read
    // below. This must come first, since result() on a refused call would throw.
    QCOMPARE(refusalOf(read), refusal);
    if (!refusal.isEmpty()) return;
    const OrderedJson result = read.result();
    QCOMPARE(pagesOf(result), pages);
    QCOMPARE(result.at("truncated"), false);
    QVERIFY(!result.contains("nextPage"));
    QCOMPARE(result.at("sources")[0].at("bookId"), "b1");
    QCOMPARE(result.at("sources")[0].at("locatorType"), "pdf_page");
    QCOMPARE(result.at("sources")[0].at("pages")[0].contains("startOffset"), false);
}

// At most 12 pages and 11,000 characters; a single page above that gives
// no source, only where to go on and why.
void KnowledgeToolsTest::pageReadingStopsAtItsLimits() {
    // One character above the limit of 11,000, so this page cannot be read even alone.
    QList<OrderedJson> pages{knowledge::page(u"x"_s, 1, u"长章"_s, knowledge::repeated(u"用"_s, 11001))};
    // Fourteen pages of five characters, 70 in all, far below the character limit, so only the
    // page limit can stop a reading of them.
    for (int n = 2; n <= 15; ++n) pages << knowledge::page(u"x"_s, n, u"短章"_s, u"用神旺相。"_s);
    const KnowledgeTools tools = toolsOver(pages);

    // Page 2 would fit, but it is not given in place of page 1: the reading stops at the first
    // page, and nextPage stays at 1.
    const OrderedJson tooLong = resultOf(tools.readPages(u"x"_s, 1, 2));
    QVERIFY(tooLong.at("sources").empty());
    QCOMPARE(tooLong.at("truncated"), true);
    QCOMPARE(tooLong.at("nextPage"), 1);
    QCOMPARE(tooLong.at("message"), "该页超过单次读取长度，请改用具体规则检索");

    // Pages 2 to 15 are 14 pages; the first 12 end at page 13, so the reading goes on at 14. The
    // message is kept for a page that is too long, so it is absent here.
    const OrderedJson many = resultOf(tools.readPages(u"x"_s, 2, 15));
    QCOMPARE(pagesOf(many), (QList<qint64>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    QCOMPARE(many.at("truncated"), true);
    QCOMPARE(many.at("nextPage"), 14);
    QVERIFY(!many.contains("message"));
}

void KnowledgeToolsTest::readSection_data() {
    QTest::addColumn<QString>("chapter");
    QTest::addColumn<qint64>("start");  // 0: none
    QTest::addColumn<QList<qint64>>("pages");
    QTest::addColumn<QStringList>("chapters");  // the choice offered instead
    QTest::addColumn<QString>("refusal");
    // An exact name wins over names that merely contain it, so this gives pages 1 and 2 and no
    // choice of chapters.
    QTest::newRow("exact name also in a longer one")
        << u"用神总论"_s << qint64(0) << QList<qint64>{1, 2} << QStringList{} << "";
    QTest::newRow("from a page of the chapter") << u"用神总论"_s << qint64(2) << QList<qint64>{2} << QStringList{} << "";
    QTest::newRow("part of one name") << u"旬"_s << qint64(0) << QList<qint64>{4} << QStringList{} << "";
    QTest::newRow("part of two names") << u"总论"_s << qint64(0) << QList<qint64>{}
                                       << QStringList{u"用神总论"_s, u"用神总论补遗"_s} << "";
    // Page 1 exists in the book but belongs to another chapter; the start page is checked against
    // the chapter, not the book.
    QTest::newRow("page outside the chapter")
        << u"旬空"_s << qint64(1) << QList<qint64>{} << QStringList{} << u"起始页不在该章节中"_s;
    QTest::newRow("no such chapter") << u"飞伏"_s << qint64(0) << QList<qint64>{} << QStringList{}
                                     << u"未找到该章节"_s;
    QTest::newRow("blank") << u"  "_s << qint64(0) << QList<qint64>{} << QStringList{} << u"请提供章节名称"_s;
}

void KnowledgeToolsTest::readSection() {
    QFETCH(QString, chapter);
    QFETCH(qint64, start);
    QFETCH(QList<qint64>, pages);
    QFETCH(QStringList, chapters);
    QFETCH(QString, refusal);
    // The tools object is a temporary that is gone after this statement, while its future is used
    // below. The work of a call must therefore not depend on the object staying alive.
    const QFuture<OrderedJson> read = toolsOver(chapterCorpus())
                                          .readSection(u"y"_s, chapter, start ? std::optional<qint64>(start) : std::nullopt);
    QCOMPARE(refusalOf(read), refusal);
    if (!refusal.isEmpty()) return;
    const OrderedJson result = read.result();
    QCOMPARE(pagesOf(result), pages);
    // An unclear name is not a refusal: the call succeeds with an empty list of sources and offers
    // the full names to choose from.
    if (chapters.isEmpty()) {
        QVERIFY(!result.contains("chapters"));
    } else {
        QStringList offered;
        for (const OrderedJson& name : result.at("chapters")) offered << QString::fromStdString(name.get<std::string>());
        QCOMPARE(offered, chapters);
        QCOMPARE(result.at("message"), "找到多个章节，请指定完整章节名称");
    }
}

void KnowledgeToolsTest::listBooks() {
    const OrderedJson result = resultOf(searchTools().listBooks());
    QCOMPARE(result.at("version"), "test-1");
    // The whole list is compared, so an added, missing or changed field fails too. The page counts
    // here are also the ranges that page reading accepts.
    QCOMPARE(result.at("books"),
             OrderedJson::parse(R"([{"bookId":"b1","title":"澹园卜要","domain":"liuyao","locatorType":"pdf_page","pageCount":10},
                                    {"bookId":"b2","title":"松涧命理","domain":"bazi","locatorType":"case_unit","pageCount":3}])"));
}

void KnowledgeToolsTest::needsEvidence_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("needs");
    // Whether the corpus was loaded at all, kept apart from the answer because a request can be
    // looked up and still need no evidence.
    QTest::addColumn<bool>("searched");
    QTest::newRow("the assistant's own learning") << u"你学过哪些书？"_s << false << false;
    QTest::newRow("its sources") << u"你的资料来自哪里，是什么书？"_s << false << false;
    QTest::newRow("a question the corpus answers") << u"六爻里什么是用神"_s << true << true;
    // Both traditions speak of 用神: the corpus asks which one is meant
    // instead of giving a source.
    QTest::newRow("a question of no clear tradition") << u"什么是用神"_s << false << true;
    // The quoted title holds question words, but it is text to be stored, so the request is
    // settled without loading the corpus. The next row has similar words without quotes and a real
    // question after them.
    QTest::newRow("a title edit that reads like a question") << u"把卦题改为“婚姻能不能成”"_s << false << false;
    QTest::newRow("an unquoted edit, then a question")
        << u"标签改成能不能，然后解释六爻的用神"_s << true << true;
    QTest::newRow("no question") << u"帮我起一卦"_s << false << false;
}

// On the shipped corpus.
void KnowledgeToolsTest::needsEvidence() {
    QFETCH(QString, request);
    QFETCH(bool, needs);
    QFETCH(bool, searched);
    // Shared with the loader, so the counter lives as long as any copy of it, and atomic, so the
    // count holds whichever thread runs the loader.
    auto loads = std::make_shared<std::atomic<int>>(0);
    const KnowledgeTools tools([loads] {
        ++*loads;
        return BundledAiKnowledge::instance().catalog();
    });
    QCOMPARE(resultOf(tools.needsEvidence(request)), needs);
    // Read only after the answer has arrived, since the loader may not have run before that. The
    // check is for more than zero because the number of loads is not part of the rule.
    QCOMPARE(*loads > 0, searched);
}

// A caution sentence takes the next sentence along unless that is an
// example; exceptions and preconditions come before plain warnings; a
// section without a caution word gives none.
void KnowledgeToolsTest::cautionsOfTheSectionsRead() {
    const QList<OrderedJson> pages{
        knowledge::page(u"z"_s, 1, u"旬空论"_s,
                        u"旬空论\n月破之爻值得注意。出月逢合则应。旬空之爻不一定无用。例如甲子旬中戌亥空。"_s),
        knowledge::page(u"z"_s, 2, u"其它"_s, u"其它\n用神旺相为吉。"_s)};
    // Kept in a variable, unlike in the other tests, because the section ids, titles and texts
    // expected below are taken from it.
    const std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(pages);
    const KnowledgeTools tools([index] { return QtFuture::makeReadyFuture(index); });
    // Guards the two section accesses below: a failed comparison leaves the test before they are
    // reached.
    QCOMPARE(index->sections().size(), 2);
    const KnowledgeSection& section = index->sections()[0];

    const QList<OrderedJson> cautions = resultOf(tools.reviewCautions({section.sectionId()}));
    QCOMPARE(cautions.size(), 2);
    // Later in the text but first in the list, as it states an exception. It stands alone because
    // the next sentence begins with 例如 and is an example.
    QCOMPARE(cautions[0].at("text"), "旬空之爻不一定无用。");
    // The offset counts from the start of the section text, heading included: 4 for the heading
    // and its line break, 9 and 7 for the two sentences before it, so 20.
    QCOMPARE(cautions[0].at("offset"), section.text().indexOf(u"旬空之爻"_s));
    QCOMPARE(cautions[0].at("topic"), section.title().toStdString());
    QCOMPARE(cautions[0].at("excerpt"), true);
    // The heading has no full stop, so it counts as part of the first sentence and is in the
    // excerpt. The sentence after the warning is no example and is taken along.
    QCOMPARE(cautions[1].at("text"), "旬空论\n月破之爻值得注意。出月逢合则应。");
    QCOMPARE(cautions[1].at("sectionId"), section.sectionId().toStdString());

    QVERIFY(resultOf(tools.reviewCautions({index->sections()[1].sectionId()})).isEmpty());
}

// The include after this line is needed because a class with Q_OBJECT is declared in a source
// file, so its generated code must be compiled here.
QIWU_TEST_GUILESS_MAIN(KnowledgeToolsTest)
#include "knowledge_tools_test.moc"
