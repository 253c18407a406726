// The assistant's view of the user's PDF library: the list with its paging,
// metadata and its changes, the checks before a book opens, page reads of at
// most three pages cut to 4,000 characters, and keyword searches over runs of
// pages that stop at their hit limit, with the excerpt around each hit.
#include "agent/book_tools.h"

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTimer>
#include <QtTest>

#include "support/test_registry.h"

#include "service/ai_request_exception.h"
#include "service/library_errors.h"
#include "support/book_shelf.h"
#include "support/test_env.h"
#include "support/test_pdfs.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Waits in an event loop that wakes as soon as the future finishes: a page
// search makes one round trip per page, and polling would add a pause to each.
template <class T>
bool waitUntilFinished(const QFuture<T>& future) {
    // A future that is already done skips the event loop, so the timer and watcher below exist for
    // pending work alone.
    if (future.isFinished()) return true;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    // The connection has to exist before setFuture() at the end of the setup. Attached the other
    // way round, a future finishing in between could emit its signal with nobody listening, and
    // the loop would run until the timer.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);  // only a safety net
    watcher.setFuture(future);
    loop.exec();
    // The loop ends through the watcher or through the timer. Asking the future again tells the
    // two apart, so a timeout comes back as false.
    return future.isFinished();
}

// The sentence a call failed with; "" when it succeeded.
template <class T>
QString sentenceOf(QFuture<T> future) {
    // The marker matches no sentence the tests expect, so a hanging call shows up as a readable
    // mismatch instead of blocking in waitForFinished() below.
    if (!waitUntilFinished(future)) return u"(still running)"_s;
    try {
        // waitForFinished() rethrows an exception stored in the future and needs no result type.
        // An exception of a type not caught here passes on to the test and fails it.
        future.waitForFinished();
    } catch (const LibraryException& e) {
        return e.message();
    } catch (const AiRequestException& e) {
        return e.message();
    }
    // A null QString compares equal to an empty one, which lets the data rows write "" for a call
    // that should succeed.
    return {};
}

// For calls that should succeed: result() rethrows a stored refusal, so the test fails there
// rather than going on with an empty value. A timeout aborts the whole run, because the QtTest
// check macros return without a value and cannot be used in a function that returns JSON.
OrderedJson bookResultOf(QFuture<OrderedJson> future) {
    if (!waitUntilFinished(future)) qFatal("a book call did not finish");
    return future.result();
}

// The pages keep the order of the sources, so comparing this list checks the order and any repeats
// as well as which pages were returned.
QList<int> bookPagesOf(const OrderedJson& result) {
    QList<int> pages;
    for (const OrderedJson& source : result.at("sources")) pages << source.at("page").get<int>();
    return pages;
}

// The searches depend on this text. The number makes a page findable by itself, the line break
// right after 面 splits the phrase 面用神, and 用神旺相 and 元神 stand on all 200 pages while 伏吟 stands on
// none.
QString pageText(int page) { return u"第%1面\n用神旺相，"_s.arg(page) + u"元神发动。"_s; }

// The checkpoint hands back a future that is already complete, so it neither delays nor ends a
// reading.
const BookTools::Checkpoint kGoOn = [] { return QtFuture::makeReadyFuture(); };

// The message of a plain result, expected from page reads and from searches that found something.
// Cut pages, missing text and a search without hits replace it with their own sentence.
const QString kPageOrder = u"页码为 PDF 实际页序，可能与书内印刷页码不同"_s;

}  // namespace

// QtTest pairs a slot with the _data slot of the same name and runs it once per row, with init()
// before and cleanup() after each row.
class BookToolsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void readPages_data();
    void readPages();
    void longPagesAreCut_data();
    void longPagesAreCut();
    void search_data();
    void search();
    void searchChecks_data();
    void searchChecks();
    void excerpt_data();
    void excerpt();
    void listPagesThroughMatchingBooks();
    void metadataAndItsChanges();
    void prepareOpenChecksBeforeTheBookOpens();
    void failedCheckpointEndsTheReading();
    void scannedPdfHasNoTextToReadOrSearch();

