// The full sync and the cases the outbox push has mapped to a backend id:
// such a case is the push's only while it has outbox rows; afterwards it is
// synced like any case with that backend id, and its backend record never
// comes down as a second copy.
#include "service/agent_case_sync.h"
#include "service/data_sync.h"
#include "utils/json_util.h"

#include "sync_device.h"

#include <QtTest>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

class DataSyncMappingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void mappedCaseWithoutBackendIdIsNotDownloadedAgain_data();
    void mappedCaseWithoutBackendIdIsNotDownloadedAgain();

private:
    int backendCount(const PbTestUser& user);
    std::unique_ptr<PocketBaseServer> m_server;
};

void DataSyncMappingTest::initTestCase() {
    QString why;
    m_server = PocketBaseServer::obtain(false, &why);
    if (!m_server) QSKIP(qPrintable(why));
}

int DataSyncMappingTest::backendCount(const PbTestUser& user) {
    const OrderedJson page =
        m_server->call("GET", u"/api/collections/liuyao/records?perPage=1&page=1"_s, nullptr, user.token);
    return page.value("totalItems", -1);
}

void DataSyncMappingTest::mappedCaseWithoutBackendIdIsNotDownloadedAgain_data() {
    QTest::addColumn<bool>("localIsNewer");
    QTest::newRow("backend copy newer") << false;
    QTest::newRow("local copy newer") << true;
}

void DataSyncMappingTest::mappedCaseWithoutBackendIdIsNotDownloadedAgain() {
    QFETCH(bool, localIsNewer);
    const PbTestUser user = m_server->createUser(u"mapped"_s);
    SyncDevice a(m_server->url());

    // The push created the backend record under the case's mapped id, but
    // the case itself never took that id; its outbox rows are settled.
    Liuyao local = a.addLiuyao(u"本机"_s);
    local.createdAt = QDateTime::currentDateTime().addDays(-2);
    if (localIsNewer) local.updatedAt = QDateTime::currentDateTime().addDays(1);
    DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] { liuyaos(*a.db).put(local); });
    const QString backendId = u"mapped"_s + QString::number(QRandomGenerator::global()->bounded(100000000, 999999999));
    DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] {
        settings(*a.db).put(
            Setting{.key = agent_case_sync::remoteKey(user.id, u"liuyao", local.id), .stringValue = backendId});
    });
    OrderedJson body = local.toJson();
    body["question"] = "远端";
    body["id"] = backendId.toStdString();
    body["author"] = user.id.toStdString();
    int status = 0;
    m_server->call("POST", u"/api/collections/liuyao/records"_s, body, user.token, &status);
    QCOMPARE(status, 200);

    QVERIFY(a.login(user).success);  // runs the full sync
    a.sync(SyncDataType::liuyao);    // and once more: nothing changes
    QCOMPARE(liuyaos(*a.db).count(), 1);
    QCOMPARE(backendCount(user), 1);
    const Liuyao after = *liuyaos(*a.db).get(local.id);
    QCOMPARE(after.objectId, std::optional<QString>(backendId));
    const QString expected = localIsNewer ? u"本机"_s : u"远端"_s;
    QCOMPARE(after.question, expected);
    QCOMPARE(QString::fromStdString(m_server->call("GET", u"/api/collections/liuyao/records/"_s + backendId, nullptr,
                                                   user.token)["question"]),
             expected);
}

QIWU_TEST_GUILESS_MAIN(DataSyncMappingTest)
#include "data_sync_mapping_test.moc"
