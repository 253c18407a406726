// What the disk can do to a write: fill up or fail in the middle of a case
// store change or a settings write, or be locked by another process. Each
// failure gives its sentence, leaves nothing half-written, and the database
// opens afterwards with every earlier commit. Every write of the change is
// made to fail in turn, from the first until the change gets through. And
// who waits for the disk when the log is folded into the database file.
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "providers/app_provider.h"
#include "providers/isar_provider.h"
#include "service/case_database.h"
#include "service/case_store.h"
#include "service/isar_database.h"
#include "support/fault_vfs.h"
#include "support/sqlite_integrity.h"
#include "support/test_env.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kHoldLockVariable[] = "QIWU_TEST_HOLD_WRITE_LOCK";

Bazi bazi(const QString& name) {
    Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime));
    b.name = name;
    b.date = QDateTime(QDate(1990, 5, 17), QTime(8, 30), Qt::LocalTime);
    b.siZhu = u"庚午 辛巳 庚辰 庚辰"_s;
    return b;
}

// Counts of what one case store change writes: cases, receipts, outbox rows.
struct Counts {
    qint64 cases = 0;
    qint64 receipts = 0;
    qint64 outbox = 0;
    bool operator==(const Counts&) const = default;
};

Counts countsOf(ObjectDatabase& db) {
    auto prefixed = [&](const char* prefix) {
        return settings(db).where(SettingQueryFilter::keyStartsWith(QString::fromLatin1(prefix))).count();
    };
    return {bazis(db).count() + liuyaos(db).count(), prefixed("agent.operation."), prefixed("agent.outbox.")};
}

char* toString(const Counts& c) {
    return QTest::toString(u"cases %1, receipts %2, outbox %3"_s.arg(c.cases).arg(c.receipts).arg(c.outbox));
}

// The other process: takes the database's write lock, says so on its output,
// and holds the lock until its input closes.
int holdWriteLock(const QByteArray& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

}  // namespace

class DiskFaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void caseStoreChangeIsAllOrNothing_data() { faults(); }
    void caseStoreChangeIsAllOrNothing();
    void settingsWriteIsAllOrNothing_data() { faults(); }
    void settingsWriteIsAllOrNothing();
    void databaseLockedByAnotherProcess();
    void logIsFoldedOffTheCommittingThread();

private:
    static void faults() {
        QTest::addColumn<int>("code");
        QTest::addColumn<DbError::Kind>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("disk full") << SQLITE_FULL << DbError::Kind::Full << u"磁盘空间不足，数据未能保存。"_s;
        QTest::newRow("I/O error") << SQLITE_IOERR_WRITE << DbError::Kind::Io
                                   << u"无法读写数据库文件，请检查文件是否存在及访问权限。"_s;
    }

    test::FaultVfs m_vfs;  // installed before any database opens
};

void DiskFaultsTest::caseStoreChangeIsAllOrNothing() {
    QFETCH(int, code);
    QFETCH(DbError::Kind, kind);
    QFETCH(QString, sentence);

    for (int n = 0;; ++n) {
        QTemporaryDir dir;
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        auto store = std::make_shared<CaseStore>(db, u"local"_s);
        store->saveModel(bazi(u"张三"_s), std::nullopt, std::nullopt, u"editor:1"_s);
        const Counts before = countsOf(*db);

        m_vfs.failWritesAfter(n, code);
        bool saved = true;
        try {
            store->saveModel(bazi(u"李四"_s), std::nullopt, std::nullopt, u"editor:2"_s);
        } catch (const DbError& e) {
            saved = false;
            QCOMPARE(e.kind(), kind);
            QCOMPARE(dbErrorSentence(e.kind()), sentence);
        }
        const bool hitTheFault = m_vfs.hasFailed();
        m_vfs.clear();
        const Counts after{before.cases + 1, before.receipts + 1, before.outbox + 1};
        QCOMPARE(countsOf(*db), saved ? after : before);

        // The same open database takes the next change once the disk recovers.
        store->saveModel(bazi(u"王五"_s), std::nullopt, std::nullopt, u"editor:3"_s);
        const Counts expected{after.cases + (saved ? 1 : 0), after.receipts + (saved ? 1 : 0),
                              after.outbox + (saved ? 1 : 0)};
        store.reset();
        const QString path = db->path();
        db.reset();

        QCOMPARE(test::integrityOf(path), u"ok"_s);
        auto reopened = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        QCOMPARE(countsOf(*reopened), expected);
        if (!hitTheFault) break;  // the change got through before its n-th write
        QVERIFY2(n < 1000, "the change never got through");
    }
}

