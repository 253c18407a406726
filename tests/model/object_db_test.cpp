// The object layer against real SQLite files in a temporary folder.
#include "model/object_db.h"
#include "model/object_db_file.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "support/local_time.h"
#include "support/test_registry.h"
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// The required members (title, pinned, createdAt) always hold a value, while the optional ones
// keep absent apart from empty or zero, a difference valuesRoundTrip and the filter rows check.
// seed() and valuesRoundTrip fill this struct by position, so a member added or moved here shifts
// the values they pass.
struct Note {
    qint64 id = kAutoIncrement;
    QString title;
    std::optional<QString> body;
    std::optional<qint64> rank;
    std::optional<double> weight;
    bool pinned = false;
    std::optional<QStringList> tags;
    QDateTime createdAt;
    std::optional<QDateTime> date;
};

// Built once on the first call and then shared by reference, so open() and collection() are given
// the same object. The strings are the column names in the file: filters, sort keys and the raw
// SQL in storedForm all use them, and changing one here means changing it there.
const CollectionSchema<Note>& noteSchema() {
    static const auto schema = CollectionSchema<Note>(u"Note"_s, &Note::id)
                                   .property(u"title"_s, &Note::title)
                                   .property(u"body"_s, &Note::body)
                                   .property(u"rank"_s, &Note::rank)
                                   .property(u"weight"_s, &Note::weight)
                                   .property(u"pinned"_s, &Note::pinned)
                                   .property(u"tags"_s, &Note::tags)
                                   .property(u"createdAt"_s, &Note::createdAt)
                                   .property(u"date"_s, &Note::date)
                                   .index(u"createdAt"_s, u"createdAt"_s)
                                   .index(u"date"_s, u"date"_s);
    return schema;
}

// A collection with a unique index that refuses duplicates.
struct Account {
    qint64 id = kAutoIncrement;
    QString email;
};

// IndexConflict::Fail makes a second holder of an email an error instead of letting it take the
// first one's place. uniqueIndexWithoutReplaceRefusesDuplicate depends on that choice.
const CollectionSchema<Account>& accountSchema() {
    static const auto schema = CollectionSchema<Account>(u"Account"_s, &Account::id)
                                   .property(u"email"_s, &Account::email)
                                   .uniqueIndex(u"email"_s, u"email"_s, IndexConflict::Fail);
    return schema;
}

using qiwu::test::localTime;

// Keeps the order of the list, so a comparison with expected ids checks the order of the results
// as well as their content.
QList<qint64> idsOf(const QList<Note>& notes) {
    QList<qint64> ids;
    for (const Note& n : notes) ids.push_back(n.id);
    return ids;
}

using FilterMaker = std::function<Filter()>;

// Reads one column of one row with a connection of its own, as another
// program would.
QVariant rawColumn(const QString& path, const QByteArray& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
    // Stays an invalid QVariant when there is no row and also when the column is NULL. storedForm
    // therefore asks for typeof(date) and not for date itself: the text "null" proves that a row
    // exists and that its value is absent.
    QVariant out;
    if (sqlite3_step(st) == SQLITE_ROW) {
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_INTEGER: out = qint64(sqlite3_column_int64(st, 0)); break;
        case SQLITE_FLOAT: out = sqlite3_column_double(st, 0); break;
        case SQLITE_TEXT: out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); break;
        default: break;
        }
    }
    // The text was copied into the QString before this point, since SQLite's pointer dies with the
    // statement. The statement has to go before the connection, because sqlite3_close refuses to
    // close while one is still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

}  // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup(), so it
// begins with an empty notes.isar whose first automatic id is 1. The folder is shared by the whole
// run, so files under other names (other, foreign, backup) are the business of the test that makes
// them.
class ObjectDbTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void autoIncrementAndExplicitIds();
    void valuesRoundTrip();
    void storedForm();
    void filters_data();
    void filters();
    void ignoringCaseMatchesReference();
    void sorts_data();
    void sorts();
    void offsetLimitCountAndDeleteAll();
    void uniqueIndexWithoutReplaceRefusesDuplicate();

    void throwingWriteLeavesNothingBehind();
    void nestedWriteUndoesOnlyItself();
    void writesNeedAWriteTransaction();
    void writersAreSerialised();
    void readTxnSeesOneState();

    void watchQueryDeliversAtOnceAndAfterCommits();
    void watchObjectFollowsOnlyItsRecord();
    void cancellingWatchInsideItsDelivery();
    void oneUnreadableRowLeavesTheRestOfTheList();

    void reopenedFileKeepsData();
    void exportHoldsCommitsStillInTheLog();
    void addedPropertyBecomesColumn();
    void foreignFilesAreRefusedUntouched_data();
    void foreignFilesAreRefusedUntouched();

private:
    std::shared_ptr<ObjectDatabase> openNotes();
    void seed();

    // Declared before m_db so that it is destroyed after it: members go in reverse order, and the
    // database has to let go of its file before the folder is deleted.
    QTemporaryDir m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
};

void ObjectDbTest::initTestCase() {
    // Fixed zone, so the UTC/local conversion is visible (UTC+8, no DST).
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library read the TZ value just set. It runs before the first test, so every
    // local time in the run is converted with the same zone.
    tzset();
    QVERIFY(m_dir.isValid());
}

// Opens the one file that most tests share, with both collections. reopenedFileKeepsData and
// addedPropertyBecomesColumn call it again after dropping m_db, to read what the file itself
// holds.
std::shared_ptr<ObjectDatabase> ObjectDbTest::openNotes() {
    return ObjectDatabase::open({&noteSchema(), &accountSchema()}, m_dir.path(), u"notes"_s);
}

void ObjectDbTest::init() { m_db = openNotes(); }

void ObjectDbTest::cleanup() {
    // The handle is dropped before the file is removed. When its last connection closes, SQLite by
    // default folds the write-ahead log into the main file and deletes it, so only notes.isar is
    // left to remove.
    m_db.reset();
    QFile::remove(m_dir.filePath(u"notes.isar"_s));
}

