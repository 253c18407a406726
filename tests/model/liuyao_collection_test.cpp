/*
 * Stores Liuyao records in an ObjectDatabase inside a temporary folder and checks what comes back
 * through get, filters and sort orders. Qt Test runs init before and cleanup after every test
 * function and every data row, so each row starts from an empty database. The filter and sort
 * tables hold closures; the matching test calls fillCases, applies the closure to a query and
 * compares the question texts, which serve as the names of the records. The expected lists depend
 * on the exact dates in fillCases, so a change there has to be followed through both tables.
 */
#include "model/liuyao_collection.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <functional>
#include <memory>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

using MakeFilter = std::function<Filter()>;
using SortSteps = std::function<void(Query<Liuyao>&)>;

namespace {

// Six lines, because a record with another number reads back as damaged.
const QList<YaoType> kCaseLines{YaoType::shaoyin, YaoType::laoyang, YaoType::shaoyang,
                                YaoType::shaoyang, YaoType::laoyin, YaoType::shaoyin};

// A local time in May 2024: at(3, 23, 59) is 3 May, 23:59:00.
QDateTime at(int day, int hour, int minute = 0, int second = 0) {
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second));
}

// The id stays at its default, so the database assigns one on the first put. A record without a
// date gets a month and day text instead.
Liuyao make(const QString& question, std::optional<QDateTime> date, const QDateTime& createdAt) {
    Liuyao r;
    r.question = question;
    r.date = date;
    if (!date) r.ganZhiDate = u"卯-丙子"_s;
    r.zhuaGua = u"乾"_s;
    r.yaoList = kCaseLines;
    r.createdAt = createdAt;
    return r;
}

// Keeps the order of the records, so one comparison checks both which records were found and how
// they were sorted.
QStringList questions(const QList<Liuyao>& records) {
    QStringList out;
    for (const Liuyao& r : records) out.append(r.question);
    return out;
}

}  // namespace

class LiuyaoCollectionTest : public QObject {
    Q_OBJECT
private:
    // Declared before m_db, so that the database reference is also destroyed before its folder if
    // cleanup has not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;

    // A cast at 23:59 on the last day of a range, one on a month and a day
    // only, one at midnight after the range, and one sharing A's moment.
    void fillCases() {
        QList<Liuyao> rs;
        Liuyao a = make(u"Work 事业"_s, at(3, 23, 59), at(1, 10));
        a.zhuaGua = u"咸"_s;
        a.bianGua = u"恒"_s;
        a.tags = QStringList{u"事业"_s, u"婚姻"_s};
        a.summary = u"Good Luck"_s;
        a.objectId = u"rec-a"_s;
        Liuyao b = make(u"健康"_s, std::nullopt, at(2, 0));
        Liuyao c = make(u"work trip"_s, at(4, 0), at(3, 8));
        c.zhuaGua = u"恒"_s;
        c.tags = QStringList{u"Travel"_s};
        Liuyao d = make(u"same moment"_s, at(3, 23, 59), at(3, 9));
        rs << a << b << c << d;
        // The list order gives the ids, so a query without a sort returns a, b, c, d. The filter
        // table relies on that.
        m_db->writeTxn([&] { liuyaos(*m_db).putAll(rs); });
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db = ObjectDatabase::open({&liuyaoSchema()}, m_dir->path(), u"cases"_s);
    }
    void cleanup() {
        // The database is let go first, because destroying the QTemporaryDir deletes the folder
        // its files lie in.
        m_db.reset();
        m_dir.reset();
    }

    void storedRecordRoundTrips() {
        Liuyao r = make(u"问"_s, at(5, 23, 30), at(6, 8));
        r.bianGua = u"恒"_s;
        r.summary = u"备注"_s;
        r.tags = QStringList{u"a"_s, u"b"_s};
        r.objectId = u"obj"_s;
        r.updatedAt = at(7, 12);
        auto col = liuyaos(*m_db);
        m_db->writeTxn([&] { col.put(r); });
        // Holds because put writes the assigned id back into r; the get below needs it.
        QVERIFY(r.id != kAutoIncrement);
        const auto back = col.get(r.id);
        QVERIFY(back);
        QCOMPARE(back->date, r.date);  // local 23:30 stays local 23:30
        // Comparing two QDateTime values compares the moments, so a date returned in UTC would
        // pass the line above. The time spec needs its own check.
        QCOMPARE(back->date->timeSpec(), Qt::LocalTime);
        QCOMPARE(back->createdAt, r.createdAt);
        QCOMPARE(back->question, r.question);
        QCOMPARE(back->zhuaGua, r.zhuaGua);
        QCOMPARE(back->bianGua, r.bianGua);
        QCOMPARE(back->summary, r.summary);
        QCOMPARE(back->yaoList, kCaseLines);
        QCOMPARE(back->tags, r.tags);
        QCOMPARE(back->objectId, r.objectId);
        QCOMPARE(back->updatedAt, r.updatedAt);
        QVERIFY(!back->ganZhiDate);
        QVERIFY(!back->damage());
    }

