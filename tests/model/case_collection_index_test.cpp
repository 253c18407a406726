// The sync finds the local copy of each backend record by its objectId: every
// case collection keeps an index on it, and a file made before the index
// existed gets it when it is opened, its records unchanged.
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/qimen_collection.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#include "support/test_registry.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Both openings use this one list, so the second opening of the file describes the same three
// collections as the first.
const SchemaList& indexTestSchemas() {
    static const SchemaList schemas{&liuyaoSchema(), &baziSchema(), &qimenSchema()};
    return schemas;
}

// What SQLite plans for the look-up of one backend id, as the query layer
// compiles it.
QString objectIdLookupPlan(const QString& path, const QString& table) {
    // Opened read-only because this helper just asks for a plan and must leave the file as it is.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The statement is planned, not run, so the value 'x' need not match a record. What matters is
    // that the condition compares the objectId column by equality.
    const QByteArray sql = "EXPLAIN QUERY PLAN SELECT \"id\" FROM \"" + table.toUtf8() + "\" WHERE \"" +
                           table.toUtf8() + "\".\"objectId\" = 'x'";
    sqlite3_stmt* st = nullptr;
    QString plan;
    if (sqlite3_prepare_v2(raw, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
        // Column 3 of a plan row holds the readable detail, which names the index in use. If the
        // statement cannot be prepared the result is an empty text.
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + u'\n';
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return plan;
}

void execRaw(const QString& path, const QByteArray& sql) {
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql.constData(), nullptr, nullptr, &error);
    // The message is copied before its buffer is freed, and the connection is closed before the
    // check, because a failing QVERIFY2 returns from the function at once.
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(raw);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

}  // namespace

class CaseCollectionIndexTest : public QObject {
    Q_OBJECT
private slots:
    void objectIdLookupUsesTheIndex_data();
    void objectIdLookupUsesTheIndex();
};

// The second column is the version number written back into the file to make it look older. It
// differs per collection because each schema counts its own versions.
void CaseCollectionIndexTest::objectIdLookupUsesTheIndex_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("olderVersion");
    QTest::newRow("liuyao") << u"Liuyao"_s << 2;
    QTest::newRow("bazi") << u"Bazi"_s << 2;
    QTest::newRow("qimen") << u"Qimen"_s << 1;
}

void CaseCollectionIndexTest::objectIdLookupUsesTheIndex() {
    QFETCH(QString, table);
    QFETCH(int, olderVersion);
    QTemporaryDir dir;
    QString path;
    {
        // The inner block limits the life of this handle, so the test lets go of the database
        // before changing the file directly; the path is copied out for later.
        auto db = ObjectDatabase::open(indexTestSchemas(), dir.path(), u"cases"_s);
        path = db->path();
        // All three collections get a record in every row, since the counts at the end check all
        // of them and not only the table under test.
        db->writeTxn([&] {
            Liuyao l;
            l.question = u"问事"_s;
            l.objectId = u"remote-liuyao"_s;
            liuyaos(*db).put(l);
            Bazi b = Bazi::create(QDateTime(QDate(2024, 5, 1), QTime(8, 0)));
            b.objectId = u"remote-bazi"_s;
            bazis(*db).put(b);
            Qimen q;
            q.objectId = u"remote-qimen"_s;
            qimens(*db).put(q);
        });
    }
    // The index name joins table and field with two underscores, as in Bazi__objectId.
    const QString index = table + u"__objectId"_s;
    QVERIFY2(objectIdLookupPlan(path, table).contains(index), qPrintable(objectIdLookupPlan(path, table)));

    // The file as an earlier version left it: no such index, an older version.
    execRaw(path, "DROP INDEX \"" + index.toUtf8() + "\"; UPDATE qiwu_schema SET version = " +
                      QByteArray::number(olderVersion) + " WHERE collection = '" + table.toUtf8() + "'");
    // Makes sure the index is really gone, so that finding it later can only be the work of the
    // second opening.
    QVERIFY(!objectIdLookupPlan(path, table).contains(index));

    // Opening the file with the older version number has to build the index again.
    auto db = ObjectDatabase::open(indexTestSchemas(), dir.path(), u"cases"_s);
    QVERIFY2(objectIdLookupPlan(path, table).contains(index), qPrintable(objectIdLookupPlan(path, table)));
    // A count of exactly 1 shows that the upgrade neither lost nor doubled the record.
    QCOMPARE(liuyaos(*db).where(LiuyaoQueryFilter::objectIdEqualTo(u"remote-liuyao"_s)).count(), 1);
    QCOMPARE(bazis(*db).where(BaziQueryFilter::objectIdEqualTo(u"remote-bazi"_s)).count(), 1);
    // This look-up names its field through the general filter instead of a filter made for the
    // collection.
    QCOMPARE(qimens(*db).where(Filter::equalTo(u"objectId"_s, DbValue(u"remote-qimen"_s))).count(), 1);
}

QIWU_TEST_GUILESS_MAIN(CaseCollectionIndexTest)
#include "case_collection_index_test.moc"
