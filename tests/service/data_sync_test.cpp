// The case sync against a real PocketBase: two accounts and several devices,
// the rules that leave cases alone, malformed records, the real-time channel,
// a request that comes while a run of its type is reading, and a server that
// dies in the middle of a run.
#include "service/data_sync.h"

#include "service/backend/pb_client.h"
#include "service/backend/pb_realtime.h"
#include "service/case_edit_times.h"
#include "service/case_store.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "sync_device.h"
#include "utils/json_util.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// A proxy of the test's own for the requests of one client to one path: it
// passes each to the backend at once and, while holding, keeps the backend's
// answer back until released, as a slow network does. A run that lists
// through it waits with its listing read by the backend and not yet taken in.
class HeldAnswers : public QObject {
public:
    HeldAnswers(QNetworkAccessManager& network, const QUrl& backend, const QString& path)
        : m_backend(backend), m_route(std::make_shared<Route>()) {
        m_proxy.listen(QHostAddress::LocalHost, 0);
        m_route->path = path;
        m_route->port = m_proxy.serverPort();
        network.setProxyFactory(new Factory(m_route));
        connect(&m_proxy, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_proxy.nextPendingConnection()) relay(client);
        });
    }

    // The relayed sockets' handlers use the members: they go first.
    ~HeldAnswers() override { qDeleteAll(findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)); }

    // Bytes of answers kept back so far.
    qsizetype held() const {
        qsizetype n = 0;
        for (const QByteArray& bytes : m_held) n += bytes.size();
        return n;
    }

    // Hands over what was kept; later requests to the path go straight to
    // the backend.
    void release() {
        {
            QMutexLocker lock(&m_route->mutex);
            m_route->path.clear();
        }
        m_holding = false;
        for (auto it = m_held.begin(); it != m_held.end(); ++it) it.key()->write(*it);
        m_held.clear();
    }

private:
    struct Route {
        QMutex mutex;
        QString path;  // guarded by mutex; empty once released
        quint16 port = 0;
    };
    class Factory : public QNetworkProxyFactory {
    public:
        explicit Factory(std::shared_ptr<Route> route) : m_route(std::move(route)) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
            QMutexLocker lock(&m_route->mutex);
            if (!m_route->path.isEmpty() && query.url().path() == m_route->path)
                return {QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_route->port)};
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }

    private:
        std::shared_ptr<Route> m_route;
    };

    // The client's bytes go to the backend as they come (the backend takes
    // a request in a proxy's form); the backend's go back, or are kept.
    void relay(QTcpSocket* client) {
        client->setParent(this);
        auto* backend = new QTcpSocket(client);
        connect(client, &QTcpSocket::readyRead, backend, [client, backend] {
            if (backend->state() == QAbstractSocket::ConnectedState) backend->write(client->readAll());
        });
        connect(backend, &QTcpSocket::connected, client, [client, backend] { backend->write(client->readAll()); });
        connect(backend, &QTcpSocket::readyRead, client, [this, client, backend] {
            if (m_holding)
                m_held[client] += backend->readAll();
            else
                client->write(backend->readAll());
        });
        connect(client, &QTcpSocket::disconnected, backend, &QTcpSocket::abort);
        backend->connectToHost(QHostAddress::LocalHost, quint16(m_backend.port()));
    }

    QUrl m_backend;
    QTcpServer m_proxy;
    std::shared_ptr<Route> m_route;
    bool m_holding = true;
    QHash<QTcpSocket*, QByteArray> m_held;  // the client sockets are children of this object
};

// The lines of the sync's debug log while it lives.
class SyncLogLines {
public:
    SyncLogLines() {
        s_lines = &m_lines;
        QLoggingCategory::setFilterRules(u"qiwu.sync.debug=true"_s);
        m_next = qInstallMessageHandler(&SyncLogLines::keep);
        s_next = m_next;
    }
    ~SyncLogLines() {
        qInstallMessageHandler(m_next);
        QLoggingCategory::setFilterRules(QString());
        s_lines = nullptr;
    }
    int count(const QString& line) const { return int(m_lines.count(line)); }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (context.category && qstrcmp(context.category, "qiwu.sync") == 0) {
            if (s_lines) *s_lines << message;
            return;
        }
        if (s_next) s_next(type, context, message);
    }
    static inline QStringList* s_lines = nullptr;
    static inline QtMessageHandler s_next = nullptr;
    QStringList m_lines;
    QtMessageHandler m_next = nullptr;
};

}  // namespace

class DataSyncTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void twoAccountsSeeOnlyTheirOwnCases();
    void newerSideWinsAndEqualTimesAreLeftAlone();
    void heldCasesAreLeftAlone_data();
    void heldCasesAreLeftAlone();
    void caseSavedWhileSignedOutIsUploadedAfterSignIn();
    void malformedBackendRecordIsSkipped();
    void editTimesThatDoNotReadCostOnlyThemselves_data();
    void editTimesThatDoNotReadCostOnlyThemselves();
    void missingLongitudeStaysAbsent();
    void tagsAPeerJoinedReadAsThePanelsWouldMakeThem();
    void changeOnOneDeviceArrivesOnTheOtherInRealTime();
    void requestWhileARunReadsIsAnsweredByTheNextRun_data();
    void requestWhileARunReadsIsAnsweredByTheNextRun();
    void requestsWaitingBehindARunEachEndWithTheRunThatAnswersThem();
    void eventAfterTheContainerIsGoneStartsNothing();
    void realTimeFollowsTheSignedInAccount();
    void listingGoesOnPastOnePage();
    void idPocketBaseTakesAtAPageEndHoldsBackNoType_data();
    void idPocketBaseTakesAtAPageEndHoldsBackNoType();
    void caseThatExistsThroughoutIsListedWhateverChangesMeanwhile();
    void deletionElsewhereIsAppliedWhateverTheDevicesClock_data();
    void deletionElsewhereIsAppliedWhateverTheDevicesClock();
    void serverKilledMidSyncLosesNothingAndNextSyncConverges();
    void frozenServerEndsTheRunAndClearsTheFlags_data();
    void frozenServerEndsTheRunAndClearsTheFlags();

private:
    int backendCount(const PbTestUser& user, const QString& collection);
    // Creates a liuyao case of `user` from form fields, as a browser's form
    // sends them, with `fields` after the case's casting; the answer's status.
    int postLiuyaoForm(const PbTestUser& user, const QList<std::pair<QByteArray, QByteArray>>& fields);
    // The bytes of the first page of `user`'s liuyao listing.
    QByteArray rawListing(const PbTestUser& user);
    // The ids of every liuyao record of `user` on the backend.
    QSet<QString> backendIds(const PbTestUser& user);
    // A new liuyao record of `user`, made over the REST interface as another
    // device's sync would; its id.
    QString postLiuyao(const PbTestUser& user, const QString& question);
    // A backend client signed in as `user`.
    std::unique_ptr<PbClient> clientOf(const PbTestUser& user);

    std::unique_ptr<PocketBaseServer> m_server;
    // The account of idPocketBaseTakesAtAPageEndHoldsBackNoType's rows.
    std::optional<PbTestUser> m_pageUser;
};

void DataSyncTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

int DataSyncTest::backendCount(const PbTestUser& user, const QString& collection) {
    const OrderedJson page =
        m_server->call("GET", u"/api/collections/%1/records?perPage=1&page=1"_s.arg(collection), nullptr, user.token);
    return page.value("totalItems", -1);
}

