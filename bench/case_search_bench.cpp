// The case store's search page and statistics over a case database of
// 100 000 liuyao and 100 000 bazi cases: a page of 20 for keywords of one to
// four characters and for keywords that match nothing, a page without
// keyword, and the statistics of everything. Targets: a page under 20 ms,
// a keyword that matches nothing under 60 ms, statistics under 200 ms. The
// page at offset 10 000 without keyword is set beside SQLite itself doing
// that page's work on the same file with the store's page cache (both
// collections counted, their keys merged by creation time, the page's cases
// read whole): within 2 times.
#include "calendar/util/lunar_util.h"
#include "model/bazi_collection.h"
#include "model/liuyao_collection.h"
#include "providers/isar_provider.h"
#include "service/case_store.h"
#include "utils/gua_repository.h"
#include "utils/json_util.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>
#include <utility>
#include <vector>
#include <sqlite3.h>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kCasesPerType = 100000;

const QStringList kTopics{u"事业"_s, u"婚姻"_s, u"财运"_s, u"健康"_s, u"出行"_s, u"学业"_s, u"官司"_s, u"寻物"_s,
                          u"考试"_s, u"求职"_s, u"买房"_s, u"合作"_s, u"搬家"_s, u"疾病"_s, u"失物"_s, u"感情"_s};
const QStringList kPhrases{u"用神旺相，"_s, u"世爻持财，"_s, u"官鬼发动，"_s, u"应爻生世，"_s, u"月建临之，"_s,
                           u"日辰冲开，"_s, u"子孙持世，"_s, u"父母爻动，"_s, u"兄弟劫财，"_s, u"忌神休囚，"_s,
                           u"身弱用印，"_s, u"食神生财，"_s, u"七杀有制，"_s, u"大运走火地，"_s, u"流年冲提纲，"_s};
const QStringList kSurnames{u"王"_s, u"李"_s, u"张"_s, u"刘"_s, u"陈"_s, u"杨"_s, u"赵"_s, u"黄"_s, u"周"_s, u"吴"_s};
const QStringList kGiven{u"伟"_s, u"芳"_s, u"娜"_s, u"敏"_s, u"静"_s, u"磊"_s, u"洋"_s, u"艳"_s, u"勇"_s, u"军"_s,
                         u"杰"_s, u"娟"_s, u"涛"_s, u"明"_s, u"超"_s, u"秀英"_s, u"桂英"_s, u"建华"_s};

struct Corpus {
    // QIWU_BENCH_DIR keeps the database between runs (made once when missing).
    QString folder = qEnvironmentVariable("QIWU_BENCH_DIR");
    QTemporaryDir dir;
    std::shared_ptr<ObjectDatabase> db;
    std::shared_ptr<CaseStore> store;
    double fillSeconds = 0;  // one write transaction of all cases, search index included
};

Corpus& corpus() {
    static Corpus* c = [] {
        auto* out = new Corpus;
        std::mt19937 rng(20240501);
        auto pick = [&](const QStringList& l) { return l[qsizetype(rng() % l.size())]; };
        const QList<Gua>& guas = GuaRepository::getInstance().guas();
        const QStringList& cycle = calendar::LunarUtil::sixtyCycle();
        const QDateTime start(QDate(2019, 1, 1), QTime(0, 0), Qt::LocalTime);
        auto summary = [&] {
            QString s = u"断曰："_s;
            for (int i = 2 + int(rng() % 5); i > 0; --i) s += pick(kPhrases);
            return s + u"宜守不宜进。"_s;
        };
        auto tags = [&]() -> std::optional<QStringList> {
            const int n = int(rng() % 4);
            if (n == 0) return std::nullopt;
            QStringList t;
            for (int i = 0; i < n; ++i) t.push_back(pick(kTopics));
            return t;
        };
        const QList<YaoType> kinds{YaoType::shaoyin, YaoType::shaoyang, YaoType::laoyang, YaoType::laoyin};

        if (out->folder.isEmpty()) out->folder = out->dir.path();
        const bool made = QFileInfo::exists(out->folder + u"/bench.isar"_s);
        QElapsedTimer timer;
        timer.start();
        if (!made) {
            auto db = ObjectDatabase::open(caseCollectionSchemas(), out->folder, u"bench"_s);
            db->writeTxn([&] {
                for (int i = 0; i < kCasesPerType; ++i) {
                    Liuyao l;
                    l.createdAt = start.addSecs(qint64(i) * 1500);
                    if (rng() % 8) l.date = start.addSecs(qint64(rng() % (5 * 365 * 24)) * 3600);
                    else l.ganZhiDate = u"寅-"_s + pick(cycle);
                    const Gua& main = guas[qsizetype(rng() % guas.size())];
                    l.question = u"问"_s + pick(kTopics) + u"之事"_s;
                    l.zhuaGua = main.name;
                    if (rng() % 3) l.bianGua = guas[qsizetype(rng() % guas.size())].name;
                    if (rng() % 4) l.summary = summary();
                    for (int k = 0; k < 6; ++k) l.yaoList.push_back(kinds[qsizetype(rng() % 4)]);
                    l.tags = tags();
                    liuyaos(*db).put(l);

                    Bazi b = Bazi::create(start.addSecs(qint64(i) * 1500 + 700));
                    b.name = pick(kSurnames) + pick(kGiven);
                    b.gender = int(rng() % 2);
                    b.date = QDateTime(QDate(1950, 1, 1), QTime(0, 0)).addSecs(qint64(rng() % (60ll * 365 * 24)) * 3600);
                    b.siZhu = pick(cycle) + u' ' + pick(cycle) + u' ' + pick(cycle) + u' ' + pick(cycle);
                    if (rng() % 4) b.summary = summary();
                    b.tags = tags();
                    bazis(*db).put(b);
                }
            });
        }
        out->fillSeconds = double(timer.elapsed()) / 1000;
        out->db = ObjectDatabase::open(caseCollectionSchemas(), out->folder, u"bench"_s);
        out->store = std::make_shared<CaseStore>(out->db, u"local"_s);
        return out;
    }();
    return *c;
}

