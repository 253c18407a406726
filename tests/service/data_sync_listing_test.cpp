// The case sync against a backend that answers the listing as the test
// writes it: pages PocketBase does not send (more records than it gives a
// page, texts with half a character), records that do not read whole, and a
// page of long cases being stored while the user saves a case.
#include "service/data_sync.h"

#include "model/liuyao_collection.h"
#include "model/setting.h"
#include "service/backend/pb_client.h"
#include "service/case_store.h"
#include "service/data_sync_internal.h"
#include "service/diagnostics/diagnostic_memory_sink.h"
#include "sync_device.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <future>
#include <string>
#include <thread>

#include "support/test_registry.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// Answers the liuyao listing with `body` for its first page (no filter) and
// an empty page after it; anything else with 404.
class FakeListing : public QObject {
public:
    explicit FakeListing(QByteArray body) : m_body(std::move(body)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

private:
    void answer(QTcpSocket* socket) {
        QByteArray& request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n")) return;
        const QUrl target(QString::fromLatin1(request.split(' ').value(1)));
        m_pending.remove(socket);
        int status = 404;
        QByteArray body = "{}";
        if (target.path() == u"/api/collections/liuyao/records"_s) {
            status = 200;
            body = !QUrlQuery(target).hasQueryItem(u"filter"_s) ? m_body
                                                               : R"({"page":1,"perPage":1000,"items":[]})";
        }
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_body;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// The backend id of the test's record `n`: 15 characters, as PocketBase's.
std::string listedId(int n) {
    const std::string number = std::to_string(n);
    return std::string(15 - number.size(), 'r') + number;
}

// A liuyao record as the backend lists it, with `extra` members at its end.
std::string listedLiuyao(int n, const std::string& extra = {}) {
    const std::string number = std::to_string(n);
    return R"({"id":")" + listedId(n) +
           R"(","created":"2024-01-02 03:04:05.678Z","updated":"2024-01-02 03:04:05.678Z","question":"第)" + number +
           R"(问","zhuaGua":"乾为天","yaoList":"shaoyang,shaoyang,shaoyang,shaoyang,shaoyang,shaoyang")" + extra + "}";
}

QByteArray listingPage(const QList<std::string>& records) {
    std::string items;
    for (const std::string& r : records) items += (items.empty() ? "" : ",") + r;
    return QByteArray::fromStdString(R"({"page":1,"perPage":1000,"items":[)" + items + "]}");
}

std::string nestedValue(int levels) { return std::string(size_t(levels), '[') + "0" + std::string(size_t(levels), ']'); }

// One device signed in as a user of the fake backend; `run` syncs its
// liuyao cases once and tells whether the run ended without a failure.
struct ListingDevice {
    explicit ListingDevice(const QUrl& url) {
        db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        client = std::make_shared<PbClient>(url, std::make_shared<PbAuthStore>());
        const QByteArray payload = R"({"id":"fakeuser0000001","exp":4102444800})";
        client->authStore().save(
            u"h."_s + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
                u".s"_s,
            OrderedJson{{"id", "fakeuser0000001"}, {"collectionId", "_pb_users_auth_"}});
    }
    bool run() {
        QFuture<void> done = data_sync::syncType({client, db, {}}, SyncDataType::liuyao);
        if (!waitUntil([&] { return done.isFinished(); })) return false;
        try {
            done.waitForFinished();
        } catch (const std::exception& e) {
            qWarning() << "sync run failed:" << e.what();
            return false;
        }
        return true;
    }
    QTemporaryDir dir;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<PbClient> client;
};

}  // namespace

class DataSyncListingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageOfAThousandNewRecordsIsStored();
    void recordsThatDoNotReadWholeCostOnlyTheirBadParts_data();
    void recordsThatDoNotReadWholeCostOnlyTheirBadParts();
    void pageWaitingForTheWriterStoresNothingOnceTheAccountChanged_data();
    void pageWaitingForTheWriterStoresNothingOnceTheAccountChanged();
    void eachWriteIsJournaledUnderItsOwnPlace();
    void saveWhileAPageIsStoredLandsAndTheWindowTurns();
};