int DataSyncTest::postLiuyaoForm(const PbTestUser& user, const QList<std::pair<QByteArray, QByteArray>>& fields) {
    QNetworkAccessManager network;
    QUrl url = m_server->url();
    url.setPath(u"/api/collections/liuyao/records"_s);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", user.token.toUtf8());
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QList<std::pair<QByteArray, QByteArray>> all{{"author", user.id.toUtf8()},
                                                 {"zhuaGua", u"乾为天"_s.toUtf8()},
                                                 {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    all += fields;
    for (const auto& [name, value] : all) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
        part.setBody(value);
        form->append(part);
    }
    QNetworkReply* reply = network.post(request, form);
    form->setParent(reply);
    waitUntil([&] { return reply->isFinished(); }, 30000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

QByteArray DataSyncTest::rawListing(const PbTestUser& user) {
    QNetworkAccessManager network;
    QUrl url = m_server->url();
    url.setPath(u"/api/collections/liuyao/records"_s);
    url.setQuery(u"perPage=1000"_s);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", user.token.toUtf8());
    QNetworkReply* reply = network.get(request);
    waitUntil([&] { return reply->isFinished(); }, 30000);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QSet<QString> DataSyncTest::backendIds(const PbTestUser& user) {
    QSet<QString> ids;
    for (int page = 1;; ++page) {
        const OrderedJson answer = m_server->call(
            "GET", u"/api/collections/liuyao/records?fields=id&perPage=500&page=%1"_s.arg(page), nullptr, user.token);
        const OrderedJson items = answer.value("items", OrderedJson::array());
        for (const OrderedJson& r : items) ids.insert(json_util::textAt(r, "id"));
        if (items.empty()) return ids;
    }
}

namespace {

// A liuyao record of `user` as a create sends it.
OrderedJson liuyaoBody(const PbTestUser& user, const QString& question) {
    return {{"author", user.id.toStdString()}, {"question", question.toStdString()}, {"zhuaGua", "乾为天"},
            {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
}

// Creates the liuyao records `bodies` through `client`, many at once; true
// when all are through.
bool createAll(PbClient& client, const QList<OrderedJson>& bodies) {
    QList<QFuture<OrderedJson>> made;
    for (const OrderedJson& body : bodies) made << client.create(u"liuyao"_s, body);
    if (!waitUntil([&] { return std::all_of(made.begin(), made.end(), [](auto& f) { return f.isFinished(); }); }))
        return false;
    try {
        for (QFuture<OrderedJson>& f : made) f.result();
    } catch (...) {
        return false;
    }
    return true;
}

// `length` characters of a backend id, drawn at random: ids are unique in a
// collection across accounts, and one backend serves every run of the suite.
QString randomIdPart(int length) {
    QString part;
    for (int i = 0; i < length; ++i)
        part += u"abcdefghijklmnopqrstuvwxyz0123456789"_s.at(QRandomGenerator::global()->bounded(36));
    return part;
}

// The backend ids of the liuyao cases a device holds.
QSet<QString> deviceIds(SyncDevice& d) {
    QSet<QString> ids;
    for (const Liuyao& r : liuyaos(*d.db).where(LiuyaoQueryFilter::objectIdIsNotNull()).findAll()) ids.insert(*r.objectId);
    return ids;
}

// Whether `reply` answers a page of the full sync's liuyao listing: a look
// at the records that is neither a catch-up's (newest first) nor a count.
bool isListingPage(QNetworkReply* reply) {
    const QUrlQuery query(reply->url());
    return reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "GET" &&
           reply->url().path() == u"/api/collections/liuyao/records"_s &&
           query.queryItemValue(u"sort"_s) != u"-updated"_s && query.queryItemValue(u"perPage"_s) != u"1"_s;
}

}  // namespace

QString DataSyncTest::postLiuyao(const PbTestUser& user, const QString& question) {
    return json_util::textAt(
        m_server->call("POST", u"/api/collections/liuyao/records"_s, liuyaoBody(user, question), user.token), "id");
}

std::unique_ptr<PbClient> DataSyncTest::clientOf(const PbTestUser& user) {
    auto auth = std::make_shared<PbAuthStore>();
    auth->save(user.token, OrderedJson{{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}});
    return std::make_unique<PbClient>(m_server->url(), auth);
}

void DataSyncTest::twoAccountsSeeOnlyTheirOwnCases() {
    const PbTestUser alice = m_server->createUser(u"alice"_s);
    const PbTestUser bob = m_server->createUser(u"bob"_s);
    SyncDevice a(m_server->url()), b(m_server->url()), aSecond(m_server->url());
    a.addLiuyao(u"甲问"_s);
    a.addBazi(u"甲"_s);
    b.addLiuyao(u"乙问"_s);
    QVERIFY(a.login(alice).success);
    QVERIFY(b.login(bob).success);
    a.sync();
    b.sync();
    QCOMPARE(backendCount(alice, u"liuyao"_s), 1);
    QCOMPARE(backendCount(alice, u"bazi"_s), 1);
    QCOMPARE(backendCount(bob, u"liuyao"_s), 1);
    QCOMPARE(backendCount(bob, u"bazi"_s), 0);

    QVERIFY(aSecond.login(alice).success);
    aSecond.sync();
    QCOMPARE(aSecond.liuyaoQuestions(), QStringList{u"甲问"_s});
    QCOMPARE(bazis(*aSecond.db).count(), 1);

    // Bob cannot read, change or take over Alice's record.
    const QString aliceId = *liuyaos(*a.db).query().findFirst()->objectId;
    int status = 0;
    m_server->call("GET", u"/api/collections/liuyao/records/"_s + aliceId, nullptr, bob.token, &status);
    QCOMPARE(status, 404);
    OrderedJson steal = OrderedJson::object();
    steal["author"] = bob.id.toStdString();
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + aliceId, steal, alice.token, &status);
    QVERIFY(status >= 400);
}

void DataSyncTest::newerSideWinsAndEqualTimesAreLeftAlone() {
    const PbTestUser user = m_server->createUser(u"edits"_s);
    SyncDevice a(m_server->url()), b(m_server->url());
    const Liuyao made = a.addLiuyao(u"原题"_s);
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);
    a.sync(SyncDataType::liuyao);
    b.sync(SyncDataType::liuyao);
    const Liuyao onB = *liuyaos(*b.db).query().findFirst();

    // B edits its copy through the case store while signed out: its run
    // pushes the edit and settles the row.
    CaseStore signedOut(b.db, u"local"_s);
    const OrderedJson ref{{"databaseId", signedOut.databaseId().toStdString()}, {"type", "liuyao"}, {"id", onB.id}};
    signedOut.update(CaseStore::versionOf(CaseStore::snapshotOf(onB)), u"edit-b"_s, {{"summary", "乙的断语"}}, ref);
    b.sync(SyncDataType::liuyao);
    const Liuyao pushed = *liuyaos(*b.db).get(onB.id);
    QCOMPARE(pushed.summary, std::optional<QString>(u"乙的断语"_s));
    QVERIFY(pushed.updatedAt != onB.updatedAt);  // the backend's own time now
    QCOMPARE(settings(*b.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);

    // A's copy is older: its run takes the backend's, keeping A's id.
    a.sync(SyncDataType::liuyao);
    const Liuyao pulled = *liuyaos(*a.db).get(made.id);
    QCOMPARE(pulled.summary, std::optional<QString>(u"乙的断语"_s));
    QCOMPARE(pulled.updatedAt, pushed.updatedAt);

    // Nobody changed anything: a further run writes nothing.
    a.sync(SyncDataType::liuyao);
    const Liuyao again = *liuyaos(*a.db).get(made.id);
    QCOMPARE(again.updatedAt, pulled.updatedAt);
    QCOMPARE(again.summary, pulled.summary);
}

void DataSyncTest::heldCasesAreLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("pending outbox row") << u"pending"_s;
    QTest::newRow("failed outbox row") << u"failed"_s;
    QTest::newRow("conflict outbox row") << u"conflict"_s;
    QTest::newRow("tombstone") << u"tombstone"_s;
}

void DataSyncTest::heldCasesAreLeftAlone() {
    QFETCH(QString, kind);
    const PbTestUser user = m_server->createUser(u"held"_s);
    SyncDevice a(m_server->url());
    const Liuyao made = a.addLiuyao(u"留置"_s);
    QVERIFY(a.login(user).success);
    a.sync(SyncDataType::liuyao);
    Liuyao synced = *liuyaos(*a.db).get(made.id);
    const QString objectId = *synced.objectId;

    // The backend copy changes elsewhere, and the local one changes too.
    OrderedJson remoteEdit = OrderedJson::object();
    remoteEdit["summary"] = "远端修改";
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + objectId, remoteEdit, user.token);
    DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] {
        if (kind == u"tombstone"_s) {
            liuyaos(*a.db).remove(made.id);
            settings(*a.db).put(Setting{.key = u"agent.tombstone.liuyao."_s + objectId, .stringValue = user.id});
            return;
        }
        OrderedJson row = OrderedJson::object();
        row["operationId"] = "op-held";
        row["type"] = "liuyao";
        row["id"] = made.id;
        row["before"] = nullptr;
        row["after"] = nullptr;
        row["status"] = kind.toStdString();
        row["accountScope"] = user.id.toStdString();
        settings(*a.db).put(Setting{.key = u"agent.outbox.held"_s,
                                    .stringValue = QString::fromStdString(json_util::compactDump(row))});
    });
    a.sync(SyncDataType::liuyao);

    const std::optional<Liuyao> after = liuyaos(*a.db).get(made.id);
    if (kind == u"tombstone"_s) {
        QVERIFY(!after);                                             // not pulled back
        QCOMPARE(liuyaos(*a.db).count(), 0);
    } else {
        QVERIFY(after);
        QCOMPARE(after->summary, synced.summary);                    // not pulled
    }
    const OrderedJson remote =
        m_server->call("GET", u"/api/collections/liuyao/records/"_s + objectId, nullptr, user.token);
    QCOMPARE(remote.value("summary", std::string()), std::string("远端修改"));  // never deleted or overwritten
}

void DataSyncTest::caseSavedWhileSignedOutIsUploadedAfterSignIn() {
    const PbTestUser user = m_server->createUser(u"offline"_s);
    SyncDevice a(m_server->url());
    // Saved through the case store while nobody is signed in.
    CaseStore store(a.db, u"local"_s);
    Liuyao draft;
    draft.question = u"离线所起"_s;
    draft.zhuaGua = u"坤为地"_s;
    draft.yaoList = QList<YaoType>(6, YaoType::shaoyin);
    draft.createdAt = QDateTime::currentDateTime();
    const OrderedJson saved = store.saveModel(draft, std::nullopt, std::nullopt, u"editor:1"_s);
    QCOMPARE(saved.value("syncStatus", std::string()), std::string("pending"));
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 1);

    QVERIFY(a.login(user).success);
    a.sync(SyncDataType::liuyao);
    QCOMPARE(backendCount(user, u"liuyao"_s), 1);
    const Liuyao stored = *liuyaos(*a.db).query().findFirst();
    QVERIFY(stored.objectId);
    // The "local" row is settled: gone, and its receipt says synced.
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    QCOMPARE(store.operationResult(u"editor:1"_s)->value("syncStatus", std::string()), std::string("synced"));
}

