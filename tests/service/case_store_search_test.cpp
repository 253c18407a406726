// The case store's search page and statistics: the bounds of a query, what
// the filters keep, the paging arithmetic of the merged result, and the
// statistics, whose column reads are checked against the plain record path.
#include "service/case_store.h"

#include <QRandomGenerator>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

#include "service/case_statistics.h"
#include "service/case_store_fixture.h"
#include "support/test_seed.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Reads the fields as UTC and returns the same instant in local time, so the moment does not
// depend on the zone while its local date may. In the Santiago zone set by initTestCase, utc(2024,
// 1, 1) is 2023-12-31 21:00 local time, which is why tests that count years have to choose their
// dates with care.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime();
}

// Clears tags and summary so that a keyword, tag or coverage figure can only come from what a test
// sets itself. All other fields, the event date included, stay those of the sample.
Liuyao liuyao(const QDateTime& createdAt, const QString& question = u"问事"_s) {
    Liuyao l = sampleLiuyao();
    l.createdAt = createdAt;
    l.question = question;
    l.tags.reset();
    l.summary.reset();
    return l;
}

// The bazi counterpart of liuyao(): the name takes the place of the question as the text a keyword
// can hit. The sample's own date stays, and statisticsOfTags relies on it for its year 1990.
Bazi bazi(const QDateTime& createdAt, const QString& name = u"某人"_s) {
    Bazi b = sampleBazi();
    b.createdAt = createdAt;
    b.name = name;
    b.tags.reset();
    b.summary.reset();
    return b;
}

// (type, id) of the cases of a result, in order.
QList<QPair<QString, qint64>> listed(const OrderedJson& result) {
    // The type goes with the id because the two kinds are put into separate collections, so an id
    // alone need not tell two cases apart.
    QList<QPair<QString, qint64>> out;
    for (const OrderedJson& c : result["cases"]) out.push_back({str(c["type"]), c["id"].get<qint64>()});
    return out;
}

// Sets the window only and leaves every filter at its default, so each test adds just the filter
// it is about.
CaseSearchRequest request(qint64 limit = 20, qint64 offset = 0) {
    CaseSearchRequest r;
    r.limit = limit;
    r.offset = offset;
    return r;
}

}  // namespace

// Each test builds its own CaseDbFixture, so no case is carried from one test, or one data row, to
// the next. What they share is the process time zone, set once before the first of them. Qt Test
// pairs a slot with its _data slot by name, so both have to be renamed together.
class CaseStoreSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void queryBounds_data();
    void queryBounds();
    void emptyDatabase();
    void pagingArithmetic_data();
    void pagingArithmetic();
    void equalCreationTimes();
    void orderFollowsCreatedAtTexts();
    void nextOffsetStopsAtTheLastStart();
    void tagsExactKeywordContained();
    void keywordFields_data();
    void keywordFields();
    void timeBounds();
    void resultOfAnotherDatabaseIsNotReturned();
    void unreadableCaseKeepsItsPlace();
    void statisticsOfLines();
    void statisticsOfTags();
    void statisticsOfManyTags();
    void statisticsReadLikeRecords();
    void listBytesThatAreNoTextReadAsDamaged();
};

void CaseStoreSearchTest::initTestCase() {
    // A zone with daylight saving, so local years differ from UTC years at
    // both ends of the year.
    qputenv("TZ", "America/Santiago");
    // Makes the C library take up the new TZ value. This has to happen before any local time is
    // computed, or conversions could go on using a zone read earlier.
    tzset();
}

