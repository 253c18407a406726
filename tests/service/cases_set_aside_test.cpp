// A case belongs to one account on a device that several accounts sign in
// to: a change of one account that has not reached the backend when another
// account signs in is neither shown to that account nor lost, and the push
// of that change, answered only after the switch, still settles it for the
// account it was made under (over a real PocketBase behind a relay that
// holds the push's request or its answer). A case that came down from an
// account's records and was edited while signed out stays that account's:
// the next account neither sees nor saves it, and its edit reaches its own
// record. A change the backend refuses says so on the case. A clear at
// sign-out counts and takes what is set aside.
#include "service/cases_set_aside.h"

#include "providers/agent_case_store_provider.h"
#include "model/object_db_file.h"
#include "service/local_case_clear.h"
#include "service/case_editor_session.h"
#include "service/backend/pb_client.h"
#include "service/case_store_fixture.h"
#include "service/data_sync_internal.h"
#include "service/sync_device.h"
#include "service/sync_notice.h"
#include "support/fault_vfs.h"
#include "support/http_relay.h"
#include "support/sqlite_integrity.h"
#include "utils/json_util.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <sqlite3.h>

#include "support/test_registry.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kFollowChildDir[] = "QIWU_TEST_ASIDE_CHILD_DIR";
constexpr char kFollowChildStep[] = "QIWU_TEST_ASIDE_CHILD_STEP";
constexpr char kUploadChildDir[] = "QIWU_TEST_ASIDE_UPLOAD_DIR";
constexpr char kUploadChildUrl[] = "QIWU_TEST_ASIDE_UPLOAD_URL";
constexpr char kUploadChildToken[] = "QIWU_TEST_ASIDE_UPLOAD_TOKEN";
constexpr char kUploadChildUser[] = "QIWU_TEST_ASIDE_UPLOAD_USER";

// The child of killedWhileCasesLeaveLosesNothing: B signs in over the case
// database the parent made, and the removal of A's cases stops before its
// step numbered by the parent, where the parent kills the process.
int runFollowChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto db = ObjectDatabase::open(caseCollectionSchemas(), qEnvironmentVariable(kFollowChildDir), u"default"_s);
    const int killAt = qEnvironmentVariableIntValue(kFollowChildStep);
    cases_set_aside::setRemovalProbeForTesting([killAt](int step) {
        if (step < killAt) return;
        std::printf("at %d\n", step);
        std::fflush(stdout);
        for (;;) QThread::sleep(60);
    });
    const QFuture<void> follow = cases_set_aside::followAccount(*db, u"userB"_s);
    waitUntil([&] { return follow.isFinished(); }, 60000);
    std::puts("done");
    std::fflush(stdout);
    return 0;
}

// The child of caseAnUploadMayHaveMadeStaysWithItsAccount: signed in as the
// parent's account over the case database the parent made, its liuyao sync
// runs until the parent kills it.
int runUploadChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto db = ObjectDatabase::open(caseCollectionSchemas(), qEnvironmentVariable(kUploadChildDir), u"default"_s);
    auto auth = std::make_shared<PbAuthStore>();
    auth->save(qEnvironmentVariable(kUploadChildToken),
               OrderedJson{{"id", qEnvironmentVariable(kUploadChildUser).toStdString()},
                           {"collectionId", "_pb_users_auth_"}});
    auto client = PbClient::makeShared(QUrl(qEnvironmentVariable(kUploadChildUrl)), auth);
    const QFuture<void> run = data_sync::syncType({client, db, {}}, SyncDataType::liuyao);
    waitUntil([&] { return run.isFinished(); }, 300000);
    return 0;
}

// The tables of the database file at `path` whose names are LIKE `pattern`
// (escaped with a backslash), read as another program reads the file.
int tablesNamed(const QString& path, const char* pattern) {
    sqlite3* raw = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE '" +
                               QByteArray(pattern) + "' ESCAPE '\\'";
        if (sqlite3_prepare_v2(raw, sql.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return count;
}

// What waits when the account changes: the push's request kept from the
// backend, or its answer kept from the device, until after the switch; or
// the request that never reaches the backend (the connection cut); or the
// device killed while the answer is kept from it.
enum class Held { request, answer, lost, killed };

}  // namespace

Q_DECLARE_METATYPE(Held)

class CasesSetAsideTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void casesWaitingForAnotherAccountMoveWithTheSignedInAccount();
    void casesOfTheLastAccountLeaveAsAnotherSignsIn();
    void casesOfTheLastAccountLeaveWithoutHoldingTheWindow();
    void killedWhileCasesLeaveLosesNothing();
    void failedRemovalGivesItsCasesBackForGood_data();
    void failedRemovalGivesItsCasesBackForGood();
    void pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount_data();
    void pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount();
    void caseEditedSignedOutStaysWithItsAccount_data();
    void caseEditedSignedOutStaysWithItsAccount();
    void changeTheBackendRefusesIsToldOnTheCase();
    void changeWaitingWhenSignedOutThenChangedAgainReachesTheRecord();
    void caseDeletedSignedOutLeavesItsRecord_data();
    void caseDeletedSignedOutLeavesItsRecord();
    void newCastBegunBeforeASignInGoesToThatAccount_data();
    void newCastBegunBeforeASignInGoesToThatAccount();
    void caseAnUploadMayHaveMadeStaysWithItsAccount_data();
    void caseAnUploadMayHaveMadeStaysWithItsAccount();

private:
    // The run's PocketBase and the two accounts, made at the first call;
    // false (with `why`) without a backend.
    bool backendUp(QString* why);
    // The account's liuyao records on the backend with this question.
    QList<OrderedJson> recordsOf(const PbTestUser& user, const QString& question);

    std::unique_ptr<PocketBaseServer> m_server;
    // Two accounts for every row: each row's case has a question of its own.
    std::optional<PbTestUser> m_a;
    std::optional<PbTestUser> m_b;
};

