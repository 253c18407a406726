// Against PocketBases of the test's own, two devices of one account whose
// writes of one case cross: each read the record, then the other's write
// landed, then its own. A relay holds one device's write until the other's
// is through, or both until both have come, and the server's database is
// kept busy meanwhile, as any other writer can keep it, so that both writes
// meet there. Whatever crosses (two edits of different parts, two of one
// part, an edit and a deletion, a full sync's update and another device's
// edit), every device ends with the backend's case, no edit time goes back,
// and an edit that gave way is either in the case or kept with its note and
// undo. Each crossing is forced ten times.
#include "service/agent_case_sync.h"
#include "service/data_sync.h"
#include "service/sync_notice.h"

#include "case_store_fixture.h"
#include "service/backend/pb_client.h"
#include "service/case_edit_times.h"
#include "support/http_relay.h"
#include "support/pocketbase_server.h"
#include "stamping_device.h"
#include "sync_device.h"
#include "utils/json_util.h"

#include <QDir>
#include <QtTest>
#include <sqlite3.h>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr int kCrossingTrials = 10;

// One device of the account, with its full sync of the liuyao cases.
struct CrossingDevice : StampingDevice {
    CrossingDevice(const QUrl& url, const PbTestUser& user, const OrderedJson& record)
        : StampingDevice(url, user, record) {}

    QFuture<void> startPull() { return data_sync::syncType({client, db, {}}, SyncDataType::liuyao); }

    // A case of its own made and pushed; its backend id.
    QString make(const QString& operationId) {
        store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, operationId);
        if (!push()) return {};
        return newest().objectId.value_or(QString());
    }
    Liuyao newest() { return *liuyaos(*db).query().sortBy(u"id"_s, Qt::DescendingOrder).findFirst(); }
    std::optional<Liuyao> find(const QString& backendId) {
        return liuyaos(*db).where(LiuyaoQueryFilter::objectIdEqualTo(backendId)).findFirst();
    }
    OrderedJson ref(CaseStore& s, const QString& backendId) {
        return {{"databaseId", s.databaseId().toStdString()}, {"type", "liuyao"}, {"id", find(backendId)->id}};
    }
    // An edit made `laterMs` after now (before, when negative); the time it
    // is stamped with.
    qint64 edit(CaseStore& s, const QString& backendId, const char* key, const OrderedJson& value, qint64 laterMs,
                const QString& operationId) {
        shiftMs = laterMs;
        const OrderedJson at = ref(s, backendId);
        s.update(QString::fromStdString(s.get(at)["version"].get<std::string>()), operationId, {{key, value}}, at);
        shiftMs = 0;
        return CaseEditTimes::of(*find(backendId)).group(QString::fromLatin1(key)).at;
    }
    void remove(const QString& backendId, const QString& operationId) {
        const OrderedJson at = ref(*store, backendId);
        store->deleteCase(QString::fromStdString(store->get(at)["version"].get<std::string>()), operationId, at);
    }
    QString summary(const QString& backendId) { return find(backendId)->summary.value_or(QString()); }
    QString tags(const QString& backendId) { return find(backendId)->tags.value_or(QStringList()).join(u','); }
    std::optional<sync_notice::Notice> notice(const QString& backendId) {
        return sync_notice::read(*db, u"liuyao"_s, find(backendId)->id);
    }
};