// A row with an empty code stands for a request that must be accepted; the others name the error
// code and the exact message. Each limit is tried one step outside, with the other value kept
// valid, so a row can fail for one reason only.
void CaseStoreSearchTest::queryBounds_data() {
    QTest::addColumn<CaseSearchRequest>("r");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString bounds = u"每次查询 1–100 条案例，起始位置不能超过 10000。"_s;
    const QString range = u"查询结束时间必须晚于开始时间。"_s;
    QTest::newRow("limit 0") << request(0) << u"invalid_query"_s << bounds;
    QTest::newRow("limit 101") << request(101) << u"invalid_query"_s << bounds;
    QTest::newRow("offset -1") << request(20, -1) << u"invalid_query"_s << bounds;
    QTest::newRow("offset 10001") << request(20, 10001) << u"invalid_query"_s << bounds;
    CaseSearchRequest sameDate = request();
    // Upper bounds are excluded, so equal bounds could never match a case; such a range is refused
    // like a reversed one instead of giving an empty page.
    sameDate.dateFrom = sameDate.dateTo = utc(2024, 1, 1);
    QTest::newRow("date range of no length") << sameDate << u"invalid_query"_s << range;
    CaseSearchRequest reversed = request();
    reversed.createdFrom = utc(2024, 1, 2);
    reversed.createdTo = utc(2024, 1, 1);
    QTest::newRow("creation range reversed") << reversed << u"invalid_query"_s << range;
    CaseSearchRequest qimen = request();
    qimen.type = u"qimen"_s;
    QTest::newRow("qimen") << qimen << u"invalid_type"_s << u"请选择六爻或八字案例。"_s;
    // Both maxima at once: the bounds are inclusive and checked separately, so a window reaching
    // to 10100 is still allowed.
    QTest::newRow("limit 100 at offset 10000") << request(100, 10000) << QString() << QString();
}

void CaseStoreSearchTest::queryBounds() {
    QFETCH(CaseSearchRequest, r);
    QFETCH(QString, code);
    QFETCH(QString, message);
    CaseDbFixture f;
    // The database is empty, so an accepted request shows itself by a total of 0 rather than by an
    // error. The early return keeps accepted rows away from the error check below.
    if (code.isEmpty()) {
        QCOMPARE(f.store->searchPage(r)["matchedTotal"], 0);
        return;
    }
    QIWU_EXPECT_CASE_ERROR(f.store->searchPage(r), code, message);
}

void CaseStoreSearchTest::emptyDatabase() {
    CaseDbFixture f;
    // The page is compared as a whole, so a field added, dropped or renamed fails here. Only the
    // database id differs from run to run and is filled in from the store.
    const OrderedJson page = f.store->searchPage(request());
    QCOMPARE(page, OrderedJson::parse(uR"({"scope":"current_local_database","databaseId":"%1","cases":[],
        "matchedTotal":0,"returnedCount":0,"offset":0,"hasMore":false,"nextOffset":null,
        "statisticsTool":"cases_statistics"})"_s.arg(f.store->databaseId()).toStdString()));

    const OrderedJson stats = f.store->statistics();
    QCOMPARE(stats["total"], 0);
    QCOMPARE(stats["counts"], OrderedJson::parse(R"({"liuyao":0,"bazi":0})"));
    QCOMPARE(stats["complete"], true);
    // A trailing Z would mark the time as UTC in ISO 8601; the statistics must give their moment
    // in another form.
    QVERIFY(!str(stats["asOf"]).endsWith(u'Z'));
    for (const char* type : {"liuyao", "bazi"}) {
        // With no cases the ratio would be 0 divided by 0, so it is null rather than 0, which
        // would claim that cases exist and none is covered.
        QCOMPARE(stats[type]["summaryCoverage"]["ratio"], nullptr);
        QCOMPARE(stats[type]["tagCoverage"]["ratio"], nullptr);
    }
    QCOMPARE(stats["liuyao"]["movingLineCounts"],
             OrderedJson::parse(R"({"0":0,"1":0,"2":0,"3":0,"4":0,"5":0,"6":0})"));
    QCOMPARE(stats["liuyao"]["staticCases"], 0);
    QCOMPARE(stats["liuyao"]["movingCases"], 0);
    // The key is absent for bazi, not filled with zeros, since only liuyao cases have lines.
    QCOMPARE(stats["bazi"].contains("movingLineCounts"), false);
}

// The expected values follow from 50 matches and a limit of 20: offset 20 ends at 40, so more
// follow and the next offset is 40; offset 40 ends at 50 with 10 cases and nothing after them. An
// offset past the end is a valid request with an empty page. nextOffset is a JSON column because
// it holds either a number or null.
void CaseStoreSearchTest::pagingArithmetic_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("returned");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<OrderedJson>("nextOffset");
    // With the keyword every case matches; the first pages then read cases
    // newest first and test each, the later ones read the index's matches.
    for (const QString& keyword : {u""_s, u"问事"_s}) {
        const QByteArray of = keyword.isEmpty() ? "" : ", every case matching the keyword";
        QTest::newRow("first page" + of) << keyword << qint64(0) << 20 << true << OrderedJson(20);
        QTest::newRow("middle page" + of) << keyword << qint64(20) << 20 << true << OrderedJson(40);
        QTest::newRow("last page" + of) << keyword << qint64(40) << 10 << false << OrderedJson(nullptr);
        QTest::newRow("beyond the end" + of) << keyword << qint64(60) << 0 << false << OrderedJson(nullptr);
    }
}

