// The full sync of 10 000 liuyao cases against a local PocketBase: the upload
// from a device to an empty backend, then a second device's download. Each
// is set beside what the server itself takes in the same run: the same
// records created by plain POSTs over six connections (the upload's peer),
// and the paged listing read by plain GETs (the download's peer). Targets:
// the upload within 1.2 times, the download within 1.5 times its peer.
//
// The outbox push of 10 000 cases saved through the case store, against that
// upload: within 1.2 times. The two are timed in pairs, each run in a
// process of its own with a server of its own, the order alternating from
// pair to pair; the ratio is the median of the pairs'.
//
// Without a server, also: reading a page of the listing that does not read
// whole (250, 500 and 1000 records, each with texts holding half
// characters), which is to cost in step with the page.
//
// Without a server: the download's local side alone (10 000 listed records
// turned into cases and stored, record by record or a page at a time, with
// local times looked up per call or from the zone read once), the local
// times of those records by themselves, and the push's own writes for 10 000
// cases, case by case or a window at a time.
//
// An idle program with 10 000 cases whose live channel the backend ends
// every five minutes: the record requests each reconnection costs, beside a
// full sync that finds nothing, and both per idle hour.
//
// Like the program, the bench reads the time zone once (local_zone); set
// QIWU_BENCH_ZONE_PER_CALL to run the server benches as before that.
#include "../tests/service/sync_device.h"
#include "bench_median.h"
#include "service/agent_case_sync.h"
#include "service/backend/pb_listing.h"
#include "service/backend/pb_realtime.h"
#include "service/case_database.h"
#include "service/case_store.h"
#include "service/data_sync.h"
#include "service/outbox_write_back.h"
#include "utils/json_util.h"
#include "utils/local_zone.h"
#include "utils/time_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <time.h>

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