// Stores the five rows that the filter, sort and watch tests count on. createdAt rises with the
// id. Ordered by date the rows run 4, 5, 1, 3, with none in row 2. The ranks are 10, none, 20, 10,
// 30, so rows 1 and 4 tie. Row 2 has an empty tag list but row 3 has no list at all. Changing a
// value here changes expected ids in many tests.
void ObjectDbTest::seed() {
    auto notes = m_db->collection(noteSchema());
    QList<Note> rows{
        {kAutoIncrement, u"甲子 Alpha"_s, u"Hello"_s, 10, 1.5, true, QStringList{u"事业"_s, u"Work"_s},
         localTime(2024, 5, 1), localTime(2024, 5, 3, 23, 59, 59)},
        {kAutoIncrement, u"乙丑 beta"_s, std::nullopt, std::nullopt, std::nullopt, false, QStringList{},
         localTime(2024, 5, 2), std::nullopt},
        {kAutoIncrement, u"ÄRGER 100%"_s, u"ärger"_s, 20, 2.0, false, std::nullopt, localTime(2024, 5, 3, 12),
         localTime(2024, 5, 4)},
        {kAutoIncrement, u"alpha_beta"_s, u"x' OR 1=1 --"_s, 10, std::nullopt, true,
         QStringList{u"婚姻"_s, u"work item"_s}, localTime(2024, 5, 4), localTime(2024, 5, 1, 8)},
        {kAutoIncrement, u"ΣΊΣΥΦΟΣ"_s, std::nullopt, 30, std::nullopt, false, QStringList{u"Ärger"_s, u"他说\"好\""_s},
         localTime(2024, 5, 5), localTime(2024, 5, 2)},
    };
    // putAll writes the new ids into rows, which is why the list is not const. The check below
    // pins them to 1 to 5, the numbers every later expectation uses.
    m_db->writeTxn([&] { notes.putAll(rows); });
    QCOMPARE(idsOf(rows), (QList<qint64>{1, 2, 3, 4, 5}));
}

void ObjectDbTest::autoIncrementAndExplicitIds() {
    auto notes = m_db->collection(noteSchema());
    Note a{.title = u"a"_s};
    Note b{.title = u"b"_s};
    Note explicitId{.id = 100, .title = u"c"_s};
    // Covers both ways to get an id: the two records with kAutoIncrement receive 1 and 2, and the
    // record that brings 100 keeps it.
    m_db->writeTxn([&] {
        QCOMPARE(notes.put(a), 1);
        QCOMPARE(notes.put(b), 2);
        QCOMPARE(notes.put(explicitId), 100);
    });
    QCOMPARE(a.id, 1);  // written back into the record

    // A record whose id is already stored replaces that row and does not move the counter: after
    // this put the collection still holds 1, 2 and 100, and the next automatic id is 101.
    Note replacement{.id = 2, .title = u"b2"_s};
    Note next{.title = u"d"_s};
    m_db->writeTxn([&] {
        notes.put(replacement);
        QCOMPARE(notes.put(next), 101);  // after the largest id
        // remove() tells whether there was something to remove, so the same call gives true once
        // and then false.
        QVERIFY(notes.remove(101));
        QVERIFY(!notes.remove(101));
    });
    QCOMPARE(notes.count(), 3);
    QCOMPARE(notes.get(2)->title, u"b2"_s);
    QVERIFY(!notes.get(101));

    // The id of a deleted record is never handed out again: receipts and
    // tombstones name records by id.
    Note later{.title = u"e"_s};
    m_db->writeTxn([&] { notes.put(later); });
    QCOMPARE(later.id, 102);

    // getAll answers in the order asked, with one entry for each id. The unknown id 7 leaves an
    // empty entry in the middle, so the positions still match the request.
    const auto got = notes.getAll({100, 7, 1});
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0]->title, u"c"_s);
    QVERIFY(!got[1]);
    QCOMPARE(got[2]->title, u"a"_s);
}

void ObjectDbTest::valuesRoundTrip() {
    auto notes = m_db->collection(noteSchema());
    // One millisecond before the epoch, so the stored value is negative (-1000 microseconds). Such
    // a value shows whether the conversion back rounds the right way.
    const QDateTime before1970 = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // Tags with every character the list's JSON escapes, and one beyond the BMP.
    const QStringList tags{u""_s, u"a,b"_s, u"\"引\""_s, u"C:\\路径"_s, u"制\t表\n"_s, QString(QChar(1)), u"𝄞"_s};
    Note full{kAutoIncrement, u"标题"_s, u""_s, 0, -0.25, true, tags, before1970, localTime(1990, 5, 1, 14, 30)};
    Note empty;
    m_db->writeTxn([&] {
        notes.put(full);
        notes.put(empty);
    });

    const Note f = *notes.get(full.id);
    QCOMPARE(f.title, u"标题"_s);
    QCOMPARE(f.body, std::optional<QString>(u""_s));  // empty text is not absent
    QCOMPARE(f.rank, std::optional<qint64>(0));       // zero is not absent
    QCOMPARE(f.weight, std::optional<double>(-0.25));
    QCOMPARE(f.pinned, true);
    QCOMPARE(f.tags, std::optional<QStringList>(tags));
    QCOMPARE(f.createdAt, before1970);  // same instant, floor of negative microseconds
    // The value was written as UTC but comes back in local time: the file keeps the instant, not
    // the time specification it came with.
    QCOMPARE(f.createdAt.timeSpec(), Qt::LocalTime);
    QCOMPARE(f.date->toString(u"yyyy-MM-dd HH:mm"_s), u"1990-05-01 14:30"_s);

    const Note e = *notes.get(empty.id);
    // A default Note leaves every optional member absent, the tag list included. The list has to
    // come back absent and not empty, because the "list empty" filter tells those two apart.
    QVERIFY(!e.body && !e.rank && !e.weight && !e.tags && !e.date);
    QCOMPARE(e.pinned, false);
    QCOMPARE(e.createdAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));  // absent required date-time: the epoch

    // NaN means absent for reals.
    Note nan{.weight = std::nan("")};
    m_db->writeTxn([&] { notes.put(nan); });
    QVERIFY(!notes.get(nan.id)->weight);
}