// Whose rows hold a case decides where it is: another account's set it
// aside, this account's or none (saved while signed out) keep it here.
void CasesSetAsideTest::casesWaitingForAnotherAccountMoveWithTheSignedInAccount() {
    CaseDbFixture f;
    Liuyao record = sampleLiuyao();
    record.question = u"甲的案例"_s;
    const qint64 ofA = f.makeStore(u"userA"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-a"_s)["id"];
    record.question = u"未登录时的案例"_s;
    f.makeStore(u"local"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-local"_s);
    record.question = u"乙的案例"_s;
    f.makeStore(u"userB"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-b"_s);
    // A's edit times come back with the case.
    const std::optional<QString> editedAt = liuyaos(*f.db).get(ofA)->editedAt;
    QVERIFY(editedAt);
    auto questions = [&] {
        QStringList out;
        for (const Liuyao& r : liuyaos(*f.db).query().findAll()) out << r.question;
        out.sort();
        return out;
    };

    awaitDone(cases_set_aside::followAccount(*f.db, u"userB"_s));
    QCOMPARE(questions(), (QStringList{u"乙的案例"_s, u"未登录时的案例"_s}));
    awaitDone(cases_set_aside::followAccount(*f.db, u"local"_s));
    QCOMPARE(questions(), (QStringList{u"乙的案例"_s, u"未登录时的案例"_s}));
    awaitDone(cases_set_aside::followAccount(*f.db, u"userA"_s));
    QCOMPARE(questions(), (QStringList{u"未登录时的案例"_s, u"甲的案例"_s}));
    QCOMPARE(liuyaos(*f.db).get(ofA)->editedAt, editedAt);
    QCOMPARE(f.rowCount(u"agent.outbox."_s), 3);

    // A clears at sign-out: A's case and the one made signed out are what
    // it loses; B's case, set aside now, waits for B with its change.
    QCOMPARE(local_case_clear::unsyncedCount(*f.db, u"userA"_s), 2);
    local_case_clear::clearAll(*f.db, u"userA"_s);
    QCOMPARE(f.caseCount(), 0);
    awaitDone(cases_set_aside::followAccount(*f.db, u"userB"_s));
    QCOMPARE(questions(), QStringList{u"乙的案例"_s});
    QCOMPARE(f.rowCount(u"agent.outbox."_s), 1);
}

bool CasesSetAsideTest::backendUp(QString* why) {
    if (m_server) return true;
    m_server = PocketBaseServer::obtain(false, why);
    if (!m_server) return false;
    m_a = m_server->createUser(u"asidea"_s);
    m_b = m_server->createUser(u"asideb"_s);
    return true;
}

// Whose records a case came from decides too: as B signs in, A's cases
// changed while signed out wait for A, with their changes, A's others go
// (A's records hold them as they are), and a case made signed out stays,
// unless A's upload sent it under an id it kept: that one waits for A.
void CasesSetAsideTest::casesOfTheLastAccountLeaveAsAnotherSignsIn() {
    CaseDbFixture f;
    Liuyao record = sampleLiuyao();
    // Made signed out; A's sign-in uploaded it, and the answer never came.
    record.question = u"甲上传过的案例"_s;
    const qint64 uploaded = f.makeStore(u"local"_s)->saveModel(record, std::nullopt, std::nullopt, u"op-up"_s)["id"];
    f.db->writeTxn([&] {
        settings(*f.db).put(Setting{.key = data_sync::uploadKey(u"userA"_s, u"liuyao"_s, uploaded),
                                    .stringValue = u"aaaaaaaaaaaaaa4"_s});
    });
    // Signed in as A, three of A's cases came here: two down from A's
    // records, one up through A's push, whose own id never came back.
    record.id = kAutoIncrement;
    record.question = u"甲未改的案例"_s;
    record.objectId = u"aaaaaaaaaaaaaa1"_s;
    f.putDirect(record);
    record.id = kAutoIncrement;
    record.question = u"甲改过的案例"_s;
    record.objectId = u"aaaaaaaaaaaaaa2"_s;
    const qint64 edited = f.putDirect(record).id;
    record.id = kAutoIncrement;
    record.question = u"甲推送过的案例"_s;
    record.objectId.reset();
    const qint64 mapped = f.putDirect(record).id;
    f.db->writeTxn([&] {
        settings(*f.db).put(Setting{.key = agent_case_sync::remoteKey(u"userA"_s, u"liuyao", mapped),
                                    .stringValue = u"aaaaaaaaaaaaaa3"_s});
    });
    awaitDone(cases_set_aside::followAccount(*f.db, u"userA"_s));

    // Signed out: two of A's cases are changed, and a new one is made.
    const std::shared_ptr<CaseStore> signedOut = f.makeStore(u"local"_s);
    for (const qint64 id : {edited, mapped}) {
        const OrderedJson ref = {{"databaseId", signedOut->databaseId().toStdString()}, {"type", "liuyao"}, {"id", id}};
        signedOut->update(str(signedOut->get(ref)["version"]), u"op-%1"_s.arg(id), {{"summary", "未登录时的断语"}}, ref);
    }
    record.id = kAutoIncrement;
    record.question = u"未登录时的案例"_s;
    signedOut->saveModel(record, std::nullopt, std::nullopt, u"op-new"_s);
    auto questions = [&] {
        QStringList out;
        for (const Liuyao& r : liuyaos(*f.db).query().findAll()) out << r.question;
        out.sort();
        return out;
    };

    awaitDone(cases_set_aside::followAccount(*f.db, u"userB"_s));
    QCOMPARE(questions(), QStringList{u"未登录时的案例"_s});
    awaitDone(cases_set_aside::followAccount(*f.db, u"userA"_s));
    QCOMPARE(questions(), (QStringList{u"未登录时的案例"_s, u"甲上传过的案例"_s, u"甲推送过的案例"_s,
                                       u"甲改过的案例"_s}));
    for (const qint64 id : {edited, mapped})
        QCOMPARE(liuyaos(*f.db).get(id)->summary, std::optional<QString>(u"未登录时的断语"_s));
    QCOMPARE(liuyaos(*f.db).get(edited)->objectId, std::optional<QString>(u"aaaaaaaaaaaaaa2"_s));
    // The changes still wait, for A's sync to take them.
    QCOMPARE(f.rowCount(u"agent.outbox."_s), 4);
}

// The previous account's cases leave on a worker. Held there, the UI
// thread's event loop turns, the signed-in account's reads (its list, a
// search, a case opened by id, the counts) find none of them, and a save goes
// in at once; released, they are gone and the search index holds none of
// them.
void CasesSetAsideTest::casesOfTheLastAccountLeaveWithoutHoldingTheWindow() {
    CaseDbFixture f;
    QList<qint64> ofA;
    for (int i = 0; i < 20; ++i) {
        Liuyao l = sampleLiuyao();
        l.question = u"甲的六爻%1"_s.arg(i);
        l.summary = u"乾坤之断"_s + QString(500 + i, u'卦');
        l.objectId = u"aaaaaaaaaaaa%1"_s.arg(i, 3, 10, QChar(u'0'));
        ofA << f.putDirect(l).id;
        Bazi b = sampleBazi();
        b.name = u"甲的八字%1"_s.arg(i);
        b.summary = u"乾坤之命"_s + QString(500 + i, u'命');
        b.objectId = u"bbbbbbbbbbbb%1"_s.arg(i, 3, 10, QChar(u'0'));
        f.putDirect(b);
    }
    awaitDone(cases_set_aside::followAccount(*f.db, u"userA"_s));

    QSemaphore held;
    std::atomic<bool> reached = false;
    std::atomic<bool> onUiThread = false;
    QThread* const uiThread = QThread::currentThread();
    cases_set_aside::setRemovalProbeForTesting([&](int step) {
        if (step > 0) return;
        reached = true;
        // Held on the UI thread, the removal would hold the window for good.
        if (QThread::currentThread() == uiThread) onUiThread = true;
        else held.acquire();
    });
    const auto unset = qScopeGuard([] { cases_set_aside::setRemovalProbeForTesting({}); });
    int ticks = 0;
    QTimer ticking;
    connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
    ticking.start(1);

    const QFuture<void> follow = cases_set_aside::followAccount(*f.db, u"userB"_s);
    QTRY_VERIFY(reached);
    QVERIFY2(!onUiThread, "the cases were removed on the UI thread");
    QTRY_VERIFY(ticks >= 3);
    auto search = [&](const QString& text) {
        return liuyaos(*f.db).where(Filter::searchMatches(u"search"_s, text)).count() +
               bazis(*f.db).where(Filter::searchMatches(u"search"_s, text)).count();
    };
    QCOMPARE(liuyaos(*f.db).query().findAll().size(), 0);
    QCOMPARE(f.caseCount(), 0);
    QCOMPARE(search(u"乾坤"_s), 0);
    QVERIFY(!liuyaos(*f.db).get(ofA.first()));
    Liuyao mine = sampleLiuyao();
    mine.question = u"乙的案例"_s;
    mine.summary = u"乾坤已定"_s;
    const qint64 ofB = f.makeStore(u"userB"_s)->saveModel(mine, std::nullopt, std::nullopt, u"op-b"_s)["id"];
    QCOMPARE(search(u"乾坤"_s), 1);

    QVERIFY(!follow.isFinished());

    held.release();
    awaitDone(follow);
    QVERIFY(follow.isFinished());
    QCOMPARE(liuyaos(*f.db).count(), 1);
    QCOMPARE(liuyaos(*f.db).query().findAll().constFirst().id, ofB);
    QCOMPARE(bazis(*f.db).count(), 0);
    QCOMPARE(search(u"乾坤"_s), 1);
    QCOMPARE(search(u"卦"_s), 0);
}

// The process killed before each step of the removal of A's cases of both
// types as B signs in: the file then holds every case of A's that waits for
// A, each of A's others either still there or gone, and A still named the
// owner until the last step. From the opening on, before any follow, no
// read finds a case of A's of either type (the bazi ones, whose removal no
// step had reached, included), and search finds what a scan finds; B's
// next follow finishes the job.
void CasesSetAsideTest::killedWhileCasesLeaveLosesNothing() {
    bool finished = false;
    int killAt = 0;
    for (; !finished; ++killAt) {
        QTemporaryDir dir;
        qint64 waiting = 0;
        qint64 signedOut = 0;
        {
            auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
            QList<Liuyao> ofA;
            QList<Bazi> baziOfA;
            for (int i = 0; i < 300; ++i) {
                Liuyao l = sampleLiuyao();
                l.question = u"甲的案例%1"_s.arg(i);
                l.summary = u"乾坤之断"_s + QString(200, u'卦');
                l.objectId = u"aaaaaaaaaa%1"_s.arg(i, 5, 10, QChar(u'0'));
                ofA << l;
                Bazi b = sampleBazi();
                b.name = u"甲的八字%1"_s.arg(i);
                b.summary = u"乾坤之命"_s + QString(200, u'命');
                b.objectId = u"bbbbbbbbbb%1"_s.arg(i, 5, 10, QChar(u'0'));
                baziOfA << b;
            }
            db->writeTxn([&] {
                liuyaos(*db).putAll(ofA);
                bazis(*db).putAll(baziOfA);
            });
            awaitDone(cases_set_aside::followAccount(*db, u"userA"_s));
            Liuyao l = sampleLiuyao();
            l.question = u"甲待推送的案例"_s;
            waiting = CaseStore(db, u"userA"_s).saveModel(l, std::nullopt, std::nullopt, u"op-a"_s)["id"];
            l.question = u"未登录时的案例"_s;
            l.summary = u"坎离之断"_s;
            signedOut = CaseStore(db, u"local"_s).saveModel(l, std::nullopt, std::nullopt, u"op-local"_s)["id"];
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kFollowChildDir), dir.path());
        environment.insert(QString::fromLatin1(kFollowChildStep), QString::number(killAt));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), testProgramArguments());
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("at ") || said.contains("done"),
                                 60000);
        finished = said.contains("done");
        child.kill();
        if (child.state() != QProcess::NotRunning) QVERIFY(child.waitForFinished(30000));

        const QString tag = u"killed before step %1"_s.arg(killAt);
        // The file as it was left, as a backup taken then would hold it, is one an import takes.
        const QString path = object_db_file::filePath(dir.path(), u"default"_s);
        QVERIFY2(object_db_file::foldWriteAheadLog(path), qPrintable(tag));
        QVERIFY2(object_db_file::checkFile(path, caseCollectionSchemas()) == object_db_file::FileCheck::ok,
                 qPrintable(tag));
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        auto owner = [&] { return settings(*db).getByKey(u"sync.owner"_s)->stringValue.value_or(QString()); };
        QVERIFY2(cases_set_aside::caseOf(settings(*db), u"liuyao", waiting), qPrintable(tag));
        QVERIFY2(!liuyaos(*db).get(waiting), qPrintable(tag));
        QVERIFY2(liuyaos(*db).get(signedOut), qPrintable(tag));
        QCOMPARE(owner(), finished ? u"userB"_s : u"userA"_s);
        // Whatever step the kill cut, what was leaving is read nowhere: the
        // opening deletes the rows the index was made anew without (instead
        // of indexing every case again, leaving ones included: a minute on
        // long notes) and hides the others, of either type, until they have
        // gone in steps. Search still finds what a scan finds.
        const QList<Liuyao> present = liuyaos(*db).query().findAll();
        QVERIFY2(present.size() == 1 && present[0].id == signedOut,
                 qPrintable(tag + u": "_s + QString::number(present.size()) + u" liuyao cases"_s));
        QVERIFY2(bazis(*db).query().findAll().isEmpty() && bazis(*db).count() == 0,
                 qPrintable(tag + u": "_s + QString::number(bazis(*db).count()) + u" bazi cases of A"_s));
        QVERIFY2(!bazis(*db).get(1), qPrintable(tag));  // A's first one, opened by its id
        const qsizetype scanned = std::count_if(present.cbegin(), present.cend(), [](const Liuyao& l) {
            return l.summary.value_or(QString()).contains(u"乾坤"_s);
        });
        QCOMPARE(liuyaos(*db).where(Filter::searchMatches(u"search"_s, u"乾坤"_s)).count(), scanned);
        QCOMPARE(bazis(*db).where(Filter::searchMatches(u"search"_s, u"乾坤"_s)).count(), 0);

        awaitDone(cases_set_aside::followAccount(*db, u"userB"_s));
        QCOMPARE(liuyaos(*db).count(), 1);
        QCOMPARE(liuyaos(*db).query().findAll().constFirst().id, signedOut);
        QCOMPARE(bazis(*db).count(), 0);
        QCOMPARE(liuyaos(*db).where(Filter::searchMatches(u"search"_s, u"乾坤"_s)).count(), 0);
        QCOMPARE(liuyaos(*db).where(Filter::searchMatches(u"search"_s, u"坎离"_s)).count(), 1);
        QCOMPARE(owner(), u"userB"_s);
        QCOMPARE(settings(*db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 2);
        // What the cut removal listed and set aside goes too, after the opening.
        QTRY_VERIFY2_WITH_TIMEOUT(tablesNamed(path, "%\\_\\_leaving") + tablesNamed(path, "%\\_\\_removal") == 0,
                                  qPrintable(tag), 30000);
        db->close();
        // Every row of A's is gone from the file, not only from the reads.
        auto reopened = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        QCOMPARE(liuyaos(*reopened).count() + bazis(*reopened).count(), 1);
    }
    qInfo("killed before each of %d steps", killAt - 1);
}