void DataSyncTest::malformedBackendRecordIsSkipped() {
    const PbTestUser user = m_server->createUser(u"broken"_s);
    OrderedJson bad = OrderedJson::object();
    bad["author"] = user.id.toStdString();
    bad["question"] = "坏记录";
    bad["zhuaGua"] = "乾为天";
    bad["yaoList"] = "not,six,lines";
    m_server->call("POST", u"/api/collections/liuyao/records"_s, bad, user.token);
    OrderedJson good = bad;
    good["question"] = "好记录";
    good["yaoList"] = "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang";
    m_server->call("POST", u"/api/collections/liuyao/records"_s, good, user.token);
    OrderedJson bazi = OrderedJson::object();
    bazi["author"] = user.id.toStdString();
    bazi["name"] = "后续类型";
    m_server->call("POST", u"/api/collections/bazi/records"_s, bazi, user.token);

    SyncDevice a(m_server->url());
    QVERIFY(a.login(user).success);
    a.sync();
    QCOMPARE(a.liuyaoQuestions(), QStringList{u"好记录"_s});
    QCOMPARE(bazis(*a.db).count(), 1);  // the types after it still sync
}

// Another client of the account, or a script with its token, can write
// edit times that do not read as a record may: nested far deeper than a
// record may be read (the field takes up to 4096 bytes), or holding a number
// JSON allows and a double does not hold, which PocketBase keeps as it came
// when the record is sent as form data. The rest of the page, and the rest
// of that record, still sync, run after run.
void DataSyncTest::editTimesThatDoNotReadCostOnlyThemselves_data() {
    QTest::addColumn<QByteArray>("editedAt");
    QByteArray deep = "0";
    for (int i = 0; i < 300; ++i) deep = '[' + deep + ']';
    QTest::newRow("300 deep") << deep;
    QTest::newRow("1e999") << QByteArray(R"({"question":1e999})");
    QTest::newRow("-1e999") << QByteArray(R"({"summary":{"at":-1e999}})");
    QTest::newRow("1E+400") << QByteArray(R"({"label":{"at":1E+400}})");
    QTest::newRow("400 digits") << QByteArray(R"({"tags":{"at":1)" + QByteArray(400, '0') + "}}");
}

