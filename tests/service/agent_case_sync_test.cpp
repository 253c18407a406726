// The push of the outbox to a real PocketBase: one net change per case, the
// calls it makes and does not make, conflicts with other devices, failures
// retried by the next push, and the rows, receipts, mappings and tombstones
// it leaves behind.
#include "service/agent_case_sync.h"

#include "case_store_fixture.h"
#include "service/backend/pb_client.h"
#include "service/case_database.h"
#include "service/case_edit_times.h"
#include "service/backend/pb_realtime.h"
#include "service/data_sync.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "service/sync_notice.h"
#include "support/http_relay.h"
#include "support/manual_scheduler.h"
#include "support/pocketbase_server.h"
#include "sync_device.h"
#include "utils/json_util.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// A client signed in as `user`, as the account store holds it after a
// sign-in; every call it makes is written down as "VERB /path".
struct Backend {
    Backend(const QUrl& url, const PbTestUser& user, const OrderedJson& record) {
        client = std::make_shared<PbClient>(url, std::make_shared<PbAuthStore>());
        client->authStore().save(user.token, record);
        QObject::connect(&client->network(), &QNetworkAccessManager::finished, [this](QNetworkReply* reply) {
            calls << QString::fromLatin1(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray()) +
                         u' ' + reply->request().url().path();
        });
    }
    std::shared_ptr<PbClient> client;
    QStringList calls;
};

// A second device of the same account: its own case database, store and
// push, and the full sync that brings the backend's changes down.
struct SyncPeer {
    SyncPeer(const std::shared_ptr<PbClient>& client, const QString& userId) : client(client) {
        db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        store = std::make_shared<CaseStore>(db, userId);
        sync = std::make_shared<AgentCaseSync>(db, client, userId, [] { return true; });
    }
    bool push() { return pushAndWait(*sync); }
    bool pull() { return syncLiuyaoAndWait(client, db); }
    qint64 onlyId() { return liuyaos(*db).query().findFirst()->id; }
    OrderedJson ref(qint64 id) { return {{"databaseId", store->databaseId().toStdString()}, {"type", "liuyao"}, {"id", id}}; }
    OrderedJson edit(const char* key, const char* value, const QString& operationId) {
        const qint64 id = onlyId();
        const OrderedJson now = store->get(ref(id));
        return store->update(now["version"].get<std::string>().c_str(), operationId, {{key, value}}, ref(id));
    }
    QTemporaryDir dir;
    std::shared_ptr<PbClient> client;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<CaseStore> store;
    std::shared_ptr<AgentCaseSync> sync;
};

}  // namespace

class AgentCaseSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void matchesBackendRecord_data();
    void matchesBackendRecord();
    void recheckOnlyLunarBaziWithoutLongitude();

    void signedOutOrOtherAccountPushesNothing();
    void createAndTwoEditsSendOneCreateWithTheLastSnapshot();
    void createThenDeleteFetchesOnceAndSendsNothing();
    void lostCreateAnswerIsNotSentAgain();
    void changeOnAnotherDeviceOfTheSameFieldGoesToTheNewer();
    void mergedCaseKeepsTheEditTimesItSent();
    void anEditOfOnePartRewritesNoOtherOnTheBackend_data();
    void anEditOfOnePartRewritesNoOtherOnTheBackend();
    void pushCutShortIsCompletedByTheNextWithoutSecondCopies();
    void recordOfAnotherAuthorIsConflict();
    void caseHoldingAnotherAccountsIdIsRefusedOnceAndKept();
    void lunarBaziWithoutLongitudeAgreesWithRemoteZero();
    void localChangePastTheOutboxIsConflictUnlessANewerRowWaits();
    void unreachableBackendMarksFailedAndTheNextPushSends();
    void pushesOfOneDatabaseAndAccountRunOneAfterAnother();
    void offlineSavesCostOneRequestEachAndRetryWithBackOff();
    void anHourOfflineCostsFewTriesAndTheReturnSendsTheEdit();
    void returnWhileAPushWaitsForItsAnswerSendsAtOnce_data();
    void returnWhileAPushWaitsForItsAnswerSendsAtOnce();
    void offlineEditsOnTwoDevicesConverge_data();
    void offlineEditsOnTwoDevicesConverge();
    void editAfterDeleteBringsTheCaseBackEverywhere();
    void deleteOfAnOlderCopyGivesWayToTheEdit();
    void caseWhoseCreateAnswerWasLostIsDeletedFromTheRecords_data();
    void caseWhoseCreateAnswerWasLostIsDeletedFromTheRecords();

private:
    Backend signedIn(const PbTestUser& user);
    std::shared_ptr<AgentCaseSync> syncFor(const Backend& backend, const QString& scope);
    void flush(const std::shared_ptr<AgentCaseSync>& sync);
    OrderedJson remote(const PbTestUser& user, const QString& type, const QString& id, int* status = nullptr);
    OrderedJson outboxRow(const QString& operationId);
    QString receiptStatus(const QString& operationId);
    OrderedJson refOf(const OrderedJson& result);

    std::unique_ptr<PocketBaseServer> m_server;
    std::unique_ptr<CaseDbFixture> m_fx;
};

void AgentCaseSyncTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void AgentCaseSyncTest::init() { m_fx = std::make_unique<CaseDbFixture>(); }
void AgentCaseSyncTest::cleanup() { m_fx.reset(); }

Backend AgentCaseSyncTest::signedIn(const PbTestUser& user) {
    OrderedJson record = m_server->call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token);
    return Backend(m_server->url(), user, record);
}

std::shared_ptr<AgentCaseSync> AgentCaseSyncTest::syncFor(const Backend& backend, const QString& scope) {
    return std::make_shared<AgentCaseSync>(m_fx->db, backend.client, scope, [] { return true; });
}

void AgentCaseSyncTest::flush(const std::shared_ptr<AgentCaseSync>& sync) {
    QFuture<void> pushed = sync->flush();
    QVERIFY(waitUntil([&] { return pushed.isFinished(); }));
    pushed.waitForFinished();  // rethrows a failed push
}

OrderedJson AgentCaseSyncTest::remote(const PbTestUser& user, const QString& type, const QString& id, int* status) {
    return m_server->call("GET", u"/api/collections/%1/records/%2"_s.arg(type, id), nullptr, user.token, status);
}

OrderedJson AgentCaseSyncTest::outboxRow(const QString& operationId) {
    const std::optional<Setting> row = settings(*m_fx->db).getByKey(u"agent.outbox."_s +
                                                                   json_util::sha256Hex(operationId.toUtf8()));
    return row ? json_util::parseOrDiscard(row->stringValue->toUtf8()) : OrderedJson();
}

