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

std::shared_ptr<const KnowledgeIndex> shipped() {
    const auto future = BundledAiKnowledge::instance().catalog();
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

private:
    std::shared_ptr<const KnowledgeIndex> m_index;
};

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
    qsizetype at = 0;
    for (const auto& [bookId, title, domain] : books) {
        qint64 number = 0;
        QString chapter;
        while (at < m_index->pages().size() && m_index->pages()[at].bookId() == bookId) {
            const KnowledgeCorpusPage& page = m_index->pages()[at++];
            ++number;
            QCOMPARE(page.page(), number);
            QCOMPARE(page.id(), bookId + u"-p"_s + QString::number(number));
            QCOMPARE(page.book(), title);
            QCOMPARE(page.domain(), domain);
            QCOMPARE(page.locatorType(), u"case_unit"_s);
            QVERIFY(page.searchable());
            QVERIFY(!page.text().isEmpty() && page.text().size() <= 1200);
            // A chapter opens its first page with its title line.
            if (page.chapter() != chapter) QVERIFY(page.text().startsWith(page.chapter() + u'\n'));
            chapter = page.chapter();
            if (const auto& headings = page.sectionHeadings()) {
                QCOMPARE(headings->size(), 1);
                QCOMPARE(headings->front().offset, 0);
                QVERIFY(headings->front().title.startsWith(page.chapter() + u'（'));
            }
        }
        QVERIFY2(number > 50, qPrintable(bookId));
    }
    QCOMPARE(at, m_index->pages().size());
}

void KnowledgeCorpusTest::realQuestions_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("bookId");
    QTest::addColumn<QString>("chapter");  // of the first section chosen
    QTest::newRow("用神") << u"六爻：什么是用神"_s << u"zengshan"_s << u"用神章第八"_s;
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
    QVERIFY(!result.message);
    QVERIFY(!result.sections.isEmpty());
    QCOMPARE(QString::fromStdString(result.sections[0]["bookId"].get<std::string>()), bookId);
    QCOMPARE(QString::fromStdString(result.sections[0]["chapter"].get<std::string>()), chapter);
    QVERIFY(!result.sources.isEmpty());
    QCOMPARE(result.sources[0].locatorType, u"case_unit"_s);
    QCOMPARE(result.sources[0].version, m_index->version());
}

QIWU_TEST_GUILESS_MAIN(KnowledgeCorpusTest)
#include "knowledge_corpus_test.moc"