void DataSyncTest::editTimesThatDoNotReadCostOnlyThemselves() {
    QFETCH(QByteArray, editedAt);
    const PbTestUser user = m_server->createUser(u"unread"_s);
    QStringList questions;
    for (int i = 0; i < 20; ++i) {
        questions << u"完好%1"_s.arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(postLiuyaoForm(user, {{"question", questions.back().toUtf8()}}), 200);
    }
    const QString badId = randomIdPart(15);
    QCOMPARE(postLiuyaoForm(user, {{"id", badId.toUtf8()},
                                   {"question", u"读不全"_s.toUtf8()},
                                   {"summary", u"第一版"_s.toUtf8()},
                                   {"editedAt", editedAt}}),
             200);
    questions << u"读不全"_s;
    questions.sort();
    // The backend lists the edit times as they were sent.
    QVERIFY(rawListing(user).contains(R"("editedAt":)" + editedAt));

    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] { DiagnosticLog::setInstance(nullptr); });
    SyncDevice a(m_server->url());
    QVERIFY(a.login(user).success);  // the first run, of every type
    QCOMPARE(a.liuyaoQuestions(), questions);
    const Liuyao bad = *liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdEqualTo(badId)).findFirst();
    QCOMPARE(bad.summary, std::optional<QString>(u"第一版"_s));
    // Without edit times it reads as a record from before they were kept:
    // every part last edited when the record was.
    QCOMPARE(CaseEditTimes::of(bad).group(u"summary"_s).at, bad.updatedAt->toMSecsSinceEpoch());
    QTRY_VERIFY(!sink.records("syncRecordRepaired").isEmpty());
    QVERIFY(sink.records("syncRecordSkipped").isEmpty());

    // The record changes again elsewhere, its edit times still as they
    // were: the next run takes the change.
    OrderedJson change = OrderedJson::object();
    change["summary"] = "第二版";
    int status = 0;
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + badId, change, user.token, &status);
    QCOMPARE(status, 200);
    QVERIFY(rawListing(user).contains(R"("editedAt":)" + editedAt));
    a.sync(SyncDataType::liuyao);
    QCOMPARE(a.liuyaoQuestions(), questions);
    QCOMPARE(liuyaos(*a.db).get(bad.id)->summary, std::optional<QString>(u"第二版"_s));

    // An edit of the case here goes up through the outbox push, which reads
    // the record the same way, and its edit times take the place of the
    // unreadable ones.
    CaseStore store(a.db, user.id);
    const Liuyao now = *liuyaos(*a.db).get(bad.id);
    const OrderedJson ref{{"databaseId", store.databaseId().toStdString()}, {"type", "liuyao"}, {"id", now.id}};
    store.update(CaseStore::versionOf(CaseStore::snapshotOf(now)), u"edit-unread"_s, {{"summary", "本机版"}}, ref);
    QVERIFY(pushAndWait(*std::make_shared<AgentCaseSync>(a.db, a.client(), user.id, [] { return true; })));
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    const OrderedJson remote = m_server->call("GET", u"/api/collections/liuyao/records/"_s + badId, nullptr, user.token);
    QCOMPARE(remote.value("summary", std::string()), std::string("本机版"));
    QVERIFY(json_util::valueAt(remote, "editedAt").is_object());
}

void DataSyncTest::missingLongitudeStaysAbsent() {
    OrderedJson record = {{"id", "abcdefghijklmno"}, {"created", "2024-01-02 03:04:05.678Z"},
                          {"updated", "2024-01-02 03:04:05.678Z"}, {"name", "无经度"}, {"gender", 0},
                          {"date", ""}, {"isLunar", false}, {"isSolar", false}, {"region", ""},
                          {"summary", ""}, {"tags", "a,,b"}, {"siZhu", ""}};
    Bazi b = data_sync::baziFromRemote(record);
    QVERIFY(!b.longitude);
    QCOMPARE(*b.tags, (QStringList{u"a"_s, QString(), u"b"_s}));
    record["longitude"] = 121.5;
    QCOMPARE(data_sync::baziFromRemote(record).longitude, std::optional<double>(121.5));
    record["gender"] = "1";
    QVERIFY_THROWS_EXCEPTION(data_sync::SyncRecordError, data_sync::baziFromRemote(record));
}

// Another client may keep a tag that holds a separator, or an empty one, and
// send them joined with ",": read here as the tags the case panels would make
// of that text (a bazi record keeps its empty tags). A deletion of such a case here still reaches the backend,
// and a change of another part leaves the tags on the backend as the peer wrote them.
void DataSyncTest::tagsAPeerJoinedReadAsThePanelsWouldMakeThem() {
    const PbTestUser user = m_server->createUser(u"peertags"_s);
    OrderedJson liuyao = OrderedJson::object();
    liuyao["author"] = user.id.toStdString();
    liuyao["question"] = "同行标签";
    liuyao["zhuaGua"] = "乾为天";
    liuyao["yaoList"] = "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang";
    liuyao["tags"] = "事业 财运,,流年，事业";
    int status = 0;
    const std::string liuyaoId = m_server->call("POST", u"/api/collections/liuyao/records"_s, liuyao, user.token, &status)
                                     .value("id", std::string());
    QCOMPARE(status, 200);
    OrderedJson bazi = OrderedJson::object();
    bazi["author"] = user.id.toStdString();
    bazi["name"] = "同行";
    bazi["tags"] = " a,,b　c ";
    const std::string baziId =
        m_server->call("POST", u"/api/collections/bazi/records"_s, bazi, user.token, &status).value("id", std::string());
    QCOMPARE(status, 200);

    SyncDevice a(m_server->url());
    QVERIFY(a.login(user).success);
    const Liuyao l = *liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdEqualTo(QString::fromStdString(liuyaoId))).findFirst();
    QCOMPARE(l.tags, std::optional<QStringList>({u"事业"_s, u"财运"_s, u"流年"_s}));
    const Bazi b = *bazis(*a.db).where(BaziQueryFilter::objectIdEqualTo(QString::fromStdString(baziId))).findFirst();
    // A bazi record keeps the empty tag between two commas.
    QCOMPARE(b.tags, std::optional<QStringList>({u"a"_s, QString(), u"b"_s, u"c"_s}));

    CaseStore store(a.db, user.id);
    const std::string dbId = store.databaseId().toStdString();
    store.deleteCase(CaseStore::versionOf(CaseStore::snapshotOf(l)), u"delete-peer"_s,
                     {{"databaseId", dbId}, {"type", "liuyao"}, {"id", l.id}});
    store.update(CaseStore::versionOf(CaseStore::snapshotOf(b)), u"edit-peer"_s, {{"summary", "本机"}},
                 {{"databaseId", dbId}, {"type", "bazi"}, {"id", b.id}});
    QVERIFY(pushAndWait(*std::make_shared<AgentCaseSync>(a.db, a.client(), user.id, [] { return true; })));
    QCOMPARE(settings(*a.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).count(), 0);
    m_server->call("GET", u"/api/collections/liuyao/records/"_s + QString::fromStdString(liuyaoId), nullptr, user.token,
                   &status);
    QCOMPARE(status, 404);
    QVERIFY(!liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdEqualTo(QString::fromStdString(liuyaoId))).findFirst());
    const OrderedJson remote =
        m_server->call("GET", u"/api/collections/bazi/records/"_s + QString::fromStdString(baziId), nullptr, user.token);
    QCOMPARE(remote.value("summary", std::string()), std::string("本机"));
    QCOMPARE(remote.value("tags", std::string()), std::string(" a,,b　c "));
}

void DataSyncTest::changeOnOneDeviceArrivesOnTheOtherInRealTime() {
    const PbTestUser user = m_server->createUser(u"live"_s);
    SyncDevice a(m_server->url()), b(m_server->url());
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);
    data_sync::subscribeDataChange(*b.container, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return b.client()->realtime().isSubscribed(); }));

    a.addLiuyao(u"实时"_s);
    a.sync(SyncDataType::liuyao);
    // No explicit sync on B: the event and its 2 s debounce bring it.
    QVERIFY(waitUntil([&] { return b.liuyaoQuestions() == QStringList{u"实时"_s}; }, 60000));
}