// Checks the bytes other programs see, through connections that know nothing of the object layer.
// A round trip alone would not notice a changed format, since writing and reading could change
// together.
void ObjectDbTest::storedForm() {
    auto notes = m_db->collection(noteSchema());
    Note n{.title = u"t"_s, .tags = QStringList{u"事业"_s}, .createdAt = localTime(2024, 5, 1, 14, 30)};
    m_db->writeTxn([&] { notes.put(n); });
    const QString path = m_db->path();
    QCOMPARE(path, m_dir.path() + u"/notes.isar"_s);
    // UTC microseconds since the epoch: local 14:30 at UTC+8 is 06:30 UTC.
    QCOMPARE(rawColumn(path, "SELECT createdAt FROM Note"),
             QVariant(QDateTime(QDate(2024, 5, 1), QTime(6, 30), Qt::UTC).toMSecsSinceEpoch() * 1000));
    QVERIFY(rawColumn(path, "SELECT typeof(date) FROM Note") == u"null"_s);
    QVERIFY(rawColumn(path, "SELECT typeof(rank) FROM Note") == u"null"_s);
    QCOMPARE(rawColumn(path, "SELECT tags FROM Note"), QVariant(u"[\"事业\"]"_s));
    // Journal mode WAL is recorded in the file, so even this fresh connection reports it.
    QCOMPARE(rawColumn(path, "PRAGMA journal_mode"), QVariant(u"wal"_s));

    // Another writer may store microseconds; a moment 1 µs before the epoch
    // reads as the millisecond it lies in, not the one after.
    sqlite3* raw = nullptr;
    // A second connection writes while m_db is still open, and the get() below has to see the
    // change. The UPDATE needs no WHERE, as the file holds a single note.
    sqlite3_open(path.toUtf8().constData(), &raw);
    sqlite3_exec(raw, "UPDATE Note SET createdAt = -1", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    // Worked through: -1 microsecond divided by 1000 gives 0 in C++ integer division, which would
    // read as the epoch itself. Rounding down gives -1 millisecond, the value expected here.
    QCOMPARE(notes.get(n.id)->createdAt, QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC));
}

// Each row gives a filter and the ids of the seeded rows it must find. The ids stand in ascending
// order because filters() compares lists, not sets, and sets no sort key.
void ObjectDbTest::filters_data() {
    QTest::addColumn<FilterMaker>("filter");
    QTest::addColumn<QList<qint64>>("expected");
    using F = Filter;
    // Takes a function that makes the filter, so nothing is built until filters() runs the row,
    // and filters() can call it once for findAll and once for count.
    auto row = [](const char* name, FilterMaker f, QList<qint64> ids) { QTest::newRow(name) << f << ids; };

    row("equal text", [] { return F::equalTo(u"title"_s, u"乙丑 beta"_s); }, {2});
    row("equal text keeps case", [] { return F::equalTo(u"title"_s, u"ALPHA_BETA"_s); }, {});
    // The body of row 3 is "ärger". SQLite's built-in case handling covers ASCII letters only, so
    // this row passes only with Unicode folding.
    row("equal text ignoring case, non-ASCII", [] { return F::equalTo(u"body"_s, u"ÄRGER"_s, Qt::CaseInsensitive); }, {3});
    row("equal integer", [] { return F::equalTo(u"rank"_s, 10); }, {1, 4});
    row("equal bool", [] { return F::equalTo(u"pinned"_s, true); }, {1, 4});
    row("equal id", [] { return F::equalTo(u"id"_s, 3); }, {3});
    // In SQL a comparison with NULL is never true, so an absent value has to turn into a null
    // test. Only row 2 has no rank.
    row("equal absent is a null test", [] { return F::equalTo(u"rank"_s, DbValue()); }, {2});
    row("contains keeps case", [] { return F::contains(u"title"_s, u"alpha"_s); }, {4});
    row("contains ignoring case", [] { return F::contains(u"title"_s, u"ALPHA"_s, Qt::CaseInsensitive); }, {1, 4});
    // The needle ends in the final sigma and the stored capitals end in Σ. Both fold to the same
    // σ, whereas plain lower-casing could keep the two forms apart.
    row("contains ignoring case folds Greek final sigma",
        [] { return F::contains(u"title"_s, u"σίσυφος"_s, Qt::CaseInsensitive); }, {5});
    row("contains Chinese", [] { return F::contains(u"title"_s, u"子"_s); }, {1});
    // As a LIKE wildcard, _ would stand for any one character and match all five titles. Taken
    // literally it occurs only in "alpha_beta". The % row below does the same with the one title
    // that holds a percent sign.
    row("contains takes _ literally", [] { return F::contains(u"title"_s, u"_"_s); }, {4});
    row("contains takes % literally", [] { return F::contains(u"title"_s, u"%"_s); }, {3});
    row("quote in a value is only text", [] { return F::equalTo(u"body"_s, u"x' OR 1=1 --"_s); }, {4});
    row("starts with keeps case", [] { return F::startsWith(u"title"_s, u"alpha"_s); }, {4});
    row("starts with Chinese", [] { return F::startsWith(u"title"_s, u"乙"_s); }, {2});
    // Both bounds are stored values: row 4 lies exactly on the lower one and row 1 exactly on the
    // upper one. Row 5 lies between them, row 3 comes a few moments later on 4 May, and row 2 has
    // no date.
    row("between includes both bounds",
        [] { return F::between(u"date"_s, localTime(2024, 5, 1, 8), localTime(2024, 5, 3, 23, 59, 59)); }, {1, 4, 5});
    row("between never matches absent", [] { return F::between(u"rank"_s, 0, 100); }, {1, 3, 4, 5});
    row("between reals", [] { return F::between(u"weight"_s, 1.5, 2.0); }, {1, 3});
    // Row 3 was created at exactly this moment. It belongs to this result and is missing from the
    // next one, so the two filters split the five rows without overlap.
    row("greater or equal includes bound", [] { return F::greaterOrEqual(u"createdAt"_s, localTime(2024, 5, 3, 12)); },
        {3, 4, 5});
    row("less than excludes bound", [] { return F::lessThan(u"createdAt"_s, localTime(2024, 5, 3, 12)); }, {1, 2});
    row("is null", [] { return F::isNull(u"body"_s); }, {2, 5});
    row("is not null", [] { return F::isNotNull(u"date"_s); }, {1, 3, 4, 5});
    // Row 1 has "Work" and row 4 has "work item", so neither has an element that equals "work"
    // with case kept. The rows below find each of them by relaxing one condition.
    row("element equal keeps case", [] { return F::elementEqualTo(u"tags"_s, u"work"_s); }, {});
    row("element equal", [] { return F::elementEqualTo(u"tags"_s, u"Work"_s); }, {1});
    row("element equal ignoring case", [] { return F::elementEqualTo(u"tags"_s, u"ärger"_s, Qt::CaseInsensitive); },
        {5});
    row("element contains", [] { return F::elementContains(u"tags"_s, u"work"_s); }, {4});
    row("element contains ignoring case",
        [] { return F::elementContains(u"tags"_s, u"WORK"_s, Qt::CaseInsensitive); }, {1, 4});
    row("element contains Chinese part", [] { return F::elementContains(u"tags"_s, u"婚"_s); }, {4});
    // In the stored JSON this quotation mark is preceded by a backslash, so a search of the raw
    // column text for the needle as typed would miss it. The match has to be made against the
    // element's real text.
    row("element contains a quote", [] { return F::elementContains(u"tags"_s, u"\"好\""_s); }, {5});
    row("element equal is not a part", [] { return F::elementEqualTo(u"tags"_s, u"事"_s); }, {});
    row("contains ignoring case, Chinese and Latin",
        [] { return F::contains(u"title"_s, u"子 ALPHA"_s, Qt::CaseInsensitive); }, {1});
    // Row 3 has no list, which counts as neither empty nor not empty. It is therefore missing from
    // both this result and the next, and the two together give only four rows.
    row("list empty", [] { return F::listIsEmpty(u"tags"_s); }, {2});
    row("list not empty", [] { return F::listIsNotEmpty(u"tags"_s); }, {1, 4, 5});
    row("or group", [] { return F::contains(u"title"_s, u"乙"_s) || F::equalTo(u"rank"_s, 30); }, {2, 5});
    row("and over an or group",
        [] {
            // Rows 1 and 4 are the pinned ones. Row 1 passes the inner group through 甲 in its
            // title, row 4 through OR in its body.
            return F::equalTo(u"pinned"_s, true) &&
                   (F::contains(u"title"_s, u"甲"_s) || F::contains(u"body"_s, u"OR"_s));
        },
        {1, 4});
    // A group of alternatives with no members is false for every row. Code that builds such a
    // group from a list must expect an empty result for an empty list, not all records.
    row("empty or matches nothing", [] { return F::anyOf({}); }, {});
}