constexpr int kCases = 10000;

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
// (500 a page in the order of the ids, each page after the last id of the
// one before, no total), page after page until a short page; seconds.
double serverPagedRead(const QUrl& base, const QString& token, qint64* records) {
    QNetworkAccessManager network;
    QElapsedTimer timer;
    timer.start();
    *records = 0;
    QString after;
    for (;;) {
        QUrlQuery query;
        query.addQueryItem(u"perPage"_s, QString::number(PbClient::kListingPage));
        query.addQueryItem(u"sort"_s, u"id"_s);
        query.addQueryItem(u"skipTotal"_s, u"true"_s);
        if (!after.isEmpty()) query.addQueryItem(u"filter"_s, u"id>\"%1\""_s.arg(after));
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
        after = json_util::textAt(answer["items"].back(), "id");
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

// Local times as before the zone was read once (looked up at every
// conversion, TZ unset), or as the program now has them. The bench is the
// only thread while it switches.
void useZone(bool keptOnce) {
    qunsetenv("TZ");
    tzset();
    if (keptOnce) local_zone::keepSystemZone();
}

// How main set the zone, for the benches after the local ones.
bool programZone() { return !qEnvironmentVariableIsSet("QIWU_BENCH_ZONE_PER_CALL"); }

// 10 000 liuyao records as the server lists them: its own fields first.
QList<OrderedJson> listedRecords() {
    QList<OrderedJson> records;
    const qint64 start = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
    for (int i = 0; i < kCases; ++i) {
        OrderedJson r = OrderedJson::object();
        r["collectionId"] = "pbc_liuyao00001";
        r["collectionName"] = "liuyao";
        r["id"] = agent_case_sync::newBackendId().toStdString();
        const std::string stamp = time_text::utcTextFromMicros(start + qint64(i) * 60000000).toStdString();
        r["created"] = stamp;
        r["updated"] = stamp;
        r["author"] = "benchuser000001";
        const OrderedJson fields = benchCase(i).toJson();
        for (const auto& [key, value] : fields.items()) r[key] = value;
        records.push_back(std::move(r));
    }
    return records;
}

// A listing page of `records` liuyao records whose summaries each hold
// `halves` halves of characters (unpaired UTF-16 surrogate escapes), as a
// client that cuts texts by code units may send them and the server passes
// them on: the page does not read whole, so it is read record by record.
QByteArray damagedListingPage(int records, int halves) {
    const QList<OrderedJson> listed = listedRecords();
    std::string summary;
    for (int i = 0; i < halves; ++i) summary += "断\\ud800语";
    std::string items;
    for (int i = 0; i < records; ++i) {
        OrderedJson r = listed[i];
        r.erase("summary");
        std::string text = json_util::compactDump(r);
        text.pop_back();
        items += (items.empty() ? "" : ",") + text + R"(,"summary":")" + summary + "\"}";
    }
    return QByteArray::fromStdString(R"({"page":1,"perPage":1000,"items":[)" + items + "]}");
}

// Reading that page; arg: records (20 halves of characters each).
void BM_ReadDamagedListingPage(benchmark::State& state) {
    const QByteArray body = damagedListingPage(int(state.range(0)), 20);
    qsizetype read = 0;
    for (auto _ : state) {
        const std::optional<PbListingPage> page = readListingPage(body);
        if (!page || page->records.size() != state.range(0) || page->records.back().repairedFields.isEmpty()) {
            state.SkipWithError("the page was not read record by record");
            break;
        }
        read += page->records.size();
    }
    state.SetItemsProcessed(read);
}

// What the download does locally with the listed records: each turned into a
// new case (its times made local) and stored in write transactions of 250,
// the sync's batch; arg 0 stores them record by record, arg 1 a page at a
// time; arg 2 (zone) 0 looks local times up per call, 1 reads the zone once.
void BM_StorePulledCases(benchmark::State& state) {
    const bool page = state.range(0) == 1;
    useZone(state.range(1) == 1);
    const QList<OrderedJson> listed = listedRecords();
    constexpr qsizetype kBatch = 250;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        state.ResumeTiming();
        for (qsizetype start = 0; start < listed.size(); start += kBatch) {
            QList<Liuyao> batch;
            // The records as listed, not a copy of them: the sync reads its page in place.
            const qsizetype end = std::min(start + kBatch, listed.size());
            for (qsizetype i = start; i < end; ++i) batch.push_back(data_sync::liuyaoFromRemote(listed.at(i)));
            DiagnosticTransactions::diagnosticWriteTxn(*db, [&] {
                if (page) {
                    liuyaos(*db).putAll(batch);
                } else {
                    for (Liuyao& r : batch) liuyaos(*db).put(r);
                }
            });
        }
        state.PauseTiming();
        if (liuyaos(*db).count() != kCases) state.SkipWithError("not every case stored");
        db.reset();
        state.ResumeTiming();
    }
    useZone(programZone());
    state.SetItemsProcessed(state.iterations() * kCases);
}

// The local times of the listed records alone: "created" and "updated" read
// and made local, and each turned back into an instant as the store binds it.
// Arg 0 looks the zone up per call, 1 reads it once.
void BM_LocalTimesOfListedRecords(benchmark::State& state) {
    useZone(state.range(0) == 1);
    const QList<OrderedJson> listed = listedRecords();
    qint64 sum = 0;
    for (auto _ : state) {
        for (const OrderedJson& r : listed) {
            const QDateTime created = data_sync::parseBackendTime(json_util::textAt(r, "created"));
            const QDateTime updated = data_sync::parseBackendTime(json_util::textAt(r, "updated"));
            sum += created.toMSecsSinceEpoch() + updated.toMSecsSinceEpoch();
        }
    }
    benchmark::DoNotOptimize(sum);
    useZone(programZone());
    state.SetItemsProcessed(state.iterations() * kCases);
}

// A case database holding 10 000 new liuyao cases saved through the case
// store under one account, each with its receipt and outbox row, as bytes
// of the file (made once: every save is a commit of its own).
const QByteArray& savedCasesFile(const QString& account) {
    static const QByteArray bytes = [&] {
        QTemporaryDir dir;
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        CaseStore store(db, account);
        for (int i = 0; i < kCases; ++i)
            store.saveModel(benchCase(i), std::nullopt, std::nullopt, u"bench:%1"_s.arg(i));
        return db->exportBytes();
    }();
    return bytes;
}