// Holds the write lock of a PocketBase's database, as a writer of its own
// holds it, from construction to end().
class BusyDatabase {
public:
    explicit BusyDatabase(const QString& dataDir) {
        const QByteArray path = QDir(dataDir).filePath(u"data.db"_s).toUtf8();
        if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
        sqlite3_busy_timeout(m_db, 10000);
        m_holding = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~BusyDatabase() { end(); }
    bool holding() const { return m_holding; }
    void end() {
        if (m_holding) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_holding = false;
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_holding = false;
};

// Runs the event loop for `ms`: the moment the server takes to read two
// writes that arrived together while its database was busy. It only makes
// the crossing certain; every outcome is waited for by what it checks.
void letTheServerRead(int ms) {
    waitUntil([] { return false; }, ms);
}

// The edit time a backend record holds for a part, or 0.
qint64 editedAt(const OrderedJson& remote, const char* part) {
    const OrderedJson& at = json_util::valueAt(json_util::valueAt(json_util::valueAt(remote, "editedAt"), part), "at");
    return at.is_number_integer() ? at.get<qint64>() : 0;
}

bool isWrite(const RelayedRequest& r) { return r.method == "PATCH" || r.method == "DELETE"; }

bool finished(const QList<QFuture<void>>& runs) {
    return waitUntil([&] { return std::all_of(runs.begin(), runs.end(), [](const auto& f) { return f.isFinished(); }); });
}

}  // namespace

class SyncCrossingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void editsOfTwoPartsCrossingKeepBothWithTheirTimes_data();
    void editsOfTwoPartsCrossingKeepBothWithTheirTimes();
    void editsOfOnePartCrossingEndAsTheLaterAndTellTheOther_data();
    void editsOfOnePartCrossingEndAsTheLaterAndTellTheOther();
    void anEditCrossingADeletionOutweighsIt_data();
    void anEditCrossingADeletionOutweighsIt();
    void aFullSyncsUpdateCrossingAnEditKeepsBoth_data();
    void aFullSyncsUpdateCrossingAnEditKeepsBoth();
    void aCopyAsNewAsTheBackendsWithOtherContentIsTakenIn();
    void aBackendWithoutConditionalWritesStillTakesEditsAndDeletions();

private:
    PocketBaseServer& server(bool withHooks);
    OrderedJson userRecord(PocketBaseServer& s, const PbTestUser& user) {
        return s.call("GET", u"/api/collections/users/records/"_s + user.id, nullptr, user.token);
    }
    OrderedJson backendCase(PocketBaseServer& s, const PbTestUser& user, const QString& id, int* status = nullptr) {
        return s.call("GET", u"/api/collections/liuyao/records/"_s + id, nullptr, user.token, status);
    }

    std::unique_ptr<PocketBaseServer> m_server;
    std::unique_ptr<PocketBaseServer> m_withoutHooks;
};

void SyncCrossingTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(true, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

PocketBaseServer& SyncCrossingTest::server(bool withHooks) {
    if (withHooks) return *m_server;
    if (!m_withoutHooks) {
        QString why;
        m_withoutHooks = PocketBaseServer::obtain(true, &why, true);
        if (!m_withoutHooks) qFatal("%s", qPrintable(why));
    }
    return *m_withoutHooks;
}

// A puts a new summary, B new tags; both read the case before either wrote.
// "one after the other": A's write reaches the server once B's is through;
// "together": both reach it while its database is busy, as with any other
// writer at work. Both edits stand, each part with its own edit time.
void SyncCrossingTest::editsOfTwoPartsCrossingKeepBothWithTheirTimes_data() {
    QTest::addColumn<bool>("together");
    QTest::newRow("one after the other") << false;
    QTest::newRow("together, the database busy") << true;
}

void SyncCrossingTest::editsOfTwoPartsCrossingKeepBothWithTheirTimes() {
    QFETCH(bool, together);
    PocketBaseServer& s = server(true);
    const PbTestUser user = s.createUser(u"twoparts"_s);
    HttpRelay relay(s.url());
    CrossingDevice a(relay.url(), user, userRecord(s, user));
    CrossingDevice b(together ? relay.url() : s.url(), user, userRecord(s, user));
    int lost = 0, timeBack = 0, apart = 0;
    for (int trial = 0; trial < kCrossingTrials; ++trial) {
        const QString id = a.make(u"made-%1"_s.arg(trial));
        QVERIFY(!id.isEmpty());
        QVERIFY(b.pull());
        const QString summary = u"甲的断语%1"_s.arg(trial), tag = u"乙的标签%1"_s.arg(trial);
        const qint64 summaryAt = a.edit(*a.store, id, "summary", summary.toStdString(), -5000, u"a-%1"_s.arg(trial));
        const qint64 tagsAt = b.edit(*b.store, id, "tags", OrderedJson::array({tag.toStdString()}), -5000,
                                     u"b-%1"_s.arg(trial));

        relay.holdRequests(isWrite);
        QList<QFuture<void>> pushes{a.sync->flush()};
        if (together) {
            pushes << b.sync->flush();
            QVERIFY(waitUntil([&] { return relay.heldRequests() == 2; }));
            BusyDatabase busy(s.dataDir());
            QVERIFY(busy.holding());
            relay.releaseRequests();
            letTheServerRead(300);
        } else {
            QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }));
            QVERIFY(b.push());
            relay.releaseRequests();
        }
        QVERIFY(finished(pushes));

        const OrderedJson remote = backendCase(s, user, id);
        if (json_util::textAt(remote, "summary") != summary || json_util::textAt(remote, "tags") != tag) ++lost;
        if (editedAt(remote, "summary") != summaryAt || editedAt(remote, "tags") != tagsAt) ++timeBack;
        QVERIFY(a.pull());
        QVERIFY(b.pull());
        for (CrossingDevice* d : {&a, &b}) {
            if (d->summary(id) != json_util::textAt(remote, "summary") || d->tags(id) != json_util::textAt(remote, "tags") ||
                d->notice(id) || d->outboxRows() != 0)
                ++apart;
        }
    }
    qInfo("lost a field in %d, put back an edit time in %d, a device apart or told in %d of %d trials", lost,
          timeBack, apart, kCrossingTrials);
    QCOMPARE(lost, 0);
    QCOMPARE(timeBack, 0);
    QCOMPARE(apart, 0);
}

