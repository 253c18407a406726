// Against a PocketBase of the test's own that goes away for a while: a case
// edited on one device while the backend is away reaches the backend, and
// the other device, within seconds of the backend's return, however long it
// was away. Both devices are built as the program builds them: subscribed
// to the live channel, the edit's commit starting the outbox push. Each
// length of outage is a test function of its own, so that ctest runs them
// side by side (tests/CMakeLists.txt).
#include "providers/sync_state_provider.h"

#include "editing_device.h"
#include "service/backend/pb_realtime.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

class SyncOutageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void backAfter10Seconds() { editDuringOutage(10); }
    void backAfter45Seconds() { editDuringOutage(45); }
    void backAfter95Seconds() { editDuringOutage(95); }

private:
    void editDuringOutage(int seconds);
    QString backendSummary(const PbTestUser& user, const QString& id) {
        const OrderedJson r = m_server->call("GET", u"/api/collections/liuyao/records/"_s + id, OrderedJson(), user.token);
        return json_util::textAt(r, "summary");
    }

    std::unique_ptr<PocketBaseServer> m_server;
};

void SyncOutageTest::init() {
    QString why;
    m_server = PocketBaseServer::obtain(true, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void SyncOutageTest::editDuringOutage(int seconds) {
    const PbTestUser user = m_server->createUser(u"outage"_s);
    EditingDevice a(m_server->url(), true), b(m_server->url(), true);
    QVERIFY(a.signIn(user));
    QVERIFY(b.signIn(user));
    a.store->saveModel(sampleLiuyao(), std::nullopt, std::nullopt, u"made"_s);
    QVERIFY(waitUntil([&] { return a.only().objectId.has_value(); }));
    const QString id = *a.only().objectId;
    b.sync(SyncDataType::liuyao);
    QCOMPARE(b.summary(), QString());
    for (EditingDevice* d : {&a, &b}) {
        data_sync::subscribeDataChange(*d->container, SyncDataType::liuyao);
        QVERIFY(waitUntil([d] { return d->backend->realtime().isSubscribed(); }));
    }

    QSignalSpy aLost(&a.backend->realtime(), &PbRealtime::disconnected);
    QSignalSpy bLost(&b.backend->realtime(), &PbRealtime::disconnected);
    m_server->kill();
    QVERIFY(waitUntil([&] { return aLost.count() > 0 && bLost.count() > 0; }, 30000));
    // The edit's push finds no backend and is tried again later.
    a.editSummary(u"断后补记"_s);
    QTest::qWait(seconds * 1000);  // the outage itself

    QVERIFY(m_server->start());
    QElapsedTimer back;
    back.start();
    QVERIFY(waitUntil([&] { return backendSummary(user, id) == u"断后补记"_s; }, 180000));
    const qint64 onBackend = back.elapsed();
    QVERIFY(waitUntil([&] { return b.summary() == u"断后补记"_s; }, 180000));
    const qint64 onOther = back.elapsed();
    qInfo("after %d s away: the edit reached the backend %lld ms and the other device %lld ms after its return",
          seconds, onBackend, onOther);
    QVERIFY2(onBackend <= 4000, qPrintable(QString::number(onBackend)));
    QVERIFY2(onOther <= 6000, qPrintable(QString::number(onOther)));
    // The runs the edit's own event starts end before the devices go.
    for (EditingDevice* d : {&a, &b}) {
        d->waitUntilIdle();
        QVERIFY(pushAndWait(*d->push));
    }
}

QIWU_TEST_GUILESS_MAIN(SyncOutageTest)
#include "sync_outage_test.moc"
