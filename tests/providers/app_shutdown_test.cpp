// The program's way out, lived as the program lives it: a child process
// leaves writes queued in the chat store and the book library it holds for
// the whole run, takes the quit road and returns from main, and every write
// is in the files afterwards. In the checked build the child's exit, with
// its statics destroyed, is also watched by the sanitizers.
#include "providers/app_shutdown.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

#include "model/liuyao_collection.h"
#include "providers/provider_container.h"
#include "service/case_database.h"
#include "service/isar_database.h"
#include "support/sqlite_integrity.h"
#include "support/test_registry.h"
#include "support/writes_at_quit.h"
#include "utils/app_paths.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

constexpr char kQuitChildRoot[] = "QIWU_TEST_SHUTDOWN_CHILD_ROOT";
constexpr char kQuitChildRewrites[] = "QIWU_TEST_SHUTDOWN_CHILD_REWRITES";
constexpr char kEmptyingChildRoot[] = "QIWU_TEST_SHUTDOWN_EMPTYING_ROOT";

// The child: the services as the program holds them, writes left queued,
// then the road main takes once its event loop has ended.
int runQuittingChild(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kQuitChildRoot));
    QCoreApplication app(argc, argv);
    test::issueWritesLeftQueuedAtQuit(providerContainer(), qEnvironmentVariableIntValue(kQuitChildRewrites));
    app_shutdown::finishWork(providerContainer());
    return 0;
}

// The child of quitWhileAnIndexSetAsideEmptiesEndsAfterAStep: opens the case
// database as the program does, which starts emptying the index a cut-off
// removal set aside, and quits at once.
int runEmptyingChild(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kEmptyingChildRoot));
    QCoreApplication app(argc, argv);
    isar_database::openIsarDatabase(caseCollectionSchemas(), AppPaths::documentsDir(), u"default"_s);
    app_shutdown::finishWork(providerContainer());
    return 0;
}

// Rows left in the tables of an index set aside, read as another program
// reads the file; -1 when it holds none.
qint64 rowsSetAside(const QString& path) {
    sqlite3* raw = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM \"Liuyao__search__leaving_content\"", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return rows;
}

}  // namespace

class AppShutdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queuedWritesLandBeforeTheProcessEnds_data();
    void queuedWritesLandBeforeTheProcessEnds();
    void quitWhileAnIndexSetAsideEmptiesEndsAfterAStep();
};

void AppShutdownTest::queuedWritesLandBeforeTheProcessEnds_data() {
    QTest::addColumn<int>("rewrites");
    QTest::newRow("one rewrite before the last two") << 1;
    QTest::newRow("200 rewrites queued") << 200;
}

void AppShutdownTest::queuedWritesLandBeforeTheProcessEnds() {
    QFETCH(int, rewrites);
    QProcessEnvironment variables;
    variables.insert(QString::fromLatin1(kQuitChildRewrites), QString::number(rewrites));
    const QStringList missing = test::writesMissingAfterChildQuits(QString::fromLatin1(kQuitChildRoot), variables);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; "_s)));
}

// A removal of most cases cut off after its first step leaves their search
// index set aside, which the next opening empties a few rows a step on a
// worker. A quit right after that opening ends that work after its step
// instead of waiting for all of it (seconds on long notes, the window gone
// and the process still there); the opening after goes on with it.
void AppShutdownTest::quitWhileAnIndexSetAsideEmptiesEndsAfterAStep() {
    QTemporaryDir root;
    AppPaths::setOverrideRoot(root.path());
    const QString documents = AppPaths::documentsDir();
    AppPaths::setOverrideRoot({});
    QVERIFY(QDir().mkpath(documents));
    const QString path = documents + u"/default.isar"_s;
    {
        auto db = ObjectDatabase::open(caseCollectionSchemas(), documents, u"default"_s);
        QList<Liuyao> cases;
        QList<qint64> ids;
        for (int i = 0; i < 1500; ++i) {
            Liuyao& l = cases.emplace_back();
            l.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
            l.date = l.createdAt;
            l.question = u"问事%1"_s.arg(i);
            l.summary = QString(2000, QChar(u'卦' + i % 11));
            l.yaoList = {YaoType::shaoyang, YaoType::shaoyin, YaoType::laoyang,
                         YaoType::shaoyang, YaoType::laoyin, YaoType::shaoyin};
        }
        db->writeTxn([&] { ids = liuyaos(*db).putAll(cases); });
        std::unique_ptr<SteppedRemoval> removal;
        db->writeTxn([&] { removal = liuyaos(*db).removeInSteps(ids); });
        db->writeTxn([&] { QVERIFY(!removal->step()); });
        db->close();
    }
    const qint64 before = rowsSetAside(path);
    QVERIFY2(before >= 1500, qPrintable(QString::number(before)));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kEmptyingChildRoot), root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(path + u"-wal"_s));
    // At most a step of 256 rows went.
    QVERIFY2(rowsSetAside(path) >= before - 256, qPrintable(QString::number(rowsSetAside(path))));
    QCOMPARE(test::integrityOf(path), u"ok"_s);

    auto db = ObjectDatabase::open(caseCollectionSchemas(), documents, u"default"_s);
    QCOMPARE(liuyaos(*db).count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rowsSetAside(path), -1, 60000);
}

static int runAppShutdownTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kQuitChildRoot)) return runQuittingChild(argc, argv);
    if (qEnvironmentVariableIsSet(kEmptyingChildRoot)) return runEmptyingChild(argc, argv);
    QCoreApplication app(argc, argv);
    AppShutdownTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runAppShutdownTest)

#include "app_shutdown_test.moc"