namespace {

// The code locations of the case database's traced writes journaled so far.
QStringList writeLocations(const DiagnosticMemorySink& sink) {
    QStringList out;
    for (const OrderedJson& r : sink.records("operation_start"))
        if (r.value("operation", std::string()) == "databaseWrite")
            for (const OrderedJson& l : r.value("locations", OrderedJson::array()))
                out << QString::fromStdString(l.get<std::string>());
    return out;
}

}  // namespace

// A backend that gives the page size the client asks for (PocketBase stops
// at 500): all of a first page's records are new.
void DataSyncListingTest::pageOfAThousandNewRecordsIsStored() {
    QList<std::string> records;
    for (int i = 0; i < 1000; ++i) records << listedLiuyao(i);
    FakeListing backend(listingPage(records));
    ListingDevice device(backend.url());
    QVERIFY(device.run());
    QCOMPARE(liuyaos(*device.db).count(), 1000);
    // Nothing is stored twice by a second run.
    QVERIFY(device.run());
    QCOMPARE(liuyaos(*device.db).count(), 1000);
}

void DataSyncListingTest::recordsThatDoNotReadWholeCostOnlyTheirBadParts_data() {
    QTest::addColumn<QByteArray>("extra");  // the middle record's last members
    QTest::addColumn<int>("stored");
    QTest::addColumn<std::optional<QString>>("summary");  // the middle record's, when stored
    QTest::addColumn<int>("repaired");
    QTest::addColumn<int>("skipped");
    // PocketBase stores such a text with U+FFFD itself; another backend may
    // send it as it came.
    QTest::newRow("text with half a character")
        << QByteArray(R"(,"summary":"前\ud800后")") << 3 << std::optional<QString>(u"前\uFFFD后"_s) << 1 << 0;
    QTest::newRow("edit times 300 deep") << QByteArray::fromStdString(R"(,"summary":"乙","editedAt":)" + nestedValue(300))
                                         << 3 << std::optional<QString>(u"乙"_s) << 1 << 0;
    QTest::newRow("field of no use 300 deep") << QByteArray::fromStdString(R"(,"expand":)" + nestedValue(300)) << 3
                                              << std::optional<QString>() << 1 << 0;
    // JSON sets no bound on a number; a double does.
    QTest::newRow("edit time past a double") << QByteArray(R"(,"summary":"乙","editedAt":{"question":1e999})") << 3
                                             << std::optional<QString>(u"乙"_s) << 1 << 0;
    // A part of the case itself is not guessed at.
    QTest::newRow("summary past a double") << QByteArray(R"(,"summary":-1e999)") << 2 << std::optional<QString>() << 0
                                           << 1;
    QTest::newRow("summary 300 deep") << QByteArray::fromStdString(R"(,"summary":)" + nestedValue(300)) << 2
                                      << std::optional<QString>() << 0 << 1;
}

void DataSyncListingTest::recordsThatDoNotReadWholeCostOnlyTheirBadParts() {
    QFETCH(QByteArray, extra);
    QFETCH(int, stored);
    QFETCH(std::optional<QString>, summary);
    QFETCH(int, repaired);
    QFETCH(int, skipped);
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] { DiagnosticLog::setInstance(nullptr); });
    FakeListing backend(listingPage({listedLiuyao(1), listedLiuyao(2, extra.toStdString()), listedLiuyao(3)}));
    ListingDevice device(backend.url());

    QVERIFY(device.run());
    QCOMPARE(liuyaos(*device.db).count(), stored);
    const std::optional<Liuyao> middle =
        liuyaos(*device.db).where(LiuyaoQueryFilter::objectIdEqualTo(QString::fromStdString(listedId(2)))).findFirst();
    QCOMPARE(middle.has_value(), stored == 3);
    if (middle) QCOMPARE(middle->summary, summary);
    QTRY_COMPARE(sink.records("syncRecordRepaired").size() + sink.records("syncRecordSkipped").size(), repaired + skipped);
    QCOMPARE(sink.records("syncRecordRepaired").size(), repaired);
    QCOMPARE(sink.records("syncRecordSkipped").size(), skipped);
}

