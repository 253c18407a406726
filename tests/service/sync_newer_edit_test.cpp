// Against a real PocketBase, with two and three devices of one account,
// each with its own case database, clock and backend client: a part of a
// case that several devices changed while apart ends everywhere as the edit
// made last, whichever device reaches the backend first and however far a
// device's clock is off; edits made while signed out merge through the full
// sync; and a device whose edit gave way is told and can bring it back.
#include "service/agent_case_sync.h"
#include "service/data_sync.h"
#include "service/sync_notice.h"

#include "case_store_fixture.h"
#include "providers/pocketbase_provider.h"
#include "service/backend/pb_client.h"
#include "service/case_database.h"
#include "support/pocketbase_server.h"
#include "stamping_device.h"
#include "sync_device.h"
#include "utils/json_util.h"

#include <QtTest>
#include <deque>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr qint64 kHour = 3'600'000;
// The test's edits are mostly made this long before now, spread by the
// times a row gives: an edit is made before the write that carries it, as
// outside a test, and the backend takes no edit time later than its record's
// update. The edit stamped just after its write has a test of its own.
constexpr qint64 kEditsEarlierMs = 10'000;

// One device of the account, whose wall clock the test may set off the
// true time while it runs.
struct ClockedDevice : StampingDevice {
    using StampingDevice::StampingDevice;

    bool pullBazi() {
        QFuture<void> run = data_sync::syncType({client, db, {}}, SyncDataType::bazi);
        return waitUntil([&] { return run.isFinished(); });
    }
    // A save and push of a case of its own: every device that has sent a
    // change knows the server's clock to the millisecond.
    bool sendSomething() {
        store->saveModel(sampleBazi(), std::nullopt, std::nullopt, u"own-bazi"_s);
        return push();
    }
    Liuyao only() { return *liuyaos(*db).query().findFirst(); }
    OrderedJson ref(CaseStore& s) {
        return {{"databaseId", s.databaseId().toStdString()}, {"type", "liuyao"}, {"id", only().id}};
    }
    // An edit made `laterMs` after now by the true time (before now when
    // negative); a further edit of the same key names an `operation` of its own.
    void edit(CaseStore& s, const QString& key, const OrderedJson& value, qint64 laterMs, QString operation = {}) {
        shiftMs = laterMs;
        if (operation.isEmpty()) operation = u"edit-"_s + key;
        const OrderedJson now = s.get(ref(s));
        s.update(QString::fromStdString(now["version"].get<std::string>()), operation, {{key.toStdString(), value}},
                 ref(s));
        shiftMs = 0;
    }
    // An edit stamped `atMs` on the server's clock.
    void editAt(CaseStore& s, const QString& key, const OrderedJson& value, qint64 atMs) {
        stampAtMs = atMs;
        edit(s, key, value, 0);
        stampAtMs.reset();
    }
    QString summary() { return only().summary.value_or(QString()); }
    QString tags() { return only().tags.value_or(QStringList()).join(u','); }
    bool noticed() { return sync_notice::read(*db, u"liuyao"_s, only().id).has_value(); }
};

// Both devices know the server's clock to the millisecond and hold the same
// case, made on `k`.
bool shareACase(ClockedDevice& k, ClockedDevice& b) {
    if (!k.sendSomething() || !b.sendSomething()) return false;
    k.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"made"_s);
    return k.push() && b.pull() && k.pull();
}

// The token with its expiry moved into the past: the sign-in as it stands
// after two weeks without the backend.
QString expiredToken(const QString& token) {
    QStringList parts = token.split(u'.');
    OrderedJson payload = json_util::parseOrDiscard(
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors));
    payload["exp"] = 1;
    parts[1] = QString::fromLatin1(QByteArray::fromStdString(payload.dump())
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return parts.join(u'.');
}

}  // namespace

class SyncNewerEditTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void theLaterEditStandsWhoeverComesBackFirst_data();
    void theLaterEditStandsWhoeverComesBackFirst();
    void editsMadeSignedOutMergeThroughTheFullSync_data();
    void editsMadeSignedOutMergeThroughTheFullSync();
    void anEditTimeFarAheadDoesNotOutlastLaterEdits();
    void aClockSetWhileRunningMovesNoStamp_data();
    void aClockSetWhileRunningMovesNoStamp();
    void anEditStampedAfterItsWriteIsToldWhenItGivesWay_data();
    void anEditStampedAfterItsWriteIsToldWhenItGivesWay();
    void anEditOfTheSummaryLeavesTagsAnotherClientWrote_data();
    void anEditOfTheSummaryLeavesTagsAnotherClientWrote();