QString AgentCaseSyncTest::receiptStatus(const QString& operationId) {
    const std::optional<Setting> row = settings(*m_fx->db).getByKey(u"agent.operation."_s +
                                                                   json_util::sha256Hex(operationId.toUtf8()));
    if (!row) return {};
    const OrderedJson json = json_util::parseOrDiscard(row->stringValue->toUtf8());
    return str(json["result"]["syncStatus"]);
}

OrderedJson AgentCaseSyncTest::refOf(const OrderedJson& result) { return result["ref"]; }

// ---- pure rules ------------------------------------------------------------

void AgentCaseSyncTest::matchesBackendRecord_data() {
    QTest::addColumn<OrderedJson>("remote");
    QTest::addColumn<OrderedJson>("body");
    QTest::addColumn<bool>("expected");
    const auto j = [](const char* text) { return OrderedJson::parse(text); };
    QTest::newRow("equal values, extra backend keys ignored")
        << j(R"({"summary":"a","gender":1,"author":"x","updated":"t"})") << j(R"({"summary":"a","gender":1})") << true;
    QTest::newRow("null against empty text") << j(R"({"region":""})") << j(R"({"region":null})") << true;
    QTest::newRow("missing against null") << j(R"({})") << j(R"({"tags":null})") << true;
    QTest::newRow("different text") << j(R"({"summary":"b"})") << j(R"({"summary":"a"})") << false;
    QTest::newRow("lunar input: no longitude against 0")
        << j(R"({"longitude":0,"isSolar":false})") << j(R"({"longitude":null,"isSolar":false})") << true;
    QTest::newRow("true solar time: no longitude against 0")
        << j(R"({"longitude":0,"isSolar":true})") << j(R"({"longitude":null,"isSolar":true})") << false;
    QTest::newRow("a real longitude against 0")
        << j(R"({"longitude":0,"isSolar":false})") << j(R"({"longitude":116.4,"isSolar":false})") << false;
    QTest::newRow("date below the millisecond")
        << j(R"({"date":"2024-01-02 03:04:05.678901Z"})") << j(R"({"date":"2024-01-02T03:04:05.678Z"})") << true;
    QTest::newRow("date in another millisecond")
        << j(R"({"date":"2024-01-02 03:04:05.679Z"})") << j(R"({"date":"2024-01-02T03:04:05.678Z"})") << false;
    QTest::newRow("date written with an offset")
        << j(R"({"date":"2024-01-02T11:04:05.678+08:00"})") << j(R"({"date":"2024-01-02T03:04:05.678Z"})") << true;
    QTest::newRow("integer against float") << j(R"({"gender":1.0})") << j(R"({"gender":1})") << true;
}

void AgentCaseSyncTest::matchesBackendRecord() {
    QFETCH(OrderedJson, remote);
    QFETCH(OrderedJson, body);
    QFETCH(bool, expected);
    QCOMPARE(agent_case_sync::matches(remote, body), expected);
}

void AgentCaseSyncTest::recheckOnlyLunarBaziWithoutLongitude() {
    const auto j = [](const char* text) { return OrderedJson::parse(text); };
    QVERIFY(agent_case_sync::canRecheckLongitude(
        j(R"({"type":"bazi","before":null,"after":{"isSolar":false,"longitude":null}})")));
    QVERIFY(agent_case_sync::canRecheckLongitude(
        j(R"({"type":"bazi","before":{"isSolar":false},"after":{"isSolar":true,"longitude":1}})")));
    QVERIFY(!agent_case_sync::canRecheckLongitude(
        j(R"({"type":"bazi","before":{"isSolar":false,"longitude":null},"after":null})")));
    QVERIFY(!agent_case_sync::canRecheckLongitude(
        j(R"({"type":"bazi","before":{"isSolar":true,"longitude":null},"after":{"isSolar":false}})")));
    QVERIFY(!agent_case_sync::canRecheckLongitude(
        j(R"({"type":"liuyao","before":null,"after":{"isSolar":false,"longitude":null}})")));
}

// ---- pushes against the backend --------------------------------------------

void AgentCaseSyncTest::signedOutOrOtherAccountPushesNothing() {
    const PbTestUser user = m_server->createUser(u"quiet"_s);
    Backend backend = signedIn(user);
    m_fx->makeStore(u"local"_s)->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-local"_s);
    m_fx->makeStore(u"someoneelse"_s)->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-other"_s);
    const OrderedJson otherBefore = outboxRow(u"op-other"_s);

    flush(syncFor(backend, u"local"_s));
    QCOMPARE(backend.calls, QStringList());
    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls, QStringList());

    QCOMPARE(str(outboxRow(u"op-local"_s)["status"]), u"pending"_s);
    QCOMPARE(outboxRow(u"op-other"_s), otherBefore);
    QCOMPARE(receiptStatus(u"op-local"_s), u"pending"_s);
}

void AgentCaseSyncTest::createAndTwoEditsSendOneCreateWithTheLastSnapshot() {
    const PbTestUser user = m_server->createUser(u"edits"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-1"_s);
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "第一稿";
    OrderedJson first = store->update(str(made["version"]), u"op-2"_s, patch, refOf(made));
    patch["summary"] = "定稿";
    OrderedJson last = store->update(str(first["version"]), u"op-3"_s, patch, refOf(made));

    // The backend id is drawn by this push: nothing can stand under it yet,
    // so the create goes out without a look-up.
    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls, QStringList{u"POST /api/collections/liuyao/records"_s});

    const qint64 id = made["id"];
    const Liuyao local = *liuyaos(*m_fx->db).get(id);
    QVERIFY(local.objectId);
    const OrderedJson record = remote(user, u"liuyao"_s, *local.objectId);
    QCOMPARE(str(record["summary"]), u"定稿"_s);
    QCOMPARE(str(record["author"]), user.id);
    QCOMPARE(local.updatedAt, data_sync::parseBackendTime(str(record["updated"])));
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 0);
    for (const QString& op : {u"op-1"_s, u"op-2"_s, u"op-3"_s}) QCOMPARE(receiptStatus(op), u"synced"_s);
    // The version of the case is what it was: only backend id and time changed.
    QCOMPARE(str(store->get(refOf(made))["version"]), str(last["version"]));

    // Nothing is waiting: a further push calls nothing.
    backend.calls.clear();
    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls, QStringList());
}