// 25 cases of each type, created in interleaved order: each page is the
// window of the merged, newest-first list.
void CaseStoreSearchTest::pagingArithmetic() {
    QFETCH(QString, keyword);
    QFETCH(qint64, offset);
    QFETCH(int, returned);
    QFETCH(bool, hasMore);
    QFETCH(OrderedJson, nextOffset);
    CaseDbFixture f;
    QList<QPair<QString, qint64>> newestFirst;
    for (int i = 0; i < 25; ++i) {
        // Pair i is created at seconds 2i and 2i+1, so no two cases share a time and the types
        // alternate. Prepending both in that order leaves the bazi of second 49 at the front of
        // newestFirst. Question and name both contain the keyword, so the expected list is the
        // same with and without it.
        const Liuyao l = f.putDirect(liuyao(utc(2024, 1, 1).addSecs(2 * i)));
        const Bazi b = f.putDirect(bazi(utc(2024, 1, 1).addSecs(2 * i + 1), u"问事某人"_s));
        newestFirst.prepend({u"liuyao"_s, l.id});
        newestFirst.prepend({u"bazi"_s, b.id});
    }
    CaseSearchRequest r = request(20, offset);
    r.keyword = keyword;
    const OrderedJson page = f.store->searchPage(r);
    // The total counts all matches whatever the window, even for the page beyond the end that
    // returns none.
    QCOMPARE(page["matchedTotal"], 50);
    QCOMPARE(page["returnedCount"], returned);
    QCOMPARE(page["offset"], offset);
    QCOMPARE(page["hasMore"], hasMore);
    QCOMPARE(page["nextOffset"], nextOffset);
    QCOMPARE(listed(page), newestFirst.mid(offset, returned));
    if (returned > 0) {
        // A case as the store shows it anywhere else.
        const OrderedJson& first = page["cases"][0];
        // The ref of a listed case must work as the argument of get(), and both ways must give the
        // same JSON.
        QCOMPARE(first, f.store->get(first["ref"]));
    }
}

void CaseStoreSearchTest::equalCreationTimes() {
    CaseDbFixture f;
    const QDateTime same = utc(2024, 5, 1, 8);
    // The liuyao cases are stored first, yet the bazi is expected first: insertion order must not
    // decide a tie. Within a type the lower id leads, although times run from new to old.
    const qint64 l1 = f.putDirect(liuyao(same)).id;
    const qint64 l2 = f.putDirect(liuyao(same)).id;
    const qint64 b = f.putDirect(bazi(same)).id;
    const QList<QPair<QString, qint64>> expected{{u"bazi"_s, b}, {u"liuyao"_s, l1}, {u"liuyao"_s, l2}};
    QCOMPARE(listed(f.store->searchPage(request())), expected);
}