void ObjectDbTest::filters() {
    QFETCH(FilterMaker, filter);
    QFETCH(QList<qint64>, expected);
    seed();
    auto notes = m_db->collection(noteSchema());
    QCOMPARE(idsOf(notes.where(filter()).findAll()), expected);
    // count() is a query of its own, so it is checked against the same expectation as the list.
    QCOMPARE(notes.where(filter()).count(), expected.size());
}

// Compares the filters with a reference computed in Qt: fold both texts with toCaseFolded, then
// use a plain contains or equality. For the needle "k" the expected ids are 7 and 8, the Kelvin
// sign and the small letter.
void ObjectDbTest::ignoringCaseMatchesReference() {
    // Values and needles where folding is more than ASCII lower-casing, and
    // where the shortcuts (caseless needles, the JSON prefilter) could go wrong.
    const QStringList values{u"Straße"_s, u"STRASSE"_s, u"İstanbul"_s, u"istanbul"_s, u"ΣΊΣΥΦΟΣ"_s, u"σίσυφος"_s,
                             u"\u212A"_s /* Kelvin sign */, u"k"_s, u"天风姤"_s, u"天風"_s, u"ＡＢＣ"_s, u"ａｂｃ"_s,
                             u"ŉ"_s, u"他说\"好\""_s, u"a\\b"_s, u"事业,婚姻"_s, u""_s, u"100%_x"_s};
    const QStringList needles{u"ss"_s, u"SS"_s, u"ß"_s, u"i"_s, u"İ"_s, u"σ"_s, u"ς"_s, u"k"_s, u"K"_s,
                              u"天风"_s, u"ＡＢ"_s, u"ab"_s, u"ʼ"_s, u"\"好\""_s, u"\\"_s, u","_s, u"%"_s,
                              u"_"_s, u""_s, u"风姤"_s};
    auto notes = m_db->collection(noteSchema());
    m_db->writeTxn([&] {
        // Every value is stored both as title and as the only tag, so one expected list serves the
        // text filter and the element filter. The file is new, so the value at index i gets id i +
        // 1.
        for (const QString& v : values) notes.put(Note{.title = v, .tags = QStringList{v}});
    });
    // The empty needle is among these: it is contained in every value, but equal only to the empty
    // one.
    for (const QString& n : needles) {
        QList<qint64> contains, equal;
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (values[i].toCaseFolded().contains(n.toCaseFolded())) contains.push_back(i + 1);
            if (values[i].toCaseFolded() == n.toCaseFolded()) equal.push_back(i + 1);
        }
        const auto ci = Qt::CaseInsensitive;
        QVERIFY2(idsOf(notes.where(Filter::contains(u"title"_s, n, ci)).findAll()) == contains, qPrintable(n));
        QVERIFY2(idsOf(notes.where(Filter::elementContains(u"tags"_s, n, ci)).findAll()) == contains, qPrintable(n));
        QVERIFY2(idsOf(notes.where(Filter::equalTo(u"title"_s, n, ci)).findAll()) == equal, qPrintable(n));
        QVERIFY2(idsOf(notes.where(Filter::elementEqualTo(u"tags"_s, n, ci)).findAll()) == equal, qPrintable(n));
    }
}