void AgentCaseSyncTest::createThenDeleteFetchesOnceAndSendsNothing() {
    const PbTestUser user = m_server->createUser(u"gone"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op-make"_s);
    store->deleteCase(str(made["version"]), u"op-drop"_s, refOf(made));

    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls.size(), 1);
    QVERIFY(backend.calls[0].startsWith(u"GET /api/collections/bazi/records/"_s));
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 0);
    QCOMPARE(receiptStatus(u"op-drop"_s), u"synced"_s);
    const std::optional<Setting> mapping =
        settings(*m_fx->db).getByKey(agent_case_sync::remoteKey(user.id, u"bazi", made["id"].get<qint64>()));
    QVERIFY(mapping && mapping->stringValue);
    QCOMPARE(mapping->stringValue->size(), 15);
    const std::optional<Setting> tombstone =
        settings(*m_fx->db).getByKey(u"agent.tombstone.bazi."_s + *mapping->stringValue);
    QVERIFY(tombstone);
    QCOMPARE(tombstone->stringValue, std::optional<QString>(user.id));
}

void AgentCaseSyncTest::lostCreateAnswerIsNotSentAgain() {
    const PbTestUser user = m_server->createUser(u"lost"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-lost"_s);
    const qint64 id = made["id"];

    // The create reached the backend but its answer did not come back: the
    // record stands under the mapped id, the row is still pending.
    const QString backendId = u"lostanswer"_s + QString::number(QRandomGenerator::global()->bounded(10000, 99999));
    m_fx->db->writeTxn([&] {
        settings(*m_fx->db).put(Setting{.key = agent_case_sync::remoteKey(user.id, u"liuyao", id), .stringValue = backendId});
    });
    OrderedJson body = liuyaos(*m_fx->db).get(id)->toJson();
    body["id"] = backendId.toStdString();
    body["author"] = user.id.toStdString();
    int status = 0;
    m_server->call("POST", u"/api/collections/liuyao/records"_s, body, user.token, &status);
    QCOMPARE(status, 200);

    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls, QStringList{u"GET /api/collections/liuyao/records/"_s + backendId});
    QCOMPARE(liuyaos(*m_fx->db).get(id)->objectId, std::optional<QString>(backendId));
    QCOMPARE(receiptStatus(u"op-lost"_s), u"synced"_s);
}

void AgentCaseSyncTest::changeOnAnotherDeviceOfTheSameFieldGoesToTheNewer() {
    const PbTestUser user = m_server->createUser(u"other"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-a"_s);
    flush(syncFor(backend, user.id));
    const QString objectId = *liuyaos(*m_fx->db).get(made["id"].get<qint64>())->objectId;

    OrderedJson elsewhere = OrderedJson::object();
    elsewhere["summary"] = "另一台设备";
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + objectId, elsewhere, user.token);
    QTest::qWait(5);
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "本机";
    const OrderedJson now = store->get(refOf(made));
    store->update(str(now["version"]), u"op-b"_s, patch, refOf(made));

    // This device's edit is the newer one: it goes up, nothing is left waiting.
    backend.calls.clear();
    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls.size(), 2);  // the fetch and the update
    QCOMPARE(str(remote(user, u"liuyao"_s, objectId)["summary"]), u"本机"_s);
    QVERIFY(outboxRow(u"op-b"_s).is_null());
    QCOMPARE(receiptStatus(u"op-b"_s), u"synced"_s);
    QVERIFY(!sync_notice::read(*m_fx->db, u"liuyao"_s, made["id"].get<qint64>()));

    backend.calls.clear();
    flush(syncFor(backend, user.id));
    QCOMPARE(backend.calls, QStringList());
}

// Groups changed on one side each merge: the case keeps the content and the
// edit times that went up, so both devices hold the same edit times.
void AgentCaseSyncTest::mergedCaseKeepsTheEditTimesItSent() {
    const PbTestUser user = m_server->createUser(u"merged"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-m1"_s);
    flush(syncFor(backend, user.id));
    const qint64 id = made["id"].get<qint64>();
    const QString objectId = *liuyaos(*m_fx->db).get(id)->objectId;

    OrderedJson elsewhere = OrderedJson::object();
    elsewhere["summary"] = "另一台设备";
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + objectId, elsewhere, user.token);
    const OrderedJson now = store->get(refOf(made));
    store->update(str(now["version"]), u"op-m2"_s, {{"tags", {"事业"}}}, refOf(made));

    flush(syncFor(backend, user.id));
    const OrderedJson up = remote(user, u"liuyao"_s, objectId);
    const Liuyao local = *liuyaos(*m_fx->db).get(id);
    QCOMPARE(str(up["summary"]), u"另一台设备"_s);
    QCOMPARE(local.summary.value_or(QString()), u"另一台设备"_s);
    QCOMPARE(local.tags.value_or(QStringList()), QStringList{u"事业"_s});
    QVERIFY(CaseEditTimes::isKept(local));
    QCOMPARE(CaseEditTimes::of(local).toRemote(), up["editedAt"]);
    QCOMPARE(local.updatedAt, data_sync::parseBackendTime(str(up["updated"])));
    QCOMPARE(receiptStatus(u"op-m2"_s), u"synced"_s);
}

// Another client joins a case's tags its own way (blanks inside a tag, two
// commas in a row, blanks around them): this device reads them by the one
// rule for a tag, and an edit of the summary here sends the summary, not
// the tags as this device would join them, whether the push carries it or
// the full sync (an edit made signed out).
void AgentCaseSyncTest::anEditOfOnePartRewritesNoOtherOnTheBackend_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("liuyao, pushed") << u"liuyao"_s << u"事业 财运,,流年"_s << false;
    QTest::newRow("bazi, pushed") << u"bazi"_s << u" a,,b　c "_s << false;
    QTest::newRow("liuyao, made signed out") << u"liuyao"_s << u"事业 财运,,流年"_s << true;
    QTest::newRow("bazi, made signed out") << u"bazi"_s << u" a,,b　c "_s << true;
}

