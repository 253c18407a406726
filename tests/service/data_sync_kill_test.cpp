// The sign-in upload of a real client process killed at random moments:
// whatever the kill interrupted, finishing the sync afterwards leaves each
// case exactly once on the backend and once on the device.
#include "service/data_sync.h"

#include "model/liuyao_collection.h"
#include "service/backend/pb_client.h"
#include "service/case_database.h"
#include "service/diagnostics/diagnostic_database.h"
#include "support/pocketbase_server.h"
#include "sync_device.h"
#include "utils/json_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr char kKillChildDir[] = "QIWU_TEST_SYNC_CHILD_DIR";
constexpr char kKillChildUrl[] = "QIWU_TEST_SYNC_CHILD_URL";
constexpr char kKillChildToken[] = "QIWU_TEST_SYNC_CHILD_TOKEN";
constexpr char kKillChildUser[] = "QIWU_TEST_SYNC_CHILD_USER";

// Signs in by saving the token and user record directly into the store, without a login request.
// The child and the parent's later sync both use it, so they act as the same user.
std::shared_ptr<PbClient> signedInClient(const QUrl& url, const QString& token, const QString& userId) {
    auto store = std::make_shared<PbAuthStore>();
    store->save(token, OrderedJson{{"id", userId.toStdString()}, {"collectionId", "_pb_users_auth_"}});
    return PbClient::makeShared(url, store);
}

// The child: one liuyao run over the case database the parent prepared.
int runKilledUploadChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Directory and name match what the parent opened, so this run finds the cases the parent
    // stored.
    auto db = ObjectDatabase::open(caseCollectionSchemas(), qEnvironmentVariable(kKillChildDir), u"default"_s);
    auto client = signedInClient(QUrl(qEnvironmentVariable(kKillChildUrl)), qEnvironmentVariable(kKillChildToken),
                                 qEnvironmentVariable(kKillChildUser));
    std::fputs("uploading\n", stdout);
    // Output to a pipe is buffered. Without the flush the parent would not see the word in time,
    // and its random delay counts from there.
    std::fflush(stdout);
    const QFuture<void> run = data_sync::syncType({client, db, {}}, SyncDataType::liuyao);
    waitUntil([&] { return run.isFinished(); }, 300000);
    std::fputs("done\n", stdout);
    return 0;
}

}  // namespace

class DataSyncKillTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void killedUploadLeavesNoDuplicates();

private:
    std::unique_ptr<PocketBaseServer> m_server;
};

// A skip here skips the whole class, so a machine that cannot provide the server reports the
// reason instead of a failure.
void DataSyncKillTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

// Each trial stores 300 cases, lets a child upload them, kills it, then syncs from this process
// and counts the surplus. Surpluses are summed over the trials and judged after the loop, so the
// totals are printed even when duplicates turn up.
void DataSyncKillTest::killedUploadLeavesNoDuplicates() {
    const int trials = qEnvironmentVariableIsSet("QIWU_TEST_SYNC_KILLS") ? qEnvironmentVariableIntValue("QIWU_TEST_SYNC_KILLS")
                                                                         : 4;
    constexpr int kCases = 300;
    int duplicates = 0;
    int serverDuplicates = 0;
    int killedMidRun = 0;
    for (int trial = 0; trial < trials; ++trial) {
        // A fresh user and directory for each trial keep one trial's records out of the next one's
        // counts.
        const PbTestUser user = m_server->createUser(u"killed"_s);
        QTemporaryDir dir;
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        DiagnosticTransactions::diagnosticWriteTxn(*db, [&] {
            for (int i = 0; i < kCases; ++i) {
                Liuyao r;
                // The number makes each question unique, which lets the check for lost cases below
                // count distinct questions.
                r.question = u"案例%1"_s.arg(i);
                r.zhuaGua = u"乾为天"_s;
                r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
                r.createdAt = QDateTime::currentDateTime();
                liuyaos(*db).put(r);
            }
        });

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kKillChildDir), dir.path());
        environment.insert(QString::fromLatin1(kKillChildUrl), m_server->url().toString());
        environment.insert(QString::fromLatin1(kKillChildToken), user.token);
        environment.insert(QString::fromLatin1(kKillChildUser), user.id);
        child.setProcessEnvironment(environment);
        // Starts this same program; the directory variable set above makes it run as the child
        // instead of running the tests.
        child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // Each read drains the pipe, so the pieces are gathered in case the word arrives split.
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("uploading"), 30000);
        // Anywhere from before the first create to after the last write-back.
        QTest::qWait(int(QRandomGenerator::global()->bounded(1200)));
        said += child.readAllStandardOutput();
        // If "done" was read before the kill, the upload had already ended and the trial does not
        // count as interrupted.
        if (!said.contains("done")) ++killedMidRun;
        child.kill();
        // waitForFinished returns false for a process that has already ended, hence the state
        // check. The wait ensures the child is gone before this process syncs the same database.
        if (child.state() != QProcess::NotRunning) QVERIFY(child.waitForFinished(30000));

        // The device starts again and syncs to the end.
        auto client = signedInClient(m_server->url(), user.token, user.id);
        // The counts are taken after both runs, so a second run that added records again would
        // show up too.
        for (int run = 0; run < 2; ++run) {
            const QFuture<void> synced = data_sync::syncType({client, db, {}}, SyncDataType::liuyao);
            QVERIFY(waitUntil([&] { return synced.isFinished(); }));
        }

        const OrderedJson page =
            m_server->call("GET", u"/api/collections/liuyao/records?perPage=1&page=1"_s, nullptr, user.token);
        // A reply without a total gives -1, which counts as 301 records too few.
        const int onServer = page.value("totalItems", -1);
        const QList<Liuyao> local = liuyaos(*db).query().findAll();
        QSet<QString> questions;
        for (const Liuyao& r : local) questions.insert(r.question);
        QCOMPARE(questions.size(), kCases);  // nothing lost
        QVERIFY(std::all_of(local.begin(), local.end(), [](const Liuyao& r) { return r.objectId.has_value(); }));
        // With 302 records on the backend and 302 on the device, this adds 2 + 2 = 4, and the
        // backend count below adds 2.
        duplicates += (onServer - kCases) + (int(local.size()) - kCases);
        serverDuplicates += onServer - kCases;
    }
    qInfo("%d trials, %d killed mid-run, %d duplicate records (%d on the backend)", trials, killedMidRun, duplicates,
          serverDuplicates);
    QCOMPARE(duplicates, 0);
}

// The test program doubles as the client that is killed.
static int runDataSyncKillTest(int argc, char** argv) {
    // Must come first: the child creates its own QCoreApplication, of which a process may have
    // one, and must not run the tests, which would start further children.
    if (qEnvironmentVariableIsSet(kKillChildDir)) return runKilledUploadChild(argc, argv);
    QCoreApplication app(argc, argv);
    DataSyncKillTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runDataSyncKillTest)

#include "data_sync_kill_test.moc"