void DataSyncListingTest::pageWaitingForTheWriterStoresNothingOnceTheAccountChanged_data() {
    QTest::addColumn<bool>("otherAccount");  // else signed out
    QTest::newRow("signed out") << false;
    QTest::newRow("another account signed in") << true;
}

// A page's new cases are stored on a worker, which cannot ask whether the
// account is still the run's: one that changes while the page waits for the
// writer (another write holds it) leaves nothing of the page stored, as a
// sign-out's clear of the local cases that follows it must find nothing to
// come after it.
void DataSyncListingTest::pageWaitingForTheWriterStoresNothingOnceTheAccountChanged() {
    QFETCH(bool, otherAccount);
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] { DiagnosticLog::setInstance(nullptr); });
    FakeListing backend(listingPage({listedLiuyao(1), listedLiuyao(2), listedLiuyao(3)}));
    ListingDevice device(backend.url());

    // Another thread holds the writer until released.
    std::promise<void> held, release;
    std::thread holder([&] {
        device.db->writeTxn([&] {
            held.set_value();
            release.get_future().wait();
        });
    });
    const auto join = qScopeGuard([&] {
        if (holder.joinable()) {
            release.set_value();
            holder.join();
        }
    });
    held.get_future().wait();
    QFuture<void> run = data_sync::syncType({device.client, device.db, {}}, SyncDataType::liuyao);
    // The run's first write is the page's, which now waits for the writer.
    QTRY_VERIFY(!writeLocations(sink).isEmpty());
    if (otherAccount) {
        const QByteArray payload = R"({"id":"fakeuser0000002","exp":4102444800})";
        device.client->authStore().save(
            u"h."_s + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
                u".s"_s,
            OrderedJson{{"id", "fakeuser0000002"}, {"collectionId", "_pb_users_auth_"}});
    } else {
        device.client->authStore().clear();
    }
    release.set_value();
    holder.join();
    QVERIFY(waitUntil([&] { return run.isFinished(); }));
    QCOMPARE(liuyaos(*device.db).count(), 0);
}

// Each write of a run is journaled under the place in the sync that asks for
// it, so the journal tells which one was slow: here the page of new cases,
// the backend id kept for a case to upload (which this backend refuses) and
// the removal pass.
void DataSyncListingTest::eachWriteIsJournaledUnderItsOwnPlace() {
    FakeListing backend(listingPage({listedLiuyao(1), listedLiuyao(2)}));
    ListingDevice device(backend.url());
    Liuyao mine;
    mine.question = u"本机新案例"_s;
    mine.zhuaGua = u"乾为天"_s;
    mine.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    mine.createdAt = QDateTime::currentDateTime();
    device.db->writeTxn([&] { liuyaos(*device.db).put(mine); });
    DiagnosticMemorySink sink;
    DiagnosticLog::setInstance(sink.log());
    const auto restore = qScopeGuard([] { DiagnosticLog::setInstance(nullptr); });
    QVERIFY(device.run());
    QCOMPARE(liuyaos(*device.db).count(), 3);
    QTRY_COMPARE(writeLocations(sink).size(), 3);
    const QStringList places = writeLocations(sink);
    QCOMPARE(QSet<QString>(places.begin(), places.end()).size(), 3);
    for (const QString& place : places) QVERIFY2(place.startsWith(u"core/service/data_sync.cpp:"_s), qPrintable(place));
}

