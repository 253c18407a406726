// The setting collection: the replacing key index, the key conditions, and
// rows that another program damaged.
#include "model/setting.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs SQL over a separate SQLite connection, so a statement reaches the file without passing
// through ObjectDatabase. It returns void because QCOMPARE leaves the function with a plain return
// on failure.
void rawExec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // sqlite3_open expects a UTF-8 path; the temporary byte array lives until the call is over.
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Keeps the order of the rows, so comparing its result checks sorting as well as membership.
QStringList keysOf(const QList<Setting>& rows) {
    QStringList keys;
    for (const Setting& s : rows) keys.push_back(s.key);
    return keys;
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row of the
// functions that have a _data slot, so no case sees another's rows. Declaring a Q_OBJECT class in
// a .cpp file is what makes the moc include at the end necessary.
class SettingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void putWithExistingKeyReplacesRow();
    void putWithOwnIdThroughKeyKeepsId();
    void keyConditions_data();
    void keyConditions();
    void getAndDeleteByKey();
    void absentValuesStayAbsent();
    void damagedRowFailsOnlyItsRead_data();
    void damagedRowFailsOnlyItsRead();

private:
    // Shared by all cases, which is why cleanup() has to delete the database file. Declared before
    // m_db so that it is destroyed after it.
    QTemporaryDir m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
};

void SettingTest::init() {
    QVERIFY(m_dir.isValid());
    m_db = ObjectDatabase::open({&settingSchema()}, m_dir.path(), u"settings"_s);
}

void SettingTest::cleanup() {
    // The handle is released before the file is removed, since an open file cannot be deleted on
    // every platform.
    m_db.reset();
    QFile::remove(m_dir.filePath(u"settings.isar"_s));
}

void SettingTest::putWithExistingKeyReplacesRow() {
    auto s = settings(*m_db);
    Setting first{.key = u"theme"_s, .intValue = 1};
    m_db->writeTxn([&] { s.put(first); });

    // Attached after the first transaction, so index 0 below is the signal of the replacing put.
    QSignalSpy spy(m_db.get(), &ObjectDatabase::collectionChanged);
    Setting second{.key = u"theme"_s, .intValue = 2};
    m_db->writeTxn([&] { s.put(second); });
    QVERIFY(second.id != first.id);  // the new row, with a fresh id

    const auto rows = s.where(SettingQueryFilter::keyEqualTo(u"theme"_s)).findAll();
    QCOMPARE(rows.size(), 1);
    // Compares the whole row, id included, so put() must have written the new id back into second.
    QCOMPARE(rows[0], second);
    QCOMPARE(s.count(), 1);
    // Watchers of the replaced row hear of it too.
    QCOMPARE(spy.at(0).at(0).value<CollectionChange>().ids, (QSet<qint64>{first.id, second.id}));
}

// The row that already holds the key is the one being updated. The key index must not treat this
// as a clash and hand out another id.
void SettingTest::putWithOwnIdThroughKeyKeepsId() {
    auto s = settings(*m_db);
    Setting row{.key = u"agent.remote.liuyao.1"_s, .stringValue = u"old"_s};
    m_db->writeTxn([&] { s.put(row); });
    Setting update{.id = row.id, .key = row.key, .stringValue = u"new"_s};
    m_db->writeTxn([&] { s.put(update); });
    QCOMPARE(s.count(), 1);
    QCOMPARE(s.getByKey(row.key)->id, row.id);
    QCOMPARE(s.getByKey(row.key)->stringValue, std::optional<QString>(u"new"_s));
}

void SettingTest::keyConditions_data() {
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // The keys are inserted with b before a, so this order tells id order from key order. The
    // final dot keeps out "agent.outboxing", and the capital A keeps out "Agent.outbox.x".
    QTest::newRow("prefix, in id order") << true << u"agent.outbox."_s
                                         << QStringList{u"agent.outbox.b"_s, u"agent.outbox.a"_s};
    QTest::newRow("prefix with Chinese") << true << u"profile:用"_s << QStringList{u"profile:用户"_s};
    QTest::newRow("empty prefix matches all") << true << u""_s
                                              << QStringList{u"agent.outbox.b"_s, u"Agent.outbox.x"_s,
                                                             u"agent.outbox.a"_s, u"agent.outboxing"_s,
                                                             u"profile:用户"_s, u"theme"_s};
    // In an SQL LIKE pattern "_" stands for one character, so an unescaped "agent_outbox" would
    // match "agent.outbox.b" and others. As literal text it matches none.
    QTest::newRow("prefix wildcards are literal") << true << u"agent_outbox"_s << QStringList{};
    QTest::newRow("equal") << false << u"theme"_s << QStringList{u"theme"_s};
    QTest::newRow("equal keeps case") << false << u"Theme"_s << QStringList{};
}

