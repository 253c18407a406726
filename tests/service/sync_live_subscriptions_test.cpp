// The live channel's topics over a relay that keeps a submission from the
// backend (so a later one reaches it first) or fails one on the way, against
// a real PocketBase. Each submission replaces the whole set the backend
// holds, in the order the backend takes them: whatever that order, it ends
// with the set the device holds, so a record made elsewhere reaches the
// device as an event for every type it follows, round after round and across
// a switch of accounts.
#include "providers/sync_state_provider.h"

#include "model/bazi.h"
#include "service/backend/pb_client.h"
#include "service/backend/pb_realtime.h"
#include "sync_device.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>
#include <QTest>

#include "support/http_relay.h"
#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr int kLiveRounds = 20;
constexpr int kFirstAccountCases = 3;

// The record ids of the change events the sync's subscriptions received,
// by collection, read from their debug lines while it lives (the lines
// themselves are not printed).
class LiveEventIds {
public:
    LiveEventIds() {
        s_ids = &m_ids;
        QLoggingCategory::setFilterRules(u"qiwu.sync.debug=true"_s);
        s_next = qInstallMessageHandler(&LiveEventIds::take);
    }
    ~LiveEventIds() {
        qInstallMessageHandler(s_next);
        QLoggingCategory::setFilterRules(QString());
        s_ids = nullptr;
    }
    bool has(const QString& collection, const QString& id) const { return m_ids.value(collection).contains(id); }

private:
    static void take(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtDebugMsg && context.category && qstrcmp(context.category, "qiwu.sync") == 0) {
            // "<collection> changed action: <action>, model: <record id>"
            const qsizetype action = message.indexOf(u" changed action: "_s);
            const qsizetype model = message.lastIndexOf(u", model: "_s);
            if (s_ids && action > 0 && model > action) (*s_ids)[message.left(action)].insert(message.mid(model + 9));
            return;
        }
        if (s_next) s_next(type, context, message);
    }
    static inline QHash<QString, QSet<QString>>* s_ids = nullptr;
    static inline QtMessageHandler s_next = nullptr;
    QHash<QString, QSet<QString>> m_ids;
};

bool isLiveSubmission(const RelayedRequest& r) { return r.is("POST", "/api/realtime"); }

// The topics a submission sends, sorted.
QStringList submittedTopics(const RelayedRequest& r) {
    QStringList topics;
    const OrderedJson body = json_util::parseOrDiscard(r.body);
    for (const OrderedJson& t : json_util::valueAt(body, "subscriptions")) {
        if (t.is_string()) topics << QString::fromStdString(t.get<std::string>());
    }
    topics.sort();
    return topics;
}

// A match that takes the first submission it is asked about, and no other.
HttpRelay::Match firstLiveSubmission() {
    auto taken = std::make_shared<bool>(false);
    return [taken](const RelayedRequest& r) { return isLiveSubmission(r) && !std::exchange(*taken, true); };
}

// The device's submissions of its topics that have no answer yet, as the
// device sees them.
int pendingLiveSubmissions(PbClient& client) {
    int n = 0;
    for (const QNetworkReply* reply : client.network().findChildren<QNetworkReply*>()) {
        n += reply->url().path() == u"/api/realtime"_s && reply->operation() != QNetworkAccessManager::GetOperation &&
             !reply->isFinished();
    }
    return n;
}

// Runs the event loop until what was posted before this call has run (the
// channel sends the changes of a turn from there).
void finishTurn() {
    bool turned = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&turned] { turned = true; }, Qt::QueuedConnection);
    waitUntil([&turned] { return turned; });
}

}  // namespace

class SyncLiveSubscriptionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void setsThatCrossOnTheWayEndAsTheDeviceHoldsThem_data();
    void setsThatCrossOnTheWayEndAsTheDeviceHoldsThem();
    void accountSwitchKeepsTheEventsOfTheNextAccount_data();
    void accountSwitchKeepsTheEventsOfTheNextAccount();

private:
    // A record of `user` in `collection` made by another client; its id.
    QString makeRecord(const PbTestUser& user, const QString& collection);
    // Signs `d` in as `user`, as a sign-in leaves the authentication store
    // (the backend's check of the password is slow by design, and not what
    // is tested here), and waits for the sync that follows.
    void signIn(SyncDevice& d, const PbTestUser& user);

    std::unique_ptr<PocketBaseServer> m_server;
    std::optional<PbTestUser> m_watcher;  // follows liuyao and bazi
    std::optional<PbTestUser> m_first;    // has cases on the backend
    std::optional<PbTestUser> m_next;     // signs in after m_first
    QHash<QString, OrderedJson> m_records;  // the user records, by id
};

void SyncLiveSubscriptionsTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
    m_watcher = m_server->createUser(u"crossing"_s);
    m_first = m_server->createUser(u"switchfrom"_s);
    m_next = m_server->createUser(u"switchto"_s);
    for (const PbTestUser& user : {*m_first, *m_next})
        m_records.insert(user.id, m_server->call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token));
    for (int i = 0; i < kFirstAccountCases; ++i) QVERIFY(!makeRecord(*m_first, u"liuyao"_s).isEmpty());
}

