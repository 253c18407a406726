/*
 * Stores birth records in a real database file and checks what comes back, which records each
 * filter picks and how the sort orders break ties. Every test and data row gets its own temporary
 * directory and database, opened before it and dropped after it. The record tests write what they
 * need themselves, while the filter and order tests first store the same five cases. Those cases
 * are built around boundary moments, so changing one of their times, tags or names can change the
 * expected lists of several rows.
 */
#include "model/bazi_collection.h"

#include <QTemporaryDir>
#include <sqlite3.h>
#include <QtTest>

#include "support/local_time.h"
#include "support/test_registry.h"
#include <ctime>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

using qiwu::test::localTime;

// Keeps the order of the records, so comparing the names also checks the order of a result. A
// record without a name shows as "-".
QStringList namesOf(const QList<Bazi>& records) {
    QStringList out;
    for (const Bazi& b : records) out.append(b.name.value_or(u"-"_s));
    return out;
}

}  // namespace

// A filter has no empty state of its own; the table carries it in an optional.
using FilterColumn = std::optional<Filter>;

class BaziCollectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void storedRecordReadsBackUnchanged();
    void absentStaysAbsent();
    void valuesLeftByAnotherWriterReadAsAbsent();
    void queries_data();
    void queries();
    void orders_data();
    void orders();

private:
    void seed();
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
};

// In a POSIX zone text the number counts hours west of Greenwich, so CST-8 means UTC+8, here
// without daylight saving. The C library takes up the changed variable through tzset, and this has
// to happen before the first local time is built.
void BaziCollectionTest::initTestCase() {
    qputenv("TZ", "CST-8");
    tzset();
}

// Qt Test runs this before each test function and each data row, so ids and records of one row do
// not reach the next.
void BaziCollectionTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = ObjectDatabase::open(SchemaList{&baziSchema()}, m_dir->path(), u"cases"_s);
}

void BaziCollectionTest::cleanup() {
    // The database handle goes first, because destroying the directory object deletes the files
    // beneath it.
    m_db.reset();
    m_dir.reset();
}

// Five cases: A born 3 Mar 23:59:59, B born 4 Mar 00:00, C without a birth
// moment, D and E born at the same moment with different creation times.
void BaziCollectionTest::seed() {
    const BaziCollection c = bazis(*m_db);
    // On a fresh record an empty date simply leaves the birth moment absent, which is how the
    // third case gets none.
    auto make = [](const QString& name, std::optional<QDateTime> date, const QDateTime& created) {
        return Bazi::create(created).copyWith({.name = name, .date = date});
    };
    // The text 丙寅 sits in a different field each time: in the pillars of B, in the name of the
    // third case and in a tag of D. The list is stored in order of creation time, and the filter
    // rows expect their names in this same order.
    QList<Bazi> records{
        make(u"A"_s, localTime(1990, 3, 3, 23, 59, 59), localTime(2024, 1, 1))
            .copyWith({.tags = QStringList{u"事业"_s, u"VIP客户"_s}, .siZhu = u"庚午 戊寅 丁卯 庚子"_s,
                       .objectId = u"obj-A"_s}),
        make(u"B"_s, localTime(1990, 3, 4), localTime(2024, 1, 2))
            .copyWith({.summary = u"Career change in 2020"_s, .siZhu = u"庚午 己卯 丙寅 戊子"_s}),
        make(u"丙寅"_s, std::nullopt, localTime(2024, 1, 3)),
        make(u"D"_s, localTime(1985, 7, 1, 12), localTime(2024, 1, 4)).copyWith({.tags = QStringList{u"丙寅年"_s}}),
        make(u"E"_s, localTime(1985, 7, 1, 12), localTime(2024, 1, 5)).copyWith({.tags = QStringList{u"vip"_s}}),
    };
    m_db->writeTxn([&] { c.putAll(records); });
}

void BaziCollectionTest::storedRecordReadsBackUnchanged() {
    const BaziCollection c = bazis(*m_db);
    // Gender 0 and the two true flags differ from the values of a new record, so a column that was
    // not stored would show. The empty second tag checks that a list keeps its empty elements.
    Bazi b = Bazi::create(localTime(2025, 6, 1, 8, 0)).copyWith({.name = u"张三"_s,
                                                                  .gender = 0,
                                                                  .date = localTime(1990, 5, 1, 23, 30),
                                                                  .isLunar = true,
                                                                  .isSolar = true,
                                                                  .region = u"北京市"_s,
                                                                  .longitude = 116.4,
                                                                  .summary = u"备注"_s,
                                                                  .tags = QStringList{u"a"_s, u""_s},
                                                                  .siZhu = u"庚午 辛巳 庚辰 丙子"_s,
                                                                  .objectId = u"o1"_s,
                                                                  .updatedAt = localTime(2025, 6, 2, 9, 0)});
    // The lambda takes the record by reference because put also writes the new id into it; the
    // whole-record comparison below relies on that.
    const qint64 id = m_db->writeTxn([&] { return c.put(b); });
    QVERIFY(id != kAutoIncrement);
    QCOMPARE(b.id, id);
    const std::optional<Bazi> back = c.get(id);
    QVERIFY(back);
    QCOMPARE(*back, b);
    // Equality of two QDateTime values compares instants, so the local time spec needs a check of
    // its own.
    QCOMPARE(back->date->timeSpec(), Qt::LocalTime);
    QCOMPARE(back->date->time(), QTime(23, 30));

    // A second record made with only its creation time gets the next id.
    Bazi fresh = Bazi::create(localTime(2025, 6, 3));
    QCOMPARE(m_db->writeTxn([&] { return c.put(fresh); }), id + 1);
}