void DataSyncTest::requestWhileARunReadsIsAnsweredByTheNextRun_data() {
    QTest::addColumn<bool>("allTypes");  // the run held at its liuyao listing is one of all types
    QTest::addColumn<QString>("edited");  // the collection whose case another device edits meanwhile
    QTest::addColumn<bool>("refresh");    // a pull-to-refresh asks for the edited type, not the live channel
    QTest::addColumn<int>("runs");        // runs of the edited type from the held one on
    QTest::newRow("liuyao run, liuyao event") << false << u"liuyao"_s << false << 2;
    QTest::newRow("liuyao run, pull-to-refresh") << false << u"liuyao"_s << true << 2;
    QTest::newRow("all-types run, liuyao event") << true << u"liuyao"_s << false << 2;
    // Bazi's turn of the run comes after the event: that turn reads the edit.
    QTest::newRow("all-types run, bazi event before bazi's turn") << true << u"bazi"_s << false << 1;
}

// Another device's edit lands while this device's run of that type has read
// the backend's listing and not yet taken it in: the request that the edit's
// event (or a pull-to-refresh) makes meanwhile is refused, and a run after
// the busy one brings the edit, once.
void DataSyncTest::requestWhileARunReadsIsAnsweredByTheNextRun() {
    QFETCH(bool, allTypes);
    QFETCH(QString, edited);
    QFETCH(bool, refresh);
    QFETCH(int, runs);
    const SyncDataType type = edited == u"bazi"_s ? SyncDataType::bazi : SyncDataType::liuyao;
    const PbTestUser user = m_server->createUser(u"busy"_s);
    SyncDevice a(m_server->url()), b(m_server->url());
    a.addLiuyao(u"旧问"_s);
    a.addBazi(u"旧人"_s);
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);
    const QString id = type == SyncDataType::bazi ? *bazis(*a.db).query().findFirst()->objectId
                                                  : *liuyaos(*a.db).query().findFirst()->objectId;
    auto summaryOnB = [&] {
        const std::optional<QString> summary = type == SyncDataType::bazi ? bazis(*b.db).query().findFirst()->summary
                                                                          : liuyaos(*b.db).query().findFirst()->summary;
        return summary.value_or(QString());
    };
    QCOMPARE(summaryOnB(), QString());
    data_sync::setChangeDebounce(*b.container, std::chrono::milliseconds(100));
    for (SyncDataType t : {SyncDataType::liuyao, SyncDataType::bazi}) data_sync::subscribeDataChange(*b.container, t);
    QVERIFY(waitUntil([&] { return b.client()->realtime().isSubscribed(); }));

    SyncLogLines log;
    HeldAnswers held(b.client()->network(), m_server->url(), u"/api/collections/liuyao/records"_s);
    QFuture<void> run =
        data_sync::syncData(*b.container, allTypes ? std::nullopt : std::optional<SyncDataType>(SyncDataType::liuyao));
    QVERIFY(waitUntil([&] { return held.held() > 0; }, 30000));
    int status = 0;
    m_server->call("PATCH", u"/api/collections/%1/records/%2"_s.arg(edited, id), OrderedJson{{"summary", "新断语"}},
                   user.token, &status);
    QCOMPARE(status, 200);
    const QString refused = data_sync::typeLogName(type) + u" 正在同步中，跳过重复同步"_s;
    QFuture<void> refreshed;
    if (refresh) {
        refreshed = data_sync::syncData(*b.container, type);
        QCOMPARE(log.count(refused), 1);
    }
    // The edit's event is refused too before the listing goes on: an event
    // that came later, on a busy machine, would rightly ask for a run of its
    // own.
    const int requests = refresh ? 2 : 1;
    QVERIFY(waitUntil([&] { return log.count(refused) >= requests; }, 30000));
    QCOMPARE(log.count(refused), requests);
    QVERIFY(!run.isFinished());

    QElapsedTimer released;
    released.start();
    held.release();
    if (refresh) {
        // The refresh ends with the run that read after it asked.
        QVERIFY(waitUntil([&] { return refreshed.isFinished(); }, 30000));
        QCOMPARE(summaryOnB(), u"新断语"_s);
    }
    QTRY_COMPARE_WITH_TIMEOUT(summaryOnB(), u"新断语"_s, 15000);
    qInfo("the edit is on the device %lld ms after the held listing went on", released.elapsed());
    b.waitUntilIdle();
    const QString label = type == SyncDataType::bazi ? u"八字"_s : u"六爻"_s;
    QCOMPARE(log.count(u"开始同步%1数据"_s.arg(label)), runs);
}

