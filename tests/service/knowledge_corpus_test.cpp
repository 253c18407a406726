// The shipped corpus: four classics load through the knowledge service, keep
// the format the retrieval relies on, and answer real questions from the
// right book.
#include "service/ai_knowledge.h"

#include "support/future_wait.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Loads the bundled classics once and checks both their layout and the answers found in them. The
// index comes from a shared future, is kept in m_index by initTestCase and is only read from then
// on. One test walks through the pages in order, book by book. The others run table rows through
// search with a budget of 6000 and look at the first section or source, or at the message that
// takes their place when a question is refused.
std::shared_ptr<const KnowledgeIndex> shipped() {
    const auto future = BundledAiKnowledge::instance().catalog();
    // result() would block on an unfinished future, so a wait that fails ends in null, which
    // initTestCase reports as a failure.
    if (!waitFor(future)) return nullptr;
    return future.result();
}

}  // namespace

class KnowledgeCorpusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void booksAndPages();
    void realQuestions_data();
    void realQuestions();
    void questionsNamingAChapter_data();
    void questionsNamingAChapter();
    void questionsOutsideTheBooks_data();
    void questionsOutsideTheBooks();

private:
    std::shared_ptr<const KnowledgeIndex> m_index;
};

// QtTest runs this slot first and skips the tests if it fails, which is why they use m_index
// without checking for null.
void KnowledgeCorpusTest::initTestCase() {
    m_index = shipped();
    QVERIFY(m_index);
    QCOMPARE(shipped().get(), m_index.get());  // one load per process
}

void KnowledgeCorpusTest::booksAndPages() {
    QVERIFY(m_index->version().startsWith(u"classics-"_s));
    const QList<std::tuple<QString, QString, QString>> books = {
        {u"zengshan"_s, u"增删卜易"_s, u"liuyao"_s},
        {u"buzheng"_s, u"卜筮正宗"_s, u"liuyao"_s},
        {u"ditiansui"_s, u"滴天髓阐微"_s, u"bazi"_s},
        {u"qiongtong"_s, u"穷通宝鉴"_s, u"bazi"_s},
    };
    // The position runs on across the books and is not reset. Pages must therefore stand grouped
    // by book in the order of the list; a page out of place ends its book's loop early and is
    // noticed by the checks on the counts.
    qsizetype at = 0;
    for (const auto& [bookId, title, domain] : books) {
        qint64 number = 0;
        QString chapter;
        // The bound is tested before the page is touched, as the last book runs up to the end of
        // the list.
        while (at < m_index->pages().size() && m_index->pages()[at].bookId() == bookId) {
            const KnowledgeCorpusPage& page = m_index->pages()[at++];
            ++number;
            QCOMPARE(page.page(), number);
            // Page numbers start at 1 in each book and have no gaps, so the third page of zengshan
            // has the id zengshan-p3.
            QCOMPARE(page.id(), bookId + u"-p"_s + QString::number(number));
            QCOMPARE(page.book(), title);
            QCOMPARE(page.domain(), domain);
            QCOMPARE(page.locatorType(), u"case_unit"_s);
            QVERIFY(page.searchable());
            // The limit counts QString units, not bytes: 1200 ideographs of the basic plane just
            // fit, although they take 3600 bytes in UTF-8.
            QVERIFY(!page.text().isEmpty() && page.text().size() <= 1200);
            // A chapter opens its first page with its title line.
            if (page.chapter() != chapter) QVERIFY(page.text().startsWith(page.chapter() + u'\n'));
            // Remembering the chapter limits the title check to the page where the chapter
            // changes. It starts out empty for each book, so a book's first page is checked as
            // well.
            chapter = page.chapter();
            // Section headings are optional. Where a page has them there is exactly one, at the
            // very start of the text, and its title is the chapter name followed by a full-width
            // bracket, as in 用神章第八（.
            if (const auto& headings = page.sectionHeadings()) {
                QCOMPARE(headings->size(), 1);
                QCOMPARE(headings->front().offset, 0);
                QVERIFY(headings->front().title.startsWith(page.chapter() + u'（'));
            }
        }
        // Without this floor a book missing from the corpus would pass, as its loop would simply
        // not run. The message names the book.
        QVERIFY2(number > 50, qPrintable(bookId));
    }
    // Pages left over here belong to an unlisted book or stand out of order.
    QCOMPARE(at, m_index->pages().size());
}

