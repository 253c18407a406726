// Against a PocketBase of the test's own that it stops and starts again: the
// backend does not replay the changes it sent while a device's live channel
// was down, so a device catches its subscribed types up once the channel is
// back. A change made during the gap reaches the other device, a device
// whose own push gave way meanwhile takes the newer version with its note, a
// run going on when the channel comes back is followed by one more, and only
// the channel's later connections (or a first one after streams that found
// no backend) start such a catch-up, once per subscribed type. It costs what
// changed: an idle program lists no collection whole however often its
// channel comes back, and changes and new cases arrive without it; a
// deletion, or more changes than one request takes, lists that collection
// whole. A start that found no backend catches up as soon as it is back.
#include "providers/sync_state_provider.h"

#include "editing_device.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_client.h"
#include "service/backend/pb_realtime.h"
#include "service/sync_notice.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <deque>

#include "support/http_relay.h"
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
// A page of a whole listing of the liuyao cases.
bool isLiuyaoListing(const QUrl& url) {
    return url.path().endsWith(u"/liuyao/records"_s) && QUrlQuery(url).queryItemValue(u"sort"_s) == u"id"_s;
}


// The record requests of one client, by collection: the pages of whole
// listings (the full sync's: any look at the records that is neither a
// catch-up's nor a count), the looks of catch-ups at what changed (newest
// first) and all of them.
class RecordRequests {
public:
    explicit RecordRequests(QNetworkAccessManager& network) {
        QObject::connect(&network, &QNetworkAccessManager::finished, &m_context, [this](QNetworkReply* reply) {
            const QString path = reply->url().path();
            if (!path.startsWith(u"/api/collections/"_s)) return;
            const QString collection = path.section(u'/', 3, 3);
            ++m_all[collection];
            // A request the backend never answered (refused, cut) looked at nothing.
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
            const bool get = reply->operation() == QNetworkAccessManager::GetOperation ||
                             reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "GET";
            const QUrlQuery query(reply->url());
            if (!get || !path.endsWith(u"/records"_s)) return;
            if (query.queryItemValue(u"sort"_s) == u"-updated"_s)
                ++m_catchUps[collection];
            else if (query.queryItemValue(u"perPage"_s) != u"1"_s)
                ++m_whole[collection];
        });
    }
    int catchUps(const QString& collection) const { return m_catchUps.value(collection); }
    QStringList listedWhole() const {
        QStringList names = m_whole.keys();
        names.sort();
        return names;
    }
    // Each collection as many times as a page of it was listed whole, sorted.
    QStringList pagesListedWhole() const {
        QStringList names;
        for (auto it = m_whole.cbegin(); it != m_whole.cend(); ++it)
            for (int i = 0; i < it.value(); ++i) names << it.key();
        names.sort();
        return names;
    }
    int all() const {
        int sum = 0;
        for (int n : m_all) sum += n;
        return sum;
    }

private:
    QObject m_context;
    QHash<QString, int> m_whole;
    QHash<QString, int> m_catchUps;
    QHash<QString, int> m_all;
};

constexpr SyncDataType kEveryType[] = {SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen};

QString shownText(const std::optional<QString>& text) { return text.value_or(QString()); }

// One line per case a device holds ("<collection>: <question or name> | <summary>"), sorted.
QStringList shownCases(SyncDevice& d) {
    QStringList lines;
    for (const Liuyao& r : liuyaos(*d.db).query().findAll())
        lines << u"liuyao: "_s + r.question + u" | "_s + shownText(r.summary);
    for (const Bazi& r : bazis(*d.db).query().findAll())
        lines << u"bazi: "_s + shownText(r.name) + u" | "_s + shownText(r.summary);
    for (const Qimen& r : qimens(*d.db).query().findAll())
        lines << u"qimen: "_s + shownText(r.question) + u" | "_s + shownText(r.summary);
    lines.sort();
    return lines;
}

}  // namespace

class SyncReconnectTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void changesSentWhileTheChannelWasDownArrive_data();
    void changesSentWhileTheChannelWasDownArrive();
    void runGoingOnWhenTheChannelComesBackIsFollowedByAnother();
    void laterConnectionsSyncEachSubscribedTypeOnce();
    void idleReconnectionsListNoCollectionWhole_data();
    void idleReconnectionsListNoCollectionWhole();
    void changesDuringTheGapCostWhatChanged_data();
    void changesDuringTheGapCostWhatChanged();
    void channelOnARoadThatHangsIsReplaced_data();
    void channelOnARoadThatHangsIsReplaced();
    void startThatFoundNoBackendCatchesUpOnItsReturn_data();
    void startThatFoundNoBackendCatchesUpOnItsReturn();

private:
    // Stops the backend and waits until `device` has seen its channel drop.
    bool stopBackend(SyncDevice& device) {
        QSignalSpy lost(&device.client()->realtime(), &PbRealtime::disconnected);
        m_server->kill();
        return waitUntil([&] { return lost.count() > 0; }, 30000);
    }

    // A backend record of `user` made, changed or deleted over the REST
    // interface, as another device's sync would.
    QString post(const PbTestUser& user, const QString& collection, OrderedJson fields) {
        fields["author"] = user.id.toStdString();
        const OrderedJson made = m_server->call("POST", recordsPath(collection), fields, user.token);
        return QString::fromStdString(made.value("id", std::string()));
    }
    bool patch(const PbTestUser& user, const QString& collection, const QString& id, const OrderedJson& fields) {
        int status = 0;
        m_server->call("PATCH", recordsPath(collection) + u'/' + id, fields, user.token, &status);
        return status == 200;
    }
    bool remove(const PbTestUser& user, const QString& collection, const QString& id) {
        int status = 0;
        m_server->call("DELETE", recordsPath(collection) + u'/' + id, OrderedJson(), user.token, &status);
        return status == 204;
    }
    static QString recordsPath(const QString& collection) { return u"/api/collections/%1/records"_s.arg(collection); }
    // The lines of shownCases for what the backend holds for `user`.
    QStringList heldCases(const PbTestUser& user) {
        QStringList lines;
        for (SyncDataType type : kEveryType) {
            const QString name = data_sync::typeName(type);
            const char* key = type == SyncDataType::bazi ? "name" : "question";
            const OrderedJson page = m_server->call("GET", recordsPath(name) + u"?perPage=500"_s, OrderedJson(), user.token);
            for (const OrderedJson& r : page.value("items", OrderedJson::array()))
                lines << name + u": "_s + json_util::textAt(r, key) + u" | "_s + json_util::textAt(r, "summary");
        }
        lines.sort();
        return lines;
    }
    // One case of each type on the backend, made elsewhere.
    QHash<QString, QString> seed(const PbTestUser& user) {
        Liuyao l;
        l.question = u"旧案"_s;
        l.zhuaGua = u"乾为天"_s;
        l.yaoList = QList<YaoType>(6, YaoType::shaoyang);
        l.summary = u"旧断"_s;
        Bazi b = Bazi::create(QDateTime::currentDateTime());
        b.name = u"旧人"_s;
        b.date = QDateTime(QDate(1990, 5, 6), QTime(7, 8));
        Qimen q;
        q.question = u"奇门旧案"_s;
        return {{u"liuyao"_s, post(user, u"liuyao"_s, l.toJson())},
                {u"bazi"_s, post(user, u"bazi"_s, b.toJson())},
                {u"qimen"_s, post(user, u"qimen"_s, q.toJson())}};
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
    RecordRequests requests(d.client()->network());
    PbRealtime& realtime = d.client()->realtime();
    data_sync::subscribeDataChange(*d.container, SyncDataType::liuyao);
    data_sync::subscribeDataChange(*d.container, SyncDataType::bazi);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));

    for (int connection = 2; connection <= 3; ++connection) {
        QVERIFY(stopBackend(d));
        QVERIFY(m_server->start());
        const int runs = connection - 1;
        QVERIFY(waitUntil([&] {
            return realtime.isSubscribed() && requests.catchUps(u"liuyao"_s) >= runs &&
                   requests.catchUps(u"bazi"_s) >= runs && d.idle();
        }));
    }
    // One more run of each type by hand: anything still pending is counted.
    d.sync(SyncDataType::liuyao);
    d.sync(SyncDataType::bazi);
    QCOMPARE(requests.catchUps(u"liuyao"_s), 2);
    QCOMPARE(requests.catchUps(u"bazi"_s), 2);
    QCOMPARE(requests.catchUps(u"qimen"_s), 0);
    QCOMPARE(requests.listedWhole(), (QStringList{u"bazi"_s, u"liuyao"_s}));
}