// The merged order is that of the "createdAt" texts: within the years 1 to
// 9999 the newest first, moments in the same millisecond tied (bazi first,
// then the lower id) whatever their microseconds, and texts with a sign
// (before the year 1, after the year 9999) after every other, in text order.
// Paging by two from every offset gives the same order.
void CaseStoreSearchTest::orderFollowsCreatedAtTexts() {
    CaseDbFixture f;
    const qint64 l1 = f.putDirect(liuyao(utc(2024, 5, 1, 8))).id;
    const qint64 b1 = f.putDirect(bazi(utc(2024, 5, 1, 8))).id;
    const qint64 l2 = f.putDirect(liuyao(utc(2024, 5, 1, 8))).id;
    const qint64 l3 = f.putDirect(liuyao(utc(1960, 3, 1))).id;
    const qint64 b2 = f.putDirect(bazi(utc(1, 1, 1))).id;
    const qint64 l4 = f.putDirect(liuyao(utc(-1, 12, 31))).id;
    const qint64 b3 = f.putDirect(bazi(utc(-100, 6, 1))).id;
    const qint64 l5 = f.putDirect(liuyao(utc(12000, 1, 1))).id;
    const qint64 b4 = f.putDirect(bazi(utc(9999, 12, 31, 23, 59, 59))).id;
    // 400 microseconds more for l1: later for SQLite, the same millisecond
    // (the same text) for the page.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(f.db->path().toUtf8().constData(), &raw), SQLITE_OK);
    // A QDateTime holds whole milliseconds, so the extra microseconds cannot be set through a
    // record and are written with SQL. Sorting by the raw column would put l1 ahead of b1, which
    // the expected list rules out.
    const QByteArray sql = "UPDATE Liuyao SET createdAt = createdAt + 400 WHERE id = " + QByteArray::number(l1);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    // Texts compare in descending order, where digits come before a minus sign and a minus before
    // a plus. So the year -100 precedes the year -1, its digits being larger, and the year 12000
    // comes last of all although it is the latest moment.
    const QList<QPair<QString, qint64>> expected{
        {u"bazi"_s, b4}, {u"bazi"_s, b1},  {u"liuyao"_s, l1}, {u"liuyao"_s, l2}, {u"liuyao"_s, l3},
        {u"bazi"_s, b2}, {u"bazi"_s, b3},  {u"liuyao"_s, l4}, {u"liuyao"_s, l5}};
    QCOMPARE(listed(f.store->searchPage(request(100))), expected);
    // Moving the start by one each time makes page borders fall inside the group of equal times as
    // well, so a tie broken differently from page to page would show as a repeated or lost case.
    // The last offset, 8, leaves a page of one.
    for (qint64 offset = 0; offset < expected.size(); ++offset)
        QCOMPARE(listed(f.store->searchPage(request(2, offset))), expected.mid(offset, 2));
}

// With more matches than the last allowed start, the page after the last
// start has no offset to ask for, though more cases match.
void CaseStoreSearchTest::nextOffsetStopsAtTheLastStart() {
    CaseDbFixture f;
    // One transaction for all the cases, since a commit for each of 10002 inserts would make the
    // test slow.
    f.db->writeTxn([&] {
        for (int i = 0; i < 10002; ++i) liuyaos(*f.db).put(liuyao(utc(2020, 1, 1).addSecs(i)));
    });
    // Offset 10000 leaves two matches and the limit takes one, so hasMore is true; the next start
    // would be 10001, which queryBounds shows to be refused. A caller must therefore not take a
    // null nextOffset as the end of the matches. From 9999 the next start is exactly 10000 and
    // still given.
    const OrderedJson page = f.store->searchPage(request(1, 10000));
    QCOMPARE(page["returnedCount"], 1);
    QCOMPARE(page["hasMore"], true);
    QCOMPARE(page["nextOffset"], nullptr);
    QCOMPARE(f.store->searchPage(request(1, 9999))["nextOffset"], 10000);
}

void CaseStoreSearchTest::tagsExactKeywordContained() {
    CaseDbFixture f;
    Liuyao exact = liuyao(utc(2024, 1, 2));
    exact.tags = QStringList{u"用神"_s, u"其它"_s};
    Liuyao containing = liuyao(utc(2024, 1, 1));
    // This tag contains the searched one and goes on after it: a search by tag must pass it over,
    // a search by keyword must find it.
    containing.tags = QStringList{u"用神旺"_s};
    Bazi lower = bazi(utc(2024, 1, 3));
    lower.tags = QStringList{u"ai"_s};
    const qint64 exactId = f.putDirect(exact).id;
    const qint64 containingId = f.putDirect(containing).id;
    const qint64 lowerId = f.putDirect(lower).id;

    CaseSearchRequest byTag = request();
    byTag.tags = {u"用神"_s};
    QCOMPARE(listed(f.store->searchPage(byTag)), (QList<QPair<QString, qint64>>{{u"liuyao"_s, exactId}}));
    CaseSearchRequest byKeyword = request();
    // The blanks around the keyword must not count: neither stored tag has them, yet both cases
    // are expected.
    byKeyword.keyword = u" 用神 "_s;
    QCOMPARE(listed(f.store->searchPage(byKeyword)),
             (QList<QPair<QString, qint64>>{{u"liuyao"_s, exactId}, {u"liuyao"_s, containingId}}));
    // Tags compare with their case; the keyword folds ASCII letters.
    CaseSearchRequest upperTag = request();
    upperTag.tags = {u"AI"_s};
    QCOMPARE(f.store->searchPage(upperTag)["matchedTotal"], 0);
    CaseSearchRequest upperKeyword = request();
    upperKeyword.keyword = u"AI"_s;
    QCOMPARE(listed(f.store->searchPage(upperKeyword)), (QList<QPair<QString, qint64>>{{u"bazi"_s, lowerId}}));
}