// The questions open with the name of a tradition, 六爻 or 松涧八字, so these rows test the ranking
// within it rather than the choice between the two.
void KnowledgeCorpusTest::realQuestions_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<QString>("chapter");  // of the first section chosen
    QTest::newRow("用神") << u"六爻：什么是用神"_s << u"zengshan"_s << u"用神章第八"_s;
    // The title 反伏章第二十五 spells out neither 反吟 nor 伏吟, so finding it takes more than looking for
    // the asked word in chapter titles.
    QTest::newRow("反吟伏吟") << u"六爻：反吟和伏吟有什么区别"_s << u"zengshan"_s << u"反伏章第二十五"_s;
    QTest::newRow("进神退神") << u"六爻：进神退神如何判断"_s << u"zengshan"_s << u"进神退神章第二十九"_s;
    QTest::newRow("卦身") << u"六爻：卦身有没有用"_s << u"buzheng"_s << u"卦爻呈象并飞伏神卦身定例"_s;
    QTest::newRow("伤官见官") << u"松涧八字：伤官见官为什么不好"_s << u"ditiansui"_s << u"通神论 二十二、伤官"_s;
    QTest::newRow("七杀有制") << u"松涧八字：七杀有制是什么意思"_s << u"ditiansui"_s << u"通神论 二十一、官杀"_s;
    QTest::newRow("正月丙火") << u"松涧八字：正月丙火用什么"_s << u"qiongtong"_s << u"正月丙火"_s;
    QTest::newRow("三冬甲木") << u"松涧八字：三冬甲木喜什么"_s << u"qiongtong"_s << u"三冬甲木"_s;
}

void KnowledgeCorpusTest::realQuestions() {
    QFETCH(QString, question);
    QFETCH(QString, bookId);
    QFETCH(QString, chapter);
    const KnowledgeAnswerContext result = m_index->search({question}, 6000);
    // A message is what a refused question gets, so it must be unset before the sections are worth
    // reading.
    QVERIFY(!result.message);
    QVERIFY(!result.sections.isEmpty());
    QCOMPARE(QString::fromStdString(result.sections[0]["bookId"].get<std::string>()), bookId);
    QCOMPARE(QString::fromStdString(result.sections[0]["chapter"].get<std::string>()), chapter);
    QVERIFY(!result.sources.isEmpty());
    QCOMPARE(result.sources[0].locatorType, u"case_unit"_s);
    // A source carries the version of the corpus it was read from.
    QCOMPARE(result.sources[0].version, m_index->version());
}

// Ordinary questions of a student that name a chapter by its short real name
// (通关 of "通神论 二十、通关", 日辰 of "日辰章第十七"): the chapter is read
// first, across both traditions and all four books.
void KnowledgeCorpusTest::questionsNamingAChapter_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("chapter");  // of the first source
    QTest::newRow("book named, the term is a chapter") << u"滴天髓里讲的通关指什么"_s << u"滴天髓阐微"_s << u"通神论 二十、通关"_s;
    QTest::newRow("pieces no page holds") << u"日辰在卦里起什么作用"_s << u"增删卜易"_s << u"日辰章第十七"_s;
    QTest::newRow("看女命有什么讲究") << u"看女命有什么讲究"_s << u"滴天髓阐微"_s << u"六亲论 六、女命章"_s;
    QTest::newRow("夫妻关系在命局里怎么看") << u"夫妻关系在命局里怎么看"_s << u"滴天髓阐微"_s << u"六亲论 一、夫妻"_s;
    QTest::newRow("燥湿是什么意思") << u"燥湿是什么意思"_s << u"滴天髓阐微"_s << u"通神论 三十、燥湿"_s;
    QTest::newRow("a term alone: 寒暖") << u"寒暖"_s << u"滴天髓阐微"_s << u"通神论 二十九、寒暖"_s;
    QTest::newRow("a term alone: 通关") << u"通关"_s << u"滴天髓阐微"_s << u"通神论 二十、通关"_s;
    QTest::newRow("a term alone: 日辰") << u"日辰"_s << u"增删卜易"_s << u"日辰章第十七"_s;
    // 用神 is itself the name of a chapter in 增删卜易 (用神章第八), yet 通关 has to decide both the book and
    // the chapter here.
    QTest::newRow("用神 beside a chapter term") << u"通关用神的道理"_s << u"滴天髓阐微"_s << u"通神论 二十、通关"_s;
    QTest::newRow("从象是什么") << u"从象是什么"_s << u"滴天髓阐微"_s << u"六亲论 十二、从象"_s;
    QTest::newRow("小儿的命怎么看") << u"小儿的命怎么看"_s << u"滴天髓阐微"_s << u"六亲论 七、小儿"_s;
    QTest::newRow("震兑是什么意思") << u"震兑是什么意思"_s << u"滴天髓阐微"_s << u"通神论 三十三、震兑"_s;
    QTest::newRow("坎离指什么") << u"坎离指什么"_s << u"滴天髓阐微"_s << u"通神论 三十四、坎离"_s;
    QTest::newRow("子女缘分怎么看") << u"子女缘分怎么看"_s << u"滴天髓阐微"_s << u"六亲论 二、子女"_s;
    QTest::newRow("刚柔是什么") << u"刚柔是什么"_s << u"滴天髓阐微"_s << u"通神论 二十七、刚柔"_s;
    QTest::newRow("闲神是什么意思") << u"闲神是什么意思"_s << u"滴天髓阐微"_s << u"六亲论 十一、闲神"_s;
    QTest::newRow("八格是哪八格") << u"八格是哪八格"_s << u"滴天髓阐微"_s << u"通神论 十二、八格"_s;
    QTest::newRow("性情在八字里怎么看") << u"性情在八字里怎么看"_s << u"滴天髓阐微"_s << u"六亲论 二十四、性情"_s;
    QTest::newRow("二月庚金喜什么") << u"二月庚金喜什么"_s << u"穷通宝鉴"_s << u"二月庚金"_s;
    // The question also contains 二月癸水 as a run of characters; the chapter expected is the one that
    // matches the whole 十二月癸水.
    QTest::newRow("十二月癸水怎么取用") << u"十二月癸水怎么取用"_s << u"穷通宝鉴"_s << u"十二月癸水"_s;
    QTest::newRow("五行总论讲了什么") << u"五行总论讲了什么"_s << u"穷通宝鉴"_s << u"五行总论"_s;
    QTest::newRow("三刑在卦里怎么看") << u"三刑在卦里怎么看"_s << u"增删卜易"_s << u"三刑章第二十一"_s;
    QTest::newRow("胎孕怎么占") << u"胎孕怎么占"_s << u"增删卜易"_s << u"胎孕章第八十七"_s;
    QTest::newRow("独发是什么意思") << u"独发是什么意思"_s << u"增删卜易"_s << u"独发章第三十一"_s;
    QTest::newRow("两现怎么断") << u"两现怎么断"_s << u"增删卜易"_s << u"两现章第三十二"_s;
    QTest::newRow("天时卦怎么看") << u"天时卦怎么看"_s << u"增删卜易"_s << u"天时章第三十五"_s;
    QTest::newRow("出行占卜") << u"出行占卜"_s << u"增删卜易"_s << u"出行章第九十一"_s;
    QTest::newRow("暗动怎么理解") << u"暗动怎么理解"_s << u"增删卜易"_s << u"暗动章第二十二"_s;
    QTest::newRow("避乱怎么占") << u"避乱怎么占"_s << u"卜筮正宗"_s << u"避乱"_s;
    QTest::newRow("互卦有用吗") << u"互卦有用吗"_s << u"卜筮正宗"_s << u"辨互卦"_s;
    QTest::newRow("卜筮格言说了什么") << u"卜筮格言说了什么"_s << u"卜筮正宗"_s << u"卜筮格言"_s;
    // The short name is wrapped in different ways: 月破 is followed by 论第九, 日辰 by 章第十七, while 互卦 has
    // 辨 in front and 避乱 stands bare.
    QTest::newRow("月破是什么意思") << u"月破是什么意思"_s << u"卜筮正宗"_s << u"月破论第九"_s;
}