void SyncReconnectTest::idleReconnectionsListNoCollectionWhole_data() {
    QTest::addColumn<bool>("started");  // a start with a kept sign-in, else a sign-in
    QTest::newRow("after a sign-in") << false;
    // The start's sync runs before the live channel is up, and its first
    // listing is the client's first answer.
    QTest::newRow("after a start") << true;
}

void SyncReconnectTest::idleReconnectionsListNoCollectionWhole() {
    QFETCH(bool, started);
    const PbTestUser user = m_server->createUser(u"idle"_s);
    seed(user);
    {
        // More liuyao cases than one page of a listing holds (the backend
        // gives 500 at most).
        SyncDevice other(m_server->url());
        QVERIFY(other.login(user).success);
        DiagnosticTransactions::diagnosticWriteTxn(*other.db, [&] {
            for (int i = 0; i < 600; ++i) {
                Liuyao r;
                r.question = u"案%1"_s.arg(i);
                r.zhuaGua = u"乾为天"_s;
                r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
                r.createdAt = QDateTime::currentDateTime();
                liuyaos(*other.db).put(r);
            }
        });
        other.sync(SyncDataType::liuyao);
        // The cases were made just now; an idle program meets them long
        // after, when a catch-up no longer looks at them again.
        const qint64 made = *other.client()->serverTimeFloorMs();
        QVERIFY(waitUntil([&] { return *other.client()->serverTimeFloorMs() > made + data_sync::kCatchUpMarginMs + 2000; }));
    }
    SyncDevice d(m_server->url());
    // Either syncs every type, before the live channel is up.
    if (started) {
        d.signInKept(user);
        d.sync();
    } else {
        QVERIFY(d.login(user).success);
    }
    RecordRequests requests(d.client()->network());
    PbRealtime& realtime = d.client()->realtime();
    for (SyncDataType type : kEveryType) data_sync::subscribeDataChange(*d.container, type);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));

    // The backend ends an idle stream every five minutes, four times in the
    // first twenty; a restart ends it the same way for the program.
    QSignalSpy back(&realtime, &PbRealtime::reconnected);
    constexpr int kReconnections = 4;
    for (int i = 1; i <= kReconnections; ++i) {
        QVERIFY(stopBackend(d));
        QVERIFY(m_server->start());
        QVERIFY(waitUntil([&] { return back.count() >= i && d.idle(); }));
    }
    qInfo("%d reconnections of an idle program: %d record requests, collections listed whole: %s", kReconnections,
          requests.all(), qPrintable(requests.listedWhole().join(u", "_s)));
    QCOMPARE(requests.listedWhole(), QStringList());
    QVERIFY(requests.all() <= kReconnections * 3 * 2);
    QCOMPARE(shownCases(d).size(), 603);
}

void SyncReconnectTest::changesDuringTheGapCostWhatChanged_data() {
    QTest::addColumn<QString>("gap");               // what happens elsewhere while the watcher's channel is down
    QTest::addColumn<QStringList>("listedWhole");  // the collections the watcher then lists whole
    QTest::newRow("edits") << u"edits"_s << QStringList();
    QTest::newRow("new cases") << u"new cases"_s << QStringList();
    QTest::newRow("a deletion") << u"a deletion"_s << QStringList{u"bazi"_s};
    QTest::newRow("a deletion beside a new case") << u"a deletion beside a new case"_s << QStringList{u"liuyao"_s};
    QTest::newRow("more changes than one look takes") << u"many new cases"_s << QStringList{u"liuyao"_s};
}