// A and B both put a new summary, A's made 5 s after B's; both read the case
// before either wrote, and the one named goes through the relay, reaching
// the server once the other's write is through. A's summary stands
// everywhere; B, whose edit gave way, is told and can bring it back; A is
// not told.
void SyncCrossingTest::editsOfOnePartCrossingEndAsTheLaterAndTellTheOther_data() {
    QTest::addColumn<bool>("laterLandsLast");
    QTest::newRow("the later edit lands last") << true;
    QTest::newRow("the earlier edit lands last") << false;
}

void SyncCrossingTest::editsOfOnePartCrossingEndAsTheLaterAndTellTheOther() {
    QFETCH(bool, laterLandsLast);
    PocketBaseServer& s = server(true);
    const PbTestUser user = s.createUser(u"onepart"_s);
    HttpRelay relay(s.url());
    CrossingDevice a(laterLandsLast ? relay.url() : s.url(), user, userRecord(s, user));
    CrossingDevice b(laterLandsLast ? s.url() : relay.url(), user, userRecord(s, user));
    CrossingDevice& last = laterLandsLast ? a : b;
    CrossingDevice& first = laterLandsLast ? b : a;
    int earlierStands = 0, untold = 0, wronglyTold = 0, apart = 0;
    for (int trial = 0; trial < kCrossingTrials; ++trial) {
        const QString id = a.make(u"made-%1"_s.arg(trial));
        QVERIFY(!id.isEmpty());
        QVERIFY(b.pull());
        const QString later = u"甲的断语%1"_s.arg(trial), earlier = u"乙的断语%1"_s.arg(trial);
        a.edit(*a.store, id, "summary", later.toStdString(), -5000, u"a-%1"_s.arg(trial));
        b.edit(*b.store, id, "summary", earlier.toStdString(), -10000, u"b-%1"_s.arg(trial));

        relay.holdRequests(isWrite);
        QFuture<void> held = last.sync->flush();
        QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }));
        QVERIFY(first.push());
        relay.releaseRequests();
        QVERIFY(finished({held}));
        QVERIFY(a.pull());
        QVERIFY(b.pull());

        if (json_util::textAt(backendCase(s, user, id), "summary") != later) ++earlierStands;
        if (a.summary(id) != later || b.summary(id) != later || a.outboxRows() + b.outboxRows() != 0) ++apart;
        const std::optional<sync_notice::Notice> told = b.notice(id);
        if (!told || !told->undoOperationId) ++untold;
        if (a.notice(id)) ++wronglyTold;
    }
    qInfo("the earlier edit stood in %d, its device untold in %d, the later one's told in %d, apart in %d of %d "
          "trials",
          earlierStands, untold, wronglyTold, apart, kCrossingTrials);
    QCOMPARE(earlierStands, 0);
    QCOMPARE(untold, 0);
    QCOMPARE(wronglyTold, 0);
    QCOMPARE(apart, 0);

    // The edit that gave way comes back everywhere from its note.
    const QString id = b.newest().objectId.value_or(QString());
    sync_notice::bringBack(*b.store, u"liuyao"_s, b.find(id)->id);
    QVERIFY(b.push());
    QVERIFY(a.pull());
    QCOMPARE(a.summary(id), u"乙的断语%1"_s.arg(kCrossingTrials - 1));
}

// A deletes the case and B edits it, both after reading it as it was; the
// write named reaches the server once the other one is through. The edit
// outweighs the deletion: the case stays on the backend with B's edit, B
// keeps it, and A has it back with the note that its deletion gave way.
void SyncCrossingTest::anEditCrossingADeletionOutweighsIt_data() {
    QTest::addColumn<bool>("deletionLast");
    QTest::newRow("the deletion lands last") << true;
    QTest::newRow("the edit lands last") << false;
}