void CaseStoreSearchTest::keywordFields_data() {
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("found");  // types of the cases found, newest first
    // The sample bazi (name 张三, pillars 庚午 辛巳 庚辰 庚辰) and liuyao
    // (question 问工作, 姤 changing to 乾), each with a judgement.
    QTest::newRow("bazi name") << u"张三"_s << QStringList{u"bazi"_s};
    // The keyword runs across the blank between two pillars, so the pillars have to be searched as
    // one text joined by blanks, not one by one.
    QTest::newRow("pillars") << u"辛巳 庚"_s << QStringList{u"bazi"_s};
    QTest::newRow("question") << u"工作"_s << QStringList{u"liuyao"_s};
    QTest::newRow("main hexagram") << u"姤"_s << QStringList{u"liuyao"_s};
    QTest::newRow("changed hexagram") << u"乾"_s << QStringList{u"liuyao"_s};
    QTest::newRow("judgement of both") << u"断曰"_s << QStringList{u"liuyao"_s, u"bazi"_s};
    QTest::newRow("liuyao fields are not bazi fields") << u"三"_s << QStringList{u"bazi"_s};
    QTest::newRow("region is not searched") << u"北京"_s << QStringList{};
}

void CaseStoreSearchTest::keywordFields() {
    QFETCH(QString, keyword);
    QFETCH(QStringList, found);
    CaseDbFixture f;
    // Takes the samples directly instead of going through bazi() and liuyao(), which would
    // overwrite the name and question that the rows search for. The liuyao is a day newer, so it
    // comes first where both are found.
    Bazi b = sampleBazi();
    b.createdAt = utc(2024, 1, 1);
    b.summary = u"断曰身弱"_s;
    Liuyao l = sampleLiuyao();
    l.createdAt = utc(2024, 1, 2);
    l.summary = u"断曰可成"_s;
    f.putDirect(b);
    f.putDirect(l);
    CaseSearchRequest r = request();
    r.keyword = keyword;
    QStringList types;
    for (const auto& [type, id] : listed(f.store->searchPage(r))) types.push_back(type);
    QCOMPARE(types, found);
}

// Lower bounds included, upper bounds excluded; a case without a date never
// passes a lower date bound.
void CaseStoreSearchTest::timeBounds() {
    CaseDbFixture f;
    // Date and creation time are the same instant here, so this one case serves as the edge of
    // both kinds of range.
    Liuyao atBound = liuyao(utc(2024, 3, 1));
    atBound.date = utc(2024, 3, 1);
    Liuyao noDate = liuyao(utc(2024, 3, 2));
    noDate.date.reset();
    noDate.ganZhiDate = u"寅-甲子"_s;
    const qint64 atBoundId = f.putDirect(atBound).id;
    f.putDirect(noDate);

    CaseSearchRequest from = request();
    from.dateFrom = utc(2024, 3, 1);
    QCOMPARE(listed(f.store->searchPage(from)), (QList<QPair<QString, qint64>>{{u"liuyao"_s, atBoundId}}));
    CaseSearchRequest to = request();
    // The lower bound shuts out the case without a date, and the upper bound, equal to the other
    // case's date, shuts out that one; nothing is left.
    to.dateFrom = utc(2000, 1, 1);
    to.dateTo = utc(2024, 3, 1);
    QCOMPARE(f.store->searchPage(to)["matchedTotal"], 0);
    CaseSearchRequest created = request();
    created.createdFrom = utc(2024, 3, 1);
    // The upper bound is exactly the creation time of the second case, which must therefore be
    // missing from the result.
    created.createdTo = utc(2024, 3, 2);
    QCOMPARE(listed(f.store->searchPage(created)), (QList<QPair<QString, qint64>>{{u"liuyao"_s, atBoundId}}));
}

