// The built-in knowledge corpus (four classics, about 365,000 characters):
// parsing and indexing it (once per process, on a worker), the first use of
// its sections and quoted concepts, one search per question over twenty
// fixed questions of both traditions, the memory the index keeps, and a
// search restricted to one domain (a fresh index each time).
//
//   build/bench/knowledge_bench
// Targets: the index of the shipped corpus on first load under 150 ms, a
// search under 2 ms on average and under 10 ms at worst (the counter
// worst_ms of BM_Search), the index under 40 MB resident.
#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "service/ai_knowledge.h"
#include "platform/diagnostic_platform.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

const QStringList kQuestions = {
    u"六爻：什么是用神"_s,
    u"六爻：用神旬空怎么判断"_s,
    u"六爻：世爻被月破还能成事吗"_s,
    u"六爻：动爻化回头克是什么意思"_s,
    u"六爻：伏神什么时候能出现"_s,
    u"六爻：六冲卦主什么"_s,
    u"六爻：占求财以哪个爻为用神"_s,
    u"六爻：应期怎么断"_s,
    u"六爻：反吟和伏吟有什么区别"_s,
    u"六爻：进神退神如何判断"_s,
    u"松涧八字：日主衰弱如何取用"_s,
    u"松涧八字：伤官见官为什么不好"_s,
    u"松涧八字：七杀有制是什么意思"_s,
    u"松涧八字：财多身弱怎么办"_s,
    u"松涧八字：正月丙火用什么"_s,
    u"松涧八字：夏天的丙火为什么喜壬水"_s,
    u"松涧八字：三冬甲木喜什么"_s,
    u"松涧八字：食神制杀"_s,
    u"松涧八字：寒木向阳"_s,
    u"松涧八字：什么是调候"_s,
};

QByteArray corpusText() {
    QFile file(u":/assets/knowledge/corpus.json"_s);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

qint64 heapInUse() {
#if defined(__GLIBC__)
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// Runs first, so resident memory grows from a process that has not parsed
// anything yet. What the loaded index keeps: heap in use and resident memory after
// building it with its sections and quoted concepts, against before.
void BM_IndexMemory(benchmark::State& state) {
    for (auto _ : state) {
        const qint64 heapBefore = heapInUse();
        const qint64 residentBefore = diagnostic_platform::residentMemoryBytes();
        std::shared_ptr<const KnowledgeIndex> index = KnowledgeIndex::parse(corpusText());
        index->sections();
        index->quotedConcepts();
#if defined(__GLIBC__)
        malloc_trim(0);  // return what parsing freed, so residency shows what is kept
#endif
        state.counters["heap_MB"] = double(heapInUse() - heapBefore) / (1 << 20);
        state.counters["resident_MB"] = double(diagnostic_platform::residentMemoryBytes() - residentBefore) / (1 << 20);
        state.counters["pages"] = double(index->pages().size());
        state.counters["terms"] = double(index->termCount());
        state.counters["sections"] = double(index->sections().size());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_IndexMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParseAndIndex(benchmark::State& state) {
    const QByteArray text = corpusText();
    for (auto _ : state) benchmark::DoNotOptimize(KnowledgeIndex::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond);

// Through the service: the asset read on this thread, parsing and indexing
// on a worker, until the future is finished.
void BM_CatalogLoad(benchmark::State& state) {
    for (auto _ : state) {
        BundledAiKnowledge service(corpusText);
        benchmark::DoNotOptimize(service.catalog().result());
    }
}
BENCHMARK(BM_CatalogLoad)->Unit(benchmark::kMillisecond);

// Sections and quoted concepts, computed by the first search of a process.
void BM_FirstUse(benchmark::State& state) {
    const QByteArray text = corpusText();
    for (auto _ : state) {
        state.PauseTiming();
        const auto index = KnowledgeIndex::parse(text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(index->sections().size());
        benchmark::DoNotOptimize(index->quotedConcepts().size());
    }
}
BENCHMARK(BM_FirstUse)->Unit(benchmark::kMillisecond);

// One search per iteration, the twenty questions in turn, with the budget
// the knowledge tool's first pass uses.
void BM_Search(benchmark::State& state) {
    const auto index = KnowledgeIndex::parse(corpusText());
    index->search({kQuestions.front()});  // first use
    qsizetype next = 0;
    qsizetype sources = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const KnowledgeAnswerContext result = index->search({kQuestions[next]}, 6000);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        sources += result.sources.size();
        next = (next + 1) % kQuestions.size();
    }
    benchmark::DoNotOptimize(sources);
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// A search restricted to one domain, as the assistant's knowledge tool runs
// it: a fresh index over that domain's pages (about half the corpus), its
// sections on first use, then the search.
void BM_DomainSearch(benchmark::State& state) {
    const auto index = KnowledgeIndex::parse(corpusText());
    QList<KnowledgeCorpusPage> liuyao;
    for (const KnowledgeCorpusPage& page : index->pages()) {
        if (page.domain() == u"liuyao"_s) liuyao.append(page);
    }
    for (auto _ : state) {
        const KnowledgeIndex restricted(index->version(), liuyao);
        benchmark::DoNotOptimize(restricted.search({kQuestions.front()}, 6000));
    }
}
BENCHMARK(BM_DomainSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
