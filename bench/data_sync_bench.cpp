// The full sync of 10 000 liuyao cases against a local PocketBase: the upload
// from a device to an empty backend, then a second device's download.
// Target: under 10 s each way.
#include "../tests/service/sync_device.h"
#include "service/agent_case_sync.h"
#include "service/case_store.h"
#include "utils/json_util.h"

#include <QNetworkReply>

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

void BM_FullSync(benchmark::State& state) {
    const bool download = state.range(0) == 1;
    for (auto _ : state) {
        QString why;
        auto server = PocketBaseServer::obtain(true, &why);
        if (!server) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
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
    }
}

// The outbox push of the same number of cases saved through the case store,
// against the full-sync upload above: within 1.5 times its time.
void BM_OutboxPush(benchmark::State& state) {
    for (auto _ : state) {
        QString why;
        auto server = PocketBaseServer::obtain(true, &why);
        if (!server) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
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