// Nothing in the program waits on the futures of requests refused while
// their type synced yet, so the driver is driven directly: each such request
// ends when the run that answers it ends, whatever other requests wait for
// that run, and a request made as one of them ends is run in its turn.
void DataSyncTest::requestsWaitingBehindARunEachEndWithTheRunThatAnswersThem() {
    const PbTestUser user = m_server->createUser(u"waiting"_s);
    SyncDevice d(m_server->url());
    QVERIFY(d.login(user).success);
    QPointer<ProviderContainer> container = d.container.get();
    SyncLogLines log;

    // Five liuyao requests and one for every type behind a liuyao run held
    // at its listing: one run of every type answers them all.
    auto ends = std::make_shared<QStringList>();
    {
        HeldAnswers held(d.client()->network(), m_server->url(), u"/api/collections/liuyao/records"_s);
        const QFuture<void> busy = data_sync::syncData(*container, SyncDataType::liuyao);
        QVERIFY(waitUntil([&] { return held.held() > 0; }, 30000));
        auto follow = [&](QFuture<void> request, const QString& name) {
            request
                .then(QtFuture::Launch::Sync,
                      [ends, container, name] {
                          *ends << name + (container && syncIdle(*container) ? u" ended with its run"_s
                                                                              : u" ended while a run went on"_s);
                      })
                .onCanceled([ends, name] { *ends << name + u" canceled"_s; });
        };
        for (int i = 1; i <= 5; ++i) follow(data_sync::syncData(*container, SyncDataType::liuyao), u"liuyao %1"_s.arg(i));
        follow(data_sync::syncData(*container), u"every type"_s);
        held.release();
        QVERIFY(waitUntil([&] { return busy.isFinished(); }, 30000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ends->size(), 6, 30000);
    ends->sort();
    qInfo("%s", qPrintable(ends->join(u"; "_s)));
    QCOMPARE(*ends, (QStringList{u"every type ended with its run"_s, u"liuyao 1 ended with its run"_s,
                                 u"liuyao 2 ended with its run"_s, u"liuyao 3 ended with its run"_s,
                                 u"liuyao 4 ended with its run"_s, u"liuyao 5 ended with its run"_s}));
    QCOMPARE(log.count(u"开始同步所有数据"_s), 1);

    // A bazi request that a run of every type answers, as it comes before
    // bazi's turn; as it ends, every type is asked for again, and run.
    HeldAnswers held(d.client()->network(), m_server->url(), u"/api/collections/liuyao/records"_s);
    const QFuture<void> busy = data_sync::syncData(*container);
    QVERIFY(waitUntil([&] { return held.held() > 0; }, 30000));
    auto madeInTurn = std::make_shared<std::optional<QFuture<void>>>();
    data_sync::syncData(*container, SyncDataType::bazi).then(QtFuture::Launch::Sync, [container, madeInTurn] {
        if (container) *madeInTurn = data_sync::syncData(*container);
    });
    held.release();
    QVERIFY(waitUntil([&] { return busy.isFinished() && madeInTurn->has_value(); }, 30000));
    QVERIFY(waitUntil([&] { return (*madeInTurn)->isFinished(); }, 30000));
    QVERIFY(!(*madeInTurn)->isCanceled());
    QVERIFY(d.idle());
    QCOMPARE(log.count(u"开始同步所有数据"_s), 3);
}

// The backend client can outlive the container whose subscriptions it
// serves (a run in flight holds it): an event its live channel brings after
// the container has gone starts nothing and touches nothing of it.
void DataSyncTest::eventAfterTheContainerIsGoneStartsNothing() {
    const PbTestUser user = m_server->createUser(u"gone"_s);
    auto b = std::make_unique<SyncDevice>(m_server->url());
    QVERIFY(b->login(user).success);
    data_sync::setChangeDebounce(*b->container, std::chrono::milliseconds(0));
    data_sync::subscribeDataChange(*b->container, SyncDataType::liuyao);
    const std::shared_ptr<PbClient> client = b->client();
    QVERIFY(waitUntil([&] { return client->realtime().isSubscribed(); }));
    int heard = 0;
    client->realtime().subscribe(u"liuyao/*"_s, [&heard](const OrderedJson&) { ++heard; });
    QVERIFY(waitUntil([&] { return client->realtime().isSubscribed(); }));

    b->container.reset();
    const OrderedJson fields = {{"author", user.id.toStdString()}, {"question", "走后的新案"}, {"zhuaGua", "乾为天"},
                                {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    m_server->call("POST", u"/api/collections/liuyao/records"_s, fields, user.token);
    // The sync's callback comes before this one.
    QVERIFY(waitUntil([&] { return heard > 0; }, 30000));
    QCOMPARE(liuyaos(*b->db).count(), 0);
}

void DataSyncTest::realTimeFollowsTheSignedInAccount() {
    const PbTestUser first = m_server->createUser(u"rtfirst"_s);
    const PbTestUser second = m_server->createUser(u"rtsecond"_s);
    SyncDevice d(m_server->url());
    QVERIFY(d.login(first).success);
    QStringList seen;
    PbRealtime& realtime = d.client()->realtime();
    realtime.subscribe(u"liuyao/*"_s, [&](const OrderedJson& event) {
        seen << QString::fromStdString(event["record"].value("question", std::string()));
    });
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));
    auto createAs = [&](const PbTestUser& user, const char* question) {
        OrderedJson body = {{"author", user.id.toStdString()}, {"question", question}, {"zhuaGua", "乾为天"},
                            {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
        m_server->call("POST", u"/api/collections/liuyao/records"_s, body, user.token);
    };
    createAs(first, "第一个账号");
    QVERIFY(waitUntil([&] { return seen.contains(u"第一个账号"_s); }, 10000));

    awaitDone(d.auth()->logout());
    QVERIFY(d.login(second).success);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }, 10000));
    seen.clear();
    createAs(first, "旧账号的修改");
    createAs(second, "新账号的修改");
    QVERIFY(waitUntil([&] { return seen.contains(u"新账号的修改"_s); }, 10000));
    QTest::qWait(300);
    QCOMPARE(seen, QStringList{u"新账号的修改"_s});

    // Signed out: nothing of either account arrives any more.
    awaitDone(d.auth()->logout());
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }, 10000));
    seen.clear();
    createAs(first, "退出后一");
    createAs(second, "退出后二");
    QTest::qWait(1000);
    QCOMPARE(seen, QStringList());
}

void DataSyncTest::listingGoesOnPastOnePage() {
    // The backend answers at most 500 records a page, whatever was asked.
    constexpr int kRecords = 501;
    const PbTestUser user = m_server->createUser(u"pages"_s);
    const std::unique_ptr<PbClient> owned = clientOf(user);
    PbClient& client = *owned;
    QList<OrderedJson> bodies;
    for (int i = 0; i < kRecords; ++i) bodies << liuyaoBody(user, u"第%1问"_s.arg(i));
    // The last two sort after every id PocketBase draws: the first page ends
    // with one that another client chose, with characters a query text may
    // read otherwise, and the next page starts after it.
    const std::string oddId = (u"zzzzz+zz%20"_s + randomIdPart(4)).toStdString();
    bodies[kRecords - 2]["id"] = oddId;
    bodies[kRecords - 1]["id"] = (u"zzzzzzzzzzz"_s + randomIdPart(4)).toStdString();
    QVERIFY(createAll(client, bodies));
    QFuture<QList<OrderedJson>> listing = client.listAll(u"liuyao"_s);
    QVERIFY(waitUntil([&] { return listing.isFinished(); }));
    QSet<std::string> ids;
    for (const OrderedJson& r : listing.result()) ids.insert(r.value("id", std::string()));
    QCOMPARE(ids.size(), kRecords);
    QCOMPARE(listing.result().size(), kRecords);  // none twice
    QCOMPARE(listing.result().at(499).value("id", std::string()), oddId);

    // Page by page: the same records in the same order; a caller that
    // stops after the first page gets no other.
    for (const bool stopAtFirst : {false, true}) {
        QList<OrderedJson> handed;
        int pages = 0;
        QFuture<void> paged = client.listPages(u"liuyao"_s, [&](const PbListingPage& page) {
            ++pages;
            for (const PbListedRecord& r : page.records) handed << r.record;
            return !stopAtFirst;
        });
        QVERIFY(waitUntil([&] { return paged.isFinished(); }));
        QVERIFY(!paged.isCanceled());
        QCOMPARE(pages, stopAtFirst ? 1 : 2);
        QVERIFY(handed == (stopAtFirst ? listing.result().mid(0, 500) : listing.result()));
    }
}

void DataSyncTest::idPocketBaseTakesAtAPageEndHoldsBackNoType_data() {
    QTest::addColumn<QChar>("odd");        // a character of the id that ends the backend's first page
    QTest::addColumn<bool>("listedPast");  // whether the listing can go on after it
    QTest::newRow("no-break space") << QChar(0x00A0) << true;
    QTest::newRow("ideographic space") << QChar(0x3000) << true;
    QTest::newRow("line separator") << QChar(0x2028) << true;
    QTest::newRow("control character") << QChar(0x0001) << true;
    QTest::newRow("replacement character") << QChar(0xFFFD) << true;
    // PocketBase takes this one too, but its filter reads it as the end of
    // the filter's text: no listing goes past it, and that type alone stays
    // behind.
    QTest::newRow("NUL") << QChar(0) << false;
}