void KnowledgeCorpusTest::questionsNamingAChapter() {
    QFETCH(QString, question);
    QFETCH(QString, book);
    QFETCH(QString, chapter);
    const KnowledgeAnswerContext result = m_index->search({question}, 6000);
    // Comparing with an empty string, instead of testing for a value, makes a failing row print
    // the refusal it got.
    QCOMPARE(result.message.value_or(QString()), QString());
    QVERIFY(!result.sources.isEmpty());
    // Book and chapter are joined into one text, such as 增删卜易《日辰章第十七》, so that a mismatch shows
    // both at once.
    QCOMPARE(result.sources[0].book + u'《' + result.sources[0].chapter + u'》', book + u'《' + chapter + u'》');
}

// Questions the books do not answer keep being refused; 用神 alone is a word
// of both traditions, and a title word of only one of them does not decide.
void KnowledgeCorpusTest::questionsOutsideTheBooks_data() {
    const QString kOutOfScope = u"我可以解答苍岩六爻、松涧八字问题，也可以起卦、排盘。"_s;
    const QString kWhichDomain = u"你问的是松涧八字还是苍岩六爻？"_s;
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("message");
    QTest::newRow("今天天气怎么样") << u"今天天气怎么样"_s << kOutOfScope;
    QTest::newRow("你好") << u"你好"_s << kOutOfScope;
    QTest::newRow("明天会下雨吗") << u"明天会下雨吗"_s << kOutOfScope;
    QTest::newRow("帮我写一首诗") << u"帮我写一首诗"_s << kOutOfScope;
    QTest::newRow("推荐一部电影") << u"推荐一部电影"_s << kOutOfScope;
    QTest::newRow("八字和六爻哪个准") << u"八字和六爻哪个准"_s << kWhichDomain;
    // 日辰 alone is answered in the table above, but 用神 alone must lead to the question back.
    QTest::newRow("用神") << u"用神"_s << kWhichDomain;
}

// A refusal is more than its message: no section or source may come along with it, or an answer
// could cite pages for a question that was turned away.
void KnowledgeCorpusTest::questionsOutsideTheBooks() {
    QFETCH(QString, question);
    QFETCH(QString, message);
    const KnowledgeAnswerContext result = m_index->search({question}, 6000);
    QCOMPARE(result.message.value_or(QString()), message);
    QVERIFY(result.sections.isEmpty());
    QVERIFY(result.sources.isEmpty());
}

QIWU_TEST_GUILESS_MAIN(KnowledgeCorpusTest)
#include "knowledge_corpus_test.moc"