void ObjectDbTest::sorts_data() {
    QTest::addColumn<QList<SortKey>>("keys");
    QTest::addColumn<QList<qint64>>("expected");
    const auto asc = Qt::AscendingOrder;
    const auto desc = Qt::DescendingOrder;
    QTest::newRow("createdAt asc") << QList<SortKey>{{u"createdAt"_s, asc}} << QList<qint64>{1, 2, 3, 4, 5};
    // SQLite sorts NULL before every other value, so row 2 comes first in ascending order and last
    // in descending order, as the next row shows.
    QTest::newRow("date asc puts absent first, then createdAt desc")
        << QList<SortKey>{{u"date"_s, asc}, {u"createdAt"_s, desc}} << QList<qint64>{2, 4, 5, 1, 3};
    QTest::newRow("date desc puts absent last") << QList<SortKey>{{u"date"_s, desc}} << QList<qint64>{3, 1, 5, 4, 2};
    // Rows 1 and 4 both have rank 10. The second key runs by creation time from newest to oldest,
    // which puts 4 before 1.
    QTest::newRow("second key breaks ties")
        << QList<SortKey>{{u"rank"_s, asc}, {u"createdAt"_s, desc}} << QList<qint64>{2, 4, 1, 3, 5};
    // Now the tie between 1 and 4 is settled by title. Latin letters sort before Chinese
    // characters, so "alpha_beta" comes before "甲子 Alpha".
    QTest::newRow("desc then text asc")
        << QList<SortKey>{{u"rank"_s, desc}, {u"title"_s, asc}} << QList<qint64>{5, 3, 4, 1, 2};
    QTest::newRow("remaining ties in id order") << QList<SortKey>{{u"pinned"_s, asc}} << QList<qint64>{2, 3, 5, 1, 4};
}

void ObjectDbTest::sorts() {
    QFETCH(QList<SortKey>, keys);
    QFETCH(QList<qint64>, expected);
    seed();
    auto q = m_db->collection(noteSchema()).query();
    // sortBy sets the main key and thenBy adds lesser ones. The returned values are dropped, so
    // this works only because the calls change q itself.
    q.sortBy(keys[0].property, keys[0].order);
    for (qsizetype i = 1; i < keys.size(); ++i) q.thenBy(keys[i].property, keys[i].order);
    QCOMPARE(idsOf(q.findAll()), expected);
}

void ObjectDbTest::offsetLimitCountAndDeleteAll() {
    seed();
    auto notes = m_db->collection(noteSchema());
    // Makes a new query for every use, giving the order 5, 4, 3, 2, 1. Skipping one and taking two
    // leaves 4 and 3. Skipping four, with no limit set, leaves 1.
    auto byCreated = [&] { return notes.query().sortBy(u"createdAt"_s, Qt::DescendingOrder); };
    QCOMPARE(idsOf(byCreated().offset(1).limit(2).findAll()), (QList<qint64>{4, 3}));
    QCOMPARE(idsOf(byCreated().offset(4).findAll()), (QList<qint64>{1}));
    // count() respects offset and limit: it gives the 2 rows the query would return, not the 5
    // stored.
    QCOMPARE(byCreated().offset(1).limit(2).count(), 2);
    QCOMPARE(byCreated().findFirst()->id, 5);
    QVERIFY(!notes.where(Filter::equalTo(u"rank"_s, 99)).findFirst());

    // Created after seed(), so the commit that stored the rows is not counted.
    QSignalSpy spy(m_db.get(), &ObjectDatabase::collectionChanged);
    // writeTxn hands back what the function returns. The two deletions share one transaction and
    // so are announced by one signal that carries both ids.
    const qint64 deleted = m_db->writeTxn([&] { return notes.where(Filter::equalTo(u"pinned"_s, true)).deleteAll(); });
    QCOMPARE(deleted, 2);
    QCOMPARE(idsOf(notes.query().findAll()), (QList<qint64>{2, 3, 5}));
    QCOMPARE(spy.count(), 1);
    const auto change = spy.at(0).at(0).value<CollectionChange>();
    QCOMPARE(change.collection, u"Note"_s);
    QCOMPARE(change.ids, (QSet<qint64>{1, 4}));

    m_db->writeTxn([&] { notes.clear(); });
    QCOMPARE(notes.count(), 0);
    // Clearing is announced by a flag, so a listener that looks only at ids would miss it.
    QVERIFY(spy.at(1).at(0).value<CollectionChange>().cleared);
}

void ObjectDbTest::uniqueIndexWithoutReplaceRefusesDuplicate() {
    auto accounts = m_db->collection(accountSchema());
    m_db->writeTxn([&] { accounts.put(Account{.email = u"a@x.cn"_s}); });
    try {
        m_db->writeTxn([&] { accounts.put(Account{.email = u"a@x.cn"_s}); });
        // Reached only if the second put was accepted. QFAIL records the failure and leaves the
        // test.
        QFAIL("duplicate stored");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::Constraint);
    }
    QCOMPARE(accounts.count(), 1);
    QCOMPARE(accounts.getByIndex(u"email"_s, u"a@x.cn"_s)->id, 1);
}

void ObjectDbTest::throwingWriteLeavesNothingBehind() {
    seed();
    auto notes = m_db->collection(noteSchema());
    QSignalSpy spy(m_db.get(), &ObjectDatabase::collectionChanged);
    // A type known only to this test. Catching it below proves that writeTxn lets the exception
    // through with its type intact and does not turn it into a DbError.
    struct Boom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    try {
        // An insert, a single removal and a clear come before the throw, so the rollback has to
        // restore rows that were added, removed and wiped in the same transaction.
        m_db->writeTxn([&] {
            notes.put(Note{.title = u"new"_s});
            notes.remove(1);
            notes.clear();
            throw Boom("stop");
        });
        QFAIL("no exception");
    } catch (const Boom& e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("stop"));  // the caller's own exception, unchanged
    }
    QCOMPARE(idsOf(notes.query().findAll()), (QList<qint64>{1, 2, 3, 4, 5}));
    QCOMPARE(spy.count(), 0);  // nothing announced for a rollback
    QVERIFY(!m_db->isInWriteTxn());

    // The database is usable afterwards, and ids were not consumed by the rollback.
    Note after{.title = u"after"_s};
    m_db->writeTxn([&] { notes.put(after); });
    QCOMPARE(after.id, 6);
}