void CaseStoreSearchTest::resultOfAnotherDatabaseIsNotReturned() {
    CaseDbFixture f;
    bool current = true;
    // The callback holds current by reference, so the test can flip it after the store is built.
    // While it passes, databaseId() has to succeed; once it throws, the exception must come out of
    // both searchPage() and statistics() in place of a result.
    auto store = f.makeStore(u"local"_s, [&] {
        if (!current) throw std::runtime_error("switched");
    });
    store->databaseId();
    current = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store->searchPage(request()));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store->statistics());
}

// One case whose stored values do not read back failed the whole page.
void CaseStoreSearchTest::unreadableCaseKeepsItsPlace() {
    CaseDbFixture f;
    const Liuyao first = f.putDirect(liuyao(utc(2024, 1, 1)));
    const Liuyao damaged = f.putDirect(liuyao(utc(2024, 1, 2)));
    const Bazi last = f.putDirect(bazi(utc(2024, 1, 3)));
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(f.db->path().toUtf8().constData(), &raw), SQLITE_OK);
    // Puts a plain number where the list of lines belongs, a value that a record could not write.
    // The damaged case is the middle one by creation time, so a shift of its neighbours would be
    // seen.
    const QByteArray sql = "UPDATE Liuyao SET yaoList = 42 WHERE id = " + QByteArray::number(damaged.id);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const OrderedJson page = f.store->searchPage(request());
    QCOMPARE(listed(page), (QList<QPair<QString, qint64>>{
                               {u"bazi"_s, last.id}, {u"liuyao"_s, damaged.id}, {u"liuyao"_s, first.id}}));
    // The damaged entry still carries its type, id and ref, so a caller can name the case, and it
    // counts in returnedCount, so the paging arithmetic holds. Readable entries have no damaged
    // key at all, not one set to false.
    const OrderedJson& marked = page["cases"][1];
    QCOMPARE(marked["damaged"], true);
    QCOMPARE(marked["ref"], f.ref(u"liuyao"_s, damaged.id));
    QCOMPARE(str(marked["error"]), u"该案例的存储数据已损坏，无法读取。"_s);
    QVERIFY(!page["cases"][0].contains("damaged"));
    QCOMPARE(page["returnedCount"], 3);
    // The statistics count it as a case whose lines are no six lines.
    const OrderedJson stats = f.store->statistics();
    QCOMPARE(stats["total"], 3);
    QCOMPARE(stats["liuyao"]["invalidLineCases"], 1);
}

void CaseStoreSearchTest::statisticsOfLines() {
    CaseDbFixture f;
    Liuyao three = liuyao(utc(2024, 1, 1));
    // Two laoyang and one laoyin make three moving lines; the shaoyang and shaoyin lines do not
    // move.
    three.yaoList = {YaoType::laoyang, YaoType::shaoyin, YaoType::laoyang,
                     YaoType::laoyin,  YaoType::shaoyang, YaoType::shaoyin};
    Liuyao still = liuyao(utc(2024, 1, 1));
    still.yaoList = {YaoType::shaoyang, YaoType::shaoyin, YaoType::shaoyang,
                     YaoType::shaoyin,  YaoType::shaoyang, YaoType::shaoyin};
    // A hexagram name of blanks only counts as not recorded.
    still.zhuaGua = u"  "_s;
    Liuyao fiveLines = liuyao(utc(2024, 1, 1));
    fiveLines.yaoList.removeLast();
    for (const Liuyao& l : {three, still, fiveLines}) f.putDirect(l);

    const OrderedJson s = f.store->statistics()["liuyao"];
    // The case with five lines enters neither the counts by moving lines nor the static and moving
    // totals, only invalidLineCases, so 1 + 1 + 1 gives the three cases. Its hexagram is still
    // counted, which is why 姤 has 2.
    QCOMPARE(s["movingLineCounts"], OrderedJson::parse(R"({"0":1,"1":0,"2":0,"3":1,"4":0,"5":0,"6":0})"));
    QCOMPARE(s["staticCases"], 1);
    QCOMPARE(s["movingCases"], 1);
    QCOMPARE(s["invalidLineCases"], 1);
    QCOMPARE(s["originalHexagrams"]["top"],
             OrderedJson::parse(R"([{"value":"姤","count":2},{"value":"未记录","count":1}])"));
}