private:
    OrderedJson userRecord(const PbTestUser& user) {
        return m_server->call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token);
    }
    OrderedJson backendCase(const PbTestUser& user) {
        const OrderedJson page =
            m_server->call("GET", u"/api/collections/liuyao/records?perPage=10"_s, nullptr, user.token);
        return page["items"].size() == 1 ? page["items"][0] : OrderedJson();
    }

    std::unique_ptr<PocketBaseServer> m_server;
};

void SyncNewerEditTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void SyncNewerEditTest::theLaterEditStandsWhoeverComesBackFirst_data() {
    QTest::addColumn<QList<qint64>>("skews");      // each device's clock against the true time
    QTest::addColumn<QList<qint64>>("editedAt");   // when each device edits the summary, after t
    QTest::addColumn<QList<int>>("comeBack");      // the order the devices reach the backend in
    QTest::addColumn<int>("latest");               // whose edit stands
    QTest::addColumn<QList<int>>("told");          // who is told their edit gave way
    QTest::addColumn<int>("onlyRead");             // a device that has sent nothing before its edit, or -1
    QTest::newRow("A at t, B at t+5 s, A back first")
        << QList<qint64>{0, 0} << QList<qint64>{0, 5000} << QList<int>{0, 1} << 1 << QList<int>{0} << -1;
    QTest::newRow("A at t, B at t+5 s, B back first")
        << QList<qint64>{0, 0} << QList<qint64>{0, 5000} << QList<int>{1, 0} << 1 << QList<int>{0} << -1;
    QTest::newRow("three 0.5 s apart, back in order")
        << QList<qint64>{0, 0, 0} << QList<qint64>{0, 500, 1000} << QList<int>{0, 1, 2} << 2 << QList<int>{0, 1} << -1;
    QTest::newRow("three 0.5 s apart, latest back first")
        << QList<qint64>{0, 0, 0} << QList<qint64>{0, 500, 1000} << QList<int>{2, 1, 0} << 2 << QList<int>{0, 1} << -1;
    QTest::newRow("clock an hour fast, older edit")
        << QList<qint64>{kHour, 0} << QList<qint64>{0, 5000} << QList<int>{1, 0} << 1 << QList<int>{0} << -1;
    QTest::newRow("clock an hour fast, older edit, back first")
        << QList<qint64>{kHour, 0} << QList<qint64>{0, 5000} << QList<int>{0, 1} << 1 << QList<int>{0} << -1;
    QTest::newRow("clock an hour slow, newer edit")
        << QList<qint64>{-kHour, 0} << QList<qint64>{5000, 0} << QList<int>{1, 0} << 0 << QList<int>{1} << -1;
    // A device that has only read knows the server's clock from the Date of
    // those answers alone.
    QTest::newRow("clock an hour fast, only read, older edit")
        << QList<qint64>{0, kHour} << QList<qint64>{2000, 0} << QList<int>{0, 1} << 0 << QList<int>{1} << 1;
    QTest::newRow("clock an hour fast, only read, older edit, back first")
        << QList<qint64>{0, kHour} << QList<qint64>{2000, 0} << QList<int>{1, 0} << 0 << QList<int>{1} << 1;
    QTest::newRow("clock an hour slow, only read, newer edit")
        << QList<qint64>{0, -kHour} << QList<qint64>{0, 2000} << QList<int>{0, 1} << 1 << QList<int>{0} << 1;
}

