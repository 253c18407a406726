// The backend client's holder: the server clock kept from an earlier run in
// the preference "pb_server_clock" is taken up when sound, and counts as
// none when the value is damaged or out of any plausible range; a client
// that outlives its holder no longer writes it.
#include "providers/pocketbase_provider.h"

#include "support/future_wait.h"
#include "support/pocketbase_server.h"
#include "utils/preferences.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <limits>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

const QDateTime kDeviceNow(QDate(2026, 12, 16), QTime(9, 3, 19), Qt::UTC);

}  // namespace

class PocketbaseProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keptServerClockIsTakenOnlyWhenSound_data();
    void keptServerClockIsTakenOnlyWhenSound();
    void aClientOutlivingItsHolderLeavesThePreferencesAlone();
};

void PocketbaseProviderTest::keptServerClockIsTakenOnlyWhenSound_data() {
    QTest::addColumn<QJsonObject>("kept");
    QTest::addColumn<bool>("taken");
    const double at = double(kDeviceNow.toMSecsSinceEpoch());
    QTest::newRow("sound: an hour behind")
        << QJsonObject{{u"low"_s, -3'600'500.0}, {u"high"_s, -3'599'500.0}, {u"at"_s, at}} << true;
    QTest::newRow("1e300") << QJsonObject{{u"low"_s, 1e300}, {u"high"_s, 1e300}, {u"at"_s, at}} << false;
    QTest::newRow("9.22e18 either way") << QJsonObject{{u"low"_s, -9.22e18}, {u"high"_s, 9.22e18}, {u"at"_s, at}}
                                        << false;
    QTest::newRow("NaN") << QJsonObject{{u"low"_s, std::numeric_limits<double>::quiet_NaN()},
                                        {u"high"_s, std::numeric_limits<double>::quiet_NaN()},
                                        {u"at"_s, std::numeric_limits<double>::quiet_NaN()}}
                         << false;
    QTest::newRow("texts") << QJsonObject{{u"low"_s, u"-3600500"_s}, {u"high"_s, u"-3599500"_s}, {u"at"_s, u"x"_s}}
                           << false;
    QTest::newRow("no time learnt at") << QJsonObject{{u"low"_s, -3'600'500.0}, {u"high"_s, -3'599'500.0}} << false;
    QTest::newRow("learnt at 9.22e18")
        << QJsonObject{{u"low"_s, -3'600'500.0}, {u"high"_s, -3'599'500.0}, {u"at"_s, 9.22e18}} << false;
    QTest::newRow("three centuries apart") << QJsonObject{{u"low"_s, -1e13}, {u"high"_s, -1e13 + 1000}, {u"at"_s, at}}
                                           << false;
}

void PocketbaseProviderTest::keptServerClockIsTakenOnlyWhenSound() {
    QFETCH(QJsonObject, kept);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(u"prefs.json"_s));
    QVERIFY(prefs.setObject(QString::fromLatin1(kPbServerClockKey), kept));
    // Offline: the clock is read back all the same.
    const PbEnvironment env{.preferences = &prefs, .now = [] { return kDeviceNow; }};
    ProviderContainer container{{pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; })}};
    QFuture<std::shared_ptr<PbClient>> client = container.readFuture(pbClientProvider);
    QVERIFY(test::waitFor(client));
    const ServerClock& clock = client.result()->serverClock();

    if (taken) {
        // The wall clock stands still here while the steady clock runs on:
        // off by the few milliseconds the test has taken since.
        QVERIFY(clock.offsetMs());
        QVERIFY2(std::llabs(*clock.offsetMs() + 3'600'000) < 1000, qPrintable(QString::number(*clock.offsetMs())));
        QVERIFY(std::llabs(clock.nowMs() - (kDeviceNow.toMSecsSinceEpoch() - 3'600'000)) < 1000);
    } else {
        QVERIFY2(!clock.offsetMs(), qPrintable(QString::number(clock.offsetMs().value_or(0))));
        QCOMPARE(clock.nowMs(), kDeviceNow.toMSecsSinceEpoch());
    }
}

// A call still on its way when the holder goes (a sync run keeps its client):
// its answer moves the clock of a client whose preferences may be gone.
void PocketbaseProviderTest::aClientOutlivingItsHolderLeavesThePreferencesAlone() {
    QString why;
    const std::unique_ptr<test::PocketBaseServer> server = test::PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(u"prefs.json"_s));
    const PbEnvironment env{.endpoint = server->url(), .preferences = &prefs};
    auto container = std::make_unique<ProviderContainer>(
        QList<ProviderOverride>{pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; })});
    QFuture<std::shared_ptr<PbClient>> made = container->readFuture(pbClientProvider);
    QVERIFY(test::waitFor(made));
    const std::shared_ptr<PbClient> client = made.result();
    QSignalSpy learnt(client.get(), &PbClient::serverClockChanged);

    QFuture<OrderedJson> answer = client->send("GET", u"/api/health"_s);
    container.reset();
    QVERIFY(test::waitFor(answer));
    QCOMPARE(learnt.count(), 1);
    QVERIFY(!prefs.getObject(QString::fromLatin1(kPbServerClockKey)));
}

QIWU_TEST_GUILESS_MAIN(PocketbaseProviderTest)
#include "pocketbase_provider_test.moc"