void SyncCrossingTest::anEditCrossingADeletionOutweighsIt() {
    QFETCH(bool, deletionLast);
    PocketBaseServer& s = server(true);
    const PbTestUser user = s.createUser(u"deletion"_s);
    HttpRelay relay(s.url());
    CrossingDevice a(deletionLast ? relay.url() : s.url(), user, userRecord(s, user));
    CrossingDevice b(deletionLast ? s.url() : relay.url(), user, userRecord(s, user));
    CrossingDevice& last = deletionLast ? a : b;
    CrossingDevice& first = deletionLast ? b : a;
    int erased = 0, goneOnB = 0, notBack = 0, untold = 0;
    for (int trial = 0; trial < kCrossingTrials; ++trial) {
        const QString id = a.make(u"made-%1"_s.arg(trial));
        QVERIFY(!id.isEmpty());
        QVERIFY(b.pull());
        const QString edited = u"乙的断语%1"_s.arg(trial);
        a.remove(id, u"a-delete-%1"_s.arg(trial));
        b.edit(*b.store, id, "summary", edited.toStdString(), -5000, u"b-%1"_s.arg(trial));

        relay.holdRequests(isWrite);
        QFuture<void> held = last.sync->flush();
        QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }));
        QVERIFY(first.push());
        relay.releaseRequests();
        QVERIFY(finished({held}));
        QVERIFY(b.pull());
        QVERIFY(a.pull());

        int status = 0;
        const OrderedJson remote = backendCase(s, user, id, &status);
        if (status != 200 || json_util::textAt(remote, "summary") != edited) ++erased;
        if (!b.find(id) || b.summary(id) != edited || b.outboxRows() != 0) ++goneOnB;
        if (!a.find(id) || a.summary(id) != edited || a.outboxRows() != 0) ++notBack;
        else if (!a.notice(id) || a.notice(id)->text != sync_notice::restoredText()) ++untold;
    }
    qInfo("the edit erased in %d, gone on its device in %d, not back on the deleting one in %d, untold in %d of %d "
          "trials",
          erased, goneOnB, notBack, untold, kCrossingTrials);
    QCOMPARE(erased, 0);
    QCOMPARE(goneOnB, 0);
    QCOMPARE(notBack, 0);
    QCOMPARE(untold, 0);
}

// A put a new summary while signed out; signed in again, its full sync reads
// the case and sends the summary, which reaches the server only once B's new
// tags are through. A takes in B's tags in that same run, B's edit time for
// them stands, and both devices end with both edits. A backend without
// conditional writes cannot keep B's time, but A still ends with the case
// the backend holds.
void SyncCrossingTest::aFullSyncsUpdateCrossingAnEditKeepsBoth_data() {
    QTest::addColumn<bool>("conditional");
    QTest::newRow("conditional writes") << true;
    QTest::newRow("backend without them") << false;
}