namespace {

// `length` characters of Chinese text as JSON string content, different for
// each seed (a text of one character over and over would index as nothing).
std::string longNote(int length, quint32 seed) {
    QRandomGenerator random(seed);
    QString text;
    text.reserve(length);
    while (text.size() < length) text += QChar(char16_t(0x4E00 + random.bounded(3000)));
    return text.toStdString();
}

}  // namespace

// The user presses 保存 while the first sync stores a page of long cases on
// its worker: the save does not wait for the rest of the page, the UI
// thread's event loop turns while the page is still being stored, and both
// the save and every case of the page land whole.
void DataSyncListingTest::saveWhileAPageIsStoredLandsAndTheWindowTurns() {
    constexpr int kRecords = 40;
    QList<std::string> records;
    for (int i = 0; i < kRecords; ++i)
        records << listedLiuyao(i, R"(,"summary":")" + longNote(50000, quint32(i)) + '"');
    FakeListing backend(listingPage(records));
    ListingDevice device(backend.url());
    CaseStore store(device.db, u"fakeuser0000001"_s);
    store.databaseId();  // made as the case database opens

    // The page's first transaction waits for the save to be on its way; the
    // first time the page lets a waiting write in, it is held there until
    // the UI thread has been seen turning.
    std::atomic<bool> began = false;
    std::atomic<bool> heldBetween = false;
    QSemaphore saving, resume;
    data_sync::setPageWriteProbeForTesting([&](const data_sync::PageWriteStep& step) {
        if (!step.committed && step.stored == 0 && !began.exchange(true)) {
            saving.acquire();
        } else if (step.committed && step.stored < step.total && !heldBetween.exchange(true)) {
            resume.acquire();
        }
    });
    const auto unhook = qScopeGuard([&] {
        resume.release();
        data_sync::setPageWriteProbeForTesting({});
    });

    QFuture<void> run = data_sync::syncType({device.client, device.db, {}}, SyncDataType::liuyao);
    QVERIFY(waitUntil([&] { return began.load(); }));
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);

    Liuyao mine;
    mine.question = u"问事业"_s;
    mine.zhuaGua = u"乾为天"_s;
    mine.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    mine.summary = u"断语"_s;
    mine.createdAt = QDateTime::currentDateTime();
    saving.release();
    const OrderedJson saved = store.saveModel(mine, std::nullopt, std::nullopt, u"editor:1"_s);
    QVERIFY2(liuyaos(*device.db).count() < kRecords + 1, "the save waited for the whole page");
    const int atSave = ticks;
    QTRY_VERIFY(ticks > atSave + 2);
    QVERIFY(heldBetween.load());
    resume.release();

    QVERIFY(waitUntil([&] { return run.isFinished(); }));
    run.waitForFinished();  // rethrows a failed run
    QCOMPARE(liuyaos(*device.db).count(), kRecords + 1);
    for (int i = 0; i < kRecords; ++i) {
        const auto stored = liuyaos(*device.db)
                                .where(LiuyaoQueryFilter::objectIdEqualTo(QString::fromStdString(listedId(i))))
                                .findFirst();
        QVERIFY(stored);
        QCOMPARE(stored->summary->size(), 50000);
    }
    const qint64 id = saved["id"].get<qint64>();
    QCOMPARE(liuyaos(*device.db).get(id)->question, u"问事业"_s);
    const auto outbox = settings(*device.db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll();
    QCOMPARE(outbox.size(), 1);
    // The page's cases are found by their notes, as if stored one by one.
    const QString piece = QString::fromStdString(longNote(50000, 7)).mid(1000, 6);
    const auto found = liuyaos(*device.db).where(Filter::searchMatches(u"search"_s, piece)).findAll();
    QVERIFY(std::any_of(found.begin(), found.end(),
                        [](const Liuyao& r) { return r.objectId == QString::fromStdString(listedId(7)); }));
}

QIWU_TEST_GUILESS_MAIN(DataSyncListingTest)
#include "data_sync_listing_test.moc"