private:
    // Declared before the shelf, because members are destroyed in reverse order: the shelf's
    // folder lies inside this environment and must not outlive it.
    std::unique_ptr<TempAppEnv> m_env;
    std::unique_ptr<BookShelf> m_shelf;
    LibraryBook m_book;  // 200 pages of pageText
};

// A new shelf for each row also means a new list of served pages, which the tests compare exactly.
// The environment comes first since the shelf takes its path from it.
void BookToolsTest::init() {
    m_env = std::make_unique<TempAppEnv>();
    m_shelf = std::make_unique<BookShelf>(m_env->root() + u"/shelf"_s);
    m_book = m_shelf->add(u"增删卜易"_s, 200, pageText);
}

// The shelf goes before the environment whose root folder it uses.
void BookToolsTest::cleanup() {
    m_shelf.reset();
    m_env.reset();
}

// The rows sit on both sides of each limit. 5 to 7 is three pages and passes, 5 to 8 is four and
// fails, and a reversed range gets the same sentence as one that is too long.
void BookToolsTest::readPages_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");  // 0: none
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("failure");
    const QString range = u"每次可查阅连续 1–3 页"_s;
    const QString page = u"请输入 1–200 之间的页码"_s;
    QTest::newRow("5 alone") << 5 << 0 << QList<int>{5} << "";
    QTest::newRow("5 to 7") << 5 << 7 << QList<int>{5, 6, 7} << "";
    QTest::newRow("5 to 8") << 5 << 8 << QList<int>{} << range;
    QTest::newRow("5 to 4") << 5 << 4 << QList<int>{} << range;
    QTest::newRow("page 0") << 0 << 0 << QList<int>{} << page;
    // 199 to 201 is three pages wide and so meets the length rule. What is wrong is the end lying
    // past page 200, hence the sentence about page numbers.
    QTest::newRow("end past the book") << 199 << 201 << QList<int>{} << page;
}

void BookToolsTest::readPages() {
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QList<int>, pages);
    QFETCH(QString, failure);
    // An end of 0 in a row becomes no end at all, which reads the start page alone. No row can
    // therefore pass a real end of 0.
    const QFuture<OrderedJson> read =
        m_shelf->tools()->readPages(m_book.id, kGoOn, start, end ? std::optional<qint64>(end) : std::nullopt);
    // sentenceOf() also does the waiting. Its copy of the future shares the same state, so
    // read.result() further down returns at once.
    QCOMPARE(sentenceOf(read), failure);
    if (!failure.isEmpty()) {
        // A refusal has to come before any page is fetched, not after part of the range was read.
        QVERIFY(m_shelf->served().isEmpty());
        return;
    }
    const OrderedJson result = read.result();
    QCOMPARE(bookPagesOf(result), pages);
    // Equal lists mean that the pages were fetched once each, in order, with none read ahead.
    QCOMPARE(m_shelf->served(), pages);
    QCOMPARE(result.at("bookId"), m_book.id.toStdString());
    QCOMPARE(result.at("title"), "增删卜易");
    QCOMPARE(result.at("truncated"), false);
    QCOMPARE(result.at("message"), kPageOrder.toStdString());
    const OrderedJson& first = result.at("sources")[0];
    QCOMPARE(first.at("digest"), m_book.digest.toStdString());
    // The page text has a line break in its middle and no blanks at its ends, so this shows that a
    // read keeps the breaks inside a page. Searching treats them differently, as the excerpt rows
    // show.
    QCOMPARE(first.at("text"), pageText(start).trimmed().toStdString());
}

void BookToolsTest::longPagesAreCut_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    QTest::newRow("4000 characters") << 4000 << false;
    QTest::newRow("4001 characters") << 4001 << true;
}