void BaziCollectionTest::absentStaysAbsent() {
    const BaziCollection c = bazis(*m_db);
    Bazi b = Bazi::create(localTime(2025, 6, 1)).copyWith({.tags = QStringList()});
    // Assigned directly because copyWith would already turn a NaN into an absent longitude, and
    // the value would not reach the store.
    b.longitude = std::nan("");  // as a record from an older writer may hold it
    const qint64 id = m_db->writeTxn([&] { return c.put(b); });
    const Bazi back = *c.get(id);
    QVERIFY(!back.longitude);
    QVERIFY(!back.name && !back.date && !back.region && !back.summary && !back.siZhu && !back.objectId &&
            !back.updatedAt);
    QCOMPARE(back.tags, std::optional<QStringList>(QStringList()));  // empty, not absent
    QCOMPARE(back.gender, 1);
    QCOMPARE(back.createdAt, localTime(2025, 6, 1));
}

void BaziCollectionTest::valuesLeftByAnotherWriterReadAsAbsent() {
    const BaziCollection c = bazis(*m_db);
    Bazi b = Bazi::create(localTime(2025, 6, 1)).copyWith({.gender = 0, .longitude = 116.4});
    const qint64 id = m_db->writeTxn([&] { return c.put(b); });

    // A second, plain SQLite connection writes values past the record type. Its update commits by
    // itself, so the read below sees it.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(m_db->path().toUtf8().constData(), &raw), SQLITE_OK);
    // 9e999 is too large for a double and becomes infinity in SQLite; 1099511627776 is 2 to the
    // power 40 and does not fit a 32-bit int. The update needs no WHERE because the table holds
    // one record.
    QCOMPARE(sqlite3_exec(raw, "UPDATE Bazi SET longitude = 9e999, gender = 1099511627776", nullptr, nullptr,
                          nullptr),
             SQLITE_OK);
    sqlite3_close(raw);

    const Bazi back = *c.get(id);
    // An infinite longitude reads as absent, while gender, which has no absent state, reads as the
    // smallest int.
    QVERIFY(!back.longitude);
    QCOMPARE(back.gender, std::numeric_limits<int>::min());
}