void SyncNewerEditTest::theLaterEditStandsWhoeverComesBackFirst() {
    QFETCH(QList<qint64>, skews);
    QFETCH(QList<qint64>, editedAt);
    QFETCH(QList<int>, comeBack);
    QFETCH(int, latest);
    QFETCH(QList<int>, told);
    QFETCH(int, onlyRead);
    const PbTestUser user = m_server->createUser(u"newer"_s);
    std::deque<ClockedDevice> devices;
    for (qint64 skew : skews) devices.emplace_back(m_server->url(), user, userRecord(user), skew);
    for (int i = 0; i < int(devices.size()); ++i)
        if (i != onlyRead) QVERIFY(devices[i].sendSomething());
    devices[0].store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"made"_s);
    QVERIFY(devices[0].push());
    for (ClockedDevice& d : devices) QVERIFY(d.pull());

    // Apart from the backend, each device edits the summary at its moment;
    // then they come back one by one, and all take in what is there.
    for (int i = 0; i < int(devices.size()); ++i)
        devices[i].edit(*devices[i].store, u"summary"_s, u"设备%1的断语"_s.arg(i).toStdString(),
                        editedAt[i] - kEditsEarlierMs);
    for (int i : comeBack) QVERIFY(devices[i].push());
    for (ClockedDevice& d : devices) QVERIFY(d.pull());

    const QString standing = u"设备%1的断语"_s.arg(latest);
    QCOMPARE(QString::fromStdString(backendCase(user).value("summary", std::string())), standing);
    for (int i = 0; i < int(devices.size()); ++i) {
        QCOMPARE(devices[i].summary(), standing);
        QCOMPARE(devices[i].outboxRows(), 0);
        QVERIFY2(devices[i].noticed() == told.contains(i), qPrintable(u"device %1"_s.arg(i)));
    }

    // The first device told brings its version back, and it goes everywhere.
    ClockedDevice& loser = devices[told.first()];
    sync_notice::bringBack(*loser.store, u"liuyao"_s, loser.only().id);
    QVERIFY(!loser.noticed());
    QVERIFY(loser.push());
    for (ClockedDevice& d : devices) QVERIFY(d.pull());
    const QString back = u"设备%1的断语"_s.arg(told.first());
    for (ClockedDevice& d : devices) QCOMPARE(d.summary(), back);
}

void SyncNewerEditTest::editsMadeSignedOutMergeThroughTheFullSync_data() {
    QTest::addColumn<QString>("how");          // "signedOut": no one signed in; "expired": the sign-in ran out
    QTest::addColumn<qint64>("skew");          // A's clock
    QTest::addColumn<QString>("bPart");        // what B changes online: "tags" or "summary"
    QTest::addColumn<qint64>("aEditedAt");
    QTest::addColumn<qint64>("bEditedAt");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<bool>("aTold");
    QTest::addColumn<bool>("bTold");
    QTest::newRow("summary signed out, tags online")
        << u"signedOut"_s << qint64(0) << u"tags"_s << qint64(0) << qint64(5000) << u"离线断语"_s << u"在线标签"_s
        << false << false;
    QTest::newRow("summary after the sign-in expired, tags online")
        << u"expired"_s << qint64(0) << u"tags"_s << qint64(0) << qint64(5000) << u"离线断语"_s << u"在线标签"_s
        << false << false;
    QTest::newRow("summary signed out on a clock an hour fast, tags online")
        << u"signedOut"_s << kHour << u"tags"_s << qint64(0) << qint64(5000) << u"离线断语"_s << u"在线标签"_s
        << false << false;
    QTest::newRow("summary on both, signed-out edit older")
        << u"signedOut"_s << kHour << u"summary"_s << qint64(0) << qint64(5000) << u"在线断语"_s << u"事业,婚姻"_s
        << true << false;
    QTest::newRow("summary on both, signed-out edit newer")
        << u"signedOut"_s << qint64(0) << u"summary"_s << qint64(5000) << qint64(0) << u"离线断语"_s << u"事业,婚姻"_s
        << false << true;
}

