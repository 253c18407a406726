// The backend client's holder: the server clock kept from an earlier run in
// the preference "pb_server_clock" is taken up when sound, and counts as
// none when the value is damaged or out of any plausible range; a restart in
// the same boot reads it by the time that really passed, whatever the wall
// clock did meanwhile; a client that outlives its holder no longer writes it.
#include "providers/pocketbase_provider.h"

#include "platform/steady_clock.h"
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
    void aRestartInTheSameBootStampsByTheRealTime_data();
    void aRestartInTheSameBootStampsByTheRealTime();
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

// A device learns the server's clock from a real answer, then goes offline;
// its wall clock is set 2 h off (while it runs, or while it does not) and it
// starts again still offline: an edit then is stamped by the time that
// really passed, the steady clock counting it within one boot. A start in
// another boot (its steady clock counts from elsewhere) or on a system
// without boot ids falls back to the bounds kept against the wall clock.
void PocketbaseProviderTest::aRestartInTheSameBootStampsByTheRealTime_data() {
    QTest::addColumn<qint64>("setMs");        // the wall clock set by this much after the last answer
    QTest::addColumn<bool>("setWhileRunning");
    QTest::addColumn<QString>("nextBoot");    // the boot id the restart sees; empty: the system names no boots
    QTest::addColumn<qint64>("steadyMovedMs");  // how much later the restart's steady clock counts from
    constexpr qint64 hours2 = 2 * 3'600'000;
    const QString boot = u"boot-1"_s;
    QTest::newRow("set 2 h forward while offline, same boot") << hours2 << true << boot << qint64(0);
    QTest::newRow("set 2 h back while offline, same boot") << -hours2 << true << boot << qint64(0);
    QTest::newRow("set 2 h forward between runs, same boot") << hours2 << false << boot << qint64(0);
    QTest::newRow("another boot, counting from 5 h earlier") << qint64(0) << false << u"boot-2"_s << qint64(-5 * 3'600'000);
    QTest::newRow("another boot, counting from 5 h later") << qint64(0) << false << u"boot-2"_s << qint64(5 * 3'600'000);
    QTest::newRow("no boot ids") << qint64(0) << false << QString() << qint64(-5 * 3'600'000);
    QTest::newRow("steady clock gone back within one boot id") << qint64(0) << false << boot << qint64(5 * 3'600'000);
}

void PocketbaseProviderTest::aRestartInTheSameBootStampsByTheRealTime() {
    QFETCH(qint64, setMs);
    QFETCH(bool, setWhileRunning);
    QFETCH(QString, nextBoot);
    QFETCH(qint64, steadyMovedMs);
    QString why;
    const std::unique_ptr<test::PocketBaseServer> server = test::PocketBaseServer::obtain(false, &why);
    if (!server) QSKIP(qPrintable(why));
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(u"prefs.json"_s));
    // The device's clocks run with the machine's, which the local server's
    // Date is stamped by: its wall clock `skewMs` off, its steady clock
    // counting from `steadyFromMs`, in the boot `boot`.
    qint64 skewMs = 0;
    qint64 steadyFromMs = 0;
    QString boot = nextBoot.isEmpty() ? QString() : u"boot-1"_s;
    const auto environment = [&](const QUrl& endpoint) {
        return PbEnvironment{.endpoint = endpoint,
                             .preferences = &prefs,
                             .now = [&] { return QDateTime::currentDateTimeUtc().addMSecs(skewMs); },
                             .steady = [&] { return platform::steadyClockMs() - steadyFromMs; },
                             .bootId = [&] { return boot; }};
    };
    const auto start = [&](const PbEnvironment& env) {
        return std::make_unique<ProviderContainer>(
            QList<ProviderOverride>{pbEnvironmentProvider.overrideWith([env](const Ref&) { return env; })});
    };

    auto first = start(environment(server->url()));
    QFuture<std::shared_ptr<PbClient>> made = first->readFuture(pbClientProvider);
    QVERIFY(test::waitFor(made));
    QVERIFY(test::waitFor(made.result()->send("GET", u"/api/health"_s)));
    QTRY_VERIFY(prefs.getObject(QString::fromLatin1(kPbServerClockKey)));
    // Offline from here on; then the wall clock is set, and the program quits.
    if (setWhileRunning) skewMs += setMs;
    first.reset();
    if (!setWhileRunning) skewMs += setMs;

    boot = nextBoot;
    steadyFromMs += steadyMovedMs;
    auto next = start(environment(QUrl()));
    QFuture<std::shared_ptr<PbClient>> again = next->readFuture(pbClientProvider);
    QVERIFY(test::waitFor(again));
    const ServerClock& clock = again.result()->serverClock();
    QVERIFY(clock.bounds());
    // Off by no more than the bounds allow (the Date header keeps whole
    // seconds), and a little for the time the reading takes.
    const qint64 offByMs = clock.nowMs() - QDateTime::currentMSecsSinceEpoch();
    const qint64 allowedMs = (clock.bounds()->high - clock.bounds()->low) / 2 + 50;
    QVERIFY2(std::llabs(offByMs) <= allowedMs, qPrintable(u"off by %1 ms, allowed %2"_s.arg(offByMs).arg(allowedMs)));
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
