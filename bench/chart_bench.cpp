// Chart JSON per second: a bazi chart from random birth data through the
// chart engine (checks, pillars, gods, luck periods, encoding), and a random
// liuyao cast from the secure source (coins, hexagrams, lines, encoding).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "service/chart_engine.h"
#include "utils/gua_repository.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

std::vector<OrderedJson> randomBirths(std::size_t count) {
    std::mt19937 rng(20240210);
    std::uniform_int_distribution<int> year(1900, 2100), month(1, 12), day(1, 28), hour(0, 23), minute(0, 59),
        coin(0, 1);
    std::uniform_real_distribution<double> longitude(73.0, 135.0);
    std::vector<OrderedJson> births;
    births.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        OrderedJson b = {{"year", year(rng)}, {"month", month(rng)}, {"day", day(rng)},
                         {"hour", hour(rng)}, {"minute", minute(rng)}, {"gender", coin(rng)}};
        if (coin(rng)) {
            b["isSolar"] = true;
            b["longitude"] = longitude(rng);
        }
        births.push_back(std::move(b));
    }
    return births;
}

// Years spread over two centuries, so most charts miss the calendar's
// one-year cache as a real stream of requests would.
void BM_RandomBaziChart(benchmark::State& state) {
    const std::vector<OrderedJson> births = randomBirths(4096);
    const ChartEngine engine;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.calculateBazi(births[i++ % births.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomBaziChart)->Unit(benchmark::kMicrosecond);

void BM_RandomLiuyaoCast(benchmark::State& state) {
    GuaRepository::getInstance();
    const ChartEngine engine;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.castLiuyao({.random = true}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomLiuyaoCast)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