void BookToolsTest::longPagesAreCut() {
    QFETCH(int, length);
    QFETCH(bool, cut);
    const QString text = QString(length, u'卦');
    // With the blanks and line breaks around it the page is six characters longer than the text,
    // 4,006 for the first row. That row still expects no cut, so the ends are trimmed before the
    // length is measured.
    const LibraryBook book = m_shelf->add(u"长页"_s, 3, [text](int) { return u"\n  "_s + text + u"  \n"_s; });
    const OrderedJson result = bookResultOf(m_shelf->tools()->readPages(book.id, kGoOn, 2));
    const QString excerpt = QString::fromStdString(result.at("sources")[0].at("text").get<std::string>());
    // For 4,001 characters the result is the first 4,000 and an ellipsis. The ellipsis comes on
    // top of the limit rather than inside it.
    QCOMPARE(excerpt, cut ? text.left(4000) + u"…"_s : text);
    QCOMPARE(result.at("truncated"), cut);
    QCOMPARE(result.at("message"), cut ? "部分页面文字过长，已节选；完整内容请打开 PDF 查阅" : kPageOrder.toStdString());
}

// Pages are searched from the start page over at most the page span, and no
// page is read once the hit limit is reached.
void BookToolsTest::search_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("maxPages");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<int>>("hits");
    QTest::addColumn<int>("through");
    QTest::addColumn<int>("nextPage");  // 0: none
    QTest::addColumn<QString>("message");
    const QString notFound = u"本次检索范围未找到该关键词，可换词或继续检索"_s;
    // Pages 190 to 200 are eleven, far fewer than the 80 allowed. The end of the book stops the
    // search, so there is no next page to offer.
    QTest::newRow("from 190 of 200") << u"伏吟"_s << 190 << 80 << 6 << QList<int>{} << 200 << 0 << notFound;
    // Every page holds the word, so three hits are complete on page 12 and the search can be
    // resumed at 13.
    QTest::newRow("limit reached on page 12")
        << u"元神"_s << 10 << 80 << 3 << QList<int>{10, 11, 12} << 12 << 13 << kPageOrder;
    // Page 13 reads 第13面, which does not contain 第3面, so page 3 is the single hit. The limit is
    // not reached and the span ends the search at page 80.
    QTest::newRow("the defaults: 80 pages, 6 hits")
        << u"第3面"_s << 1 << 80 << 6 << QList<int>{3} << 80 << 81 << kPageOrder;
    QTest::newRow("six hits") << u"用神旺相"_s << 1 << 80 << 6 << QList<int>{1, 2, 3, 4, 5, 6} << 6 << 7 << kPageOrder;
    // On the page the phrase is broken between 面 and 用. It is found because line breaks between
    // Chinese characters are dropped before the search.
    QTest::newRow("a phrase across a line break") << u"面用神"_s << 199 << 80 << 6 << QList<int>{199, 200} << 200
                                                  << 0 << kPageOrder;
}

void BookToolsTest::search() {
    QFETCH(QString, query);
    QFETCH(int, start);
    QFETCH(int, maxPages);
    QFETCH(int, limit);
    QFETCH(QList<int>, hits);
    QFETCH(int, through);
    QFETCH(int, nextPage);
    QFETCH(QString, message);
    const OrderedJson result =
        bookResultOf(m_shelf->tools()->search(m_book.id, kGoOn, query, start, maxPages, limit));
    QCOMPARE(bookPagesOf(result), hits);
    QCOMPARE(result.at("searchedFrom"), start);
    QCOMPARE(result.at("searchedThrough"), through);
    QCOMPARE(result.at("pageCount"), 200);
    // When nothing is left to search the key is absent altogether, not present as 0 or null.
    QCOMPARE(result.contains("nextPage"), nextPage != 0);
    if (nextPage) QCOMPARE(result.at("nextPage"), nextPage);
    QCOMPARE(result.at("message"), message.toStdString());
    QCOMPARE(result.at("query"), query.toStdString());
    // From 10 through 12 that is 3 pages. Together with the last page served, this shows that
    // nothing was fetched past the page where the search stopped.
    QCOMPARE(m_shelf->served().size(), through - start + 1);
    QCOMPARE(m_shelf->served().last(), through);
}