QString SyncLiveSubscriptionsTest::makeRecord(const PbTestUser& user, const QString& collection) {
    OrderedJson body;
    if (collection == u"bazi"_s) {
        Bazi b = Bazi::create(QDateTime::currentDateTime());
        b.name = u"别处的八字"_s;
        b.date = QDateTime(QDate(1990, 5, 6), QTime(7, 8));
        body = b.toJson();
    } else {
        body = {{"question", "别处的六爻"}, {"zhuaGua", "乾为天"},
                {"yaoList", "shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang"}};
    }
    body["author"] = user.id.toStdString();
    const OrderedJson made = m_server->call("POST", u"/api/collections/%1/records"_s.arg(collection), body, user.token);
    return json_util::textAt(made, "id");
}

void SyncLiveSubscriptionsTest::signIn(SyncDevice& d, const PbTestUser& user) {
    d.auth();  // follows the account from here
    d.client()->authStore().save(user.token, m_records.value(user.id));
    d.waitUntilIdle();
}

void SyncLiveSubscriptionsTest::setsThatCrossOnTheWayEndAsTheDeviceHoldsThem_data() {
    // Per event-loop turn, what the device does to its subscriptions:
    // "take:<type>" subscribes through data_sync::subscribeDataChange (which
    // drops the type's subscription and makes it again), "drop:<type>"
    // unsubscribes the type's topic.
    QTest::addColumn<QStringList>("turns");
    QTest::addColumn<int>("submissions");  // what the device sends for them
    QTest::newRow("both types subscribed again in one turn") << QStringList{u"take:liuyao take:bazi"_s} << 0;
    QTest::newRow("a type dropped, taken again a turn later") << QStringList{u"drop:bazi"_s, u"take:bazi"_s} << 2;
    // For a moment of that turn no topic is left: the stream stays.
    QTest::newRow("both dropped and one taken back in a turn, the other a turn later")
        << QStringList{u"drop:liuyao drop:bazi take:liuyao"_s, u"take:bazi"_s} << 2;
    QTest::newRow("one type dropped while the other is taken back, a turn each")
        << QStringList{u"drop:liuyao"_s, u"take:liuyao drop:bazi"_s, u"take:bazi"_s} << 2;
}

// Every submission whose set is not the one the device ends with is kept
// from the backend until every other has been answered: it reaches the
// backend last. Both types' events arrive all the same, every round.
void SyncLiveSubscriptionsTest::setsThatCrossOnTheWayEndAsTheDeviceHoldsThem() {
    QFETCH(QStringList, turns);
    QFETCH(int, submissions);
    HttpRelay relay(m_server->url());
    SyncDevice d(relay.url());
    QVERIFY(d.login(*m_watcher).success);
    data_sync::setChangeDebounce(*d.container, std::chrono::milliseconds(50));
    const std::shared_ptr<PbClient> client = d.client();
    PbRealtime& realtime = client->realtime();
    LiveEventIds events;
    for (SyncDataType type : {SyncDataType::liuyao, SyncDataType::bazi}) data_sync::subscribeDataChange(*d.container, type);
    QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }, 10000));
    const auto setOnTheWay = [](const RelayedRequest& r) {
        return isLiveSubmission(r) && submittedTopics(r) != QStringList{u"bazi/*"_s, u"liuyao/*"_s};
    };
    relay.holdRequests(setOnTheWay);

    for (int round = 1; round <= kLiveRounds; ++round) {
        const int before = relay.count(isLiveSubmission);
        for (const QString& turn : turns) {
            for (const QString& step : turn.split(u' ')) {
                const QString name = step.section(u':', 1);
                if (step.startsWith(u"drop:"_s))
                    realtime.unsubscribe(name + u"/*"_s);
                else
                    data_sync::subscribeDataChange(*d.container, name == u"bazi"_s ? SyncDataType::bazi
                                                                                   : SyncDataType::liuyao);
            }
            finishTurn();
        }
        // Whatever the device sent is answered, but for what the relay holds.
        QVERIFY(waitUntil([&] { return pendingLiveSubmissions(*client) == relay.heldRequests(); }, 10000));
        const int sentWhileHeld = relay.count(isLiveSubmission) - before;
        const bool subscribedWhileHeld = realtime.isSubscribed();
        relay.releaseRequests();
        relay.holdRequests(setOnTheWay);
        QVERIFY(waitUntil([&] { return pendingLiveSubmissions(*client) == 0 && realtime.isSubscribed(); }, 10000));
        QCOMPARE(relay.heldRequests(), 0);

        const QString liuyaoId = makeRecord(*m_watcher, u"liuyao"_s);
        const QString baziId = makeRecord(*m_watcher, u"bazi"_s);
        QVERIFY2(waitUntil([&] { return events.has(u"liuyao"_s, liuyaoId) && events.has(u"bazi"_s, baziId); }, 10000),
                 qPrintable(u"round %1: liuyao event %2, bazi event %3"_s.arg(round)
                                .arg(events.has(u"liuyao"_s, liuyaoId))
                                .arg(events.has(u"bazi"_s, baziId))));
        // One submission out at a time, the channel not taken as subscribed
        // while one is; what changed meanwhile went as one set after it.
        QVERIFY2(sentWhileHeld <= 1, qPrintable(QString::number(sentWhileHeld)));
        QCOMPARE(subscribedWhileHeld, sentWhileHeld == 0);
        QCOMPARE(relay.count(isLiveSubmission) - before, submissions);
    }
    relay.releaseRequests();
    d.waitUntilIdle();
}

