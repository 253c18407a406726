// The backend client's holder: a client that outlives its holder no longer
// writes the server clock it learns into the holder's preferences.
#include "providers/pocketbase_provider.h"

#include "support/future_wait.h"
#include "support/pocketbase_server.h"
#include "utils/preferences.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

class PocketbaseProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aClientOutlivingItsHolderLeavesThePreferencesAlone();
};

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