void SyncNewerEditTest::editsMadeSignedOutMergeThroughTheFullSync() {
    QFETCH(QString, how);
    QFETCH(qint64, skew);
    QFETCH(QString, bPart);
    QFETCH(qint64, aEditedAt);
    QFETCH(qint64, bEditedAt);
    QFETCH(QString, summary);
    QFETCH(QString, tags);
    QFETCH(bool, aTold);
    QFETCH(bool, bTold);
    const PbTestUser user = m_server->createUser(u"signedout"_s);
    ClockedDevice a(m_server->url(), user, userRecord(user), skew);
    ClockedDevice b(m_server->url(), user, userRecord(user), 0);
    QVERIFY(a.sendSomething());
    QVERIFY(b.sendSomething());
    Liuyao made = sampleLiuyao();
    made.tags = QStringList{u"事业"_s, u"婚姻"_s};
    a.store->saveModel(made, std::nullopt, std::nullopt, u"made"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());

    // A changes the summary without a sign-in: the case store then works
    // under the scope "local", whose rows no push sends.
    const QString token = user.token;
    if (how == u"expired"_s) a.client->authStore().save(expiredToken(token), a.client->authStore().record());
    else a.client->authStore().clear();
    const QString scope = accountScopeOf(a.client->authStore());
    QCOMPARE(scope, u"local"_s);
    a.edit(*a.storeFor(scope), u"summary"_s, "离线断语", aEditedAt - kEditsEarlierMs);
    const OrderedJson bValue = bPart == u"tags"_s ? OrderedJson::array({"在线标签"}) : OrderedJson("在线断语");
    b.edit(*b.store, bPart, bValue, bEditedAt - kEditsEarlierMs);
    QVERIFY(b.push());

    // Signed in again, A's full sync settles its case with the backend's.
    a.client->authStore().save(token, userRecord(user));
    QVERIFY(a.pull());
    QVERIFY(b.pull());
    const OrderedJson remote = backendCase(user);
    QCOMPARE(QString::fromStdString(remote.value("summary", std::string())), summary);
    QCOMPARE(QString::fromStdString(remote.value("tags", std::string())), tags);
    for (ClockedDevice* d : {&a, &b}) {
        QCOMPARE(d->summary(), summary);
        QCOMPARE(d->tags(), tags);
        QCOMPARE(d->outboxRows(), 0);
    }
    QCOMPARE(a.noticed(), aTold);
    QCOMPARE(b.noticed(), bTold);
    if (!aTold) return;
    // Nothing made signed out is lost: A can bring its summary back.
    sync_notice::bringBack(*a.store, u"liuyao"_s, a.only().id);
    QVERIFY(a.push());
    QVERIFY(b.pull());
    QCOMPARE(b.summary(), u"离线断语"_s);
}

// Another client of the account (or a script with the user's token) writes
// the summary with an edit time of year 9999: it counts as the time of that
// write, so an edit made after it stands, and nobody is told otherwise.
void SyncNewerEditTest::anEditTimeFarAheadDoesNotOutlastLaterEdits() {
    const PbTestUser user = m_server->createUser(u"farahead"_s);
    ClockedDevice a(m_server->url(), user, userRecord(user), 0);
    ClockedDevice b(m_server->url(), user, userRecord(user), 0);
    QVERIFY(a.sendSomething());
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"made"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());

    const OrderedJson remote = backendCase(user);
    OrderedJson editedAt = remote["editedAt"];
    editedAt["summary"] = {{"at", 253402300799000}};
    int status = 0;
    const QString id = QString::fromStdString(remote["id"].get<std::string>());
    m_server->call("PATCH", u"/api/collections/liuyao/records/"_s + id,
                   {{"summary", "脚本断语"}, {"editedAt", editedAt}}, user.token, &status);
    QCOMPARE(status, 200);

    // A edits the summary two seconds after that write, then comes back.
    a.edit(*a.store, u"summary"_s, "后来的断语", 2000);
    QVERIFY(a.push());
    QVERIFY(b.pull());
    QCOMPARE(QString::fromStdString(backendCase(user).value("summary", std::string())), u"后来的断语"_s);
    for (ClockedDevice* d : {&a, &b}) {
        QCOMPARE(d->summary(), u"后来的断语"_s);
        QVERIFY(!d->noticed());
    }
    // Later edits of another device stand the same way.
    b.edit(*b.store, u"summary"_s, "再后来的断语", 0);
    QVERIFY(b.push());
    QVERIFY(a.pull());
    QCOMPARE(a.summary(), u"再后来的断语"_s);
}

// Device K syncs with its clock right; then its clock is set 2 h off (by
// hand, by a bad time server) and its connection drops. K edits the summary
// offline and B edits it 2 s apart; B comes back first, then K. The edit made
// last stands, by the time that really passed on K since its last answer.
void SyncNewerEditTest::aClockSetWhileRunningMovesNoStamp_data() {
    QTest::addColumn<qint64>("setMs");      // K's clock set by this much after its last answer
    QTest::addColumn<qint64>("kEditedAt");  // after t
    QTest::addColumn<qint64>("bEditedAt");
    QTest::addColumn<bool>("kStands");
    QTest::newRow("set 2 h forward, K's edit older") << 2 * kHour << qint64(0) << qint64(2000) << false;
    QTest::newRow("set 2 h back, K's edit newer") << -2 * kHour << qint64(2000) << qint64(0) << true;
}