// Another client may choose the ids of its records, and PocketBase takes
// many a character the ids it draws never hold. Such an id at the end of a
// page names the next one as any other does; a type whose listing cannot go
// on holds back no other type of the run.
void DataSyncTest::idPocketBaseTakesAtAPageEndHoldsBackNoType() {
    QFETCH(QChar, odd);
    QFETCH(bool, listedPast);
    if (!m_pageUser) {
        // 499 liuyao cases whose ids sort before every row's, and a bazi case.
        const PbTestUser user = m_server->createUser(u"pageend"_s);
        QList<OrderedJson> bodies;
        for (int i = 0; i < 499; ++i) {
            bodies << liuyaoBody(user, u"第%1问"_s.arg(i));
            bodies.back()["id"] = (u"a"_s + randomIdPart(14)).toStdString();
        }
        QVERIFY(createAll(*clientOf(user), bodies));
        Bazi bazi = Bazi::create(QDateTime::currentDateTime());
        bazi.name = u"旁人"_s;
        bazi.date = QDateTime(QDate(1990, 5, 6), QTime(7, 8));
        OrderedJson body = bazi.toJson();
        body["author"] = user.id.toStdString();
        int status = 0;
        m_server->call("POST", u"/api/collections/bazi/records"_s, body, user.token, &status);
        QCOMPARE(status, 200);
        m_pageUser = user;
    }
    const PbTestUser& user = *m_pageUser;
    const std::unique_ptr<PbClient> client = clientOf(user);
    // The 500th id by the backend's order, then one more on the next page.
    const QString head = u"y"_s + randomIdPart(4) + odd;
    const QString pageEnd = head + randomIdPart(15 - int(head.toUtf8().size()));
    const QString next = u"z"_s + randomIdPart(14);
    QList<OrderedJson> bodies{liuyaoBody(user, u"页末"_s), liuyaoBody(user, u"下一页"_s)};
    bodies[0]["id"] = pageEnd.toStdString();
    bodies[1]["id"] = next.toStdString();
    QVERIFY(createAll(*client, bodies));

    // The sign-in's run of every type.
    SyncDevice d(m_server->url());
    QVERIFY(d.login(user).success);
    QCOMPARE(liuyaos(*d.db).count(), listedPast ? 501 : 500);
    QCOMPARE(bazis(*d.db).count(), 1);
    QVERIFY(deviceIds(d).contains(pageEnd));
    QCOMPARE(deviceIds(d).contains(next), listedPast);

    // The next row's page ends with its own.
    for (const QString& id : {pageEnd, next}) {
        QFuture<OrderedJson> removed = client->remove(u"liuyao"_s, id);
        QVERIFY(waitUntil([&] { return removed.isFinished(); }));
        QVERIFY(!removed.isCanceled() && removed.resultCount() == 1);
    }
}

// Another device deletes a case of a page the listing has read, and makes a
// new one, before the next page is asked for: every case that existed all
// along is still listed, so none goes from the device, and the catch-up from
// where the run left the type does not settle on the case deleted meanwhile.
void DataSyncTest::caseThatExistsThroughoutIsListedWhateverChangesMeanwhile() {
    constexpr int kCases = 1500;  // three pages of the backend's 500
    const PbTestUser user = m_server->createUser(u"keyset"_s);
    QList<OrderedJson> bodies;
    for (int i = 0; i < kCases; ++i) bodies << liuyaoBody(user, u"第%1问"_s.arg(i));
    QVERIFY(createAll(*clientOf(user), bodies));
    SyncDevice d(m_server->url());
    QVERIFY(d.login(user).success);
    QCOMPARE(deviceIds(d), backendIds(user));
    // The cases were made just now; the run below meets them later, when a
    // catch-up no longer looks at them again.
    const qint64 madeAt = *d.client()->serverTimeFloorMs();
    QVERIFY(waitUntil([&] { return *d.client()->serverTimeFloorMs() > madeAt + data_sync::kCatchUpMarginMs + 2000; }));

    // The first case of the first page: the listing goes in the order of
    // the ids, byte by byte.
    QList<QByteArray> ids;
    for (const QString& id : backendIds(user)) ids << id.toUtf8();
    std::sort(ids.begin(), ids.end());
    const QString first = QString::fromUtf8(ids.front());
    QString deleted, created;
    QObject::connect(&d.client()->network(), &QNetworkAccessManager::finished, &d.client()->network(),
                     [&](QNetworkReply* reply) {
                         if (!deleted.isEmpty() || !isListingPage(reply)) return;
                         deleted = first;
                         int status = 0;
                         m_server->call("DELETE", u"/api/collections/liuyao/records/"_s + deleted, nullptr, user.token,
                                        &status);
                         QCOMPARE(status, 204);
                         created = postLiuyao(user, u"列表中新建"_s);
                     });
    std::optional<data_sync::SyncPoint> point;
    data_sync::SyncContext context{d.client(), d.db, {}};
    context.reached = [&](SyncDataType, const std::optional<data_sync::SyncPoint>& p) { point = p; };
    awaitDone(data_sync::syncType(context, SyncDataType::liuyao));
    QVERIFY(!deleted.isEmpty() && !created.isEmpty());
    QSet<QString> throughout = backendIds(user);
    throughout.remove(created);
    QCOMPARE(throughout - deviceIds(d), QSet<QString>());

    // A reconnection's catch-up from the run's point, and the full run it
    // gives way to when it cannot tell what changed.
    QVERIFY(point);
    QFuture<bool> caughtUp = data_sync::catchUpType(context, SyncDataType::liuyao, *point);
    QVERIFY(waitUntil([&] { return caughtUp.isFinished(); }));
    if (!caughtUp.result()) awaitDone(data_sync::syncType(context, SyncDataType::liuyao));
    QCOMPARE(deviceIds(d), backendIds(user));
}

void DataSyncTest::deletionElsewhereIsAppliedWhateverTheDevicesClock_data() {
    constexpr qint64 hour = 3'600'000;
    QTest::addColumn<qint64>("skewMs");               // how far device B's wall clock is off
    QTest::addColumn<bool>("editedHereMeanwhile");  // B edits the case while its run goes on
    QTest::newRow("clock an hour behind") << -hour << false;
    QTest::newRow("clock an hour ahead") << hour << false;
    QTest::newRow("clock an hour behind, edited here during the run") << -hour << true;
}

// A case that another device deleted goes from this one at its next run,
// however its clock is set; a case edited here while that run went on stays,
// for the outbox push to settle, and so does a qimen record the run itself
// uploaded.
void DataSyncTest::deletionElsewhereIsAppliedWhateverTheDevicesClock() {
    QFETCH(qint64, skewMs);
    QFETCH(bool, editedHereMeanwhile);
    const PbTestUser user = m_server->createUser(u"skewed"_s);
    SyncDevice a(m_server->url()), b(m_server->url(), skewMs);
    a.addLiuyao(u"别处删除"_s);
    a.addLiuyao(u"一直都在"_s);
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);
    QCOMPARE(b.liuyaoQuestions(), (QStringList{u"一直都在"_s, u"别处删除"_s}));
    const Liuyao gone = *liuyaos(*a.db).where(LiuyaoQueryFilter::questionContains(u"别处删除"_s)).findFirst();
    int status = 0;
    m_server->call("DELETE", u"/api/collections/liuyao/records/"_s + *gone.objectId, nullptr, user.token, &status);
    QCOMPARE(status, 204);

    if (editedHereMeanwhile) {
        QObject::connect(&b.client()->network(), &QNetworkAccessManager::finished, &b.client()->network(),
                         [&](QNetworkReply* reply) {
                             if (!isListingPage(reply)) return;
                             CaseStore store(b.db, user.id);
                             const Liuyao mine =
                                 *liuyaos(*b.db).where(LiuyaoQueryFilter::questionContains(u"别处删除"_s)).findFirst();
                             const OrderedJson ref{{"databaseId", store.databaseId().toStdString()},
                                                   {"type", "liuyao"},
                                                   {"id", mine.id}};
                             store.update(CaseStore::versionOf(CaseStore::snapshotOf(mine)), u"edit-meanwhile"_s,
                                          {{"summary", "本机刚改"}}, ref);
                         });
    }
    Qimen q;
    q.question = u"本机奇门"_s;
    q.createdAt = QDateTime::currentDateTime();
    DiagnosticTransactions::diagnosticWriteTxn(*b.db, [&] { qimens(*b.db).put(q); });
    b.sync();
    QCOMPARE(b.liuyaoQuestions(),
             editedHereMeanwhile ? (QStringList{u"一直都在"_s, u"别处删除"_s}) : QStringList{u"一直都在"_s});
    QCOMPARE(qimens(*b.db).where(Filter::isNotNull(u"objectId"_s)).count(), 1);
    QCOMPARE(backendCount(user, u"qimen"_s), 1);
}