void SyncCrossingTest::aFullSyncsUpdateCrossingAnEditKeepsBoth() {
    QFETCH(bool, conditional);
    PocketBaseServer& s = server(conditional);
    const PbTestUser user = s.createUser(u"fullsync"_s);
    HttpRelay relay(s.url());
    CrossingDevice a(relay.url(), user, userRecord(s, user));
    CrossingDevice b(s.url(), user, userRecord(s, user));
    int lost = 0, timeBack = 0, stale = 0, apart = 0;
    for (int trial = 0; trial < kCrossingTrials; ++trial) {
        const QString id = a.make(u"made-%1"_s.arg(trial));
        QVERIFY(!id.isEmpty());
        QVERIFY(b.pull());
        const QString summary = u"甲离线的断语%1"_s.arg(trial), tag = u"乙的标签%1"_s.arg(trial);
        a.client->authStore().clear();
        a.edit(*a.storeFor(u"local"_s), id, "summary", summary.toStdString(), -5000, u"a-%1"_s.arg(trial));
        a.client->authStore().save(user.token, userRecord(s, user));

        relay.holdRequests(isWrite);
        QFuture<void> run = a.startPull();
        QVERIFY(waitUntil([&] { return relay.heldRequests() == 1; }));
        const qint64 tagsAt = b.edit(*b.store, id, "tags", OrderedJson::array({tag.toStdString()}), -5000,
                                     u"b-%1"_s.arg(trial));
        QVERIFY(b.push());
        relay.releaseRequests();
        QVERIFY(finished({run}));

        const OrderedJson remote = backendCase(s, user, id);
        if (json_util::textAt(remote, "summary") != summary || json_util::textAt(remote, "tags") != tag) ++lost;
        if (editedAt(remote, "tags") != tagsAt) ++timeBack;
        const Liuyao onA = *a.find(id);
        if (onA.tags.value_or(QStringList()).join(u',') != json_util::textAt(remote, "tags") ||
            onA.summary != json_util::textAt(remote, "summary") ||
            onA.updatedAt != data_sync::parseBackendTime(json_util::textAt(remote, "updated")))
            ++stale;
        QVERIFY(a.pull());
        QVERIFY(b.pull());
        for (CrossingDevice* d : {&a, &b}) {
            if (d->summary(id) != summary || d->tags(id) != tag || d->notice(id) || d->outboxRows() != 0) ++apart;
        }
    }
    qInfo("lost a field in %d, put back an edit time in %d, kept a copy the backend does not hold in %d, a device "
          "apart or told in %d of %d trials",
          lost, timeBack, stale, apart, kCrossingTrials);
    QCOMPARE(lost, 0);
    if (conditional) QCOMPARE(timeBack, 0);
    QCOMPARE(stale, 0);
    QCOMPARE(apart, 0);
}

// Two writes that land in the same millisecond leave a device with a copy
// whose time is the backend's but whose content is not (its own write's,
// which the other one replaced). Its next run takes the backend's case.
void SyncCrossingTest::aCopyAsNewAsTheBackendsWithOtherContentIsTakenIn() {
    PocketBaseServer& s = server(true);
    const PbTestUser user = s.createUser(u"sametime"_s);
    CrossingDevice a(s.url(), user, userRecord(s, user));
    CrossingDevice b(s.url(), user, userRecord(s, user));
    const QString id = a.make(u"made"_s);
    QVERIFY(!id.isEmpty());
    a.edit(*a.store, id, "summary", "甲的断语", -5000, u"a"_s);
    QVERIFY(a.push());
    QVERIFY(b.pull());
    QCOMPARE(b.summary(id), u"甲的断语"_s);

    Liuyao copy = *b.find(id);
    copy.summary = u"同一毫秒被替换的断语"_s;
    DiagnosticTransactions::diagnosticWriteTxn(*b.db, [&] { liuyaos(*b.db).put(copy); });
    QVERIFY(b.pull());
    QCOMPARE(b.summary(id), u"甲的断语"_s);
    QVERIFY(!b.notice(id));
}

// Against a backend as it stood before its conditional writes, the push and
// the full sync write as they did before: edits and deletions still reach it.
void SyncCrossingTest::aBackendWithoutConditionalWritesStillTakesEditsAndDeletions() {
    PocketBaseServer& s = server(false);
    const PbTestUser user = s.createUser(u"nohooks"_s);
    CrossingDevice a(s.url(), user, userRecord(s, user));
    CrossingDevice b(s.url(), user, userRecord(s, user));
    const QString id = a.make(u"made"_s);
    QVERIFY(!id.isEmpty());
    QVERIFY(b.pull());
    a.edit(*a.store, id, "summary", "甲的断语", -5000, u"a"_s);
    QVERIFY(a.push());
    QCOMPARE(a.outboxRows(), 0);
    QCOMPARE(json_util::textAt(backendCase(s, user, id), "summary"), u"甲的断语"_s);

    b.client->authStore().clear();
    b.edit(*b.storeFor(u"local"_s), id, "tags", OrderedJson::array({"乙的标签"}), 0, u"b"_s);
    b.client->authStore().save(user.token, userRecord(s, user));
    QVERIFY(b.pull());
    const OrderedJson remote = backendCase(s, user, id);
    QCOMPARE(json_util::textAt(remote, "summary"), u"甲的断语"_s);
    QCOMPARE(json_util::textAt(remote, "tags"), u"乙的标签"_s);

    QVERIFY(a.pull());
    a.remove(id, u"a-delete"_s);
    QVERIFY(a.push());
    int status = 0;
    backendCase(s, user, id, &status);
    QCOMPARE(status, 404);
    QCOMPARE(a.outboxRows(), 0);
}

QIWU_TEST_GUILESS_MAIN(SyncCrossingTest)
#include "sync_crossing_test.moc"