void SyncNewerEditTest::aClockSetWhileRunningMovesNoStamp() {
    QFETCH(qint64, setMs);
    QFETCH(qint64, kEditedAt);
    QFETCH(qint64, bEditedAt);
    QFETCH(bool, kStands);
    const PbTestUser user = m_server->createUser(u"clockset"_s);
    ClockedDevice k(m_server->url(), user, userRecord(user), 0);
    ClockedDevice b(m_server->url(), user, userRecord(user), 0);
    QVERIFY(shareACase(k, b));

    k.skewMs += setMs;
    k.edit(*k.store, u"summary"_s, "K的断语", kEditedAt - kEditsEarlierMs);
    b.edit(*b.store, u"summary"_s, "B的断语", bEditedAt - kEditsEarlierMs);
    QVERIFY(b.push());
    QVERIFY(k.push());
    QVERIFY(k.pull());
    QVERIFY(b.pull());

    const QString standing = kStands ? u"K的断语"_s : u"B的断语"_s;
    QCOMPARE(QString::fromStdString(backendCase(user).value("summary", std::string())), standing);
    QCOMPARE(k.summary(), standing);
    QCOMPARE(b.summary(), standing);
    QCOMPARE(k.noticed(), !kStands);
    QCOMPARE(b.noticed(), kStands);
}

// A device that knows the server's clock only from Date headers (to the
// second) and sends at once can stamp an edit a little after the write that
// carries it; the backend holds it as of that write. When a newer edit made
// elsewhere without sight of it then replaces it, its device is told and
// keeps its version, whether the push or the full sync (an edit made signed
// out) carried it.
void SyncNewerEditTest::anEditStampedAfterItsWriteIsToldWhenItGivesWay_data() {
    QTest::addColumn<bool>("signedOut");
    QTest::addColumn<qint64>("aheadMs");  // how far K's stamp runs ahead of the true time
    QTest::newRow("pushed, 0.3 s ahead") << false << qint64(300);
    QTest::newRow("pushed, 1 s ahead") << false << qint64(1000);
    QTest::newRow("made signed out, 1 s ahead") << true << qint64(1000);
}

void SyncNewerEditTest::anEditStampedAfterItsWriteIsToldWhenItGivesWay() {
    QFETCH(bool, signedOut);
    QFETCH(qint64, aheadMs);
    const PbTestUser user = m_server->createUser(u"boundary"_s);
    ClockedDevice k(m_server->url(), user, userRecord(user), 0);
    ClockedDevice b(m_server->url(), user, userRecord(user), 0);
    QVERIFY(shareACase(k, b));

    // K's stamp runs `aheadMs` ahead of its edit, so it is after the write
    // that carries it when that write lands sooner. A machine too busy for
    // that carried it later: then K edits again, each time with a text of
    // its own, until a write lands within the lead.
    QString kText;
    qint64 writtenAt = 0;
    qint64 stampedAt = 0;
    for (int attempt = 1;; ++attempt) {
        kText = attempt == 1 ? u"K的断语"_s : u"K的断语%1"_s.arg(attempt);
        const QString operation = attempt == 1 ? QString() : u"edit-summary-%1"_s.arg(attempt);
        if (signedOut) {
            k.client->authStore().clear();
            k.edit(*k.storeFor(u"local"_s), u"summary"_s, kText.toStdString(), aheadMs, operation);
            k.client->authStore().save(user.token, userRecord(user));
            QVERIFY(k.pull());
        } else {
            k.edit(*k.store, u"summary"_s, kText.toStdString(), aheadMs, operation);
            QVERIFY(k.push());
        }
        QCOMPARE(k.outboxRows(), 0);
        const OrderedJson written = backendCase(user);
        QCOMPARE(QString::fromStdString(written.value("summary", std::string())), kText);
        writtenAt = data_sync::parseBackendTime(QString::fromStdString(written["updated"].get<std::string>()))
                        .toMSecsSinceEpoch();
        stampedAt = written["editedAt"]["summary"]["at"].get<qint64>();
        // Room for an edit stamped between the two.
        if (stampedAt > writtenAt + 1) break;
        QVERIFY2(attempt < 20, "the stamp is not after its write");
    }

    // B, which has not seen K's edit, edits the summary after that write,
    // stamped before K's stamp: only the write's time, which K's stamp
    // counts as, makes B's edit the later one.
    b.editAt(*b.store, u"summary"_s, "B的断语", writtenAt + (stampedAt - writtenAt) / 2);
    QVERIFY(b.push());
    QVERIFY(k.pull());
    QVERIFY(b.pull());
    QCOMPARE(QString::fromStdString(backendCase(user).value("summary", std::string())), u"B的断语"_s);
    QCOMPARE(k.summary(), u"B的断语"_s);
    QCOMPARE(b.summary(), u"B的断语"_s);
    QVERIFY(!b.noticed());
    const std::optional<sync_notice::Notice> note = sync_notice::read(*k.db, u"liuyao"_s, k.only().id);
    QVERIFY(note);
    QCOMPARE(note->text, sync_notice::lostEditText());
    QVERIFY(note->undoOperationId);

    // Undoing the settlement brings K's version back everywhere.
    sync_notice::bringBack(*k.store, u"liuyao"_s, k.only().id);
    QVERIFY(k.push());
    QVERIFY(b.pull());
    QCOMPARE(k.summary(), kText);
    QCOMPARE(b.summary(), kText);
}