void AgentCaseSyncTest::anEditOfOnePartRewritesNoOtherOnTheBackend() {
    QFETCH(QString, type);
    QFETCH(QString, tags);
    QFETCH(bool, signedOut);
    const PbTestUser user = m_server->createUser(u"untouched"_s);
    OrderedJson peer = OrderedJson::object();
    peer["author"] = user.id.toStdString();
    peer["tags"] = tags.toStdString();
    if (type == u"liuyao"_s) {
        peer["question"] = "同行";
        peer["zhuaGua"] = "乾为天";
        peer["yaoList"] = "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang";
    } else {
        peer["name"] = "同行";
    }
    int status = 0;
    const QString id = QString::fromStdString(
        m_server->call("POST", u"/api/collections/%1/records"_s.arg(type), peer, user.token, &status).value("id", std::string()));
    QCOMPARE(status, 200);
    Backend backend = signedIn(user);
    const SyncDataType syncType = type == u"bazi"_s ? SyncDataType::bazi : SyncDataType::liuyao;
    const auto pull = [&] {
        QFuture<void> run = data_sync::syncType({backend.client, m_fx->db, {}}, syncType);
        return waitUntil([&] { return run.isFinished(); });
    };
    QVERIFY(pull());
    auto store = m_fx->makeStore(signedOut ? u"local"_s : user.id);
    const qint64 caseId = type == u"bazi"_s ? bazis(*m_fx->db).query().findFirst()->id : liuyaos(*m_fx->db).query().findFirst()->id;
    const OrderedJson ref = m_fx->ref(type, caseId);
    store->update(str(store->get(ref)["version"]), u"op-summary"_s, {{"summary", "本机断语"}}, ref);
    if (signedOut)
        QVERIFY(pull());
    else
        flush(syncFor(backend, user.id));

    const OrderedJson up = remote(user, type, id);
    QCOMPARE(str(up["summary"]), u"本机断语"_s);
    QCOMPARE(str(up["tags"]), tags);
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 0);
}

// More cases than one write-back takes, and the push cut short after most
// of them went up (the account changed): what went up without being written
// back is found by the next push under its kept id, nothing is created twice.
void AgentCaseSyncTest::pushCutShortIsCompletedByTheNextWithoutSecondCopies() {
    const PbTestUser user = m_server->createUser(u"cutshort"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    constexpr int kCount = 300;
    QList<qint64> ids;
    for (int i = 0; i < kCount; ++i)
        ids << store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-cut-%1"_s.arg(i))["id"].get<qint64>();

    const auto posts = [&] { return int(backend.calls.count(u"POST /api/collections/liuyao/records"_s)); };
    flush(std::make_shared<AgentCaseSync>(m_fx->db, backend.client, user.id, [&] { return posts() < 270; }));
    const int firstPosts = posts();
    QVERIFY(firstPosts >= 270 && firstPosts < kCount);
    QVERIFY(m_fx->rowCount(u"agent.outbox."_s) > 0);

    flush(syncFor(backend, user.id));
    QCOMPARE(posts(), kCount);
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 0);
    const OrderedJson listed =
        m_server->call("GET", u"/api/collections/liuyao/records?perPage=1"_s, nullptr, user.token);
    QCOMPARE(listed["totalItems"].get<int>(), kCount);
    for (int i = 0; i < kCount; ++i) {
        const Liuyao local = *liuyaos(*m_fx->db).get(ids[i]);
        const std::optional<Setting> mapped =
            settings(*m_fx->db).getByKey(agent_case_sync::remoteKey(user.id, u"liuyao", ids[i]));
        QVERIFY(mapped && local.objectId);
        QCOMPARE(*local.objectId, *mapped->stringValue);
        QVERIFY(local.updatedAt);
        QCOMPARE(receiptStatus(u"op-cut-%1"_s.arg(i)), u"synced"_s);
    }
}

void AgentCaseSyncTest::recordOfAnotherAuthorIsConflict() {
    // Accounts never see each other's records; only an administrator's
    // session can meet one, so the check is made from there.
    const QString adminEmail = qEnvironmentVariable("QIWU_TEST_PB_ADMIN_EMAIL");
    if (adminEmail.isEmpty() || m_server->isOwn()) QSKIP("needs the run's backend administrator");
    OrderedJson credentials = OrderedJson::object();
    credentials["identity"] = adminEmail.toStdString();
    credentials["password"] = qEnvironmentVariable("QIWU_TEST_PB_ADMIN_PASSWORD").toStdString();
    const OrderedJson admin = m_server->call("POST", u"/api/admins/auth-with-password"_s, credentials, {});
    PbTestUser adminUser;
    adminUser.token = QString::fromStdString(admin.value("token", std::string()));
    adminUser.id = QString::fromStdString(admin["admin"].value("id", std::string()));
    QVERIFY(!adminUser.token.isEmpty());
    Backend backend(m_server->url(), adminUser, admin["admin"]);

    const PbTestUser owner = m_server->createUser(u"owner"_s);
    auto store = m_fx->makeStore(adminUser.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-theirs"_s);
    const QString backendId = u"ownedbyother"_s + QString::number(QRandomGenerator::global()->bounded(100, 999));
    m_fx->db->writeTxn([&] {
        settings(*m_fx->db).put(Setting{.key = agent_case_sync::remoteKey(adminUser.id, u"liuyao", made["id"].get<qint64>()),
                                        .stringValue = backendId});
    });
    OrderedJson body = liuyaos(*m_fx->db).get(made["id"].get<qint64>())->toJson();
    body["id"] = backendId.toStdString();
    body["author"] = owner.id.toStdString();
    int status = 0;
    m_server->call("POST", u"/api/collections/liuyao/records"_s, body, owner.token, &status);
    QCOMPARE(status, 200);

    flush(syncFor(backend, adminUser.id));
    QCOMPARE(backend.calls.size(), 1);
    QCOMPARE(str(outboxRow(u"op-theirs"_s)["status"]), u"conflict"_s);
    QCOMPARE(str(remote(owner, u"liuyao"_s, backendId)["author"]), owner.id);
}

// One database, two accounts: the first synced a case, the second edits it.
// The backend refuses the record under the first account's id (400) and
// would refuse it at every push: it is marked once, not sent again, and the
// case stays here, held from the full sync by its row.
void AgentCaseSyncTest::caseHoldingAnotherAccountsIdIsRefusedOnceAndKept() {
    const PbTestUser first = m_server->createUser(u"firstacct"_s);
    const PbTestUser second = m_server->createUser(u"secondacct"_s);
    Backend asFirst = signedIn(first);
    const OrderedJson made = m_fx->makeStore(first.id)->saveModel(sampleLiuyao(), std::nullopt, std::nullopt,
                                                                 u"op-first"_s);
    flush(syncFor(asFirst, first.id));
    const qint64 id = made["id"];
    const QString firstsId = *liuyaos(*m_fx->db).get(id)->objectId;

    Backend asSecond = signedIn(second);
    auto store = m_fx->makeStore(second.id);
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "第二个账号的修改";
    store->update(str(store->get(refOf(made))["version"]), u"op-second"_s, patch, refOf(made));
    auto sync = syncFor(asSecond, second.id);
    flush(sync);
    QCOMPARE(asSecond.calls, (QStringList{u"GET /api/collections/liuyao/records/"_s + firstsId,
                                          u"POST /api/collections/liuyao/records"_s}));
    QCOMPARE(str(outboxRow(u"op-second"_s)["status"]), u"conflict"_s);
    QCOMPARE(receiptStatus(u"op-second"_s), u"conflict"_s);

    asSecond.calls.clear();
    flush(sync);
    flush(sync);
    QCOMPARE(asSecond.calls, QStringList());
    QFuture<void> run = data_sync::syncType({asSecond.client, m_fx->db, {}}, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return run.isFinished(); }));
    QCOMPARE(liuyaos(*m_fx->db).get(id)->summary, std::optional<QString>(u"第二个账号的修改"_s));
    QCOMPARE(str(remote(first, u"liuyao"_s, firstsId)["summary"]), QString());  // the first account's stays as it was
}