void BookToolsTest::searchChecks_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("maxPages");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("failure");
    const QString bounds = u"请输入 1–120 字的关键词，每次最多检索 80 页、返回 6 页"_s;
    QTest::newRow("blank query") << u"   "_s << 1 << 80 << 6 << bounds;
    QTest::newRow("121 characters") << QString(121, u'卦') << 1 << 80 << 6 << bounds;
    // The longest keyword allowed. It stands on no page, and finding nothing is a normal result
    // with a message, so the expected failure is empty.
    QTest::newRow("120 characters") << QString(120, u'卦') << 1 << 80 << 6 << "";
    QTest::newRow("81 pages") << u"用神"_s << 1 << 81 << 6 << bounds;
    QTest::newRow("7 hits") << u"用神"_s << 1 << 80 << 7 << bounds;
    QTest::newRow("start past the book") << u"用神"_s << 201 << 80 << 6 << u"请输入 1–200 之间的页码"_s;
}

void BookToolsTest::searchChecks() {
    QFETCH(QString, query);
    QFETCH(int, start);
    QFETCH(int, maxPages);
    QFETCH(int, limit);
    QFETCH(QString, failure);
    // All values but the one a row is about are within their limits, so the sentence can come from
    // a single check.
    QCOMPARE(sentenceOf(m_shelf->tools()->search(m_book.id, kGoOn, query, start, maxPages, limit)), failure);
}

void BookToolsTest::excerpt_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("excerpt");  // "-": none
    // The break and the indent after it both vanish, which joins the two words as they would be
    // read.
    QTest::newRow("line broken inside Chinese") << u"世爻\n  旺相"_s << u"爻旺"_s << u"世爻旺相"_s;
    // After a Latin letter the break becomes a blank, giving "PDF 文字". The letter F and 文 are then
    // no longer neighbours and the query finds nothing.
    QTest::newRow("line broken after Latin text") << u"PDF\n文字"_s << u"F文"_s << u"-"_s;
    QTest::newRow("white space made one blank") << u" 甲\t\t乙 \n\n"_s << u"甲 乙"_s << u"甲 乙"_s;
    // The excerpt keeps the capitals of the page, not the spelling of the query.
    QTest::newRow("case ignored") << u"读 PDF 文字"_s << u"pdf"_s << u"读 PDF 文字"_s;
    // The page has 150 + 2 + 450 characters. The excerpt keeps 100 before the hit and 400 after
    // it, and an ellipsis marks each side where text was left out.
    QTest::newRow("cut on both sides") << QString(150, u'甲') + u"用神"_s + QString(450, u'乙') << u"用神"_s
                                       << u"…"_s + QString(100, u'甲') + u"用神"_s + QString(400, u'乙') + u"…"_s;
    QTest::newRow("whole text") << u"甲用神乙"_s << u"用神"_s << u"甲用神乙"_s;
    QTest::newRow("not there") << u"甲乙"_s << u"用神"_s << u"-"_s;
}

void BookToolsTest::excerpt() {
    QFETCH(QString, page);
    QFETCH(QString, query);
    QFETCH(QString, excerpt);
    // The page is normalised first and then searched, so the query is matched against the cleaned
    // text and the excerpt is taken from it as well.
    const std::optional<QString> found = BookTools::excerpt(BookTools::searchableText(page), query);
    QCOMPARE(found.value_or(u"-"_s), excerpt);
}

