// Hot paths of the object database: a setting put and read by key (each put
// its own committed transaction, as the UI makes them), a 10 000-row write
// transaction (also into a collection with a search index, record by record
// and as one page), one small write right after a long log, the removal of
// an account's cases with the longest notes, and the case-list query over
// 100 000 rows. Local times come from the zone read
// once, as in the program.
#include "model/object_db.h"
#include "model/setting.h"
#include "utils/local_zone.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <future>
#include <random>
#include <thread>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Shaped like a liuyao case: the texts the list searches, tags and two dates.
struct BenchCase {
    qint64 id = kAutoIncrement;
    QString question;
    QString zhuaGua;
    std::optional<QString> bianGua;
    std::optional<QString> summary;
    std::optional<QStringList> tags;
    QDateTime createdAt;
    std::optional<QDateTime> date;
};

// The collection as written by the plain benches, and the same records with
// a search index over their texts, as the case collections have one.
template <bool Indexed>
const CollectionSchema<BenchCase>& benchSchema() {
    static const auto schema = [] {
        auto s = CollectionSchema<BenchCase>(Indexed ? u"BenchIndexed"_s : u"BenchCase"_s, &BenchCase::id)
                     .property(u"question"_s, &BenchCase::question)
                     .property(u"zhuaGua"_s, &BenchCase::zhuaGua)
                     .property(u"bianGua"_s, &BenchCase::bianGua)
                     .property(u"summary"_s, &BenchCase::summary)
                     .property(u"tags"_s, &BenchCase::tags)
                     .property(u"createdAt"_s, &BenchCase::createdAt)
                     .property(u"date"_s, &BenchCase::date)
                     .index(u"createdAt"_s, u"createdAt"_s)
                     .index(u"date"_s, u"date"_s);
        if (Indexed)
            s.searchIndex(u"search"_s, {u"question"_s, u"zhuaGua"_s, u"bianGua"_s, u"summary"_s, u"tags"_s});
        return s;
    }();
    return schema;
}

const auto& benchCaseSchema = benchSchema<false>;
const auto& benchIndexedSchema = benchSchema<true>;

const QStringList kGua{u"乾为天"_s, u"天风姤"_s, u"天山遁"_s, u"天地否"_s, u"风地观"_s, u"山地剥"_s,
                       u"火地晋"_s, u"火天大有"_s, u"坎为水"_s, u"水泽节"_s, u"水雷屯"_s, u"水火既济"_s};
const QStringList kTopics{u"事业"_s, u"婚姻"_s, u"财运"_s, u"健康"_s, u"出行"_s, u"学业"_s, u"官司"_s, u"寻物"_s};

std::vector<BenchCase> makeCases(int n) {
    std::mt19937 rng(1103);
    auto pick = [&](const QStringList& l) { return l[qsizetype(rng() % l.size())]; };
    const QDateTime start(QDate(2015, 1, 1), QTime(0, 0), Qt::LocalTime);
    std::vector<BenchCase> cases;
    cases.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        BenchCase c;
        c.question = u"问"_s + pick(kTopics) + u"之事，第"_s + QString::number(i) + u"卦"_s;
        c.zhuaGua = pick(kGua);
        if (rng() % 2) c.bianGua = pick(kGua);
        c.summary = u"断语："_s + pick(kTopics) + u"可成，宜守不宜进。"_s;
        c.tags = QStringList{pick(kTopics), pick(kTopics)};
        c.createdAt = start.addSecs(qint64(i) * 3600);
        if (rng() % 8) c.date = start.addSecs(qint64(rng() % (10 * 365 * 24)) * 3600);
        cases.push_back(std::move(c));
    }
    return cases;
}