// The push's own writes for 10 000 new cases, without its requests: each
// case's backend id kept before sending, and the write-back after (the case
// takes its id and time, its row goes, its receipt reads "synced"). Arg 1 is
// one case per transaction, two transactions per case as the push writes
// them case by case; 250 writes a window of cases per transaction pair.
void BM_PushWriteBacks(benchmark::State& state) {
    const QString account = u"benchuser000001"_s;
    const QByteArray& file = savedCasesFile(account);
    const qsizetype perTxn = state.range(0);
    const QDateTime backendTime = QDateTime::currentDateTime();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        {
            QFile copy(dir.filePath(u"default.isar"_s));
            if (!copy.open(QIODevice::WriteOnly) || copy.write(file) != file.size()) state.SkipWithError("no copy");
        }
        auto db = ObjectDatabase::open(caseCollectionSchemas(), dir.path(), u"default"_s);
        QList<outbox_write_back::PushedCase> sent;
        for (const Setting& row : settings(*db).where(SettingQueryFilter::keyStartsWith(u"agent.outbox."_s)).findAll()) {
            const OrderedJson json = json_util::parseOrDiscard(row.stringValue->toUtf8());
            sent.push_back({u"liuyao"_s, json["id"].get<qint64>(), {}, json["after"], std::nullopt, backendTime,
                            {{row.key, json_util::textAt(json, "operationId")}}, {}});
        }
        state.ResumeTiming();
        for (qsizetype start = 0; start < sent.size(); start += perTxn) {
            QList<outbox_write_back::PushedCase> window = sent.mid(start, perTxn);
            QList<outbox_write_back::CaseToSend> toSend;
            for (const auto& c : window) toSend.push_back({c.type, c.id, nullptr, c.after});
            const QList<outbox_write_back::BackendId> ids = outbox_write_back::reserveBackendIds(*db, account, toSend);
            for (qsizetype i = 0; i < window.size(); ++i) window[i].backendId = ids[i].id;
            outbox_write_back::settlePushed(db, account, window);
        }
        state.PauseTiming();
        if (liuyaos(*db).where(LiuyaoQueryFilter::objectIdIsNotNull()).count() != kCases)
            state.SkipWithError("not every case written back");
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCases);
}

// A server of the bench's own, or none with the run skipped and the reason.
std::unique_ptr<PocketBaseServer> benchServer(benchmark::State& state) {
    QString why;
    std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(true, &why);
    if (!server) state.SkipWithError(why.toStdString().c_str());
    return server;
}

// The process's CPU time, all its threads: the client's share of a run whose
// server is a process of its own.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// How long a run took, on the clock and in this process's CPU.
struct RunTime {
    double seconds = 0;
    double cpuSeconds = 0;
};

// The full-sync upload of 10 000 new cases from device `a`, empty before,
// to the account of `user` on an empty backend.
RunTime timedUpload(SyncDevice& a, const PbTestUser& user) {
    DiagnosticTransactions::diagnosticWriteTxn(*a.db, [&] {
        for (int i = 0; i < kCases; ++i) liuyaos(*a.db).put(benchCase(i));
    });
    a.signInKept(user);
    const double cpu = processCpuSeconds();
    QElapsedTimer upload;
    upload.start();
    a.sync(SyncDataType::liuyao);
    return {upload.nsecsElapsed() / 1e9, processCpuSeconds() - cpu};
}

// The outbox push of 10 000 new cases saved through the case store on device
// `a` under `user`; the requests it made in `*requests`.
RunTime timedPush(SyncDevice& a, const PbTestUser& user, int* requests) {
    a.signInKept(user);
    CaseStore store(a.db, user.id);
    for (int i = 0; i < kCases; ++i) store.saveModel(benchCase(i), std::nullopt, std::nullopt, u"bench:%1"_s.arg(i));
    std::shared_ptr<PbClient> client = a.client();
    *requests = 0;
    QObject::connect(&client->network(), &QNetworkAccessManager::finished, [requests](QNetworkReply*) { ++*requests; });
    auto sync = std::make_shared<AgentCaseSync>(a.db, client, user.id, AgentCaseSync::CurrentCheck{});
    const double cpu = processCpuSeconds();
    QElapsedTimer push;
    push.start();
    awaitDone(sync->flush(), 600000);
    return {push.nsecsElapsed() / 1e9, processCpuSeconds() - cpu};
}