void SyncLiveSubscriptionsTest::accountSwitchKeepsTheEventsOfTheNextAccount_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("a plain switch") << u"plain"_s;
    // Held from the backend until the next account's channel is subscribed;
    // the backend has forgotten that connection by then.
    QTest::newRow("the signed-out channel's submission lands after the switch") << u"late"_s;
    // A proxy's error: whether the backend took the set is not known.
    QTest::newRow("the next account's first submission fails on the way") << u"failed"_s;
    // The next account's first submission goes with the token the renewal
    // replaces.
    QTest::newRow("the next account's token renewed while its first submission is out") << u"renewed"_s;
    // Refused as it stands: the set with the renewed token goes after it.
    QTest::newRow("the next account's first submission refused, its token renewed while it was out") << u"refused"_s;
}

// One device, one run: the first account with cases signs out, the next
// signs in, another client makes a record of the next account, and its event
// reaches the device, every round.
void SyncLiveSubscriptionsTest::accountSwitchKeepsTheEventsOfTheNextAccount() {
    QFETCH(QString, road);
    HttpRelay relay(m_server->url());
    SyncDevice d(relay.url());
    data_sync::setChangeDebounce(*d.container, std::chrono::milliseconds(50));
    const std::shared_ptr<PbClient> client = d.client();
    PbRealtime& realtime = client->realtime();
    LiveEventIds events;
    // As the program does at start, before anyone signs in.
    for (SyncDataType type : {SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen})
        data_sync::subscribeDataChange(*d.container, type);
    // A renewal of the next account's token, taken in while a submission is
    // out (a token names its expiry in whole seconds: one renewed in the
    // second the last was made is the same).
    QString renewed;
    if (road == u"refused"_s) {
        QVERIFY(waitUntil([&] {
            renewed = json_util::textAt(m_server->call("POST", u"/api/collections/users/auth-refresh"_s,
                                                       OrderedJson::object(), m_next->token),
                                        "token");
            return !renewed.isEmpty() && renewed != m_next->token;
        }, 5000));
    }

    for (int round = 1; round <= kLiveRounds; ++round) {
        signIn(d, *m_first);
        QVERIFY(waitUntil([&] { return liuyaos(*d.db).count() >= kFirstAccountCases && realtime.isSubscribed(); }, 10000));
        if (road == u"late"_s) relay.holdRequests(firstLiveSubmission());
        awaitDone(d.auth()->logout());
        if (road == u"late"_s)
            QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }, 10000));
        else
            QVERIFY(waitUntil([&] { return realtime.isSubscribed(); }, 10000));
        if (road == u"failed"_s) relay.failRequests(firstLiveSubmission(), 502);
        if (road == u"renewed"_s) relay.holdRequests(firstLiveSubmission());
        if (road == u"refused"_s) {
            relay.failRequests(firstLiveSubmission(), 400);
            const HttpRelay::Match first = firstLiveSubmission();
            relay.onRequest([&, first](const RelayedRequest& r) {
                if (first(r)) client->authStore().save(renewed, m_records.value(m_next->id));
            });
        }

        signIn(d, *m_next);
        if (road == u"renewed"_s) {
            QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }, 10000));
            // A token names its expiry in whole seconds: one renewed in the
            // second the last was made is the same.
            QString token;
            QVERIFY(waitUntil([&] {
                token = json_util::textAt(m_server->call("POST", u"/api/collections/users/auth-refresh"_s,
                                                         OrderedJson::object(), client->authStore().token()),
                                          "token");
                return !token.isEmpty() && token != client->authStore().token();
            }, 5000));
            client->authStore().save(token, m_records.value(m_next->id));
            finishTurn();
            // The new token waits for the answer of the old one.
            QCOMPARE(pendingLiveSubmissions(*client), 1);
            QVERIFY(!realtime.isSubscribed());
            relay.releaseRequests();
        }
        QVERIFY2(waitUntil([&] { return realtime.isSubscribed(); }, 10000), qPrintable(u"round %1"_s.arg(round)));
        if (road == u"late"_s) {
            relay.releaseRequests();
            QVERIFY(waitUntil([&] { return pendingLiveSubmissions(*client) == 0; }, 10000));
        }
        const QString id = makeRecord(*m_next, u"liuyao"_s);
        QVERIFY2(waitUntil([&] { return events.has(u"liuyao"_s, id); }, 10000),
                 qPrintable(u"round %1: no event of the next account's record"_s.arg(round)));
        relay.failRequests({}, 0);
        relay.onRequest({});
        d.waitUntilIdle();
    }
}

QIWU_TEST_GUILESS_MAIN(SyncLiveSubscriptionsTest)
#include "sync_live_subscriptions_test.moc"