void BM_SettingPutByKey(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"bench"_s);
    auto s = settings(*db);
    int i = 0;
    for (auto _ : state) {
        // Each put replaces the row of its key, as the outbox and receipts do.
        Setting row{.key = u"agent.outbox."_s + QString::number(i++ % 1000), .stringValue = u"{\"op\":1}"_s};
        db->writeTxn([&] { s.put(row); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingPutByKey)->Unit(benchmark::kMicrosecond);

void BM_SettingGetByKey(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"bench"_s);
    auto s = settings(*db);
    db->writeTxn([&] {
        for (int i = 0; i < 10000; ++i)
            s.put(Setting{.key = u"agent.operation."_s + QString::number(i), .intValue = i});
    });
    int i = 0;
    for (auto _ : state) {
        auto row = s.getByKey(u"agent.operation."_s + QString::number((i++ * 7919) % 10000));
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingGetByKey)->Unit(benchmark::kMicrosecond);

void BM_WriteTxn10k(benchmark::State& state) {
    const std::vector<BenchCase> cases = makeCases(10000);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = ObjectDatabase::open({&benchCaseSchema()}, dir.path(), u"bench"_s);
        auto coll = db->collection(benchCaseSchema());
        state.ResumeTiming();
        db->writeTxn([&] {
            for (const BenchCase& c : cases) coll.put(c);
        });
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteTxn10k)->Unit(benchmark::kMillisecond);

// 10 000 records into the collection with a search index: arg 0 (page) 0
// puts record by record, 1 stores each transaction's records as one page
// (putAll), the index filled once per page; arg 1 (per_txn) records per
// write transaction, each a flush to disk (250 is the sync's batch, 1000 a
// page of the backend's listing).
void BM_WriteIndexed10k(benchmark::State& state) {
    const std::vector<BenchCase> cases = makeCases(10000);
    const bool page = state.range(0) == 1;
    const auto perTxn = size_t(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = ObjectDatabase::open({&benchIndexedSchema()}, dir.path(), u"bench"_s);
        auto coll = db->collection(benchIndexedSchema());
        state.ResumeTiming();
        for (size_t start = 0; start < cases.size(); start += perTxn) {
            const QList<BenchCase> batch(cases.begin() + qsizetype(start),
                                         cases.begin() + qsizetype(std::min(start + perTxn, cases.size())));
            db->writeTxn([&] {
                if (page) {
                    coll.putAll(batch);
                } else {
                    for (const BenchCase& c : batch) coll.put(c);
                }
            });
        }
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WriteIndexed10k)
    ->ArgsProduct({{0, 1}, {250, 1000}})
    ->ArgNames({"page", "per_txn"})
    ->Unit(benchmark::kMillisecond);

// One small write (a row, as the UI thread makes one) right after a log of
// arg megabytes that a reader kept from being folded into the file, as a
// first download with the lists reading leaves one; the time of that write.
void BM_SmallWriteAfterLongLog(benchmark::State& state) {
    const QString chunk(250000, QChar(u'断'));  // 750 KB in the file
    const int chunks = int(state.range(0) * 4 / 3);
    for (auto _ : state) {
        QTemporaryDir dir;
        auto db = ObjectDatabase::open({&settingSchema()}, dir.path(), u"bench"_s);
        auto rows = settings(*db);
        std::promise<void> reading;
        std::promise<void> done;
        std::thread reader([&] {
            db->readTxn([&] {
                rows.count();
                reading.set_value();
                done.get_future().wait();
            });
        });
        reading.get_future().wait();
        for (int i = 0; i < chunks; ++i)
            db->writeTxn([&] { rows.put(Setting{.key = u"page."_s + QString::number(i), .stringValue = chunk}); });
        done.set_value();
        reader.join();
        QElapsedTimer timer;
        timer.start();
        db->writeTxn([&] { rows.put(Setting{.key = u"agent.database.instance.v1"_s, .stringValue = u"0"_s}); });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_SmallWriteAfterLongLog)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// 200 cases with notes of 50 000 characters, each in the search index,
// removed in one write transaction as a sign-in of another account or a
// clear at sign-out removes an account's cases: arg 0 names them
// (removeAll), arg 1 clears the collection. The removal's own time.
void BM_RemoveLongCases(benchmark::State& state) {
    QString notes;
    for (int i = 0; i < 50000; ++i) notes += QChar(char16_t(0x4e00 + (i * 7919) % 20000));
    QList<BenchCase> cases;
    for (BenchCase& c : makeCases(200)) {
        c.summary = notes;
        cases.push_back(c);
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        auto db = ObjectDatabase::open({&benchIndexedSchema()}, dir.path(), u"bench"_s);
        auto coll = db->collection(benchIndexedSchema());
        QList<qint64> ids;
        db->writeTxn([&] { ids = coll.putAll(std::as_const(cases)); });
        QElapsedTimer timer;
        timer.start();
        db->writeTxn([&] {
            if (state.range(0)) coll.clear();
            else coll.removeAll(ids);
        });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_RemoveLongCases)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The liuyao list with a search text and a casting-date range, two sort keys;
// arg 1 ignores case as the case store's search does.
void BM_FilteredQuery100k(benchmark::State& state) {
    static QTemporaryDir dir;
    static std::shared_ptr<ObjectDatabase> db = [] {
        auto d = ObjectDatabase::open({&benchCaseSchema()}, dir.path(), u"bench"_s);
        auto coll = d->collection(benchCaseSchema());
        const auto cases = makeCases(100000);
        d->writeTxn([&] {
            for (const BenchCase& c : cases) coll.put(c);
        });
        return d;
    }();
    const auto cs = state.range(0) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString s = u"天风"_s;
    const Filter search = Filter::contains(u"zhuaGua"_s, s, cs) || Filter::contains(u"bianGua"_s, s, cs) ||
                          Filter::contains(u"question"_s, s, cs) || Filter::elementContains(u"tags"_s, s, cs);
    auto coll = db->collection(benchCaseSchema());
    qint64 rows = 0;
    for (auto _ : state) {
        const auto result = coll.query()
                                .where(Filter::between(u"date"_s, QDateTime(QDate(2016, 1, 1), QTime(0, 0)),
                                                       QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59))))
                                .where(search)
                                .sortBy(u"date"_s, Qt::DescendingOrder)
                                .thenBy(u"createdAt"_s, Qt::DescendingOrder)
                                .findAll();
        rows = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FilteredQuery100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As the program does (dates are bound as instants, each a local-time
    // conversion); QIWU_BENCH_ZONE_PER_CALL runs as before it did.
    if (!qEnvironmentVariableIsSet("QIWU_BENCH_ZONE_PER_CALL")) local_zone::keepSystemZone();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
