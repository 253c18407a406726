// The chart glossary on a chart's worth of labels: building it from the
// shipped assets (the one load), matching a hexagram title and a heading in
// the liuyao categories, and resolving the twelve terms of a bazi pillar.
// A chart panel matches or resolves about a hundred labels per build.
#include <QFile>

#include <benchmark/benchmark.h>

#include "service/bazi_glossary.h"
#include "service/chart_glossary.h"
#include "service/chart_glossary_internal.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

QByteArray asset(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const ChartGlossary& shipped() {
    static const ChartGlossary glossary = ChartGlossary::fromJson(chart_glossary_internal::mergeAssets(
        asset(chart_glossary_internal::kMainAsset), asset(chart_glossary_internal::kSupplementAsset)));
    return glossary;
}

void BM_BuildFromAssets(benchmark::State& state) {
    const QByteArray main = asset(chart_glossary_internal::kMainAsset);
    const QByteArray supplement = asset(chart_glossary_internal::kSupplementAsset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChartGlossary::fromJson(chart_glossary_internal::mergeAssets(main, supplement)));
    }
}
BENCHMARK(BM_BuildFromAssets)->Unit(benchmark::kMicrosecond);

void BM_MatchLiuyaoLabel(benchmark::State& state) {
    const ChartGlossary& glossary = shipped();
    const QStringList categories = chart_glossary::liuyaoCategories();
    const QString texts[] = {QStringLiteral("乾宫:天风姤"), QStringLiteral("[丙寅月  丁卯日]"),
                             QStringLiteral("妻财寅木")};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(glossary.match(texts[i++ % 3], categories, ChartDomain::liuyao));
}
BENCHMARK(BM_MatchLiuyaoLabel)->Unit(benchmark::kMicrosecond);

void BM_ResolveBaziPillar(benchmark::State& state) {
    const ChartGlossary& glossary = shipped();
    const QList<GlossaryTerm> terms =
        bazi_glossary::baziPillarGlossaryTerms(QStringLiteral("甲"), QStringLiteral("丙寅"));
    for (auto _ : state) benchmark::DoNotOptimize(glossary.resolve(terms, ChartDomain::bazi));
}
BENCHMARK(BM_ResolveBaziPillar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