void CasesSetAsideTest::failedRemovalGivesItsCasesBackForGood_data() {
    QTest::addColumn<bool>("passes");  // the fault passes after one failed write, else the disk stays full
    QTest::newRow("a write fails once") << true;
    QTest::newRow("the disk stays full") << false;
}

// The removal of A's cases as B signs in fails at a step (the disk full).
// When the fault passes, the cases it had not removed are given back for
// good: they list again and search finds them, and an edit made to one
// since is still there after the database opens again, not deleted as a
// case left leaving. When nothing can be written, they stay unseen, and the
// next opening removes them (A's records hold them as they were).
void CasesSetAsideTest::failedRemovalGivesItsCasesBackForGood() {
    QFETCH(bool, passes);
    test::FaultVfs vfs;  // installed before the database opens
    QTemporaryDir dir;
    const QString path = object_db_file::filePath(dir.path(), u"default"_s);
    auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    QList<Liuyao> ofA;
    for (int i = 0; i < 700; ++i) {
        Liuyao l = sampleLiuyao();
        l.question = u"甲的案例%1"_s.arg(i);
        l.summary = u"乾坤之断"_s + QString(200, u'卦');
        l.objectId = u"aaaaaaaaaa%1"_s.arg(i, 5, 10, QChar(u'0'));
        ofA << l;
    }
    db->writeTxn([&] { liuyaos(*db).putAll(ofA); });
    awaitDone(cases_set_aside::followAccount(*db, u"userA"_s));

    // The first step set the index aside and removed some; the second fails.
    cases_set_aside::setRemovalProbeForTesting([&](int step) {
        if (step == 1) vfs.failWritesAfter(0, SQLITE_FULL, passes ? 1 : -1);
    });
    const auto unset = qScopeGuard([] { cases_set_aside::setRemovalProbeForTesting({}); });
    awaitDone(cases_set_aside::followAccount(*db, u"userB"_s));
    QVERIFY(vfs.hasFailed());
    vfs.clear();
    auto search = [](ObjectDatabase& in) {
        return liuyaos(in).where(Filter::searchMatches(u"search"_s, u"乾坤"_s)).count();
    };

    if (!passes) {
        QCOMPARE(liuyaos(*db).count(), 0);
        QCOMPARE(search(*db), 0);
        db->close();
        db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        QCOMPARE(liuyaos(*db).count(), 0);
        awaitDone(db->resumedRemovals());
        db->close();
        QCOMPARE(test::integrityOf(path), u"ok"_s);
        QCOMPARE(tablesNamed(path, "%\\_\\_removal"), 0);
        return;
    }

    const qint64 back = liuyaos(*db).count();
    QVERIFY2(back > 0 && back < ofA.size(), qPrintable(QString::number(back)));
    QCOMPARE(search(*db), back);
    QCOMPARE(tablesNamed(path, "%\\_\\_removal"), 0);
    const Liuyao given = *liuyaos(*db).query().findFirst();
    const OrderedJson ref = {{"databaseId", CaseStore(db, u"userA"_s).databaseId().toStdString()},
                             {"type", "liuyao"},
                             {"id", given.id}};
    CaseStore owner(db, u"userA"_s);
    owner.update(str(owner.get(ref)["version"]), u"op-edit"_s, {{"summary", "甲后来改的断语"}}, ref);
    db->close();
    db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
    QCOMPARE(liuyaos(*db).count(), back);
    QCOMPARE(liuyaos(*db).get(given.id)->summary, std::optional<QString>(u"甲后来改的断语"_s));
    QCOMPARE(search(*db), back - 1);
    QCOMPARE(liuyaos(*db).where(Filter::searchMatches(u"search"_s, u"甲后来改"_s)).count(), 1);
    db->close();
    QCOMPARE(test::integrityOf(path), u"ok"_s);
}