void BookToolsTest::listPagesThroughMatchingBooks() {
    // Two-digit numbers keep "book 2" from matching "Book 02" in the title search below. With the
    // book from init() and the one added next, the library holds 26.
    for (int i = 1; i <= 24; ++i) m_shelf->add(u"Book %1"_s.arg(i, 2, 10, QChar(u'0')), 3);
    m_shelf->add(u"八字提要"_s, 3, {}, u"八字"_s);

    const OrderedJson all = bookResultOf(m_shelf->tools()->list());
    QCOMPARE(all.at("books").size(), 20u);
    QCOMPARE(all.at("total"), 26);
    QCOMPARE(all.at("nextOffset"), 20);
    QCOMPARE(all.at("books")[0], BookTools::metadata(m_book));
    QCOMPARE(all.at("categories"), OrderedJson::parse(R"(["六爻","八字","其它"])"));

    // The last two arguments are the limit and the offset. Skipping 20 of 26 leaves 6, and the
    // last part offers no further offset.
    const OrderedJson rest = bookResultOf(m_shelf->tools()->list(std::nullopt, std::nullopt, 20, 20));
    QCOMPARE(rest.at("books").size(), 6u);
    QVERIFY(!rest.contains("nextOffset"));

    // The blanks around the search text and its letter case do not count.
    const OrderedJson named = bookResultOf(m_shelf->tools()->list(u"  book 2"_s, std::nullopt, 20, 0));
    QCOMPARE(named.at("total"), 5);  // Book 20 to Book 24
    const OrderedJson ofCategory = bookResultOf(m_shelf->tools()->list(std::nullopt, u"八字"_s));
    QCOMPARE(ofCategory.at("total"), 1);
    QCOMPARE(ofCategory.at("books")[0].at("title"), "八字提要");

    // Both ends of the limit are tried, 51 and 0, and then a negative offset. All three share one
    // sentence.
    const QString bounds = u"每次可查询 1–50 本书，起始位置不能为负数"_s;
    QCOMPARE(sentenceOf(m_shelf->tools()->list(std::nullopt, std::nullopt, 51)), bounds);
    QCOMPARE(sentenceOf(m_shelf->tools()->list(std::nullopt, std::nullopt, 0)), bounds);
    QCOMPARE(sentenceOf(m_shelf->tools()->list(std::nullopt, std::nullopt, 20, -1)), bounds);
}

void BookToolsTest::metadataAndItsChanges() {
    // The whole object is compared, so a key added to the metadata fails here. A book added
    // without a category is filed under 其它 and starts at page 1.
    QCOMPARE(bookResultOf(m_shelf->tools()->get(m_book.id)),
             (OrderedJson{{"bookId", m_book.id.toStdString()},
                          {"title", "增删卜易"},
                          {"category", "其它"},
                          {"pageCount", 200},
                          {"currentPage", 1}}));
    QCOMPARE(sentenceOf(m_shelf->tools()->get(u"missing"_s)), u"该书籍不存在或已删除"_s);

    // A field passed as nullopt stays as it is. This update changes the category alone and the
    // next one the title alone, which must keep the category set here.
    const OrderedJson moved = bookResultOf(m_shelf->tools()->update(m_book.id, std::nullopt, u"六爻"_s));
    QCOMPARE(moved.at("category"), "六爻");
    QCOMPARE(moved.at("title"), "增删卜易");
    const OrderedJson renamed = bookResultOf(m_shelf->tools()->update(m_book.id, u"增删卜易（校注）"_s, std::nullopt));
    QCOMPARE(renamed.at("title"), "增删卜易（校注）");
    QCOMPARE(renamed.at("category"), "六爻");
    QCOMPARE(sentenceOf(m_shelf->tools()->update(m_book.id, std::nullopt, u"紫微"_s)), u"分类不存在"_s);
}

