// Against a PocketBase of the test's own that it stops and starts again: the
// backend does not replay the changes it sent while a device's live channel
// was down, so a device syncs its subscribed types once the channel is back.
// A change made during the gap reaches the other device, a device whose own
// push gave way meanwhile takes the newer version with its note, a run going
// on when the channel comes back is followed by one more, and only the
// channel's later connections start such a sync, once per subscribed type.
#include "providers/sync_state_provider.h"

#include "case_store_fixture.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_client.h"
#include "service/backend/pb_realtime.h"
#include "service/sync_notice.h"
#include "sync_device.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <deque>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// Requests of one client that a rule picks go to a listener of the test's
// own, which takes them and answers nothing, as a backend out of reach does.
// Once the rule is released they fail, and later ones go to the backend.
class HeldRequests {
public:
    using Rule = std::function<bool(const QUrl&)>;

    explicit HeldRequests(QNetworkAccessManager& network) : m_rules(std::make_shared<Rules>()) {
        network.setProxyFactory(new Factory(m_rules));
    }

    void hold(const QString& name, Rule matches) {
        auto listener = std::make_shared<QTcpServer>();
        QVERIFY(listener->listen(QHostAddress::LocalHost));
        QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [this, name, l = listener.get()] {
            while (QTcpSocket* socket = l->nextPendingConnection()) m_taken[name] << socket;
        });
        m_listeners[name] = listener;
        QMutexLocker lock(&m_rules->mutex);
        m_rules->byName[name] = {std::move(matches), listener->serverPort()};
    }

    int taken(const QString& name) const { return int(m_taken.value(name).size()); }

    void release(const QString& name) {
        {
            QMutexLocker lock(&m_rules->mutex);
            m_rules->byName.remove(name);
        }
        for (QTcpSocket* socket : m_taken.take(name)) socket->abort();
        if (auto listener = m_listeners.take(name)) listener->close();
    }

private:
    struct Rules {
        QMutex mutex;
        QHash<QString, std::pair<Rule, quint16>> byName;
    };
    class Factory : public QNetworkProxyFactory {
    public:
        explicit Factory(std::shared_ptr<Rules> rules) : m_rules(std::move(rules)) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
            QMutexLocker lock(&m_rules->mutex);
            for (const auto& [matches, port] : std::as_const(m_rules->byName))
                if (matches(query.url())) return {QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port)};
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }

    private:
        std::shared_ptr<Rules> m_rules;
    };

    std::shared_ptr<Rules> m_rules;
    QHash<QString, std::shared_ptr<QTcpServer>> m_listeners;
    QHash<QString, QList<QTcpSocket*>> m_taken;  // owned by their listener
};

bool isLiveChannel(const QUrl& url) { return url.path() == u"/api/realtime"_s; }
// An upload: a POST to the collection, the only call there without a query.
bool isLiuyaoUpload(const QUrl& url) { return url.path().endsWith(u"/liuyao/records"_s) && !url.hasQuery(); }

// A device with the case store and outbox push the program builds on its
// backend client: edits are stamped on the server's clock as the device
// knows it, `shiftMs` later to stand for an edit made that much later.
struct EditingDevice : SyncDevice {
    explicit EditingDevice(const QUrl& url) : SyncDevice(url) {}

    bool signIn(const PbTestUser& user) {
        if (!login(user).success) return false;
        backend = client();
        store = std::make_shared<CaseStore>(db, user.id, CaseStore::EnsureCurrent{}, CaseStore::OnChanged{},
                                            [this] { return backend->serverClock().nowMs() + shiftMs; });
        push = std::make_shared<AgentCaseSync>(db, backend, user.id, AgentCaseSync::CurrentCheck{});
        return true;
    }
    Liuyao only() { return *liuyaos(*db).query().findFirst(); }
    void editSummary(const QString& summary, qint64 laterMs) {
        const OrderedJson ref = {{"databaseId", store->databaseId().toStdString()}, {"type", "liuyao"}, {"id", only().id}};
        shiftMs = laterMs;
        const OrderedJson now = store->get(ref);
        store->update(QString::fromStdString(now["version"].get<std::string>()), u"edit-summary"_s,
                      {{"summary", summary.toStdString()}}, ref);
        shiftMs = 0;
    }
    QString summary() { return only().summary.value_or(QString()); }
    bool noticed() { return sync_notice::read(*db, u"liuyao"_s, only().id).has_value(); }

    std::shared_ptr<PbClient> backend;
    std::shared_ptr<CaseStore> store;
    std::shared_ptr<AgentCaseSync> push;
    qint64 shiftMs = 0;
};

}  // namespace

class SyncReconnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void changesSentWhileTheChannelWasDownArrive_data();
    void changesSentWhileTheChannelWasDownArrive();
    void runGoingOnWhenTheChannelComesBackIsFollowedByAnother();
    void laterConnectionsSyncEachSubscribedTypeOnce();

private:
    // Stops the backend and waits until `device` has seen its channel drop.
    bool stopBackend(SyncDevice& device) {
        QSignalSpy lost(&device.client()->realtime(), &PbRealtime::disconnected);
        m_server->kill();
        return waitUntil([&] { return lost.count() > 0; }, 30000);
    }

    std::unique_ptr<PocketBaseServer> m_server;
};