void AgentCaseSyncTest::lunarBaziWithoutLongitudeAgreesWithRemoteZero() {
    const PbTestUser user = m_server->createUser(u"lunar"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    Bazi lunar = sampleBazi();
    lunar.isLunar = true;
    lunar.isSolar = false;
    lunar.region.reset();
    lunar.longitude.reset();
    const OrderedJson made = store->saveModel(lunar, std::nullopt, std::nullopt, u"op-lunar"_s);
    flush(syncFor(backend, user.id));
    const Bazi pushed = *bazis(*m_fx->db).get(made["id"].get<qint64>());
    QVERIFY(pushed.objectId);
    const OrderedJson record = remote(user, u"bazi"_s, *pushed.objectId);
    QCOMPARE(record["longitude"], OrderedJson(0));
    // The backend's copy was taken as this case's: its time is the case's.
    QCOMPARE(pushed.updatedAt, data_sync::parseBackendTime(str(record["updated"])));
    QVERIFY(!pushed.longitude);

    // An edit that an earlier push left in conflict over that 0 goes out now.
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "补记";
    store->update(str(store->get(refOf(made))["version"]), u"op-later"_s, patch, refOf(made));
    OrderedJson row = outboxRow(u"op-later"_s);
    row["status"] = "conflict";
    m_fx->db->writeTxn([&] {
        settings(*m_fx->db).put(Setting{.key = u"agent.outbox."_s + json_util::sha256Hex(QByteArray("op-later")),
                                        .stringValue = QString::fromStdString(row.dump())});
    });
    flush(syncFor(backend, user.id));
    QCOMPARE(str(remote(user, u"bazi"_s, *pushed.objectId)["summary"]), u"补记"_s);
    QVERIFY(outboxRow(u"op-later"_s).is_null());
    QCOMPARE(receiptStatus(u"op-later"_s), u"synced"_s);
}

void AgentCaseSyncTest::localChangePastTheOutboxIsConflictUnlessANewerRowWaits() {
    const PbTestUser user = m_server->createUser(u"stale"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson first = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-first"_s);
    const OrderedJson second = store->saveModel(sampleBazi(), std::nullopt, std::nullopt, u"op-second"_s);

    // The push starts on the first case and waits for the backend; meanwhile
    // the second case changes through the store, with a newer row.
    auto sync = syncFor(backend, user.id);
    QFuture<void> pushed = sync->flush();
    OrderedJson patch = OrderedJson::object();
    patch["summary"] = "途中修改";
    store->update(str(second["version"]), u"op-newer"_s, patch, refOf(second));
    QVERIFY(waitUntil([&] { return pushed.isFinished(); }));
    QCOMPARE(str(outboxRow(u"op-second"_s)["status"]), u"pending"_s);
    QCOMPARE(str(outboxRow(u"op-newer"_s)["status"]), u"pending"_s);
    flush(sync);
    const Bazi pushedBazi = *bazis(*m_fx->db).get(second["id"].get<qint64>());
    QVERIFY(pushedBazi.objectId);
    QCOMPARE(str(remote(user, u"bazi"_s, *pushedBazi.objectId)["summary"]), u"途中修改"_s);

    // A change that bypassed the store leaves the row behind: conflict.
    OrderedJson again = OrderedJson::object();
    again["summary"] = "经由存储";
    const OrderedJson now = store->get(refOf(first));
    store->update(str(now["version"]), u"op-bypassed"_s, again, refOf(first));
    Liuyao direct = *liuyaos(*m_fx->db).get(first["id"].get<qint64>());
    direct.summary = u"绕过存储"_s;
    m_fx->putDirect(direct);
    flush(sync);
    QCOMPARE(str(outboxRow(u"op-bypassed"_s)["status"]), u"conflict"_s);
    QCOMPARE(receiptStatus(u"op-bypassed"_s), u"conflict"_s);
}

void AgentCaseSyncTest::unreachableBackendMarksFailedAndTheNextPushSends() {
    const PbTestUser user = m_server->createUser(u"offline"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-off"_s);

    // The same signed-in account, but no backend answers.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl nowhere(u"http://127.0.0.1:%1"_s.arg(closed.serverPort()));
    closed.close();
    auto offline = std::make_shared<PbClient>(nowhere, backend.client->authStorePtr());
    flush(std::make_shared<AgentCaseSync>(m_fx->db, offline, user.id, [] { return true; }));
    QCOMPARE(str(outboxRow(u"op-off"_s)["status"]), u"failed"_s);
    QCOMPARE(receiptStatus(u"op-off"_s), u"failed"_s);
    QVERIFY(!liuyaos(*m_fx->db).get(made["id"].get<qint64>())->objectId);

    flush(syncFor(backend, user.id));
    QVERIFY(outboxRow(u"op-off"_s).is_null());
    QCOMPARE(receiptStatus(u"op-off"_s), u"synced"_s);
    QVERIFY(liuyaos(*m_fx->db).get(made["id"].get<qint64>())->objectId);
}

void AgentCaseSyncTest::pushesOfOneDatabaseAndAccountRunOneAfterAnother() {
    const PbTestUser user = m_server->createUser(u"queue"_s);
    Backend one = signedIn(user);
    Backend two = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-q"_s);

    // Two builds of the shared store over the same database and account:
    // the second push waits for the first and finds nothing left.
    QFuture<void> first = syncFor(one, user.id)->flush();
    QFuture<void> second = syncFor(two, user.id)->flush();
    QVERIFY(waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    QCOMPARE(one.calls, QStringList{u"POST /api/collections/liuyao/records"_s});
    QCOMPARE(two.calls, QStringList());
    QCOMPARE(receiptStatus(u"op-q"_s), u"synced"_s);
}

void AgentCaseSyncTest::offlineSavesCostOneRequestEachAndRetryWithBackOff() {
    const PbTestUser user = m_server->createUser(u"backoff"_s);
    Backend backend = signedIn(user);
    auto store = m_fx->makeStore(user.id);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl nowhere(u"http://127.0.0.1:%1"_s.arg(closed.serverPort()));
    closed.close();
    auto offline = std::make_shared<PbClient>(nowhere, backend.client->authStorePtr());
    int requests = 0;
    QObject::connect(&offline->network(), &QNetworkAccessManager::finished, [&](QNetworkReply*) { ++requests; });
    AgentCaseSync::setRetryDelays(std::chrono::hours(1), std::chrono::hours(1));
    auto sync = std::make_shared<AgentCaseSync>(m_fx->db, offline, user.id, [] { return true; });

    // Every save starts a push, as the store's hook does; the user goes on
    // saving while each push is out.
    auto saveHundred = [&](int from) {
        QFuture<void> last;
        for (int i = from; i < from + 100; ++i) {
            store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-offline-%1"_s.arg(i));
            last = sync->flush();
            QCoreApplication::processEvents();
        }
        QVERIFY(waitUntil([&] { return last.isFinished(); }));
    };
    saveHundred(0);
    const int first = requests;
    saveHundred(100);
    const int second = requests - first;
    qInfo("offline saves: %d requests for the first 100, %d for the next 100", first, second);
    QVERIFY(first <= 100);
    QVERIFY(second <= 100);
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 200);

    // Nobody saves any more: the push comes back by itself, less and less often.
    AgentCaseSync::setRetryDelays(std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    // Later tests must not inherit the short delays, even when this one fails.
    const auto restoreDelays =
        qScopeGuard([] { AgentCaseSync::setRetryDelays(AgentCaseSync::kFirstRetryDelay, AgentCaseSync::kMaxRetryDelay); });
    flush(sync);
    const int before = requests;
    QElapsedTimer waited;
    waited.start();
    // Retries after 100, 200 and 400 ms: three of them take at least 700 ms,
    // where retries at a fixed pace (or none at all) would not.
    QTRY_VERIFY_WITH_TIMEOUT(requests - before >= 3, 30000);
    QVERIFY2(waited.elapsed() >= 600, qPrintable(QString::number(waited.elapsed())));
    AgentCaseSync::setRetryDelays(AgentCaseSync::kFirstRetryDelay, AgentCaseSync::kMaxRetryDelay);

    // Back online, one push sends them all.
    flush(syncFor(backend, user.id));
    QCOMPARE(m_fx->rowCount(u"agent.outbox."_s), 0);
    QCOMPARE(receiptStatus(u"op-offline-199"_s), u"synced"_s);
}

// One edit waits while the backend stays away for an hour of a manual clock:
// the push tries again less and less often, and what each try writes into
// the diagnostics journal stays a small share of the journal's 2 MiB. The
// backend's return (the live channel finds it within seconds) sends the edit
// at once, whatever the delay of the next try.
void AgentCaseSyncTest::anHourOfflineCostsFewTriesAndTheReturnSendsTheEdit() {
    QString why;
    std::unique_ptr<PocketBaseServer> own = PocketBaseServer::obtain(true, &why);
    if (!own) QSKIP(qPrintable(why));
    const PbTestUser user = own->createUser(u"hour"_s);
    const OrderedJson record = own->call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token);
    Backend backend(own->url(), user, record);
    int tries = 0;
    QObject::connect(&backend.client->network(), &QNetworkAccessManager::finished, [&](QNetworkReply* reply) {
        if (reply->url().path().startsWith(u"/api/collections/liuyao/"_s)) ++tries;
    });
    PbRealtime& channel = backend.client->realtime();
    channel.subscribe(u"liuyao/*"_s, [](const OrderedJson&) {});
    QVERIFY(waitUntil([&] { return channel.isSubscribed(); }));

    test::ManualScheduler clock;
    AgentCaseSync::setRetryScheduler(&clock);
    auto journalClock = std::make_shared<ManualDiagnosticClock>();
    DiagnosticMemorySink sink(journalClock);
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] {
        AgentCaseSync::setRetryScheduler(nullptr);
        DiagnosticLog::setInstance(nullptr);
    });

    own->kill();
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-hour"_s);
    auto sync = std::make_shared<AgentCaseSync>(m_fx->db, backend.client, user.id, [] { return true; });
    flush(sync);  // as the save's commit starts it
    QCOMPARE(clock.pending(), 1);
    // Each try waits for its backend call to fail before the clock goes on.
    for (int second = 0; second < 3600; ++second) {
        clock.advance(std::chrono::seconds(1));
        journalClock->advanceMs(1000);
        QVERIFY(waitUntil([&] { return clock.pending() == 1; }, 30000));
    }
    const qsizetype records = sink.records().size();
    qInfo("an hour offline with one unsent edit: %d tries, %lld journal records", tries, qint64(records));
    QVERIFY2(tries <= 25, qPrintable(QString::number(tries)));
    QVERIFY2(records <= 300, qPrintable(QString::number(records)));
    QCOMPARE(str(outboxRow(u"op-hour"_s)["status"]), u"failed"_s);

    // Back: the edit goes with the channel's return, the next try's delay
    // not yet over (the clock stands still from here).
    QElapsedTimer back;
    back.start();
    QVERIFY(own->start());
    QVERIFY(waitUntil([&] { return outboxRow(u"op-hour"_s).is_null(); }, 30000));
    qInfo("the edit left %lld ms after the backend's return", back.elapsed());
    QVERIFY2(back.elapsed() < 10000, qPrintable(QString::number(back.elapsed())));
    QVERIFY(liuyaos(*m_fx->db).get(made["id"].get<qint64>())->objectId);
    QCOMPARE(receiptStatus(u"op-hour"_s), u"synced"_s);
}

void AgentCaseSyncTest::returnWhileAPushWaitsForItsAnswerSendsAtOnce_data() {
    QTest::addColumn<bool>("retry");         // the push is a retry's, else the edit's first
    QTest::addColumn<bool>("writeLanded");   // the relay held the write's answer, else the request
    QTest::newRow("the edit's first push, its request held") << false << false;
    QTest::newRow("a retry's push, its request held") << true << false;
    QTest::newRow("the edit's first push, its write's answer held") << false << true;
}

// The backend comes back while the push's request is out on a road that
// will never answer it: the relay holds it silent, and another call of the
// client hears the return first. The return ends that request and the edit
// goes at once, not when the request's stall limit (the client's own, 30 s)
// is over, nor after a delay of the back-off (the manual clock stands
// still). A write that reached the backend before its answer was held is
// found there by the next push and not sent again; the ended request counts
// as no sign that the backend went away again.
void AgentCaseSyncTest::returnWhileAPushWaitsForItsAnswerSendsAtOnce() {
    QFETCH(bool, retry);
    QFETCH(bool, writeLanded);
    const PbTestUser user = m_server->createUser(u"inflight"_s);
    HttpRelay relay(m_server->url());
    Backend backend(relay.url(), user,
                    m_server->call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token));
    QCOMPARE(backend.client->stallLimit(), std::chrono::milliseconds(30000));
    QSignalSpy returned(backend.client.get(), &PbClient::backendReturned);
    test::ManualScheduler clock;
    AgentCaseSync::setRetryScheduler(&clock);
    const auto restore = qScopeGuard([] { AgentCaseSync::setRetryScheduler(nullptr); });
    auto store = m_fx->makeStore(user.id);
    const OrderedJson made = store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-inflight"_s);
    auto sync = std::make_shared<AgentCaseSync>(m_fx->db, backend.client, user.id, [] { return true; });
    const auto caseCall = [](const RelayedRequest& r) { return r.target.startsWith("/api/collections/liuyao/"); };

    if (retry) {
        // Offline: the push finds no backend and waits for its first retry.
        relay.setRefusing(true);
        flush(sync);
        QCOMPARE(clock.pending(), 1);
        QCOMPARE(str(outboxRow(u"op-inflight"_s)["status"]), u"failed"_s);
        relay.setRefusing(false);
    }
    // The push's request is taken and never answered (or its answer never
    // passed on)…
    if (writeLanded)
        relay.holdAnswers(caseCall);
    else
        relay.holdRequests(caseCall);
    if (retry)
        clock.advance(AgentCaseSync::kFirstRetryDelay);
    else
        sync->flush();  // as the save's commit starts it
    QVERIFY(waitUntil([&] { return relay.heldRequests() + relay.heldAnswers() == 1; }, 10000));
    relay.holdRequests(nullptr);
    relay.holdAnswers(nullptr);
    // …while the backend is away for the client's other calls, and then back
    // for them.
    if (!retry) {
        relay.setRefusing(true);
        QFuture<qint64> lost = backend.client->countRecords(u"bazi"_s);
        QVERIFY(waitUntil([&] { return lost.isFinished(); }, 10000));
        QCOMPARE(lost.resultCount(), 0);
        relay.setRefusing(false);
    }
    QElapsedTimer back;
    back.start();
    QFuture<qint64> count = backend.client->countRecords(u"bazi"_s);
    QVERIFY(waitUntil([&] { return count.isFinished(); }, 10000));
    QCOMPARE(count.result(), qint64(0));
    QCOMPARE(returned.count(), 1);

    QVERIFY(waitUntil([&] { return outboxRow(u"op-inflight"_s).is_null(); }, 60000));
    qInfo("the edit left %lld ms after the return", back.elapsed());
    QVERIFY2(back.elapsed() <= 5000, qPrintable(QString::number(back.elapsed())));
    QCOMPARE(receiptStatus(u"op-inflight"_s), u"synced"_s);
    QCOMPARE(clock.pending(), 0);
    const std::optional<QString> id = liuyaos(*m_fx->db).get(made["id"].get<qint64>())->objectId;
    QVERIFY(id);
    int read = 0;
    QCOMPARE(json_util::textAt(remote(user, u"liuyao"_s, *id, &read), "question"), u"问工作"_s);
    QCOMPARE(read, 200);
    if (writeLanded) {
        QCOMPARE(relay.count([](const RelayedRequest& r) { return r.is("POST", "/api/collections/liuyao/records"); }),
                 1);
    }
    QCOMPARE(returned.count(), 1);
}

