// The backend client against a real PocketBase: a device whose clock is an
// hour fast learns the server's clock from the Date header of its first
// answer, a read or an error answer alike, without having written anything.
#include "service/backend/pb_client.h"

#include "support/future_wait.h"
#include "support/pocketbase_server.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

class PbClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aReadTeachesTheServerClock_data();
    void aReadTeachesTheServerClock();

private:
    std::unique_ptr<PocketBaseServer> m_server;
};

void PbClientTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

void PbClientTest::aReadTeachesTheServerClock_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fails");
    QTest::newRow("a listing") << u"/api/collections/liuyao/records"_s << false;
    QTest::newRow("an error answer") << u"/api/collections/liuyao/records/nosuchrecord00"_s << true;
}

void PbClientTest::aReadTeachesTheServerClock() {
    QFETCH(QString, path);
    QFETCH(bool, fails);
    constexpr qint64 hour = 3'600'000;
    const PbTestUser user = m_server->createUser(u"clock"_s);
    auto auth = std::make_shared<PbAuthStore>([] { return QDateTime::currentDateTimeUtc().addMSecs(hour); });
    auth->save(user.token, OrderedJson::object());
    PbClient client(m_server->url(), auth);
    QSignalSpy learnt(&client, &PbClient::serverClockChanged);

    QFuture<OrderedJson> answer = client.send("GET", path);
    QVERIFY(waitFor(answer));
    QCOMPARE(failureOf<PbError>(answer).has_value(), fails);
    QCOMPARE(learnt.count(), 1);
    // The server runs on this machine's clock: an hour behind the device's,
    // known to the second the header keeps.
    const ServerClock::Bounds bounds = *client.serverClock().bounds();
    QVERIFY2(bounds.low <= -hour && -hour <= bounds.high, qPrintable(u"[%1, %2]"_s.arg(bounds.low).arg(bounds.high)));
    QVERIFY2(bounds.high - bounds.low < 2000, qPrintable(QString::number(bounds.high - bounds.low)));
}

QIWU_TEST_GUILESS_MAIN(PbClientTest)
#include "pb_client_test.moc"