void SettingTest::keyConditions() {
    QFETCH(bool, prefix);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    auto s = settings(*m_db);
    // Insertion order sets the ids, and the expected lists in keyConditions_data() rely on it;
    // reordering these keys means reordering those.
    m_db->writeTxn([&] {
        for (const QString& key : {u"agent.outbox.b"_s, u"Agent.outbox.x"_s, u"agent.outbox.a"_s,
                                   u"agent.outboxing"_s, u"profile:用户"_s, u"theme"_s})
            s.put(Setting{.key = key});
    });
    const Filter f = prefix ? SettingQueryFilter::keyStartsWith(text) : SettingQueryFilter::keyEqualTo(text);
    QCOMPARE(keysOf(s.where(f).findAll()), expected);
}

void SettingTest::getAndDeleteByKey() {
    auto s = settings(*m_db);
    QVERIFY(!s.getByKey(u"theme"_s));
    m_db->writeTxn([&] {
        // Deleting an absent key reports false instead of throwing.
        QVERIFY(!s.deleteByKey(u"theme"_s));
        s.put(Setting{.key = u"theme"_s, .boolValue = false});
        // A key differing only in case is a second row: it neither replaces "theme" nor goes away
        // with it below.
        s.put(Setting{.key = u"THEME"_s});
    });
    // A stored false must come back as a present value, not as an empty optional.
    QCOMPARE(s.getByKey(u"theme"_s)->boolValue, std::optional<bool>(false));
    QVERIFY(m_db->writeTxn([&] { return s.deleteByKey(u"theme"_s); }));
    QVERIFY(!s.getByKey(u"theme"_s));
    QVERIFY(s.getByKey(u"THEME"_s));
}

void SettingTest::absentValuesStayAbsent() {
    auto s = settings(*m_db);
    m_db->writeTxn([&] { s.put(Setting{.key = u"k"_s, .stringValue = u""_s}); });
    const Setting row = *s.getByKey(u"k"_s);
    QVERIFY(!row.intValue);  // none, not 0
    QVERIFY(!row.boolValue);
    QCOMPARE(row.stringValue, std::optional<QString>(u""_s));

    // The explicit id lets the row be fetched with get(), as it has no key to look up.
    rawExec(m_db->path(), "INSERT INTO Setting (id, key) VALUES (50, NULL)");
    QCOMPARE(s.get(50)->key, QString());  // a row without a key reads as the empty text
}

void SettingTest::damagedRowFailsOnlyItsRead_data() {
    QTest::addColumn<QByteArray>("damage");
    // SQLite types values, not columns: text that is no number stays text even in an integer
    // column, and 1.5 stays a real. Each of these updates therefore succeeds and leaves a value of
    // the wrong type for the reader to meet.
    QTest::newRow("text in the integer") << QByteArray("UPDATE Setting SET intValue = 'abc' WHERE key = 'theme'");
    QTest::newRow("real in the integer") << QByteArray("UPDATE Setting SET intValue = 1.5 WHERE key = 'theme'");
    QTest::newRow("text in the boolean") << QByteArray("UPDATE Setting SET boolValue = 'yes' WHERE key = 'theme'");
    QTest::newRow("bytes in the text") << QByteArray("UPDATE Setting SET stringValue = x'00ff' WHERE key = 'theme'");
}

void SettingTest::damagedRowFailsOnlyItsRead() {
    QFETCH(QByteArray, damage);
    auto s = settings(*m_db);
    m_db->writeTxn([&] {
        s.put(Setting{.key = u"theme"_s, .intValue = 1});
        // The intact neighbour, used to show that the damage stays within one row.
        s.put(Setting{.key = u"agent.outbox.1"_s, .stringValue = u"{}"_s});
    });
    // Runs after the transaction has ended, because a second connection cannot write while the
    // first holds the write lock.
    rawExec(m_db->path(), damage.constData());

    try {
        s.getByKey(u"theme"_s);
        // Reached only if the read above did not throw.
        QFAIL("damaged row read without error");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::Corrupt);
        QCOMPARE(dbErrorSentence(e.kind()), u"数据库文件已损坏，无法读取其中的数据。"_s);
    }
    QVERIFY(s.getByKey(u"agent.outbox.1"_s));
    QCOMPARE(s.where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll().size(), 1);
    // Still 2: counting must not depend on decoding the damaged value.
    QCOMPARE(s.count(), 2);
    // The damaged row can still be replaced or deleted.
    QVERIFY(m_db->writeTxn([&] { return s.deleteByKey(u"theme"_s); }));
    // An unfiltered read decodes every row, so it succeeds here only because the damaged one is
    // gone.
    QCOMPARE(s.query().findAll().size(), 1);
}

QIWU_TEST_GUILESS_MAIN(SettingTest)
#include "setting_test.moc"