void SyncReconnectTest::changesDuringTheGapCostWhatChanged() {
    QFETCH(QString, gap);
    QFETCH(QStringList, listedWhole);
    const PbTestUser user = m_server->createUser(u"gapcost"_s);
    const QHash<QString, QString> ids = seed(user);
    SyncDevice w(m_server->url());
    QVERIFY(w.login(user).success);
    for (SyncDataType type : kEveryType) data_sync::subscribeDataChange(*w.container, type);
    PbRealtime& realtime = w.client()->realtime();
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));
    RecordRequests requests(w.client()->network());

    HeldRequests held(w.client()->network());
    held.hold(u"live"_s, isLiveChannel);
    QVERIFY(stopBackend(w));
    QVERIFY(m_server->start());
    Liuyao added;
    added.question = u"新案"_s;
    added.zhuaGua = u"天风姤"_s;
    added.yaoList = QList<YaoType>(6, YaoType::shaoyin);
    if (gap == u"edits"_s) {
        QVERIFY(patch(user, u"liuyao"_s, ids[u"liuyao"_s], {{"summary", "新断"}}));
        QVERIFY(patch(user, u"bazi"_s, ids[u"bazi"_s], {{"summary", "身强"}}));
        QVERIFY(patch(user, u"qimen"_s, ids[u"qimen"_s], {{"summary", "吉"}}));
    } else if (gap == u"new cases"_s) {
        QVERIFY(!post(user, u"liuyao"_s, added.toJson()).isEmpty());
        Qimen q;
        q.question = u"奇门新案"_s;
        QVERIFY(!post(user, u"qimen"_s, q.toJson()).isEmpty());
    } else if (gap == u"a deletion"_s) {
        QVERIFY(remove(user, u"bazi"_s, ids[u"bazi"_s]));
    } else if (gap == u"a deletion beside a new case"_s) {
        // The total stays as it was: only the new case tells of the deletion.
        QVERIFY(remove(user, u"liuyao"_s, ids[u"liuyao"_s]));
        QVERIFY(!post(user, u"liuyao"_s, added.toJson()).isEmpty());
    } else {
        for (int i = 0; i < data_sync::kCatchUpPage + 20; ++i) {
            added.question = u"新案%1"_s.arg(i);
            QVERIFY(!post(user, u"liuyao"_s, added.toJson()).isEmpty());
        }
    }
    const QStringList expected = heldCases(user);

    QElapsedTimer back;
    back.start();
    held.release(u"live"_s);
    QTRY_COMPARE_WITH_TIMEOUT(shownCases(w), expected, 60000);
    qInfo("the watcher shows every change %lld ms after its channel was let through", back.elapsed());
    w.waitUntilIdle();
    QCOMPARE(shownCases(w), expected);
    QCOMPARE(requests.listedWhole(), listedWhole);
}

void SyncReconnectTest::channelOnARoadThatHangsIsReplaced_data() {
    QTest::addColumn<bool>("named");  // the road hangs under a stream the backend named, else under the next one
    // A network change or a resume from sleep: no end, no refusal, nothing.
    QTest::newRow("next connection accepted, never answered") << false;
    QTest::newRow("named stream gone silent") << true;
}

// The live channel's road hangs: the backend's own end of it (the idle close
// after five minutes among them) never arrives. A stream the backend has not
// named in time, or that says nothing past the backend's idle close, is
// given up for a new one, and a change made elsewhere meanwhile arrives
// within seconds of the road carrying again.
void SyncReconnectTest::channelOnARoadThatHangsIsReplaced() {
    QFETCH(bool, named);
    const PbTestUser user = m_server->createUser(u"hang"_s);
    const QHash<QString, QString> ids = seed(user);
    HttpRelay relay(m_server->url());
    SyncDevice w(relay.url());
    QVERIFY(w.login(user).success);
    PbRealtime& realtime = w.client()->realtime();
    data_sync::subscribeDataChange(*w.container, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));

    // Limits of seconds, where the program waits 10 s for the naming and
    // 5 min 20 s through silence.
    realtime.setStreamLimits(std::chrono::milliseconds(1500), std::chrono::milliseconds(named ? 1500 : 320000));
    if (named) {
        relay.silenceOpen([](const RelayedRequest& r) { return r.is("GET", "/api/realtime"); });
    } else {
        const auto streams = [&] { return relay.count([](const RelayedRequest& r) { return r.is("GET", "/api/realtime"); }); };
        const int before = streams();
        relay.setBlackHole(true);
        relay.cutAll();
        QVERIFY(waitUntil([&] { return streams() > before; }, 10000));
    }
    QVERIFY(patch(user, u"liuyao"_s, ids[u"liuyao"_s], {{"summary", "断路时的修改"}}));
    const QStringList expected = heldCases(user);
    QElapsedTimer open;
    open.start();
    relay.setBlackHole(false);
    QTRY_COMPARE_WITH_TIMEOUT(shownCases(w), expected, 20000);
    qInfo("the change is on the device %lld ms after it was made and the road carried again", open.elapsed());
    w.waitUntilIdle();
}