void DataSyncTest::serverKilledMidSyncLosesNothingAndNextSyncConverges() {
    QString why;
    std::unique_ptr<PocketBaseServer> own = PocketBaseServer::obtain(true, &why);
    if (!own) QSKIP(qPrintable(why));
    const PbTestUser user = own->createUser(u"killed"_s);
    SyncDevice a(own->url());
    constexpr int kCases = 400;
    QStringList questions;
    DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] {
        for (int i = 0; i < kCases; ++i) {
            Liuyao r;
            r.question = u"案例%1"_s.arg(i, 3, 10, QLatin1Char('0'));
            r.zhuaGua = u"乾为天"_s;
            r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
            r.createdAt = QDateTime::currentDateTime();
            liuyaos(*a.db).put(r);
            questions << r.question;
        }
    });
    // The server dies right after it has answered the 100th upload, while
    // the rest of the run's uploads are still to go.
    int answered = 0;
    QObject::connect(&a.client()->network(), &QNetworkAccessManager::finished, &a.client()->network(),
                     [&](QNetworkReply* reply) {
                         if (reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "POST" &&
                             reply->url().path().endsWith(u"/liuyao/records"_s) && ++answered == 100)
                             own->kill();
                     });
    // Signing in starts the sync of every type.
    QVERIFY(awaitResult(a.auth()->login(user.username, user.password)).success);
    QVERIFY(waitUntil([&] { return answered >= 100; }));
    a.waitUntilIdle();
    QVERIFY(!own->isRunning());
    QCOMPARE(a.liuyaoQuestions(), questions);  // nothing lost locally
    QVERIFY(liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdIsNull()).count() > 0);  // cut off mid-run

    QVERIFY(own->start());
    a.sync();
    a.sync();
    // Converged: every local case has its backend record and vice versa.
    const QList<Liuyao> local = liuyaos(*a.db).query().findAll();
    QVERIFY(std::all_of(local.begin(), local.end(), [](const Liuyao& r) { return r.objectId.has_value(); }));
    const OrderedJson page = own->call("GET", u"/api/collections/liuyao/records?perPage=1&page=1"_s, nullptr, user.token);
    QCOMPARE(page.value("totalItems", -1), int(local.size()));
    QStringList after = a.liuyaoQuestions();
    after.removeDuplicates();
    QCOMPARE(after, questions);
}

void DataSyncTest::frozenServerEndsTheRunAndClearsTheFlags_data() {
    QTest::addColumn<bool>("listed");    // the server answers the liuyao listing, then freezes
    QTest::addColumn<bool>("allTypes");  // a run of every type, not of liuyao alone
    QTest::addColumn<int>("calls");      // the most calls the run may make
    QTest::newRow("frozen before the run") << false << false << 1;
    // The run's calls go out at most 8 at a time.
    QTest::newRow("frozen after the listing, 20 uploads to go") << true << false << 8;
    // The types after liuyao are not listed once liuyao's calls got no answer.
    QTest::newRow("every type, frozen after the liuyao listing") << true << true << 8;
}

namespace {

// The ends of the full sync's spans in the journal, in order.
QList<OrderedJson> cloudSyncEnds(const DiagnosticMemorySink& sink) {
    QSet<qint64> spans;
    for (const OrderedJson& start : sink.records("operation_start"))
        if (start.value("operation", std::string()) == "cloudSync") spans.insert(start.value("id", qint64(0)));
    QList<OrderedJson> ends;
    for (const OrderedJson& end : sink.records("operation_end"))
        if (spans.contains(end.value("id", qint64(0)))) ends << end;
    return ends;
}

}  // namespace

// A server that takes requests and answers none costs a run one wait, the
// client's stall limit: once a call got no answer, the run asks nothing more.
// The journal says the run failed, though nobody waiting for it hears so.
void DataSyncTest::frozenServerEndsTheRunAndClearsTheFlags() {
    QFETCH(bool, listed);
    QFETCH(bool, allTypes);
    QFETCH(int, calls);
    QString why;
    std::unique_ptr<PocketBaseServer> own = PocketBaseServer::obtain(true, &why);
    if (!own) QSKIP(qPrintable(why));
    const PbTestUser user = own->createUser(u"frozen"_s);
    SyncDevice a(own->url());
    a.addLiuyao(u"冻结前"_s);
    QVERIFY(a.login(user).success);
    for (int i = 0; listed && i < 20; ++i) a.addLiuyao(u"待上传%1"_s.arg(i));
    a.client()->setStallLimit(std::chrono::milliseconds(1500));

    int made = 0;
    bool frozen = !listed;
    QObject::connect(&a.client()->network(), &QNetworkAccessManager::finished, &a.client()->network(),
                     [&](QNetworkReply* reply) {
                         ++made;
                         if (frozen || !isListingPage(reply)) return;
                         frozen = true;
                         own->freeze(true);
                     });
    if (frozen) own->freeze(true);
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] { DiagnosticLog::setInstance(nullptr); });
    QElapsedTimer clock;
    clock.start();
    QFuture<void> run = data_sync::syncData(*a.container, allTypes ? std::nullopt : std::optional(SyncDataType::liuyao));
    QVERIFY(waitUntil([&] { return run.isFinished(); }, 60000));
    qInfo("the run ended %lld ms after it began, the stall limit being 1500 ms", clock.elapsed());
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(a.idle());
    QVERIFY2(made - int(listed) <= calls, qPrintable(u"%1 calls"_s.arg(made)));
    QTRY_COMPARE(cloudSyncEnds(sink).size(), 1);
    QCOMPARE(cloudSyncEnds(sink)[0]["ok"], false);
    QCOMPARE(cloudSyncEnds(sink)[0]["error_type"], "PbError");

    // Once it answers again, the next run goes through.
    own->freeze(false);
    a.addLiuyao(u"解冻后"_s);
    a.sync(SyncDataType::liuyao);
    const OrderedJson page = own->call("GET", u"/api/collections/liuyao/records?perPage=1&page=1"_s, nullptr, user.token);
    QCOMPARE(page.value("totalItems", qint64(-1)), liuyaos(*a.db).count());
    QTRY_COMPARE(cloudSyncEnds(sink).size(), 2);
    QCOMPARE(cloudSyncEnds(sink)[1]["ok"], true);
}

QIWU_TEST_GUILESS_MAIN(DataSyncTest)
#include "data_sync_test.moc"