void AgentCaseSyncTest::offlineEditsOnTwoDevicesConverge_data() {
    QTest::addColumn<QString>("aKey");
    QTest::addColumn<QString>("bKey");
    QTest::addColumn<bool>("bEditsFirst");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("bLost");
    QTest::addColumn<bool>("aLost");
    QTest::newRow("different fields") << u"summary"_s << u"label"_s << false << u"甲"_s << u"乙"_s << false << false;
    // B never saw A's edit: A learns that its edit gave way.
    QTest::newRow("same field, second device newer") << u"summary"_s << u"summary"_s << false << u"乙"_s
                                                    << u"问工作"_s << false << true;
    QTest::newRow("same field, second device older") << u"summary"_s << u"summary"_s << true << u"甲"_s
                                                    << u"问工作"_s << true << false;
}

void AgentCaseSyncTest::offlineEditsOnTwoDevicesConverge() {
    QFETCH(QString, aKey);
    QFETCH(QString, bKey);
    QFETCH(bool, bEditsFirst);
    QFETCH(QString, summary);
    QFETCH(QString, question);
    QFETCH(bool, bLost);
    QFETCH(bool, aLost);
    const PbTestUser user = m_server->createUser(u"twoedits"_s);
    Backend backend = signedIn(user);
    SyncPeer a(backend.client, user.id), b(backend.client, user.id);
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-made"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());

    // Both edit while offline; A comes back first, B second.
    const std::string ak = aKey.toStdString(), bk = bKey.toStdString();
    if (bEditsFirst) b.edit(bk.c_str(), "乙", u"op-b"_s);
    QTest::qWait(5);
    a.edit(ak.c_str(), "甲", u"op-a"_s);
    QVERIFY(a.push());
    QTest::qWait(5);
    if (!bEditsFirst) b.edit(bk.c_str(), "乙", u"op-b"_s);
    QVERIFY(b.push());
    QVERIFY(a.pull());
    QVERIFY(b.pull());

    for (SyncPeer* device : {&a, &b}) {
        const Liuyao c = *liuyaos(*device->db).query().findFirst();
        QCOMPARE(liuyaos(*device->db).count(), 1);
        QCOMPARE(c.summary.value_or(QString()), summary);
        QCOMPARE(c.question, question);
    }
    const QList<OrderedJson> all = awaitResult(backend.client->listAll(u"liuyao"_s));
    QCOMPARE(all.size(), 1);
    QCOMPARE(QString::fromStdString(all[0].value("summary", std::string())), summary);
    QCOMPARE(settings(*b.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);

    // Told on the device whose change gave way; undo there brings it back everywhere.
    QCOMPARE(sync_notice::read(*b.db, u"liuyao"_s, b.onlyId()).has_value(), bLost);
    QCOMPARE(sync_notice::read(*a.db, u"liuyao"_s, a.onlyId()).has_value(), aLost);
    if (!bLost) return;
    const QList<Setting> merges = settings(*b.db).where(SettingQueryFilter::keyStartsWith(u"agent.operation."_s)).findAll();
    QString syncOperation;
    for (const Setting& row : merges) {
        const QString op = QString::fromStdString(json_util::parseOrDiscard(row.stringValue->toUtf8()).value("operationId", std::string()));
        if (op.startsWith(u"sync:"_s)) syncOperation = op;
    }
    QVERIFY(!syncOperation.isEmpty());
    b.store->undo(u"op-undo"_s, syncOperation);
    QVERIFY(b.push());
    QVERIFY(a.pull());
    QCOMPARE(liuyaos(*a.db).query().findFirst()->summary, std::optional<QString>(u"乙"_s));
}

void AgentCaseSyncTest::editAfterDeleteBringsTheCaseBackEverywhere() {
    const PbTestUser user = m_server->createUser(u"editdel"_s);
    Backend backend = signedIn(user);
    SyncPeer a(backend.client, user.id), b(backend.client, user.id);
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-made"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());

    // A deletes and pushes; B, offline, edits its copy and comes back later.
    const qint64 aId = a.onlyId();
    a.store->deleteCase(str(a.store->get(a.ref(aId))["version"]), u"op-del"_s, a.ref(aId));
    QVERIFY(a.push());
    b.edit("summary", "删除后的修改", u"op-edit"_s);
    QVERIFY(b.push());
    QVERIFY(a.pull());
    QVERIFY(b.pull());

    for (SyncPeer* device : {&a, &b}) {
        QCOMPARE(liuyaos(*device->db).count(), 1);
        QCOMPARE(liuyaos(*device->db).query().findFirst()->summary, std::optional<QString>(u"删除后的修改"_s));
    }
    QCOMPARE(awaitResult(backend.client->listAll(u"liuyao"_s)).size(), 1);
    QVERIFY(sync_notice::read(*a.db, u"liuyao"_s, a.onlyId()));
    QVERIFY(!sync_notice::read(*b.db, u"liuyao"_s, b.onlyId()));
    // Settled: a further round changes nothing.
    QVERIFY(a.pull());
    QCOMPARE(liuyaos(*a.db).count(), 1);
}

void AgentCaseSyncTest::deleteOfAnOlderCopyGivesWayToTheEdit() {
    const PbTestUser user = m_server->createUser(u"deledit"_s);
    Backend backend = signedIn(user);
    SyncPeer a(backend.client, user.id), b(backend.client, user.id);
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-made"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());

    // B edits online; A deletes its older copy before it has seen the edit.
    b.edit("summary", "在线修改", u"op-edit"_s);
    QVERIFY(b.push());
    const qint64 aId = a.onlyId();
    a.store->deleteCase(str(a.store->get(a.ref(aId))["version"]), u"op-del"_s, a.ref(aId));
    QVERIFY(a.push());
    QVERIFY(a.pull());
    QVERIFY(b.pull());

    for (SyncPeer* device : {&a, &b}) {
        QCOMPARE(liuyaos(*device->db).count(), 1);
        QCOMPARE(liuyaos(*device->db).query().findFirst()->summary, std::optional<QString>(u"在线修改"_s));
    }
    QCOMPARE(awaitResult(backend.client->listAll(u"liuyao"_s)).size(), 1);
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    QCOMPARE(sync_notice::read(*a.db, u"liuyao"_s, aId),
             std::optional<sync_notice::Notice>({u"此案例已在另一台设备上修改，本机的删除未生效，案例已恢复为最新内容。"_s,
                                                 std::nullopt}));
}

void AgentCaseSyncTest::caseWhoseCreateAnswerWasLostIsDeletedFromTheRecords_data() {
    QTest::addColumn<bool>("editedElsewhere");  // the second device edits the record before the deletion goes
    QTest::newRow("as it was made") << false;
    QTest::newRow("edited on the second device") << true;
}

// Signed in on two devices. A case made on the first goes up, and the
// backend makes the record, but the answer never comes (the push's own
// limit ends the wait); the case is deleted before the next push. The
// record stands under the id this device chose: it is its own, not a
// conflict. It goes, from the records and the second device; an edit the
// second device made of it meanwhile outweighs the deletion instead.
void AgentCaseSyncTest::caseWhoseCreateAnswerWasLostIsDeletedFromTheRecords() {
    QFETCH(bool, editedElsewhere);
    const PbTestUser user = m_server->createUser(u"lostdel"_s);
    Backend backend = signedIn(user);
    HttpRelay relay(m_server->url());
    auto relayed = std::make_shared<PbClient>(relay.url(), backend.client->authStorePtr());
    relayed->setStallLimit(std::chrono::milliseconds(1500));
    test::ManualScheduler clock;  // no retry but the pushes here
    AgentCaseSync::setRetryScheduler(&clock);
    const auto restore = qScopeGuard([] { AgentCaseSync::setRetryScheduler(nullptr); });
    SyncPeer a(relayed, user.id), b(backend.client, user.id);

    relay.holdAnswers([](const RelayedRequest& r) { return r.is("POST", "/collections/liuyao/records"); });
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"op-made"_s);
    QVERIFY(a.push());
    relay.holdAnswers(nullptr);
    QCOMPARE(str(json_util::parseOrDiscard(
                     settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findFirst()
                         ->stringValue->toUtf8())["status"]),
             u"failed"_s);
    QVERIFY(!liuyaos(*a.db).query().findFirst()->objectId);
    QVERIFY(b.pull());
    QCOMPARE(liuyaos(*b.db).count(), 1);
    if (editedElsewhere) {
        b.edit("summary", "另一台设备的断语", u"op-elsewhere"_s);
        QVERIFY(b.push());
    }

    const qint64 id = a.onlyId();
    a.store->deleteCase(str(a.store->get(a.ref(id))["version"]), u"op-deleted"_s, a.ref(id));
    QVERIFY(a.push());
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    QVERIFY(a.pull());
    QVERIFY(b.pull());
    const QList<OrderedJson> records = awaitResult(backend.client->listAll(u"liuyao"_s));
    if (editedElsewhere) {
        QCOMPARE(records.size(), 1);
        for (SyncPeer* device : {&a, &b}) {
            QCOMPARE(liuyaos(*device->db).count(), 1);
            QCOMPARE(liuyaos(*device->db).query().findFirst()->summary, std::optional<QString>(u"另一台设备的断语"_s));
        }
    } else {
        QCOMPARE(records.size(), 0);
        QCOMPARE(liuyaos(*a.db).count(), 0);
        QCOMPARE(liuyaos(*b.db).count(), 0);
    }
}

QIWU_TEST_GUILESS_MAIN(AgentCaseSyncTest)
#include "agent_case_sync_test.moc"