void BM_FullSync(benchmark::State& state) {
    const bool download = state.range(0) == 1;
    for (auto _ : state) {
        const std::unique_ptr<PocketBaseServer> server = benchServer(state);
        if (!server) return;
        const PbTestUser user = server->createUser(u"bench"_s);
        SyncDevice a(server->url());
        const double uploadSecs = timedUpload(a, user).seconds;
        SyncDevice b(server->url());
        b.signInKept(user);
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

// An idle signed-in program with 10 000 liuyao cases, subscribed to the
// three case types as the program is, whose live channel ends: PocketBase
// ends a stream that carried nothing for 300 s and the program is back a
// second later, twelve times an hour. "reconnection_requests" is what one
// reconnection costs in record requests (the mean of three; the server is
// stopped and started again to end the stream), "full_sync_requests" what a
// full sync of the three types that finds nothing costs, which is what each
// reconnection cost before it caught up with only what changed; the
// "idle_hour_" counters are both times twelve.
void BM_IdleReconnection(benchmark::State& state) {
    for (auto _ : state) {
        const std::unique_ptr<PocketBaseServer> server = benchServer(state);
        if (!server) return;
        const PbTestUser user = server->createUser(u"bench"_s);
        SyncDevice a(server->url());
        timedUpload(a, user);
        // An idle program meets the cases long after they were made, when a
        // catch-up no longer looks at them again.
        const qint64 made = *a.client()->serverTimeFloorMs();
        waitUntil([&] { return *a.client()->serverTimeFloorMs() > made + data_sync::kCatchUpMarginMs + 2000; });
        SyncDevice b(server->url());
        b.signInKept(user);
        b.sync();
        std::shared_ptr<PbClient> client = b.client();
        int requests = 0;
        QObject::connect(&client->network(), &QNetworkAccessManager::finished, [&requests](QNetworkReply* reply) {
            if (reply->url().path().startsWith(u"/api/collections/"_s)) ++requests;
        });
        PbRealtime& realtime = client->realtime();
        for (SyncDataType type : {SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen})
            data_sync::subscribeDataChange(*b.container, type);
        waitUntil([&] { return realtime.isSubscribed(); });

        int counted = requests;
        QElapsedTimer full;
        full.start();
        b.sync();
        const double fullSecs = full.nsecsElapsed() / 1e9;
        const int fullRequests = requests - counted;

        int lost = 0, back = 0;
        QObject::connect(&realtime, &PbRealtime::disconnected, [&lost] { ++lost; });
        QObject::connect(&realtime, &PbRealtime::reconnected, [&back] { ++back; });
        constexpr int kReconnections = 3;
        counted = requests;
        double caughtUpSecs = 0;
        for (int i = 1; i <= kReconnections; ++i) {
            server->kill();
            waitUntil([&] { return lost >= i; }, 60000);
            if (!server->start()) {
                state.SkipWithError("the server did not start again");
                return;
            }
            waitUntil([&] { return back >= i; }, 60000);
            QElapsedTimer caughtUp;
            caughtUp.start();
            if (!waitUntil([&] { return b.idle(); }, 600000)) {
                state.SkipWithError("no catch-up ended");
                return;
            }
            caughtUpSecs += caughtUp.nsecsElapsed() / 1e9;
        }
        const double perReconnection = double(requests - counted) / kReconnections;
        if (liuyaos(*b.db).where(LiuyaoQueryFilter::objectIdIsNotNull()).count() != kCases)
            state.SkipWithError("not every case synced");
        state.SetIterationTime(caughtUpSecs / kReconnections);
        state.counters["full_sync_requests"] = fullRequests;
        state.counters["full_sync_s"] = fullSecs;
        state.counters["reconnection_requests"] = perReconnection;
        state.counters["reconnection_s"] = caughtUpSecs / kReconnections;
        state.counters["idle_hour_requests"] = 12 * perReconnection;
        state.counters["idle_hour_requests_full"] = 12 * fullRequests;
    }
}

// One run of the push or the upload for BM_PushOverUpload, in this process,
// with a server of its own: prints "sync-run <seconds> <cpu seconds>
// <requests>" and returns 0, or prints why not and returns 1.
constexpr std::string_view kSyncRunFlag = "--sync-run=";

int syncRunMain(std::string_view what) {
    if (what != "push" && what != "upload") {
        std::fprintf(stderr, "unknown run \"%.*s\"\n", int(what.size()), what.data());
        return 1;
    }
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(true, &why);
    if (!server) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    const PbTestUser user = server->createUser(u"bench"_s);
    int requests = 0;  // counted by the device's client until it goes
    SyncDevice a(server->url());
    const RunTime run = what == "push" ? timedPush(a, user, &requests) : timedUpload(a, user);
    if (liuyaos(*a.db).where(LiuyaoQueryFilter::objectIdIsNotNull()).count() != kCases) {
        std::fprintf(stderr, "not every case synced\n");
        return 1;
    }
    std::printf("sync-run %.6f %.6f %d\n", run.seconds, run.cpuSeconds, requests);
    std::fflush(stdout);
    return 0;
}

// One run in a process of this program's own; false, with why in `*error`,
// when it failed.
bool runInOwnProcess(const char* what, RunTime* run, int* requests, std::string* error) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromUtf8(std::string(kSyncRunFlag) + what)});
    if (!child.waitForFinished(30 * 60 * 1000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        // Its last word says why.
        const QList<QByteArray> said = child.readAllStandardError().trimmed().split('\n');
        *error = std::string(what) + ": " + said.last().toStdString();
        return false;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 4 && f[0] == "sync-run") {
            *run = {f[1].toDouble(), f[2].toDouble()};
            *requests = f[3].toInt();
            if (run->seconds > 0) return true;
            break;
        }
    }
    *error = std::string(what) + ": no time printed";
    return false;
}