void SyncReconnectTest::startThatFoundNoBackendCatchesUpOnItsReturn_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("listedWhole");  // the pages listed whole from the return on
    const QStringList everyType{u"bazi"_s, u"liuyao"_s, u"qimen"_s};
    // The program starts while nothing answers: its sync fails at once, its
    // channel tries again and again.
    QTest::newRow("sync and channel refused") << u"no backend"_s << everyType;
    // The sync's request is refused just before the backend comes back, and
    // the channel's first try finds it there.
    QTest::newRow("sync refused just before the channel's first try") << u"sync refused"_s << everyType;
    // The sync's request went out on a road that was gone and hears nothing
    // until after the channel came in on a new one.
    QTest::newRow("sync unanswered past the channel's arrival") << u"sync unanswered"_s << everyType;
    // The sync went through and only the channel found no backend: what
    // changed meanwhile comes without a second listing.
    QTest::newRow("sync through, channel refused") << u"channel refused"_s << QStringList();
}

// A start while the backend is out of reach: whatever the start's sync owed,
// and what changed elsewhere while the channel could not hear it, is on the
// device within seconds of the backend's return, not when the idle stream is
// next replaced minutes later.
void SyncReconnectTest::startThatFoundNoBackendCatchesUpOnItsReturn() {
    QFETCH(QString, start);
    QFETCH(QStringList, listedWhole);
    const PbTestUser user = m_server->createUser(u"start"_s);
    seed(user);
    HttpRelay relay(m_server->url());
    SyncDevice w(relay.url());
    const bool syncFails = start == u"no backend"_s || start == u"sync refused"_s;
    if (syncFails) relay.setRefusing(true);
    w.signInKept(user);
    PbRealtime& realtime = w.client()->realtime();
    HeldRequests held(w.client()->network());
    auto subscribe = [&] {
        for (SyncDataType type : kEveryType) data_sync::subscribeDataChange(*w.container, type);
    };

    // The start: its sync of every type, and the channel.
    QSignalSpy lost(&realtime, &PbRealtime::disconnected);
    if (start == u"no backend"_s) subscribe();
    if (start == u"sync unanswered"_s) held.hold(u"listing"_s, isLiuyaoListing);
    QFuture<void> startSync = data_sync::syncData(*w.container);
    if (start == u"sync unanswered"_s) {
        QVERIFY(waitUntil([&] { return held.taken(u"listing"_s) > 0; }));
    } else {
        QVERIFY(waitUntil([&] { return startSync.isFinished(); }));
    }
    if (start == u"channel refused"_s) {
        relay.setRefusing(true);
        relay.cutAll();
        subscribe();
    }
    if (start == u"no backend"_s || start == u"channel refused"_s)
        QVERIFY(waitUntil([&] { return lost.count() > 0; }));
    QVERIFY(!realtime.isSubscribed());
    RecordRequests requests(w.client()->network());

    // Another device makes a case meanwhile.
    Liuyao added;
    added.question = u"断线时新起的案"_s;
    added.zhuaGua = u"天风姤"_s;
    added.yaoList = QList<YaoType>(6, YaoType::shaoyin);
    QVERIFY(!post(user, u"liuyao"_s, added.toJson()).isEmpty());
    const QStringList expected = heldCases(user);

    QElapsedTimer back;
    if (start == u"sync unanswered"_s) {
        subscribe();
        QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }));
        back.start();
        held.release(u"listing"_s);
    } else {
        back.start();
        relay.setRefusing(false);
        if (start == u"sync refused"_s) subscribe();
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownCases(w), expected, 15000);
    qInfo("every case is on the device %lld ms after the backend's return", back.elapsed());
    w.waitUntilIdle();
    QVERIFY(startSync.isFinished());
    QCOMPARE(requests.pagesListedWhole(), listedWhole);
}

QIWU_TEST_GUILESS_MAIN(SyncReconnectTest)
#include "sync_reconnect_test.moc"
