// The write-ahead log beside a database file: it stays small while writes
// follow each other, shrinks once they pause, and a kill at any moment keeps
// every commit the writer was told of. A database closed leaves no log, and
// whoever still holds it gets an error, not a crash.
#include "model/object_db.h"
#include "model/setting.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/sqlite_integrity.h"
#include "support/test_registry.h"

#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kWriterFolder[] = "QIWU_TEST_LOG_WRITER_FOLDER";
constexpr qint64 kMiB = 1 << 20;

// A note of some 180 KB in the file: a case's longest notes.
QString longNote(int n) { return QString(60000, QChar(u'断')) + QString::number(n); }

qint64 logSize(const ObjectDatabase& db) { return QFileInfo(db.path() + u"-wal"_s).size(); }

// The child: commits one long note after the other, each in a write
// transaction of its own, and tells the parent the number of each commit
// once it has returned, until it is killed.
int writeUntilKilled(const QString& folder) {
    auto db = ObjectDatabase::open({&settingSchema()}, folder, u"default"_s);
    for (int i = 1;; ++i) {
        db->writeTxn([&] { settings(*db).put(Setting{.key = u"note.%1"_s.arg(i), .stringValue = longNote(i)}); });
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}

}  // namespace

class ObjectDbLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void backToBackWritesKeepTheLogSmall();
    void logShrinksOnceWritesPause();
    void killedWriterKeepsEveryAcknowledgedCommit_data();
    void killedWriterKeepsEveryAcknowledgedCommit();
    void closedDatabaseLeavesNoLogAndRefusesLaterUse();
};

// Case saves one after the other, each committed on its own, as a user or
// the sync makes them: the log is folded into the file meanwhile and starts
// again from its beginning, instead of growing by every commit.
void ObjectDbLogTest::backToBackWritesKeepTheLogSmall() {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"default"_s);
    qint64 longest = 0;
    for (int i = 0; i < 240; ++i) {  // some 43 MB through the log
        db->writeTxn([&] { settings(*db).put(Setting{.key = u"note.%1"_s.arg(i), .stringValue = longNote(i)}); });
        longest = std::max(longest, logSize(*db));
    }
    QVERIFY2(longest <= 16 * kMiB, qPrintable(u"the log grew to %1 MB"_s.arg(longest / kMiB)));
    QCOMPARE(settings(*db).count(), 240);
}

// One long transaction (a page of downloaded cases) makes a long log; once
// nothing more is written it goes back to a few MB, so the next opening
// has little to read.
void ObjectDbLogTest::logShrinksOnceWritesPause() {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"default"_s);
    db->writeTxn([&] {
        for (int i = 0; i < 120; ++i) settings(*db).put(Setting{.key = u"note.%1"_s.arg(i), .stringValue = longNote(i)});
    });
    QVERIFY(logSize(*db) > 16 * kMiB);
    QTRY_VERIFY2_WITH_TIMEOUT(logSize(*db) <= 4 * kMiB,
                              qPrintable(u"the log stayed at %1 MB"_s.arg(logSize(*db) / kMiB)), 30000);
    QCOMPARE(settings(*db).count(), 120);
}

void ObjectDbLogTest::killedWriterKeepsEveryAcknowledgedCommit_data() {
    QTest::addColumn<int>("acknowledged");
    // A fold is asked for every twenty-odd commits: the kills fall before the
    // first, around the folds and between them.
    QTest::newRow("before any fold") << 3;
    QTest::newRow("near the first fold") << 22;
    QTest::newRow("after a few folds") << 61;
    QTest::newRow("after many folds") << 150;
}

// The child writes while the log is folded and started again beside it;
// killed without warning at any moment, the file opens whole, with every
// commit it had acknowledged.
void ObjectDbLogTest::killedWriterKeepsEveryAcknowledgedCommit() {
    QFETCH(int, acknowledged);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kWriterFolder), dir.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForStarted());
    int last = 0;
    QByteArray pending;
    // The last commit the child has told of so far.
    const auto readAcknowledged = [&] {
        pending += child.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1))
            last = pending.left(end).toInt();
        return last;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readAcknowledged() >= acknowledged || child.state() != QProcess::Running, 60000);
    QVERIFY2(child.state() == QProcess::Running, child.readAllStandardError().constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(30000));
    readAcknowledged();

    const QString path = dir.path() + u"/default.isar"_s;
    QCOMPARE(test::integrityOf(path), u"ok"_s);
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"default"_s);
    for (int i = 1; i <= last; ++i) {
        const std::optional<Setting> row = settings(*db).getByKey(u"note.%1"_s.arg(i));
        QVERIFY2(row && row->stringValue == longNote(i), qPrintable(u"commit %1 of %2 is lost"_s.arg(i).arg(last)));
    }
}

// As the quit road closes the databases it opened: the last connection folds
// the log into the file and removes it, here a read of another thread that
// ends only after the close. Every later use of the instance fails with an
// error.
void ObjectDbLogTest::closedDatabaseLeavesNoLogAndRefusesLaterUse() {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"default"_s);
    db->writeTxn([&] {
        for (int i = 0; i < 60; ++i) settings(*db).put(Setting{.key = u"note.%1"_s.arg(i), .stringValue = longNote(i)});
    });
    std::promise<void> reading;
    std::promise<void> finishRead;
    std::thread reader([&] {
        db->readTxn([&] {
            settings(*db).count();
            reading.set_value();
            finishRead.get_future().wait();
        });
    });
    reading.get_future().wait();
    db->close();
    finishRead.set_value();
    reader.join();
    QVERIFY(!QFileInfo::exists(db->path() + u"-wal"_s));
    QVERIFY(!QFileInfo::exists(db->path() + u"-shm"_s));

    const auto refused = [](const auto& use) {
        try {
            use();
        } catch (const DbError& e) {
            return e.kind() == DbError::Kind::Misuse;
        }
        return false;
    };
    QVERIFY(refused([&] { settings(*db).count(); }));
    QVERIFY(refused([&] { db->readTxn([&] { settings(*db).count(); }); }));
    QVERIFY(refused([&] { db->writeTxn([&] { settings(*db).put(Setting{.key = u"late"_s}); }); }));
    QVERIFY(refused([&] { db->exportBytes(); }));
    db->close();  // a second close does nothing

    const QString path = db->path();
    db.reset();
    QCOMPARE(test::integrityOf(path), u"ok"_s);
    auto reopened = ObjectDatabase::open({&settingSchema()}, dir.path(), u"default"_s);
    QCOMPARE(settings(*reopened).count(), 60);
}

// The test program doubles as the writer that is killed.
static int runObjectDbLogTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kWriterFolder)) return writeUntilKilled(qEnvironmentVariable(kWriterFolder));
    QCoreApplication app(argc, argv);
    ObjectDbLogTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runObjectDbLogTest)

#include "object_db_log_test.moc"