    void absentValuesReadBack() {
        // The default record has an invalid createdAt, and storing it does not preserve that: it
        // comes back as the valid moment 1970-01-01 00:00 UTC, shown in local time.
        Liuyao r;  // no question, hexagram, lines or creation time
        r.tags = QStringList{};
        auto col = liuyaos(*m_db);
        m_db->writeTxn([&] { col.put(r); });
        const auto back = col.get(r.id);
        QVERIFY(back);
        QCOMPARE(back->question, QString());
        QCOMPARE(back->createdAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toLocalTime());
        QVERIFY(!back->date && !back->updatedAt && !back->bianGua && !back->summary && !back->objectId);
        QCOMPARE(back->tags, std::optional<QStringList>(QStringList{}));  // empty, not absent
        QVERIFY(back->damage());  // no lines is no chart
    }

    // One damaged row must neither turn into another hexagram nor hide the
    // other cases of the list.
    void damagedRowReadsAsDamagedAndKeepsItsNames() {
        Liuyao bad = make(u"damaged"_s, at(1, 9), at(1, 9));
        const QStringList names{u"shaoyin"_s, u"taiyin"_s, u"shaoyang"_s,
                                u"shaoyang"_s, u"laoyin"_s, u"shaoyin"_s};
        // Replaces the valid lines set by make. The second name, taiyin, is the one that is not
        // recognised; the count of six is right, so the kind must be UnknownLineType.
        bad.setStoredYaoNames(names);
        Liuyao good = make(u"good"_s, at(1, 10), at(1, 10));
        auto col = liuyaos(*m_db);
        m_db->writeTxn([&] {
            col.put(bad);
            col.put(good);
        });
        const QList<Liuyao> all = col.query().findAll();
        QCOMPARE(questions(all), (QStringList{u"damaged"_s, u"good"_s}));
        // QVERIFY leaves the function when it fails, so the next line dereferences damage() only
        // when there is a value.
        QVERIFY(all[0].damage());
        QCOMPARE(all[0].damage()->kind(), LiuyaoFormatError::Kind::UnknownLineType);
        QVERIFY(all[0].yaoList.isEmpty());
        QVERIFY(!all[1].damage());
        // Writing the damaged record back (say, after editing its question)
        // keeps the stored names.
        Liuyao edited = all[0].copyWith({.question = u"edited"_s});
        m_db->writeTxn([&] { col.put(edited); });
        // The copy carries the id and the unreadable names along, although its yaoList is empty.
        // If put wrote names derived from yaoList alone, the stored names would be lost here.
        QCOMPARE(col.get(edited.id)->storedYaoNames(), names);
    }

