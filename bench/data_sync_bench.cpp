// The full sync of 10 000 liuyao cases against a local PocketBase: the upload
// from a device to an empty backend, then a second device's download. Each
// is set beside what the server itself takes in the same run: the same
// records created by plain POSTs over six connections (the upload's peer),
// and the paged listing read by plain GETs (the download's peer). Targets:
// the upload within 1.2 times, the download within 1.5 times its peer.
#include "../tests/service/sync_device.h"
#include "service/agent_case_sync.h"
#include "service/case_store.h"
#include "utils/json_util.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr int kCases = 10000;

void signInQuietly(SyncDevice& device, const PbTestUser& user) {
    // A stored sign-in: no account change, so no sync starts by itself.
    OrderedJson record = {{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}};
    OrderedJson stored = {{"token", user.token.toStdString()}, {"model", record}};
    device.secrets->values.insert(u"pb_auth"_s, QString::fromStdString(json_util::compactDump(stored)));
    awaitResult(device.container->readFuture(authProvider));
}

// The i-th of the cases both benches sync.
Liuyao benchCase(int i) {
    Liuyao r;
    r.question = u"案例%1"_s.arg(i);
    r.zhuaGua = u"乾为天"_s;
    r.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    r.createdAt = QDateTime::currentDateTime();
    return r;
}

QNetworkRequest benchRequest(const QUrl& base, const QString& path, const QString& token,
                             const QUrlQuery& query = {}) {
    QUrl url = base;
    url.setPath(path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return request;
}

// The server's own paged read of a collection, as the listing asks for it
// (1000 a page asked for, no total), page after page until a short page;
// seconds.
double serverPagedRead(const QUrl& base, const QString& token, qint64* records) {
    QNetworkAccessManager network;
    QElapsedTimer timer;
    timer.start();
    *records = 0;
    for (int page = 1;; ++page) {
        QUrlQuery query;
        query.addQueryItem(u"page"_s, QString::number(page));
        query.addQueryItem(u"perPage"_s, u"1000"_s);
        query.addQueryItem(u"skipTotal"_s, u"true"_s);
        QNetworkReply* reply = network.get(benchRequest(base, u"/api/collections/liuyao/records"_s, token, query));
        waitUntil([&] { return reply->isFinished(); }, 600000);
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        // The listing ends at the first page shorter than the page size the
        // server reports (it may cap the size asked for).
        const OrderedJson answer = json_util::parseOrDiscard(body);
        if (!answer.is_object() || !answer.contains("items")) break;
        const qsizetype items = qsizetype(answer["items"].size());
        *records += items;
        if (items == 0 || items < answer.value("perPage", qint64(0))) break;
    }
    return timer.nsecsElapsed() / 1e9;
}

// The server's own create rate: the same records posted as the upload posts
// them, six at a time (the connections Qt opens to one host); seconds.
double serverCreates(const QUrl& base, const PbTestUser& user, int count, int* created) {
    std::vector<QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        OrderedJson body = OrderedJson::object();
        body["id"] = agent_case_sync::newBackendId().toStdString();
        body["author"] = user.id.toStdString();
        const OrderedJson fields = benchCase(i).toJson();
        for (const auto& [key, value] : fields.items()) body[key] = value;
        bodies.push_back(QByteArray::fromStdString(json_util::compactDump(body)));
    }
    QNetworkAccessManager network;
    const QNetworkRequest request = benchRequest(base, u"/api/collections/liuyao/records"_s, user.token);
    size_t next = 0;
    int inFlight = 0;
    *created = 0;
    std::function<void()> send = [&] {
        while (inFlight < 6 && next < bodies.size()) {
            QNetworkReply* reply = network.post(request, bodies[next++]);
            ++inFlight;
            QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) ++*created;
                reply->deleteLater();
                --inFlight;
                send();
            });
        }
    };
    QElapsedTimer timer;
    timer.start();
    send();
    waitUntil([&] { return inFlight == 0 && next == bodies.size(); }, 600000);
    return timer.nsecsElapsed() / 1e9;
}

// A server of the bench's own, or none with the run skipped and the reason.
std::unique_ptr<PocketBaseServer> benchServer(benchmark::State& state) {
    QString why;
    std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(true, &why);
    if (!server) state.SkipWithError(why.toStdString().c_str());
    return server;
}

void BM_FullSync(benchmark::State& state) {
    const bool download = state.range(0) == 1;
    for (auto _ : state) {
        const std::unique_ptr<PocketBaseServer> server = benchServer(state);
        if (!server) return;
        const PbTestUser user = server->createUser(u"bench"_s);
        SyncDevice a(server->url());
        DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] {
            for (int i = 0; i < kCases; ++i) liuyaos(*a.db).put(benchCase(i));
        });
        signInQuietly(a, user);
        QElapsedTimer upload;
        upload.start();
        a.sync(SyncDataType::liuyao);
        const double uploadSecs = upload.nsecsElapsed() / 1e9;
        SyncDevice b(server->url());
        signInQuietly(b, user);
        QElapsedTimer pull;
        pull.start();
        b.sync(SyncDataType::liuyao);
        b.waitUntilIdle();
        const double pullSecs = pull.nsecsElapsed() / 1e9;
        state.SetIterationTime(download ? pullSecs : uploadSecs);
        const qint64 got = liuyaos(*(download ? b.db : a.db)).where(LiuyaoQueryFilter::objectIdIsNotNull()).count();
        if (got != kCases) state.SkipWithError("not every case synced");
        // The peer, in the same run against the same server.
        double serverSecs = 0;
        if (download) {
            qint64 listed = 0;
            serverSecs = serverPagedRead(server->url(), user.token, &listed);
            if (listed != kCases) state.SkipWithError("the paged read did not list every case");
        } else {
            const PbTestUser other = server->createUser(u"peer"_s);
            int created = 0;
            serverSecs = serverCreates(server->url(), other, kCases, &created);
            if (created != kCases) state.SkipWithError("the server did not create every case");
        }
        const double syncSecs = download ? pullSecs : uploadSecs;
        state.counters["sync_s"] = syncSecs;
        state.counters["server_s"] = serverSecs;
        state.counters["ratio"] = syncSecs / serverSecs;
    }
}

// The outbox push of the same number of cases saved through the case store,
// against the full-sync upload above: within 1.5 times its time.
void BM_OutboxPush(benchmark::State& state) {
    for (auto _ : state) {
        const std::unique_ptr<PocketBaseServer> server = benchServer(state);
        if (!server) return;
        const PbTestUser user = server->createUser(u"bench"_s);
        SyncDevice a(server->url());
        signInQuietly(a, user);
        CaseStore store(a.db, user.id);
        for (int i = 0; i < kCases; ++i)
            store.saveModel(benchCase(i), std::nullopt, std::nullopt, u"bench:%1"_s.arg(i));
        std::shared_ptr<PbClient> client = a.client();
        int requests = 0;
        QObject::connect(&client->network(), &QNetworkAccessManager::finished, [&](QNetworkReply*) { ++requests; });
        auto sync = std::make_shared<AgentCaseSync>(a.db, client, user.id, AgentCaseSync::CurrentCheck{});
        QElapsedTimer push;
        push.start();
        awaitDone(sync->flush(), 600000);
        state.SetIterationTime(push.nsecsElapsed() / 1e9);
        state.counters["requests"] = requests;
        if (liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdIsNotNull()).count() != kCases)
            state.SkipWithError("not every case pushed");
    }
}

}  // namespace

BENCHMARK(BM_OutboxPush)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FullSync)->Arg(0)->Arg(1)->ArgName("download")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