// The outbox push over the full-sync upload of the same number of cases
// (the aim is 1.2 or less), in pairs. Each run is a process of its own with
// a server of its own, so that none inherits a warmed or worn process or
// backend from the one before, and the order alternates from pair to pair
// (push first, then upload first), so that neither gains from going second.
// "ratio" is the median of the pairs' push ÷ upload, "ratio_min" and
// "ratio_max" their spread; "cpu_ratio" the same median for the client's CPU
// time; "push_s" and "upload_s" are medians.
void BM_PushOverUpload(benchmark::State& state) {
    std::vector<double> ratios, cpuRatios, pushes, uploads;
    int requests = 0;
    size_t pair = 0;
    for (auto _ : state) {
        RunTime push;
        RunTime upload;
        for (const bool pushNow : {pair % 2 == 0, pair % 2 != 0}) {
            std::string error;
            int made = 0;
            if (!runInOwnProcess(pushNow ? "push" : "upload", pushNow ? &push : &upload, &made, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            if (pushNow) requests = made;
        }
        ++pair;
        state.SetIterationTime(push.seconds);
        pushes.push_back(push.seconds);
        uploads.push_back(upload.seconds);
        ratios.push_back(push.seconds / upload.seconds);
        if (upload.cpuSeconds > 0) cpuRatios.push_back(push.cpuSeconds / upload.cpuSeconds);
    }
    state.counters["push_s"] = bench::median(pushes);
    state.counters["upload_s"] = bench::median(uploads);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["cpu_ratio"] = bench::median(cpuRatios);
    state.counters["requests"] = requests;
}

}  // namespace

// The local benches first, while the bench is still the only thread.
BENCHMARK(BM_LocalTimesOfListedRecords)->Arg(0)->Arg(1)->ArgName("zone_read_once")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDamagedListingPage)->Arg(250)->Arg(500)->Arg(1000)->ArgName("records")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorePulledCases)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"page", "zone_read_once"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PushWriteBacks)->Arg(1)->Arg(250)->ArgName("cases_per_txn")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FullSync)->Arg(0)->Arg(1)->ArgName("download")->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_IdleReconnection)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
// Six pairs: three with the push first, three with the upload first.
BENCHMARK(BM_PushOverUpload)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();

int main(int argc, char** argv) {
    if (programZone()) local_zone::keepSystemZone();
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (const std::string_view arg(argv[i]); arg.starts_with(kSyncRunFlag))
            return syncRunMain(arg.substr(kSyncRunFlag.size()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