void CaseStoreSearchTest::statisticsOfTags() {
    CaseDbFixture f;
    Bazi repeated = bazi(utc(2023, 6, 1));
    // After trimming, the first two are the same tag and the third is empty, so this case adds one
    // to the tag a, not two.
    repeated.tags = QStringList{u"a"_s, u" a "_s, u""_s};
    repeated.summary = u"  \u3000"_s;  // only white space
    Bazi onlyEmpty = bazi(utc(2024, 6, 1));
    onlyEmpty.tags = QStringList{u""_s};
    onlyEmpty.summary = u"有断"_s;
    onlyEmpty.date.reset();
    f.putDirect(repeated);
    f.putDirect(onlyEmpty);

    const OrderedJson s = f.store->statistics()["bazi"];
    // Both coverages are one of two, but by different cases: the first has a tag and a blank
    // judgement, the second a judgement and only an empty tag.
    QCOMPARE(s["tagCoverage"], OrderedJson::parse(R"({"withTags":1,"withoutTags":1,"ratio":0.5})"));
    QCOMPARE(s["summaryCoverage"], OrderedJson::parse(R"({"withSummary":1,"withoutSummary":1,"ratio":0.5})"));
    QCOMPARE(s["tags"]["top"], OrderedJson::parse(R"([{"value":"a","count":1}])"));
    QCOMPARE(s["missingDate"], 1);
    // The 1990 comes from the date of the sample bazi; the other case has none and goes to
    // missingDate. Both creation times lie in June, where the local and the UTC year agree.
    QCOMPARE(s["dateYears"], OrderedJson::parse(R"({"1990":1})"));
    QCOMPARE(s["createdYears"], OrderedJson::parse(R"({"2023":1,"2024":1})"));
}

// 31 distinct tags, each on one case, and one tag on two: that one comes
// first whatever its text, then the rest in text order, the last left out.
void CaseStoreSearchTest::statisticsOfManyTags() {
    CaseDbFixture f;
    for (int i = 0; i < 31; ++i) {
        Liuyao l = liuyao(utc(2024, 1, 1));
        // Padding to two digits makes text order equal to number order, so the tags run from t00
        // to t30.
        l.tags = QStringList{u"t%1"_s.arg(i, 2, 10, QChar(u'0'))};
        if (i < 2) l.tags->append(u"zz"_s);
        f.putDirect(l);
    }
    const OrderedJson tags = f.store->statistics()["liuyao"]["tags"];
    // The 31 numbered tags and zz make 32. The top 30 are zz and t00 to t28, so t29 and t30 are
    // left out, each with one assignment.
    QCOMPARE(tags["distinctValues"], 32);
    QCOMPARE(tags["top"].size(), size_t(30));
    QCOMPARE(tags["top"][0], OrderedJson::parse(R"({"value":"zz","count":2})"));
    QCOMPARE(tags["top"][1]["value"], "t00");
    QCOMPARE(tags["top"][29]["value"], "t28");
    QCOMPARE(tags["omittedValues"], 2);
    QCOMPARE(tags["omittedAssignments"], 2);
}