void DiskFaultsTest::settingsWriteIsAllOrNothing() {
    QFETCH(int, code);
    QFETCH(DbError::Kind, kind);
    QFETCH(QString, sentence);

    for (int n = 0;; ++n) {
        isar_database::forgetOpenDatabasesForTesting();
        test::TempAppEnv env;
        bool hitTheFault = false;
        {
            ProviderContainer c;
            QFuture<int> first = c.readFuture(updateThemeProvider(1));
            QTRY_VERIFY(first.isFinished());
            QCOMPARE(first.result(), 1);

            m_vfs.failWritesAfter(n, code);
            QFuture<int> second = c.readFuture(updateThemeProvider(2));
            QTRY_VERIFY(second.isFinished());
            hitTheFault = m_vfs.hasFailed();
            m_vfs.clear();
            int stored = 2;
            try {
                second.waitForFinished();
            } catch (const DbError& e) {
                QCOMPARE(e.kind(), kind);
                QCOMPARE(dbErrorSentence(e.kind()), sentence);
                stored = 1;
            }
            QFuture<int> shown = c.readFuture(themeProvider);
            QTRY_VERIFY(shown.isFinished());
            QCOMPARE(shown.result(), stored);
            // Exactly one "theme" row, whatever happened.
            const auto db = c.read(isarClientProvider).value();
            QCOMPARE(settings(*db).where(SettingQueryFilter::keyEqualTo(u"theme"_s)).count(), 1);
        }
        isar_database::forgetOpenDatabasesForTesting();
        const QString path = AppPaths::documentsDir() + u"/default.isar"_s;
        QCOMPARE(test::integrityOf(path), u"ok"_s);
        if (!hitTheFault) break;
        QVERIFY2(n < 1000, "the write never got through");
    }
}

void DiskFaultsTest::databaseLockedByAnotherProcess() {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    auto store = std::make_shared<CaseStore>(db, u"local"_s);
    store->saveModel(bazi(u"张三"_s), std::nullopt, std::nullopt, u"editor:1"_s);
    const Counts before = countsOf(*db);

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHoldLockVariable), db->path());
    other.setProcessEnvironment(environment);
    other.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(other.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += other.readAllStandardOutput()).contains("locked") ||
                                 other.state() != QProcess::Running,
                             30000);
    QVERIFY2(other.state() == QProcess::Running, other.readAllStandardError().constData());

    try {
        store->saveModel(bazi(u"李四"_s), std::nullopt, std::nullopt, u"editor:2"_s);
        QFAIL("a write went through while another process held the lock");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbError::Kind::Busy);
        QCOMPARE(dbErrorSentence(e.kind()), u"数据库正被其他程序占用，请稍后重试。"_s);
    }
    QCOMPARE(countsOf(*db), before);

    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), 0);
    store->saveModel(bazi(u"李四"_s), std::nullopt, std::nullopt, u"editor:2"_s);
    store.reset();
    db.reset();
    auto reopened = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    QCOMPARE(countsOf(*reopened), (Counts{before.cases + 1, before.receipts + 1, before.outbox + 1}));
}

// A commit that makes the log long (as a page of downloaded cases does)
// returns without folding it into the database file on its own thread,
// where the UI thread's next small write would otherwise wait for it; a
// worker folds it, and every commit reads back.
void DiskFaultsTest::logIsFoldedOffTheCommittingThread() {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    m_vfs.forgetMainFileWriters();
    const QString note(60000, QChar(u'断'));
    db->writeTxn([&] {
        for (int i = 0; i < 100; ++i)
            settings(*db).put(Setting{.key = u"note."_s + QString::number(i), .stringValue = note + QString::number(i)});
    });
    const std::thread::id self = std::this_thread::get_id();
    auto foldedHere = [&] {
        const std::vector<std::thread::id> writers = m_vfs.mainFileWriters();
        return std::find(writers.begin(), writers.end(), self) != writers.end();
    };
    QVERIFY2(!foldedHere(), "the committing thread folded the log");
    QTRY_VERIFY_WITH_TIMEOUT(!m_vfs.mainFileWriters().empty(), 30000);
    QVERIFY(!foldedHere());
    // A small write after it, as the UI thread's next one, folds nothing either.
    CaseStore(db, u"local"_s).saveModel(bazi(u"张三"_s), std::nullopt, std::nullopt, u"editor:1"_s);
    QVERIFY(!foldedHere());

    const QString path = db->path();
    db.reset();
    QCOMPARE(test::integrityOf(path), u"ok"_s);
    auto reopened = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    QCOMPARE(settings(*reopened).where(SettingQueryFilter::keyStartsWith(u"note."_s)).count(), 100);
    QCOMPARE(settings(*reopened).getByKey(u"note.99"_s)->stringValue, note + u"99"_s);
    QCOMPARE(bazis(*reopened).count(), 1);
}

// The test program doubles as the other process that holds the lock.
static int runDiskFaultsTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kHoldLockVariable)) return holdWriteLock(qgetenv(kHoldLockVariable));
    QCoreApplication app(argc, argv);
    DiskFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runDiskFaultsTest)

#include "disk_faults_test.moc"