void BaziCollectionTest::queries_data() {
    QTest::addColumn<FilterColumn>("filter");
    QTest::addColumn<QStringList>("expected");
    using F = BaziQueryFilter;
    // This is the very second A was born. B follows one second later, at midnight, and must fall
    // outside the range.
    const QDateTime endOf3Mar = localTime(1990, 3, 3, 23, 59, 59);
    QTest::newRow("birth range includes 23:59:59 of the last day")
        << FilterColumn(F::dateBetween(localTime(1990, 3, 1), endOf3Mar)) << QStringList{u"A"_s};
    // A was created on 1 January and E on 5 January, one day outside either bound; B and D sit
    // exactly on the bounds.
    QTest::newRow("creation range, both bounds included")
        << FilterColumn(F::createdAtBetween(localTime(2024, 1, 2), localTime(2024, 1, 4)))
        << QStringList{u"B"_s, u"丙寅"_s, u"D"_s};
    // The three conditions are joined with "or", and each of them finds exactly one record.
    QTest::newRow("list search for 丙寅: pillars, tags or name")
        << FilterColumn(F::siZhuContains(u"丙寅"_s) || F::tagsElementContains(u"丙寅"_s) ||
                        F::nameContains(u"丙寅"_s))
        << QStringList{u"B"_s, u"丙寅"_s, u"D"_s};
    // Without a case argument the match counts letter case, so the tag "VIP客户" of A is not found
    // by "vip".
    QTest::newRow("tag contains, case-sensitive") << FilterColumn(F::tagsElementContains(u"vip"_s)) << QStringList{u"E"_s};
    QTest::newRow("tag contains, ignoring case")
        << FilterColumn(F::tagsElementContains(u"vip"_s, Qt::CaseInsensitive)) << QStringList{u"A"_s, u"E"_s};
    // The whole tag has to match, which leaves out "VIP客户". Letter case is ignored here without an
    // argument.
    QTest::newRow("tag equals, ignoring case") << FilterColumn(F::tagsElementEqualTo(u"VIP"_s)) << QStringList{u"E"_s};
    QTest::newRow("name ignoring case") << FilterColumn(F::nameContains(u"d"_s, Qt::CaseInsensitive)) << QStringList{u"D"_s};
    // The summary search ignores case by default, unlike the tag search above.
    QTest::newRow("summary ignoring case") << FilterColumn(F::summaryContains(u"CAREER"_s)) << QStringList{u"B"_s};
    QTest::newRow("objectId null") << FilterColumn(F::objectIdIsNull()) << QStringList{u"B"_s, u"丙寅"_s, u"D"_s, u"E"_s};
    QTest::newRow("objectId present") << FilterColumn(F::objectIdIsNotNull()) << QStringList{u"A"_s};
    QTest::newRow("objectId equal") << FilterColumn(F::objectIdEqualTo(u"obj-A"_s)) << QStringList{u"A"_s};
    QTest::newRow("objectId equal counts case") << FilterColumn(F::objectIdEqualTo(u"OBJ-A"_s)) << QStringList();
    // Despite its name this filter includes the bound: D was created at exactly this moment and is
    // found.
    QTest::newRow("created from, bound included")
        << FilterColumn(F::createdAtGreaterThan(localTime(2024, 1, 4))) << QStringList{u"D"_s, u"E"_s};
    QTest::newRow("created before, bound excluded")
        << FilterColumn(F::createdAtLessThan(localTime(2024, 1, 2))) << QStringList{u"A"_s};
    // B was born exactly at the bound, A one second before it.
    QTest::newRow("born from, bound included; no date never matches")
        << FilterColumn(F::dateGreaterThan(localTime(1990, 3, 4))) << QStringList{u"B"_s};
    // The bound is the birth moment of A, so A drops out; the third case has no date and is not
    // matched from this side either.
    QTest::newRow("born before, bound excluded")
        << FilterColumn(F::dateLessThan(localTime(1990, 3, 3, 23, 59, 59))) << QStringList{u"D"_s, u"E"_s};
}

void BaziCollectionTest::queries() {
    QFETCH(FilterColumn, filter);
    QFETCH(QStringList, expected);
    // Seeding happens here and not in init because the record tests count on a table that holds
    // only what they put there.
    seed();
    QCOMPARE(namesOf(bazis(*m_db).where(*filter).findAll()), expected);
}

void BaziCollectionTest::orders_data() {
    QTest::addColumn<bool>("dateFirst");
    QTest::addColumn<bool>("dateDesc");
    QTest::addColumn<bool>("createdDesc");
    QTest::addColumn<QStringList>("expected");
    // All five creation times differ, so the birth date is not needed to break a tie in this row.
    QTest::newRow("defaults: newest case first") << false << true << true
                                                 << QStringList{u"E"_s, u"D"_s, u"丙寅"_s, u"B"_s, u"A"_s};
    // Equal birth moments fall back to creation time, the older first; the
    // case without a birth moment sorts first ascending.
    QTest::newRow("birth first, both ascending") << true << false << false
                                                 << QStringList{u"丙寅"_s, u"D"_s, u"E"_s, u"A"_s, u"B"_s};
    // Descending order moves the case without a date to the end. D still precedes E, because their
    // equal birth moments fall back to ascending creation time.
    QTest::newRow("birth first, descending") << true << true << false
                                             << QStringList{u"B"_s, u"A"_s, u"D"_s, u"E"_s, u"丙寅"_s};
}

void BaziCollectionTest::orders() {
    QFETCH(bool, dateFirst);
    QFETCH(bool, dateDesc);
    QFETCH(bool, createdDesc);
    QFETCH(QStringList, expected);
    seed();
    using S = BaziQuerySort;
    Query<Bazi> q = bazis(*m_db).query();
    // The sortBy call sets the main key and the thenBy call the tie-breaker, so the order of the
    // two calls decides which date rules.
    if (dateFirst) {
        dateDesc ? S::sortByDateDesc(q) : S::sortByDate(q);
        createdDesc ? S::thenByCreatedAtDesc(q) : S::thenByCreatedAt(q);
    } else {
        createdDesc ? S::sortByCreatedAtDesc(q) : S::sortByCreatedAt(q);
        dateDesc ? S::thenByDateDesc(q) : S::thenByDate(q);
    }
    QCOMPARE(namesOf(q.findAll()), expected);
}

QIWU_TEST_GUILESS_MAIN(BaziCollectionTest)
#include "bazi_collection_test.moc"