void SyncReconnectTest::init() {
    QString why;
    m_server = PocketBaseServer::obtain(true, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void SyncReconnectTest::changesSentWhileTheChannelWasDownArrive_data() {
    QTest::addColumn<QList<qint64>>("editedAt");  // when devices 0 and 1 edit the summary offline; -1: no edit
    QTest::addColumn<int>("watcher");             // the subscribed device, whose channel comes back last
    QTest::addColumn<int>("latest");              // whose summary every device ends with
    QTest::addColumn<bool>("told");               // whether the watcher is told its edit gave way
    QTest::newRow("the other device's edit") << QList<qint64>{0, -1} << 1 << 0 << false;
    QTest::newRow("own edit, sent first, gives way to a newer one") << QList<qint64>{0, 5000} << 0 << 1 << true;
}

void SyncReconnectTest::changesSentWhileTheChannelWasDownArrive() {
    QFETCH(QList<qint64>, editedAt);
    QFETCH(int, watcher);
    QFETCH(int, latest);
    QFETCH(bool, told);
    const PbTestUser user = m_server->createUser(u"gap"_s);
    std::deque<EditingDevice> devices;
    for (int i = 0; i < 2; ++i) QVERIFY(devices.emplace_back(m_server->url()).signIn(user));
    devices[0].store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"made"_s);
    QVERIFY(pushAndWait(*devices[0].push));
    devices[1].sync(SyncDataType::liuyao);
    EditingDevice& w = devices[watcher];
    data_sync::subscribeDataChange(*w.container, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return w.backend->realtime().isSubscribed(); }));

    // The watcher's channel comes back only after every push, as it does
    // once its reconnection delay has grown; the pushes go through.
    HeldRequests held(w.backend->network());
    held.hold(u"live"_s, isLiveChannel);
    QVERIFY(stopBackend(w));
    for (int i = 0; i < 2; ++i)
        if (editedAt[i] >= 0) devices[i].editSummary(u"设备%1的断语"_s.arg(i), editedAt[i]);
    QVERIFY(m_server->start());
    for (int i = 0; i < 2; ++i)
        if (editedAt[i] >= 0) QVERIFY(pushAndWait(*devices[i].push));
    QVERIFY(!w.backend->realtime().isSubscribed());

    QElapsedTimer back;
    back.start();
    held.release(u"live"_s);
    QTRY_COMPARE_WITH_TIMEOUT(w.summary(), u"设备%1的断语"_s.arg(latest), 60000);
    qInfo("the watcher shows the change %lld ms after its channel was let through", back.elapsed());
    w.waitUntilIdle();
    QCOMPARE(w.noticed(), told);
}

void SyncReconnectTest::runGoingOnWhenTheChannelComesBackIsFollowedByAnother() {
    const PbTestUser user = m_server->createUser(u"running"_s);
    SyncDevice a(m_server->url()), b(m_server->url());
    QVERIFY(a.login(user).success);
    QVERIFY(b.login(user).success);
    data_sync::subscribeDataChange(*b.container, SyncDataType::liuyao);
    PbRealtime& realtime = b.client()->realtime();
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));

    HeldRequests held(b.client()->network());
    held.hold(u"live"_s, isLiveChannel);
    held.hold(u"upload"_s, isLiuyaoUpload);
    QVERIFY(stopBackend(b));
    QVERIFY(m_server->start());
    // B's run lists the collection, then waits on its upload…
    b.addLiuyao(u"B的新案"_s);
    QFuture<void> run = data_sync::syncData(*b.container, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return held.taken(u"upload"_s) > 0; }));
    // …while A's case reaches the backend and B's channel comes back.
    a.addLiuyao(u"A的新案"_s);
    a.sync(SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return held.taken(u"live"_s) > 0; }));
    held.release(u"live"_s);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));
    QVERIFY(!run.isFinished());

    held.release(u"upload"_s);
    QTRY_VERIFY_WITH_TIMEOUT(b.liuyaoQuestions().contains(u"A的新案"_s), 60000);
    b.waitUntilIdle();
}

void SyncReconnectTest::laterConnectionsSyncEachSubscribedTypeOnce() {
    const PbTestUser user = m_server->createUser(u"count"_s);
    SyncDevice d(m_server->url());
    QVERIFY(d.login(user).success);
    QHash<QString, int> listings;  // runs of a type, by the listing of its collection
    QObject::connect(&d.client()->network(), &QNetworkAccessManager::finished, &d.client()->network(),
                     [&](QNetworkReply* reply) {
                         const QString path = reply->url().path();
                         const QVariant verb = reply->request().attribute(QNetworkRequest::CustomVerbAttribute);
                         if (verb.toByteArray() == "GET" && path.endsWith(u"/records"_s))
                             ++listings[path.section(u'/', 3, 3)];
                     });
    PbRealtime& realtime = d.client()->realtime();
    realtime.setReconnectDelays(std::chrono::milliseconds(100), std::chrono::milliseconds(400));
    data_sync::subscribeDataChange(*d.container, SyncDataType::liuyao);
    data_sync::subscribeDataChange(*d.container, SyncDataType::bazi);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));

    for (int connection = 2; connection <= 3; ++connection) {
        QVERIFY(stopBackend(d));
        QVERIFY(m_server->start());
        const int runs = connection - 1;
        QVERIFY(waitUntil([&] {
            return realtime.isSubscribed() && listings.value(u"liuyao"_s) >= runs &&
                   listings.value(u"bazi"_s) >= runs && d.idle();
        }));
    }
    // One more run of each type by hand: anything still pending is counted.
    d.sync(SyncDataType::liuyao);
    d.sync(SyncDataType::bazi);
    QCOMPARE(listings.value(u"liuyao"_s), 3);
    QCOMPARE(listings.value(u"bazi"_s), 3);
    QCOMPARE(listings.value(u"qimen"_s), 0);
}

QIWU_TEST_GUILESS_MAIN(SyncReconnectTest)
#include "sync_reconnect_test.moc"