// Another client of the account keeps a bazi case's tags with an empty one
// between two commas ("a,,b"), which every device reads as a, "" and b. B
// edits the tags; A, which holds them from before, edits only the summary a
// little later. Whoever comes back first, B's tags and A's summary stand
// everywhere, and no device is told that an edit of its own gave way.
void SyncNewerEditTest::anEditOfTheSummaryLeavesTagsAnotherClientWrote_data() {
    QTest::addColumn<bool>("aFirst");
    QTest::newRow("A back first") << true;
    QTest::newRow("B back first") << false;
}

void SyncNewerEditTest::anEditOfTheSummaryLeavesTagsAnotherClientWrote() {
    QFETCH(bool, aFirst);
    const PbTestUser user = m_server->createUser(u"emptytag"_s);
    OrderedJson peer = OrderedJson::object();
    peer["author"] = user.id.toStdString();
    peer["name"] = "同行";
    peer["gender"] = 1;
    peer["tags"] = "a,,b";
    int status = 0;
    const QString id = QString::fromStdString(
        m_server->call("POST", u"/api/collections/bazi/records"_s, peer, user.token, &status).value("id", std::string()));
    QCOMPARE(status, 200);
    ClockedDevice a(m_server->url(), user, userRecord(user), 0);
    ClockedDevice b(m_server->url(), user, userRecord(user), 0);
    QVERIFY(a.sendSomething());
    QVERIFY(b.sendSomething());
    QVERIFY(a.pullBazi());
    QVERIFY(b.pullBazi());
    auto shared = [&id](ClockedDevice& d) { return *bazis(*d.db).where(BaziQueryFilter::objectIdEqualTo(id)).findFirst(); };
    QCOMPARE(shared(a).tags, std::optional<QStringList>({u"a"_s, QString(), u"b"_s}));

    auto edit = [&](ClockedDevice& d, const OrderedJson& patch, qint64 laterMs) {
        const OrderedJson ref = {{"databaseId", d.store->databaseId().toStdString()}, {"type", "bazi"}, {"id", shared(d).id}};
        d.shiftMs = laterMs;
        d.store->update(QString::fromStdString(d.store->get(ref)["version"].get<std::string>()), u"edit"_s, patch, ref);
        d.shiftMs = 0;
    };
    edit(b, {{"tags", {"a", "c"}}}, -kEditsEarlierMs);
    edit(a, {{"summary", "本机断语"}}, 5000 - kEditsEarlierMs);
    const QList<ClockedDevice*> comeBack = aFirst ? QList<ClockedDevice*>{&a, &b} : QList<ClockedDevice*>{&b, &a};
    for (ClockedDevice* d : comeBack) QVERIFY(d->push());
    QVERIFY(a.pullBazi());
    QVERIFY(b.pullBazi());

    const OrderedJson remote = m_server->call("GET", u"/api/collections/bazi/records/"_s + id, nullptr, user.token);
    QCOMPARE(QString::fromStdString(remote.value("tags", std::string())), u"a,c"_s);
    QCOMPARE(QString::fromStdString(remote.value("summary", std::string())), u"本机断语"_s);
    for (ClockedDevice* d : {&a, &b}) {
        const Bazi here = shared(*d);
        QCOMPARE(here.tags, std::optional<QStringList>({u"a"_s, u"c"_s}));
        QCOMPARE(here.summary, std::optional<QString>(u"本机断语"_s));
        QVERIFY(!sync_notice::read(*d->db, u"bazi"_s, here.id));
        QCOMPARE(d->outboxRows(), 0);
    }
}

QIWU_TEST_GUILESS_MAIN(SyncNewerEditTest)
#include "sync_newer_edit_test.moc"