QList<OrderedJson> CasesSetAsideTest::recordsOf(const PbTestUser& user, const QString& question) {
    QList<OrderedJson> found;
    const OrderedJson page =
        m_server->call("GET", u"/api/collections/liuyao/records?perPage=500"_s, nullptr, user.token);
    for (const OrderedJson& record : page["items"])
        if (str(record["question"]) == question) found << record;
    return found;
}

void CasesSetAsideTest::pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount_data() {
    QTest::addColumn<bool>("synced");  // an older case of the account edited, else a new case
    QTest::addColumn<Held>("held");
    QTest::newRow("new case, answer after the switch") << false << Held::answer;
    QTest::newRow("new case, backend silent until after the switch") << false << Held::request;
    QTest::newRow("synced case edited, answer after the switch") << true << Held::answer;
    QTest::newRow("new case, never sent before A is back") << false << Held::lost;
    QTest::newRow("synced case edited, never sent before A is back") << true << Held::lost;
}

// Signed in as A, a change goes up while the backend is slow; A signs out
// (keeping the local cases) and B signs in before the backend answers.
void CasesSetAsideTest::pushAnsweredAfterTheSwitchLeftTheCaseWithTheNextAccount() {
    QFETCH(bool, synced);
    QFETCH(Held, held);
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const QString question = u"甲的案例 "_s + QString::fromUtf8(QTest::currentDataTag());
    HttpRelay relay(m_server->url());
    SyncDevice device(relay.url());
    QVERIFY(device.login(a).success);
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    auto outbox = [&] {
        return settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    auto outboxRow = [&] {
        const Setting row =
            *settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findFirst();
        return json_util::parseOrDiscard(row.stringValue->toUtf8());
    };

    Liuyao mine = sampleLiuyao();
    mine.question = question;
    mine.summary = u"甲的断语"_s;
    OrderedJson made;
    if (synced) {
        made = store()->saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
        QVERIFY(waitUntil([&] { return outbox() == 0; }));
    }
    const char* verb = synced ? "PATCH" : "POST";
    auto match = [verb](const RelayedRequest& r) { return r.is(verb, "/collections/liuyao/records"); };
    if (held == Held::answer) {
        relay.holdAnswers(match);
    } else {
        relay.holdRequests(match);
    }
    if (synced) {
        OrderedJson patch = OrderedJson::object();
        patch["summary"] = "甲的新断语";
        store()->update(str(made["version"]), u"op-edit"_s, patch, made["ref"]);
    } else {
        made = store()->saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
    }
    const QString expected = synced ? u"甲的新断语"_s : u"甲的断语"_s;
    QVERIFY(waitUntil([&] { return relay.heldAnswers() + relay.heldRequests() == 1; }));

    awaitDone(device.auth()->logout());
    QVERIFY(device.login(b).success);
    device.sync();
    // B's list holds nothing of A's, so nothing of A's can be opened or saved under B.
    QCOMPARE(device.liuyaoQuestions(), QStringList());

    if (held == Held::lost) {
        // The request is cut off, and the backend out of reach for as long
        // as B is signed in: the client's second try finds nobody.
        relay.setRefusing(true);
        relay.holdRequests(nullptr);
        relay.cutAll();
        device.sync();
        // A's change waits for A, untouched by B's sync and push.
        QCOMPARE(outbox(), 1);
        QCOMPARE(str(outboxRow()["status"]), u"pending"_s);
        relay.setRefusing(false);
    } else {
        relay.releaseAnswers();
        relay.releaseRequests();
        // The push went through for A after all and says so here: its rows
        // settle, and B's sync and push find nothing of A's to take on.
        QVERIFY(waitUntil([&] { return outbox() == 0; }, 30000));
        device.sync();
        const QList<OrderedJson> onA = recordsOf(a, question);
        QCOMPARE(onA.size(), 1);
        QCOMPARE(str(onA[0]["summary"]), expected);
        // Waiting for A, the case has taken the backend id of A's record.
        const std::optional<CaseModel> aside = cases_set_aside::caseOf(settings(*device.db), u"liuyao", made["id"]);
        QVERIFY(aside);
        QCOMPARE(std::get<Liuyao>(*aside).objectId, std::optional<QString>(str(onA[0]["id"])));
    }
    QCOMPARE(device.liuyaoQuestions(), QStringList());
    QCOMPARE(recordsOf(b, question).size(), 0);

    // A signs in again: the case is back, once, and A's record holds it.
    awaitDone(device.auth()->logout());
    QVERIFY(device.login(a).success);
    QVERIFY(waitUntil([&] { return outbox() == 0; }));
    device.sync();
    QCOMPARE(device.liuyaoQuestions().count(question), 1);
    const QList<OrderedJson> onA = recordsOf(a, question);
    QCOMPARE(onA.size(), 1);
    QCOMPARE(str(onA[0]["summary"]), expected);
    const Liuyao back = *liuyaos(*device.db).get(made["id"]);
    QCOMPARE(back.question, question);
    QCOMPARE(back.objectId, std::optional<QString>(str(onA[0]["id"])));
    QCOMPARE(back.summary, std::optional<QString>(expected));
    QCOMPARE(recordsOf(b, question).size(), 0);
}

void CasesSetAsideTest::caseEditedSignedOutStaysWithItsAccount_data() {
    QTest::addColumn<bool>("bSaves");  // B goes on to save the case as a page opened on it would
    QTest::newRow("left alone by B") << false;
    QTest::newRow("saved by B") << true;
}

// Signed in as A, A's case comes down; A signs out keeping the local cases,
// the case's 断语 is changed while signed out, and B signs in on the same
// device. Then A signs in again.
void CasesSetAsideTest::caseEditedSignedOutStaysWithItsAccount() {
    QFETCH(bool, bSaves);
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const QString question = u"甲的旧案例 "_s + QString::fromUtf8(QTest::currentDataTag());
    const QString edited = u"未登录时改的断语 "_s + QString::fromUtf8(QTest::currentDataTag());
    const OrderedJson body = {{"author", a.id.toStdString()}, {"question", question.toStdString()},
                              {"zhuaGua", "乾为天"}, {"summary", "甲的断语"},
                              {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    const QString objectId = str(m_server->call("POST", u"/api/collections/liuyao/records"_s, body, a.token)["id"]);
    SyncDevice device(m_server->url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    QVERIFY(device.login(a).success);
    device.sync();
    const std::optional<Liuyao> down =
        liuyaos(*device.db).where(LiuyaoQueryFilter::objectIdEqualTo(objectId)).findFirst();
    QVERIFY(down);
    const OrderedJson ref = {{"databaseId", store()->databaseId().toStdString()}, {"type", "liuyao"}, {"id", down->id}};

    awaitDone(device.auth()->logout());
    QCOMPARE(store()->accountScope(), u"local"_s);
    const OrderedJson before = store()->get(ref);
    store()->update(str(before["version"]), u"op-signed-out "_s + edited, {{"summary", edited.toStdString()}}, ref);

    QStringList faults;
    QVERIFY(device.login(b).success);
    device.sync();
    if (device.liuyaoQuestions().contains(question)) faults << u"shown in B's list"_s;
    std::shared_ptr<CaseStore> ofB = store();
    QCOMPARE(ofB->accountScope(), b.id);
    try {
        ofB->get(ref);
        faults << u"opened by B"_s;
    } catch (const CaseStoreException&) {
    }
    if (bSaves) {
        // A page B opened on the case as B's store reads it saves its own 断语.
        if (const std::optional<CaseModel> seen = ofB->load(u"liuyao", down->id)) {
            Liuyao mine = std::get<Liuyao>(*seen);
            mine.summary = u"乙的断语"_s;
            const CaseSnapshot base = CaseStore::snapshotOf(*seen);
            ofB->saveModel(mine, base, CaseStore::versionOf(base), u"op-b "_s + edited);
            faults << u"saved by B"_s;
        }
        // Whatever B's push makes of a save, it is through.
        QVERIFY(waitUntil([&] {
            for (const Setting& row :
                 settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll()) {
                const OrderedJson json = json_util::parseOrDiscard(row.stringValue->toUtf8());
                if (str(json["accountScope"]) == b.id && str(json["status"]) == u"pending"_s) return false;
            }
            return true;
        }));
    }
    if (!recordsOf(b, question).isEmpty()) faults << u"in B's records"_s;

    awaitDone(device.auth()->logout());
    QVERIFY(device.login(a).success);
    device.sync();
    if (device.liuyaoQuestions().count(question) != 1) faults << u"not in A's list"_s;
    const QList<OrderedJson> onA = recordsOf(a, question);
    QCOMPARE(onA.size(), 1);
    if (str(onA[0]["summary"]) != edited) faults << u"the edit not on A's record"_s;
    if (const std::optional<Liuyao> back = liuyaos(*device.db).get(down->id);
        !back || back->summary != edited || back->objectId != objectId)
        faults << u"the case here not A's edited one"_s;
    if (settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count() != 0)
        faults << u"a change left waiting"_s;
    if (!recordsOf(b, question).isEmpty()) faults << u"in B's records at the end"_s;
    QCOMPARE(faults.join(u"; "_s), QString());
}

// A case this device holds under a backend id the signed-in account has no
// record of (as a database from before could hold another account's case):
// the backend refuses the change, which stays here, and the case says so.
void CasesSetAsideTest::changeTheBackendRefusesIsToldOnTheCase() {
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const OrderedJson body = {{"author", a.id.toStdString()}, {"question", "甲的记录"}, {"zhuaGua", "乾为天"},
                              {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    const QString ofA = str(m_server->call("POST", u"/api/collections/liuyao/records"_s, body, a.token)["id"]);
    SyncDevice device(m_server->url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    QVERIFY(device.login(b).success);
    device.sync();
    Liuyao held = device.addLiuyao(u"乙看到的甲的案例"_s);
    held.objectId = ofA;
    DiagnosticTransactions::diagnosticWriteTxn(*device.db, [&] { liuyaos(*device.db).put(held); });

    const OrderedJson ref = {{"databaseId", store()->databaseId().toStdString()}, {"type", "liuyao"}, {"id", held.id}};
    const OrderedJson now = store()->get(ref);
    store()->update(str(now["version"]), u"op-refused"_s, {{"summary", "乙的断语"}}, ref);
    auto status = [&] {
        const std::optional<Setting> row =
            settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findFirst();
        return row ? str(json_util::parseOrDiscard(row->stringValue->toUtf8())["status"]) : QString();
    };
    QVERIFY(waitUntil([&] { return status() == u"conflict"_s; }, 30000));
    // The change stays here, and the case tells why it went nowhere.
    QCOMPARE(liuyaos(*device.db).get(held.id)->summary, std::optional<QString>(u"乙的断语"_s));
    const std::optional<sync_notice::Notice> notice = sync_notice::read(*device.db, u"liuyao"_s, held.id);
    QVERIFY(notice);
    QCOMPARE(notice->text, sync_notice::refusedText());
    QCOMPARE(str(m_server->call("GET", u"/api/collections/liuyao/records/"_s + ofA, nullptr, a.token)["summary"]),
             QString());
}

// A change of A's that found no backend still waits as A signs out; the
// case is changed again while signed out. As A is back, both go to A's
// record as one change: the signed-out change is A's too, as the case is.
void CasesSetAsideTest::changeWaitingWhenSignedOutThenChangedAgainReachesTheRecord() {
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const OrderedJson body = {{"author", a.id.toStdString()}, {"question", "甲待发的案例"}, {"zhuaGua", "乾为天"},
                              {"summary", "旧断语"},
                              {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    const QString objectId = str(m_server->call("POST", u"/api/collections/liuyao/records"_s, body, a.token)["id"]);
    HttpRelay relay(m_server->url());
    SyncDevice device(relay.url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    auto store = [&] { return awaitResult(device.container->readFuture(agentCaseStoreProvider)); };
    QVERIFY(device.login(a).success);
    device.sync();
    const std::optional<Liuyao> down =
        liuyaos(*device.db).where(LiuyaoQueryFilter::objectIdEqualTo(objectId)).findFirst();
    QVERIFY(down);
    const OrderedJson ref = {{"databaseId", store()->databaseId().toStdString()}, {"type", "liuyao"}, {"id", down->id}};
    auto outboxStatuses = [&] {
        QStringList out;
        for (const Setting& row :
             settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll())
            out << str(json_util::parseOrDiscard(row.stringValue->toUtf8())["status"]);
        return out;
    };

    // Signed in, with the backend out of reach: A's change waits.
    relay.setRefusing(true);
    relay.cutAll();
    OrderedJson now = store()->get(ref);
    store()->update(str(now["version"]), u"op-waiting"_s, {{"summary", "甲断网时的断语"}}, ref);
    QVERIFY(waitUntil([&] { return outboxStatuses() == QStringList{u"failed"_s}; }, 30000));
    awaitDone(device.auth()->logout());
    QCOMPARE(store()->accountScope(), u"local"_s);
    now = store()->get(ref);
    store()->update(str(now["version"]), u"op-signed-out-label"_s, {{"label", "未登录时改的标题"}}, ref);

    relay.setRefusing(false);
    QVERIFY(device.login(a).success);
    device.sync();
    QVERIFY(waitUntil([&] { return outboxStatuses().isEmpty() || outboxStatuses().contains(u"conflict"_s); }, 30000));
    QCOMPARE(outboxStatuses(), QStringList());
    const OrderedJson record = m_server->call("GET", u"/api/collections/liuyao/records/"_s + objectId, nullptr, a.token);
    QCOMPARE(str(record["summary"]), u"甲断网时的断语"_s);
    QCOMPARE(str(record["question"]), u"未登录时改的标题"_s);
    const std::optional<Liuyao> here = liuyaos(*device.db).get(down->id);
    QVERIFY(here);
    QCOMPARE(here->summary, std::optional<QString>(u"甲断网时的断语"_s));
    QCOMPARE(here->question, u"未登录时改的标题"_s);
}

void CasesSetAsideTest::caseDeletedSignedOutLeavesItsRecord_data() {
    QTest::addColumn<bool>("bBetween");      // B signs in and out before A is back
    QTest::addColumn<bool>("editedLater");   // A's other device edits the case after the deletion
    QTest::newRow("A back at once") << false << false;
    QTest::newRow("B signed in between") << true << false;
    QTest::newRow("edited later on another device") << false << true;
    QTest::newRow("edited later, B signed in between") << true << true;
}

// Signed in as A on two devices, A's cases come down to both; on the first
// A signs out keeping the local cases, deletes one and edits another. As A
// signs in there again, both reach A's records and A's other device: the
// deletion through the same conditional delete the push uses, so an edit
// made on the other device after the deletion's base still outweighs it.
void CasesSetAsideTest::caseDeletedSignedOutLeavesItsRecord() {
    QFETCH(bool, bBetween);
    QFETCH(bool, editedLater);
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    const QString deleted = u"未登录时删的案例 "_s + tag;
    const QString edited = u"未登录时改的案例 "_s + tag;
    auto post = [&](const QString& question) {
        const OrderedJson body = {{"author", a.id.toStdString()}, {"question", question.toStdString()},
                                  {"zhuaGua", "乾为天"}, {"summary", "甲的断语"},
                                  {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
        return str(m_server->call("POST", u"/api/collections/liuyao/records"_s, body, a.token)["id"]);
    };
    const QString deletedId = post(deleted);
    post(edited);
    SyncDevice device(m_server->url());
    SyncDevice other(m_server->url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    keepOutboxPushed(*other.container, &keeper);
    auto storeOf = [](SyncDevice& d) { return awaitResult(d.container->readFuture(agentCaseStoreProvider)); };
    auto outboxOf = [](SyncDevice& d) {
        return settings(*d.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    auto refOf = [&](SyncDevice& d, const QString& question) {
        const std::optional<Liuyao> here = liuyaos(*d.db).where(LiuyaoQueryFilter::questionContains(question)).findFirst();
        if (!here) return OrderedJson();
        return OrderedJson{{"databaseId", storeOf(d)->databaseId().toStdString()}, {"type", "liuyao"}, {"id", here->id}};
    };
    for (SyncDevice* d : {&device, &other}) {
        QVERIFY(d->login(a).success);
        d->sync();
        QVERIFY(d->liuyaoQuestions().contains(deleted));
    }

    awaitDone(device.auth()->logout());
    std::shared_ptr<CaseStore> signedOut = storeOf(device);
    QCOMPARE(signedOut->accountScope(), u"local"_s);
    OrderedJson ref = refOf(device, deleted);
    signedOut->deleteCase(str(signedOut->get(ref)["version"]), u"op-deleted "_s + tag, ref);
    ref = refOf(device, edited);
    signedOut->update(str(signedOut->get(ref)["version"]), u"op-edited "_s + tag, {{"summary", "未登录时的断语"}}, ref);
    if (editedLater) {
        ref = refOf(other, deleted);
        storeOf(other)->update(str(storeOf(other)->get(ref)["version"]), u"op-later "_s + tag,
                               {{"summary", "另一台设备后改的断语"}}, ref);
        QVERIFY(waitUntil([&] { return outboxOf(other) == 0; }));
    }
    if (bBetween) {
        QVERIFY(device.login(b).success);
        device.sync();
        QCOMPARE(device.liuyaoQuestions(), QStringList());
        awaitDone(device.auth()->logout());
    }

    QVERIFY(device.login(a).success);
    device.sync();
    QVERIFY(waitUntil([&] { return outboxOf(device) == 0; }, 30000));
    device.sync();
    other.sync();
    QCOMPARE(str(recordsOf(a, edited).value(0)["summary"]), u"未登录时的断语"_s);
    if (editedLater) {
        // The later edit outweighs the deletion, here as on the other device.
        QCOMPARE(recordsOf(a, deleted).size(), 1);
        QCOMPARE(str(recordsOf(a, deleted)[0]["summary"]), u"另一台设备后改的断语"_s);
        for (SyncDevice* d : {&device, &other}) {
            const std::optional<Liuyao> here =
                liuyaos(*d->db).where(LiuyaoQueryFilter::objectIdEqualTo(deletedId)).findFirst();
            QVERIFY(here);
            QCOMPARE(here->summary, std::optional<QString>(u"另一台设备后改的断语"_s));
        }
    } else {
        QCOMPARE(recordsOf(a, deleted).size(), 0);
        QVERIFY(!device.liuyaoQuestions().contains(deleted));
        QVERIFY(!other.liuyaoQuestions().contains(deleted));
    }
    QCOMPARE(outboxOf(device), 0);
    QCOMPARE(device.liuyaoQuestions().count(edited), 1);
}

void CasesSetAsideTest::newCastBegunBeforeASignInGoesToThatAccount_data() {
    QTest::addColumn<QString>("type");
    QTest::newRow("liuyao") << u"liuyao"_s;
    QTest::newRow("bazi") << u"bazi"_s;
}

// Signed out, the user casts while B's sign-in is on its way; it lands, and
// 保存 goes through the page's session, opened on the store of no account,
// to the store of B: the case is stored once, as B's, and reaches B's
// records.
void CasesSetAsideTest::newCastBegunBeforeASignInGoesToThatAccount() {
    QFETCH(QString, type);
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& b = *m_b;
    const QString label = u"登录前起的卦 "_s + type;
    SyncDevice device(m_server->url());
    QObject keeper;
    keepOutboxPushed(*device.container, &keeper);
    QFuture<AuthResult> signingIn = device.auth()->login(b.username, b.password);
    CaseEditorSession session(std::nullopt, device.container->readFuture(agentCaseStoreProvider));
    QVERIFY(waitUntil([&] { return session.binding().isFinished(); }));
    QCOMPARE(session.binding().result()->actor, u"local"_s);
    QVERIFY(awaitResult(signingIn).success);
    device.waitUntilIdle();

    CaseModel cast;
    if (type == u"bazi"_s) {
        Bazi record = sampleBazi();
        record.name = label;
        cast = record;
    } else {
        Liuyao record = sampleLiuyao();
        record.question = label;
        cast = record;
    }
    const std::shared_ptr<CaseStore> store = awaitResult(device.container->readFuture(agentCaseStoreProvider));
    QCOMPARE(store->accountScope(), b.id);
    QFuture<OrderedJson> saved = session.save(store, cast);
    QVERIFY(waitUntil([&] { return saved.isFinished(); }));
    saved.waitForFinished();  // rethrows a refusal
    auto stored = [&] {
        return type == u"bazi"_s ? bazis(*device.db).where(BaziQueryFilter::nameContains(label)).count()
                                 : liuyaos(*device.db).where(LiuyaoQueryFilter::questionContains(label)).count();
    };
    QCOMPARE(stored(), 1);

    const QString field = type == u"bazi"_s ? u"name"_s : u"question"_s;
    auto records = [&] {
        const OrderedJson page =
            m_server->call("GET", u"/api/collections/%1/records?perPage=500"_s.arg(type), nullptr, b.token);
        int found = 0;
        for (const OrderedJson& record : page["items"]) found += str(record[field.toStdString()]) == label;
        return found;
    };
    QVERIFY(waitUntil([&] {
        return records() == 1 &&
               settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count() == 0;
    }, 30000));
    device.sync();
    QCOMPARE(records(), 1);
    QCOMPARE(stored(), 1);
}

void CasesSetAsideTest::caseAnUploadMayHaveMadeStaysWithItsAccount_data() {
    QTest::addColumn<Held>("held");
    QTest::addColumn<bool>("deleted");  // deleted signed out, else kept while B signs in and out
    QTest::newRow("deleted, answer held until signed out") << Held::answer << true;
    QTest::newRow("deleted, request held until signed out") << Held::request << true;
    QTest::newRow("deleted, killed while the answer is held") << Held::killed << true;
    QTest::newRow("kept through B, answer held until signed out") << Held::answer << false;
    QTest::newRow("kept through B, request held until signed out") << Held::request << false;
    QTest::newRow("kept through B, killed while the answer is held") << Held::killed << false;
}

// A case made signed out goes up as A signs in, through the full sync's
// upload; the backend makes the record, but its answer never reaches the
// device (A signs out first, or the device is killed). The record is on
// A's records and the case here has no backend id: it stays A's. Deleted
// signed out, the deletion reaches A's record as A is back, and the case
// comes back nowhere; kept, B's sign-in neither lists nor uploads it, and
// A's takes it in as that record.
void CasesSetAsideTest::caseAnUploadMayHaveMadeStaysWithItsAccount() {
    QFETCH(Held, held);
    QFETCH(bool, deleted);
    if (QString why; !backendUp(&why)) QSKIP(qPrintable(why));
    const PbTestUser& a = *m_a;
    const PbTestUser& b = *m_b;
    const QString question = u"未登录时起的卦 "_s + QString::fromUtf8(QTest::currentDataTag());
    HttpRelay relay(m_server->url());
    auto upload = [](const RelayedRequest& r) { return r.is("POST", "/collections/liuyao/records"); };
    Liuyao mine = sampleLiuyao();
    mine.question = question;

    QTemporaryDir killedIn;
    std::unique_ptr<SyncDevice> device;
    if (held == Held::killed) {
        {
            auto db = ObjectDatabase::open(caseCollectionSchemas(), killedIn.path(), u"default"_s);
            CaseStore(db, u"local"_s).saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
        }
        relay.holdAnswers(upload);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kUploadChildDir), killedIn.path());
        environment.insert(QString::fromLatin1(kUploadChildUrl), relay.url().toString());
        environment.insert(QString::fromLatin1(kUploadChildToken), a.token);
        environment.insert(QString::fromLatin1(kUploadChildUser), a.id);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), testProgramArguments());
        QVERIFY(child.waitForStarted());
        QVERIFY(waitUntil([&] { return relay.heldAnswers() == 1 && recordsOf(a, question).size() == 1; }, 60000));
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        relay.cutAll();
        relay.holdAnswers(nullptr);
        // The program starts again, signed out.
        device = std::make_unique<SyncDevice>(relay.url(), killedIn.path());
    } else {
        device = std::make_unique<SyncDevice>(relay.url());
    }
    QObject keeper;
    keepOutboxPushed(*device->container, &keeper);
    auto store = [&] { return awaitResult(device->container->readFuture(agentCaseStoreProvider)); };
    auto outbox = [&] {
        return settings(*device->db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count();
    };
    if (held != Held::killed) {
        store()->saveModel(mine, std::nullopt, std::nullopt, u"op-made"_s);
        if (held == Held::answer) relay.holdAnswers(upload);
        else relay.holdRequests(upload);
        // Not login(): its wait for the sync would wait for the answer.
        QVERIFY(awaitResult(device->auth()->login(a.username, a.password)).success);
        QVERIFY(waitUntil([&] { return relay.heldAnswers() + relay.heldRequests() == 1; }, 30000));
        if (held == Held::answer) QVERIFY(waitUntil([&] { return recordsOf(a, question).size() == 1; }, 30000));
        awaitDone(device->auth()->logout());
        relay.releaseRequests();
        relay.releaseAnswers();
        QVERIFY(waitUntil([&] { return recordsOf(a, question).size() == 1; }, 30000));
        device->waitUntilIdle();
    }
    QCOMPARE(store()->accountScope(), u"local"_s);
    const std::optional<Liuyao> here =
        liuyaos(*device->db).where(LiuyaoQueryFilter::questionContains(question)).findFirst();
    QVERIFY(here);
    QVERIFY(!here->objectId);

    if (deleted) {
        const OrderedJson ref = {{"databaseId", store()->databaseId().toStdString()}, {"type", "liuyao"},
                                 {"id", here->id}};
        const OrderedJson done = store()->deleteCase(str(store()->get(ref)["version"]), u"op-deleted"_s, ref);
        // Its rows wait for A: the record may be there.
        QCOMPARE(str(done["syncStatus"]), u"pending"_s);
    } else {
        QVERIFY(device->login(b).success);
        device->sync();
        QVERIFY(!device->liuyaoQuestions().contains(question));
        QCOMPARE(recordsOf(b, question).size(), 0);
        awaitDone(device->auth()->logout());
    }

    QVERIFY(device->login(a).success);
    QVERIFY(waitUntil([&] { return outbox() == 0; }, 30000));
    device->sync();
    const QList<OrderedJson> onA = recordsOf(a, question);
    QCOMPARE(device->liuyaoQuestions().count(question), deleted ? 0 : 1);
    if (deleted) {
        QCOMPARE(onA.size(), 0);
    } else {
        QCOMPARE(onA.size(), 1);
        QCOMPARE(liuyaos(*device->db).get(here->id)->objectId, std::optional<QString>(str(onA[0]["id"])));
    }
    QCOMPARE(recordsOf(b, question).size(), 0);
    QCOMPARE(outbox(), 0);
}

// The test program doubles as the device that is killed.
static int runCasesSetAsideTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kFollowChildDir)) return runFollowChild(argc, argv);
    if (qEnvironmentVariableIsSet(kUploadChildDir)) return runUploadChild(argc, argv);
    QCoreApplication app(argc, argv);
    CasesSetAsideTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runCasesSetAsideTest)
#include "cases_set_aside_test.moc"