void ObjectDbTest::nestedWriteUndoesOnlyItself() {
    auto notes = m_db->collection(noteSchema());
    QSignalSpy spy(m_db.get(), &ObjectDatabase::collectionChanged);
    m_db->writeTxn([&] {
        notes.put(Note{.title = u"outer"_s});
        try {
            // The inner exception is caught inside the outer function. If it left that function
            // too, the outer transaction would roll back as well and "outer" would be lost.
            m_db->writeTxn([&] {
                notes.put(Note{.title = u"inner"_s});
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(spy.count(), 0);  // nothing before the outer commit
    });
    QCOMPARE(notes.count(), 1);
    QCOMPARE(notes.query().findFirst()->title, u"outer"_s);
    QCOMPARE(spy.count(), 1);
    // The inner record had been given an id before it was undone, yet the announcement names only
    // record 1. Changes of a nested step that failed must not reach listeners.
    QCOMPARE(spy.at(0).at(0).value<CollectionChange>().ids, (QSet<qint64>{1}));
}

void ObjectDbTest::writesNeedAWriteTransaction() {
    auto notes = m_db->collection(noteSchema());
    // True only for a DbError of kind Misuse. A call that succeeds, or fails with another kind,
    // gives false and so fails the QVERIFY around it.
    auto expectMisuse = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const DbError& e) {
            return e.kind() == DbError::Kind::Misuse;
        }
        return false;
    };
    QVERIFY(expectMisuse([&] { notes.put(Note{}); }));
    QVERIFY(expectMisuse([&] { notes.remove(1); }));
    // A write transaction cannot be started inside a read transaction on the same thread.
    QVERIFY(expectMisuse([&] { m_db->readTxn([&] { m_db->writeTxn([] {}); }); }));
    // This query and the next two are refused for what they ask: a text search on an integer
    // property, a property that does not exist, and a text value compared with an integer. None of
    // them quietly gives an empty result.
    QVERIFY(expectMisuse([&] { notes.where(Filter::contains(u"rank"_s, u"1"_s)).findAll(); }));
    QVERIFY(expectMisuse([&] { notes.where(Filter::equalTo(u"nope"_s, 1)).findAll(); }));
    QVERIFY(expectMisuse([&] { notes.where(Filter::equalTo(u"rank"_s, u"10"_s)).findAll(); }));
    // A database opened without a collection does not hand it out.
    auto other = ObjectDatabase::open({&accountSchema()}, m_dir.path(), u"other"_s);
    QVERIFY(expectMisuse([&] { other->collection(noteSchema()); }));
    // A database name never reaches out of its folder, and the rule is the
    // one the stored name of the case database is checked with.
    for (const QString& name : {u""_s, u"../x"_s, u"a/b"_s, u"a\\b"_s, u"c:x"_s, u"a\tb"_s, u"a\x7f"_s}) {
        QVERIFY2(!object_db_file::isValidName(name), qPrintable(name));
        // The same names go through open() itself, so the check is known to be applied there and
        // not merely available as a function.
        QVERIFY(expectMisuse([&] { ObjectDatabase::open({&accountSchema()}, m_dir.path(), name); }));
    }
    QCOMPARE(notes.count(), 0);
}

void ObjectDbTest::writersAreSerialised() {
    auto notes = m_db->collection(noteSchema());
    Note counter{.title = u"counter"_s, .rank = 0};
    m_db->writeTxn([&] { notes.put(counter); });

    // Read-modify-write from several threads: a lost update shows as a
    // total below the number of increments.
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (int i = 0; i < kRounds; ++i) {
                try {
                    m_db->writeTxn([&] {
                        // The read has to happen inside the write transaction. Done before it, two
                        // threads could both read 7 and both store 8, and one increment would be
                        // lost.
                        Note n = *notes.get(counter.id);
                        n.rank = *n.rank + 1;
                        notes.put(n);
                    });
                } catch (const DbError&) {
                    // The error is counted because an exception must not leave a thread's
                    // function. The main thread checks the number after all the threads have
                    // ended.
                    ++failures;
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& t : threads) QVERIFY(t->wait(60000));
    QCOMPARE(failures.load(), 0);
    // Four threads with 50 increments each have to give exactly 200.
    QCOMPARE(*notes.get(counter.id)->rank, kThreads * kRounds);
}

void ObjectDbTest::readTxnSeesOneState() {
    seed();
    auto notes = m_db->collection(noteSchema());
    m_db->readTxn([&] {
        // This first read happens before the writer starts, so the state seen by the transaction
        // is fixed by then.
        const qint64 before = notes.count();
        // Another thread commits while this read is open.
        std::unique_ptr<QThread> writer(QThread::create([&] {
            m_db->writeTxn([&] { notes.put(Note{.title = u"meanwhile"_s}); });
        }));
        writer->start();
        // Waiting here, with the read still open, also shows that a reader does not block a
        // writer. If it did, the commit could not finish and the wait would run out.
        QVERIFY(writer->wait(60000));
        QCOMPARE(notes.count(), before);
        QVERIFY(!notes.get(6));
    });
    QCOMPARE(notes.count(), 6);
}

// A row another program or a damaged file left with a value of the wrong
// type made every list over its collection fail.
void ObjectDbTest::oneUnreadableRowLeavesTheRestOfTheList() {
    seed();
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(m_db->path().toUtf8().constData(), &raw), SQLITE_OK);
    // Written through a raw connection, because put() takes typed members and could not produce
    // such values. Row 2 gets a number in place of its tag list, row 4 a word in place of its
    // creation time.
    QCOMPARE(sqlite3_exec(raw, "UPDATE Note SET tags = 42 WHERE id = 2; UPDATE Note SET createdAt = 'soon' WHERE id = 4",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(raw);
    auto notes = m_db->collection(noteSchema());
    // The same query is run through findAll, findRows and watchRows, so the only difference is how
    // each treats a row it cannot read: findAll fails as a whole, and the other two report the
    // error for that row.
    const auto query = notes.query().sortBy(u"createdAt"_s, Qt::DescendingOrder);

    QVERIFY_THROWS_EXCEPTION(DbError, query.findAll());
    // Each row has its id even when it could not be read, and holds either a record or an error.
    // The id lets a caller name the bad record or remove it.
    const auto check = [](const QList<StoredRow<Note>>& rows) {
        QList<qint64> ids;
        QList<qint64> unreadable;
        for (const StoredRow<Note>& row : rows) {
            ids.push_back(row.id);
            QCOMPARE(row.readable(), !row.error.has_value());
            if (row.readable()) {
                QCOMPARE(row.record->id, row.id);
            } else {
                unreadable.push_back(row.id);
                QCOMPARE(row.error->kind(), DbError::Kind::Corrupt);
            }
        }
        // In the query's order ('soon' sorts after every integer in SQLite).
        QCOMPARE(ids, (QList<qint64>{4, 5, 3, 2, 1}));
        QCOMPARE(unreadable, (QList<qint64>{4, 2}));
    };
    check(query.findRows());
    int deliveries = 0;
    Watch watch = query.watchRows([&](const QList<StoredRow<Note>>& rows) {
        ++deliveries;
        check(rows);
    });
    QCOMPARE(deliveries, 1);

    // The check before a file is used finds the first of them.
    QVERIFY_THROWS_EXCEPTION(DbError, m_db->verifyRecords());
    // Removal by id works on rows that cannot be read. With both gone, the second verifyRecords
    // must return normally, since an exception there would fail the test.
    m_db->writeTxn([&] { notes.removeAll({2, 4}); });
    m_db->verifyRecords();
}

void ObjectDbTest::watchQueryDeliversAtOnceAndAfterCommits() {
    seed();
    auto notes = m_db->collection(noteSchema());
    QList<QList<qint64>> results;
    QList<Qt::HANDLE> threads;
    // The handle has to be kept for as long as deliveries are wanted: destroying it ends the
    // watch, which cancellingWatchInsideItsDelivery relies on.
    Watch watch = notes.where(Filter::equalTo(u"pinned"_s, true))
                      .sortBy(u"createdAt"_s, Qt::DescendingOrder)
                      .watch([&](const QList<Note>& r) {
                          results.push_back(idsOf(r));
                          threads.push_back(QThread::currentThreadId());
                      });
    QCOMPARE(results.size(), 1);  // at once, before watch() returns
    QCOMPARE(results[0], (QList<qint64>{4, 1}));

    // A rolled-back transaction delivers nothing; a commit from another
    // thread is delivered on the watcher's thread.
    try {
        m_db->writeTxn([&] {
            notes.remove(4);
            throw std::runtime_error("undo");
        });
    } catch (const std::runtime_error&) {
    }
    std::unique_ptr<QThread> writer(QThread::create([&] {
        m_db->writeTxn([&] { notes.put(Note{.title = u"new"_s, .pinned = true, .createdAt = localTime(2024, 6, 1)}); });
    }));
    writer->start();
    QVERIFY(writer->wait(60000));
    // The commit came from another thread, so its delivery waits for this thread's event loop,
    // which QTRY_COMPARE keeps running until the count is reached.
    QTRY_COMPARE(results.size(), 2);
    // Row 4 is still there because its removal was rolled back, and the new record 6 has the
    // latest creation time. Had the rollback been delivered, this second entry would be the old
    // pair of 4 and 1.
    QCOMPARE(results[1], (QList<qint64>{6, 4, 1}));
    QCOMPARE(threads[1], QThread::currentThreadId());

    // A watch made later is served later: once it has fired, a cancelled
    // watch that were still live would have fired too.
    watch.cancel();
    int sentinel = 0;
    Watch after = notes.watchLazy([&] { ++sentinel; });
    // Record 6 is pinned, so this commit changes the result of the cancelled query and would have
    // caused a delivery.
    m_db->writeTxn([&] { notes.remove(6); });
    QTRY_COMPARE(sentinel, 1);
    QCOMPARE(results.size(), 2);
}

void ObjectDbTest::watchObjectFollowsOnlyItsRecord() {
    seed();
    auto notes = m_db->collection(noteSchema());
    QList<std::optional<QString>> seen;
    Watch watch = notes.watchObject(3, [&](const std::optional<Note>& n) {
        seen.push_back(n ? std::optional<QString>(n->title) : std::nullopt);
    });
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0], std::optional<QString>(u"ÄRGER 100%"_s));

    int sentinel = 0;  // served after the watch under test
    Watch after = notes.watchLazy([&] { ++sentinel; });
    // The sentinel proves that this commit has been dealt with. Only then does the unchanged size
    // of seen show that the removal was ignored and is not merely still on its way.
    m_db->writeTxn([&] { notes.remove(2); });  // another record: no delivery
    QTRY_COMPARE(sentinel, 1);
    QCOMPARE(seen.size(), 1);
    m_db->writeTxn([&] {
        Note n = *notes.get(3);
        n.title = u"changed"_s;
        notes.put(n);
    });
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen[1], std::optional<QString>(u"changed"_s));

    // A clear concerns every watched record although it names none by id. The watcher receives an
    // empty optional to say that its record is gone.
    m_db->writeTxn([&] { notes.clear(); });
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen[2], std::nullopt);
}