    void filters_data() {
        // The column holds a function, so a filter is built when its row runs and not while the
        // table is filled.
        QTest::addColumn<MakeFilter>("filter");
        QTest::addColumn<QStringList>("expected");  // in id order
        using F = LiuyaoQueryFilter;
        const QString a = u"Work 事业"_s, b = u"健康"_s, c = u"work trip"_s, d = u"same moment"_s;
        // a and d lie at 23:59:00 and are inside; c, at midnight on 4 May, is one second past the
        // end.
        QTest::newRow("date range ends 23:59:59, dateless never")
            << MakeFilter([] { return F::dateBetween(at(1, 0), at(3, 23, 59, 59)); }) << QStringList{a, d};
        // From 1974 to 2074, so a missing date treated as a very early or zero moment would show
        // up as b in the result.
        QTest::newRow("wide date range, dateless never")
            << MakeFilter([] { return F::dateBetween(at(1, 0).addYears(-50), at(1, 0).addYears(50)); })
            << QStringList{a, c, d};
        // b was created exactly at the lower bound and c exactly at the upper one; d follows an
        // hour later and stays out.
        QTest::newRow("createdAt range, bounds included")
            << MakeFilter([] { return F::createdAtBetween(at(2, 0), at(3, 8)); }) << QStringList{b, c};
        QTest::newRow("changed hexagram, absent never")
            << MakeFilter([] { return F::bianGuaContains(u"恒"_s); }) << QStringList{a};
        // a matches through bianGua and c through zhuaGua, so each of these two parts of the group
        // has to work for the result to be right.
        QTest::newRow("search group over hexagrams, question, tags")
            << MakeFilter([] {
                   const QString s = u"恒"_s;
                   return F::zhuaGuaContains(s) || F::bianGuaContains(s) || F::questionContains(s) ||
                          F::tagsElementContains(s);
               })
            << QStringList{a, c};
        QTest::newRow("question, case counts")
            << MakeFilter([] { return F::questionContains(u"work"_s); }) << QStringList{c};
        QTest::newRow("question, case ignored")
            << MakeFilter([] { return F::questionContains(u"work"_s, Qt::CaseInsensitive); }) << QStringList{a, c};
        QTest::newRow("summary ignores case")
            << MakeFilter([] { return F::summaryContains(u"good luck"_s); }) << QStringList{a};
        QTest::newRow("middle of a tag") << MakeFilter([] { return F::tagsElementContains(u"婚"_s); })
                                         << QStringList{a};
        QTest::newRow("tag equal ignores case")
            << MakeFilter([] { return F::tagsElementEqualTo(u"travel"_s); }) << QStringList{c};
        // 婚 is part of a's tag 婚姻, which the contains filter finds, but it is no whole tag.
        QTest::newRow("tag equal is not contains")
            << MakeFilter([] { return F::tagsElementEqualTo(u"婚"_s); }) << QStringList{};
        QTest::newRow("objectId equal") << MakeFilter([] { return F::objectIdEqualTo(u"rec-a"_s); })
                                        << QStringList{a};
        QTest::newRow("objectId equal, case counts")
            << MakeFilter([] { return F::objectIdEqualTo(u"REC-A"_s); }) << QStringList{};
        QTest::newRow("objectId null") << MakeFilter([] { return F::objectIdIsNull(); }) << QStringList{b, c, d};
        QTest::newRow("objectId not null") << MakeFilter([] { return F::objectIdIsNotNull(); }) << QStringList{a};
        // Despite its name the filter includes its bound: b was created exactly at 2 May, 00:00.
        // Together with createdAtLessThan, which leaves the bound out, it splits the records
        // without gap or overlap.
        QTest::newRow("createdAt >= bound")
            << MakeFilter([] { return F::createdAtGreaterThan(at(2, 0)); }) << QStringList{b, c, d};
        QTest::newRow("createdAt < bound")
            << MakeFilter([] { return F::createdAtLessThan(at(2, 0)); }) << QStringList{a};
        QTest::newRow("date >= bound") << MakeFilter([] { return F::dateGreaterThan(at(4, 0)); })
                                       << QStringList{c};
        // c lies on the bound and is left out. b has no date and is not matched, although it sorts
        // before the dated records.
        QTest::newRow("date < bound, dateless never")
            << MakeFilter([] { return F::dateLessThan(at(4, 0)); }) << QStringList{a, d};
    }
    void filters() {
        QFETCH(MakeFilter, filter);
        QFETCH(QStringList, expected);
        fillCases();
        QCOMPARE(questions(liuyaos(*m_db).where(filter()).findAll()), expected);
    }

    void sorts_data() {
        QTest::addColumn<SortSteps>("steps");
        QTest::addColumn<QStringList>("expected");
        using S = LiuyaoQuerySort;
        const QString a = u"Work 事业"_s, b = u"健康"_s, c = u"work trip"_s, d = u"same moment"_s;
        // a and d share 3 May, 23:59, so the second key decides: d was created on 3 May and a on 1
        // May, which puts d first.
        QTest::newRow("date ascending: dateless first, then createdAt desc")
            << SortSteps([](Query<Liuyao>& q) { S::thenByCreatedAtDesc(S::sortByDate(q)); })
            << QStringList{b, d, a, c};
        // The tie between a and d now resolves the other way, with a as the earlier creation.
        QTest::newRow("date descending: dateless last, then createdAt asc")
            << SortSteps([](Query<Liuyao>& q) { S::thenByCreatedAt(S::sortByDateDesc(q)); })
            << QStringList{c, a, d, b};
        QTest::newRow("createdAt descending")
            << SortSteps([](Query<Liuyao>& q) { S::sortByCreatedAtDesc(q); }) << QStringList{d, c, b, a};
        // The four creation times differ, so the date key never gets to decide.
        QTest::newRow("createdAt ascending, then date")
            << SortSteps([](Query<Liuyao>& q) { S::thenByDate(S::sortByCreatedAt(q)); })
            << QStringList{a, b, c, d};
        // If the earlier date order were still in force, b would come first for lack of a date.
        // With a first, creation time alone decides.
        QTest::newRow("a later sortBy starts the order afresh")
            << SortSteps([](Query<Liuyao>& q) { S::sortByCreatedAt(S::thenByDateDesc(S::sortByDate(q))); })
            << QStringList{a, b, c, d};
    }
    void sorts() {
        QFETCH(SortSteps, steps);
        QFETCH(QStringList, expected);
        fillCases();
        // A named query, because the steps take it by reference and change it in place; what they
        // return is not used.
        Query<Liuyao> q = liuyaos(*m_db).query();
        steps(q);
        QCOMPARE(questions(q.findAll()), expected);
    }
};

QIWU_TEST_GUILESS_MAIN(LiuyaoCollectionTest)
#include "liuyao_collection_test.moc"