void BM_SearchPage(benchmark::State& state, QString keyword) {
    Corpus& c = corpus();
    CaseSearchRequest r;
    r.keyword = keyword;
    r.limit = 20;
    qint64 matched = 0;
    for (auto _ : state) {
        const OrderedJson page = c.store->searchPage(r);
        matched = page["matchedTotal"].get<qint64>();
        benchmark::DoNotOptimize(page);
    }
    state.counters["matched"] = double(matched);
}
BENCHMARK_CAPTURE(BM_SearchPage, no_keyword, u""_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, one_char, u"财"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, two_chars, u"甲子"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, three_chars, u"世爻持"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, four_chars, u"用神旺相"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, four_chars_pillars, u"甲子 乙"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, common_phrase, u"宜守不宜进"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, no_match_two, u"鑫鑫"_s)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchPage, no_match_four, u"无此内容"_s)->Unit(benchmark::kMillisecond);

// A deep page: 10 000 keys per type merged, 20 cases read.
void BM_SearchPageDeep(benchmark::State& state) {
    Corpus& c = corpus();
    CaseSearchRequest r;
    r.keyword = u"甲子"_s;
    r.offset = 10000;
    for (auto _ : state) benchmark::DoNotOptimize(c.store->searchPage(r));
}
BENCHMARK(BM_SearchPageDeep)->Unit(benchmark::kMillisecond);

// The peer of a deep page without keyword: the page's own work in plain
// statements over the same file, on a connection set up as the store's
// readers are, in one read transaction as the page reads.
// Both collections are counted (the page gives the total), the keys of both
// are merged in the page's order (creation time newest first, then bazi
// before liuyao, then the lower id), and the page's cases are read whole
// from their tables, each column's value taken. The statements are prepared
// once, as the store keeps its own.
class DeepPagePeer {
public:
    explicit DeepPagePeer(sqlite3* db) : m_db(db) {
        m_ok = prepare("SELECT COUNT(*) FROM Liuyao", &m_count[0]) &&
               prepare("SELECT COUNT(*) FROM Bazi", &m_count[1]) &&
               prepare("SELECT 0, id, createdAt FROM Liuyao UNION ALL SELECT 1, id, createdAt FROM Bazi "
                       "ORDER BY 3 DESC, 1 DESC, 2 LIMIT ?1 OFFSET ?2",
                       &m_keys) &&
               prepare("SELECT * FROM Liuyao WHERE id = ?1", &m_row[0]) &&
               prepare("SELECT * FROM Bazi WHERE id = ?1", &m_row[1]);
    }
    ~DeepPagePeer() {
        for (sqlite3_stmt* st : {m_count[0], m_count[1], m_keys, m_row[0], m_row[1]}) sqlite3_finalize(st);
    }
    DeepPagePeer(const DeepPagePeer&) = delete;
    DeepPagePeer& operator=(const DeepPagePeer&) = delete;