void ObjectDbTest::cancellingWatchInsideItsDelivery() {
    auto notes = m_db->collection(noteSchema());
    int deliveries = 0;
    // Declared before the callback so that the callback can capture it and empty it. The Watch is
    // destroyed while its own delivery is still running, which the object layer has to survive.
    std::optional<Watch> watch;
    watch = notes.watchLazy([&] {
        ++deliveries;
        watch.reset();  // the watcher stops itself from its own callback
    });
    int sentinel = 0;
    Watch after = notes.watchLazy([&] { ++sentinel; });
    m_db->writeTxn([&] { notes.put(Note{}); });
    QTRY_COMPARE(deliveries, 1);
    m_db->writeTxn([&] { notes.put(Note{}); });
    // Reaching 2 means that both commits were served. deliveries staying at 1 shows that the
    // second no longer reached the stopped watch, and also that watchLazy does not call back at
    // the start.
    QTRY_COMPARE(sentinel, 2);
    QCOMPARE(deliveries, 1);
}

void ObjectDbTest::reopenedFileKeepsData() {
    seed();
    // The only handle is released first, so the next open reads from the file and shares nothing
    // with the old object.
    m_db.reset();
    m_db = openNotes();
    auto notes = m_db->collection(noteSchema());
    QCOMPARE(notes.count(), 5);
    QCOMPARE(notes.get(4)->tags, std::optional<QStringList>(QStringList{u"婚姻"_s, u"work item"_s}));
    Note next;
    m_db->writeTxn([&] { notes.put(next); });
    // The id counter lives in the file too, so numbering goes on after the five seeded rows.
    QCOMPARE(next.id, 6);
}