// The statistics read columns, not records; over random cases (dates near
// the turn of the year in a zone with summer time, damaged line lists,
// white-space judgements) they equal the sums over the records read whole.
void CaseStoreSearchTest::statisticsReadLikeRecords() {
    // The seed comes from testSeed(), so that a failing set of cases can be produced again from
    // the same seed.
    QRandomGenerator rng(test::testSeed());
    CaseDbFixture f;
    const QStringList texts{u""_s, u" "_s, u"\u3000"_s, u"甲"_s, u" 乙 "_s, u"AI"_s};
    auto pick = [&](const QStringList& l) { return l[qsizetype(rng.bounded(l.size()))]; };
    auto moment = [&] {
        // The window runs from 20:00 UTC on December 31 to 08:00 on January 1. Santiago is then
        // three hours behind, so from 00:00 to 03:00 UTC the two calendars disagree on the year,
        // and counting by the wrong one changes dateYears or createdYears.
        return utc(1990 + int(rng.bounded(40)), 12, 31, 20).addSecs(qint64(rng.bounded(12 * 3600)));
    };
    // Gives no list at all in one case of four, otherwise zero to three entries, so a missing
    // list, an empty one, repeats and blank tags all occur.
    auto tags = [&]() -> std::optional<QStringList> {
        if (rng.bounded(4) == 0) return std::nullopt;
        QStringList t;
        for (int i = int(rng.bounded(4)); i > 0; --i) t.push_back(pick(texts));
        return t;
    };
    const QList<YaoType> kinds{YaoType::shaoyin, YaoType::shaoyang, YaoType::laoyang, YaoType::laoyin};
    f.db->writeTxn([&] {
        for (int i = 0; i < 300; ++i) {
            Liuyao l = liuyao(moment());
            if (rng.bounded(5) == 0) l.date.reset();
            else l.date = moment();
            if (rng.bounded(2)) l.summary = pick(texts);
            l.tags = tags();
            l.zhuaGua = pick(texts);
            l.yaoList.clear();
            // About one case in eight gets five lines, a list that reads well but has the wrong
            // length.
            for (int k = rng.bounded(8) == 0 ? 5 : 6; k > 0; --k) l.yaoList.push_back(kinds[rng.bounded(4)]);
            // About one in ten has the right length but entries that name none of the four kinds,
            // so checking the length alone would not find the damage.
            if (rng.bounded(10) == 0) l.setStoredYaoNames({u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s});
            liuyaos(*f.db).put(l);
            Bazi b = bazi(moment());
            if (rng.bounded(5) == 0) b.date.reset();
            else b.date = moment();
            if (rng.bounded(2)) b.summary = pick(texts);
            b.tags = tags();
            bazis(*f.db).put(b);
        }
    });
    CaseStatistics liuyaoSums;
    // The expected sums start from records read back from the database, not from the objects
    // generated above, so both sides see the same stored values.
    for (const Liuyao& l : liuyaos(*f.db).query().findAll()) liuyaoSums.addLiuyao(l);
    CaseStatistics baziSums;
    for (const Bazi& b : bazis(*f.db).query().findAll()) baziSums.add(b.summary, b.tags, b.date, b.createdAt);

    const OrderedJson stats = f.store->statistics();
    QCOMPARE(stats["liuyao"], liuyaoSums.toJson(true));
    QCOMPARE(stats["bazi"], baziSums.toJson(false));
    QCOMPARE(stats["total"], 600);
}

// Lists of one stored text are summed once; the same bytes stored as a blob
// are no list (a record does not read them) and must not borrow the sums of
// the text.
void CaseStoreSearchTest::listBytesThatAreNoTextReadAsDamaged() {
    CaseDbFixture f;
    auto put = [&] {
        // All three cases hold identical lists, one tag and one moving line each, so any
        // difference in the result comes from the storage type changed below.
        Liuyao l = liuyao(utc(2024, 1, 1));
        l.tags = QStringList{u"用神"_s};
        l.yaoList = {YaoType::laoyang, YaoType::shaoyin, YaoType::shaoyang,
                     YaoType::shaoyin, YaoType::shaoyang, YaoType::shaoyin};
        return f.putDirect(l);
    };
    put();
    put();
    const Liuyao damaged = put();
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(f.db->path().toUtf8().constData(), &raw), SQLITE_OK);
    // The cast keeps the bytes and changes only the storage type, so a lookup by bytes alone would
    // take the blob for the text already summed.
    const QByteArray sql = "UPDATE Liuyao SET tags = CAST(tags AS BLOB), yaoList = CAST(yaoList AS BLOB) WHERE id = " +
                           QByteArray::number(damaged.id);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const OrderedJson s = f.store->statistics()["liuyao"];
    // Borrowed sums would give 3 in each of these counts and no invalid case; the third case must
    // instead count as untagged and as having no valid lines.
    QCOMPARE(s["tagCoverage"]["withTags"], 2);
    QCOMPARE(s["tags"]["top"], OrderedJson::parse(R"([{"value":"用神","count":2}])"));
    QCOMPARE(s["movingLineCounts"]["1"], 2);
    QCOMPARE(s["invalidLineCases"], 1);
}

// The moc file included after this holds the meta-object code for the Q_OBJECT class defined in
// this source file, so it has to come after the class.
QIWU_TEST_GUILESS_MAIN(CaseStoreSearchTest)
#include "case_store_search_test.moc"