    bool ok() const { return m_ok; }

    // The cases of the page, as (1 for bazi, 0 for liuyao; id).
    using PageCases = std::vector<std::pair<int, qint64>>;

    // One page at `offset` of `limit` cases; its milliseconds, and the cases
    // read whole in `*cases`.
    double millis(qint64 offset, qint64 limit, PageCases* cases) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        qint64 sum = 0;
        for (sqlite3_stmt* count : m_count) {
            if (sqlite3_step(count) == SQLITE_ROW) sum += sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
        }
        PageCases page;
        sqlite3_bind_int64(m_keys, 1, limit);
        sqlite3_bind_int64(m_keys, 2, offset);
        while (sqlite3_step(m_keys) == SQLITE_ROW)
            page.emplace_back(sqlite3_column_int(m_keys, 0), sqlite3_column_int64(m_keys, 1));
        sqlite3_reset(m_keys);
        cases->clear();
        for (const auto& [type, id] : page) {
            sqlite3_stmt* row = m_row[type];
            sqlite3_bind_int64(row, 1, id);
            if (sqlite3_step(row) == SQLITE_ROW) {
                cases->emplace_back(type, id);
                for (int c = 0, n = sqlite3_column_count(row); c < n; ++c) {
                    // Text is taken as text, as the store reads it.
                    if (sqlite3_column_type(row, c) == SQLITE_TEXT) sqlite3_column_text(row, c);
                    sum += sqlite3_column_bytes(row, c);
                }
            }
            sqlite3_reset(row);
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(sum);
        return timer.nsecsElapsed() / 1e6;
    }

private:
    bool prepare(const char* sql, sqlite3_stmt** st) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK;
    }

    sqlite3* m_db;
    bool m_ok = false;
    sqlite3_stmt* m_count[2] = {};
    sqlite3_stmt* m_keys = nullptr;
    sqlite3_stmt* m_row[2] = {};
};

// The cases of a search page, as the peer lists them.
DeepPagePeer::PageCases pageCases(const OrderedJson& page) {
    DeepPagePeer::PageCases out;
    for (const OrderedJson& c : page["cases"]) out.emplace_back(c["type"] == "bazi" ? 1 : 0, c["id"].get<qint64>());
    return out;
}

// A deep page without keyword: 10 000 keys per type merged by creation time,
// beside the SQLite peer above doing the same, alternating in one run;
// "ratio" is the page's time over the peer's.
void BM_SearchPageDeepNoKeyword(benchmark::State& state) {
    Corpus& c = corpus();
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(c.db->path().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        state.SkipWithError("cannot open the bench database");
        return;
    }
    // The peer reads as the store's read connections do (object_db_sqlite.cpp,
    // object_db.cpp): a 16 MiB page cache instead of SQLite's 2 MiB, which
    // otherwise sends the two counts to the file for most of their pages. The
    // file's WAL journal holds for every connection; temp_store and
    // synchronous are set on the store's writer only and mmap nowhere, so
    // both sides read with SQLite's own defaults for those.
    if (sqlite3_exec(raw, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        state.SkipWithError("cannot size the peer's page cache");
        return;
    }
    CaseSearchRequest r;
    r.offset = 10000;
    r.limit = 20;
    double pageMs = 0;
    double mergedMs = 0;
    bool failed = false;
    {
        DeepPagePeer peer(raw);
        if (!peer.ok()) {
            state.SkipWithError("the peer's statements do not prepare");
            failed = true;
        }
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const OrderedJson page = c.store->searchPage(r);
            const double ms = timer.nsecsElapsed() / 1e6;
            pageMs += ms;
            state.SetIterationTime(ms / 1000);
            DeepPagePeer::PageCases cases;
            mergedMs += peer.millis(r.offset, r.limit, &cases);
            if (cases != pageCases(page)) {
                state.SkipWithError("the peer's page holds other cases than the page");
                failed = true;
                break;
            }
        }
    }  // the peer's statements go before its connection
    sqlite3_close(raw);
    if (failed) return;
    state.counters["page_ms"] = pageMs / double(state.iterations());
    state.counters["merged_ms"] = mergedMs / double(state.iterations());
    state.counters["ratio"] = pageMs / mergedMs;
}
BENCHMARK(BM_SearchPageDeepNoKeyword)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Statistics(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) benchmark::DoNotOptimize(c.store->statistics());
    state.counters["fill_s"] = c.fillSeconds;
    state.counters["file_MiB"] = double(QFileInfo(c.db->path()).size()) / (1024 * 1024);
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