void BookToolsTest::prepareOpenChecksBeforeTheBookOpens() {
    // The saved page is what prepareOpen() falls back on when it is given no page, hence the 7 in
    // the target below.
    QFuture<void> progress = m_shelf->library().saveProgress(m_book.id, 7);
    QVERIFY(waitUntilFinished(progress));
    const OrderedJson target = bookResultOf(m_shelf->tools()->prepareOpen(m_book.id));
    QCOMPARE(target, (OrderedJson{{"bookId", m_book.id.toStdString()},
                                  {"title", "增删卜易"},
                                  {"page", 7},
                                  {"pageCount", 200},
                                  {"digest", m_book.digest.toStdString()}}));
    QCOMPARE(bookResultOf(m_shelf->tools()->prepareOpen(m_book.id, 200, m_book.digest)).at("page"), 200);
    // A stale source is refused before its page is looked at.
    QCOMPARE(sentenceOf(m_shelf->tools()->prepareOpen(m_book.id, 999, QString(64, u'0'))),
             u"来源对应的 PDF 已变化，请重新搜索"_s);
    // With no digest there is no source to compare, so the call gets as far as the page check.
    QCOMPARE(sentenceOf(m_shelf->tools()->prepareOpen(m_book.id, 201)), u"请输入 1–200 之间的页码"_s);
    // This comes last because the book cannot be opened afterwards. Page 3 is within range, so the
    // missing file is the one reason left to refuse.
    QVERIFY(QFile::remove(m_shelf->library().filePath(m_book)));
    QCOMPARE(sentenceOf(m_shelf->tools()->prepareOpen(m_book.id, 3)), u"PDF 文件不存在，请重新导入"_s);
}

void BookToolsTest::failedCheckpointEndsTheReading() {
    int calls = 0;
    const BookTools::Checkpoint stopAfterTheFirstPage = [&calls] {
        // The first two calls let the search go on and the third fails, well before 80 pages are
        // done.
        if (++calls <= 2) return QtFuture::makeReadyFuture();
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(AiRequestException(u"任务已停止。"_s)));
    };
    // The word stands on no page, so hits cannot end this search early. Without the failing
    // checkpoint it would run through all 80 pages and succeed.
    QCOMPARE(sentenceOf(m_shelf->tools()->search(m_book.id, stopAfterTheFirstPage, u"伏吟"_s, 1, 80, 6)),
             u"任务已停止。"_s);
    QVERIFY(m_shelf->served().size() < 80);
}

// A real PDF through the real page-text stream: pages without a text layer
// give no source and say why. (The text avoids characters that the test
// font's text layer reads back as radicals.)
void BookToolsTest::scannedPdfHasNoTextToReadOrSearch() {
    const QString path = pdfs::writeTextPdf(m_env->root() + u"/scan.pdf"_s, {QString(), QString(), u"宇宙洪荒"_s});
    // Pages 1 and 2 carry no text and page 3 carries the word searched for, so the page range
    // decides whether anything is found.
    const LibraryBook book = m_shelf->addFile(u"扫描本"_s, path, 3);
    auto tools = std::make_shared<BookTools>(m_shelf->library());

    // Pages without text are not an error: the call succeeds with an empty source list, and the
    // message carries the reason.
    const OrderedJson read = bookResultOf(tools->readPages(book.id, kGoOn, 1, 2));
    QVERIFY(read.at("sources").empty());
    QCOMPARE(read.at("message"), "所选页面没有可提取的文字，请打开 PDF 查阅，扫描件暂不支持文字检索");
    // The span of 2 keeps the search off page 3. Its message differs from the one for a word that
    // was not found, since here there was no text to search.
    const OrderedJson searched = bookResultOf(tools->search(book.id, kGoOn, u"洪荒"_s, 1, 2, 6));
    QVERIFY(searched.at("sources").empty());
    QCOMPARE(searched.at("message"), "本次检索范围没有可提取的文字，扫描件暂不支持文字检索");

    // With the wider span the empty pages are passed over and page 3 gives the hit. The search
    // ends there because the book does.
    const OrderedJson found = bookResultOf(tools->search(book.id, kGoOn, u"洪荒"_s, 1, 80, 6));
    QCOMPARE(bookPagesOf(found), QList<int>{3});
    QCOMPARE(found.at("searchedThrough"), 3);
    QVERIFY(!found.contains("nextPage"));
}

QIWU_TEST_MAIN(BookToolsTest)
#include "book_tools_test.moc"