void ObjectDbTest::exportHoldsCommitsStillInTheLog() {
    seed();
    // A reader holding an old snapshot keeps the log from being folded into
    // the main file, as a busy application would.
    std::unique_ptr<QThread> holder;
    // The first semaphore tells the main thread that the reader has its snapshot, the second tells
    // the reader to finish. Without them the commit below could come before the snapshot and would
    // no longer have to stay in the log.
    QSemaphore opened, release;
    holder.reset(QThread::create([&] {
        m_db->readTxn([&] {
            // The result is not needed. SQLite takes a transaction's snapshot at its first read,
            // so this call has to come before the signal.
            m_db->collection(noteSchema()).count();
            opened.release();
            release.acquire();
        });
    }));
    holder->start();
    opened.acquire();
    auto notes = m_db->collection(noteSchema());
    m_db->writeTxn([&] { notes.put(Note{.title = u"最新"_s}); });

    // Exported while the reader still holds its snapshot. Letting it go first would allow the log
    // to be folded into the main file, and the test would no longer cover a commit that exists
    // only in the log.
    const QByteArray bytes = m_db->exportBytes();
    release.release();
    QVERIFY(holder->wait(60000));

    QFile out(m_dir.filePath(u"backup.isar"_s));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    auto copy = ObjectDatabase::open({&noteSchema()}, m_dir.path(), u"backup"_s);
    // The five seeded rows and the one committed while the reader was open. Opening the bytes as a
    // database of their own shows that they form a complete file.
    QCOMPARE(copy->collection(noteSchema()).count(), 6);
    QCOMPARE(copy->collection(noteSchema()).get(6)->title, u"最新"_s);
    copy.reset();
    QFile::remove(out.fileName());
}

namespace {

// The note collection as a later build declares it: one property more and
// an upgrade step that fills it for existing rows.
struct NoteV2 {
    qint64 id = kAutoIncrement;
    QString title;
    std::optional<QString> color;
};

// A global because the upgrade step belongs to a static schema that outlives any single test and
// has no test object to count in.
int g_upgradeRuns = 0;

const CollectionSchema<NoteV2>& noteV2Schema() {
    // The collection name is "Note" again, so this declaration applies to the same table as
    // noteSchema. It leaves out most of the old properties and adds color.
    static const auto schema = CollectionSchema<NoteV2>(u"Note"_s, &NoteV2::id)
                                   .property(u"title"_s, &NoteV2::title)
                                   .property(u"color"_s, &NoteV2::color)
                                   .upgrade(2, [](ObjectDatabase& db) {
                                       ++g_upgradeRuns;
                                       // Calling noteV2Schema() within its own definition works
                                       // because this function runs only when a file is opened,
                                       // after the static schema is complete.
                                       auto notes = db.collection(noteV2Schema());
                                       // findAll returns a finished list, so storing records in
                                       // the loop does not disturb the reading. No transaction is
                                       // opened here although put() demands one, so the step has
                                       // to be called inside a write transaction.
                                       for (NoteV2 n : notes.query().findAll()) {
                                           n.color = u"grey"_s;
                                           notes.put(n);
                                       }
                                   });
    return schema;
}

}  // namespace

void ObjectDbTest::addedPropertyBecomesColumn() {
    seed();
    m_db.reset();
    // The first opening adds the column and runs the upgrade step. The second finds the step
    // already done and must not repeat it.
    for (int open = 0; open < 2; ++open) {
        auto db = ObjectDatabase::open({&noteV2Schema()}, m_dir.path(), u"notes"_s);
        auto notes = db->collection(noteV2Schema());
        QCOMPARE(notes.count(), 5);
        QCOMPARE(notes.get(1)->title, u"甲子 Alpha"_s);
        QCOMPARE(notes.get(1)->color, std::optional<QString>(u"grey"_s));
    }
    QCOMPARE(g_upgradeRuns, 1);  // once per file, not per opening
    // The older declaration still reads the file (it ignores the new column).
    m_db = openNotes();
    // The upgrade stored every row through a declaration that knows no rank, yet row 5 still has
    // 30. A put therefore has to leave columns alone that its declaration does not name, or files
    // shared between versions would lose data.
    QCOMPARE(m_db->collection(noteSchema()).get(5)->rank, std::optional<qint64>(30));
}

void ObjectDbTest::foreignFilesAreRefusedUntouched_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text file") << QByteArray("这不是数据库，只是一段文字。\n").repeated(200);
    // The explicit length is needed because the text contains zero bytes, at which a plain
    // constructor would stop. The 19 bytes are the SQLite signature, two more bytes and the
    // literal's closing zero, followed by 100 filler bytes: the beginning looks right, the rest is
    // no database.
    QTest::newRow("truncated SQLite header") << QByteArray("SQLite format 3\0\x10\0", 19) + QByteArray(100, '\x7f');
    QTest::newRow("another program's SQLite database") << QByteArray();  // made below
}

void ObjectDbTest::foreignFilesAreRefusedUntouched() {
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(u"foreign.isar"_s);
    // cleanup() removes only notes.isar, so the file of the previous data row is deleted here.
    QFile::remove(path);
    if (content.isEmpty()) {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // A perfectly valid SQLite file that has none of the object layer's tables. Being readable
        // by SQLite is not enough to be accepted.
        sqlite3_exec(db, "CREATE TABLE places (url TEXT); INSERT INTO places VALUES ('x');", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Taken before the attempt to open, so that the content can be compared byte by byte
    // afterwards. A refusal that had already created tables or changed the journal mode would show
    // up as a difference.
    const QByteArray before = f.readAll();
    f.close();

    try {
        ObjectDatabase::open({&noteSchema()}, m_dir.path(), u"foreign"_s);
        QFAIL("opened a foreign file");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::NotADatabase);
        QCOMPARE(dbErrorSentence(e.kind()), u"所选文件不是有效的案例数据库。"_s);
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // A log file left behind would mean that the attempt had begun to use the foreign file as its
    // own.
    QVERIFY(!QFile::exists(path + u"-wal"_s));
}

QIWU_TEST_GUILESS_MAIN(ObjectDbTest)
#include "object_db_test.moc"
