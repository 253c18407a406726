// Hot paths of the calendar engine: laying out a lunar year, a lunar date with its four
// pillars in a cached year, and a whole bazi with its luck periods.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "calendar/eight_char.h"
#include "calendar/eightchar/yun.h"
#include "calendar/lunar.h"
#include "calendar/lunar_year.h"
#include "calendar/solar.h"

using namespace qiwu::calendar;

namespace {

std::vector<Solar> randomMoments(int fromYear, int toYear, std::size_t count)
{
    std::mt19937 rng(20240210);
    std::uniform_int_distribution<int> year(fromYear, toYear), month(1, 12), day(1, 28), hour(0, 23), minute(0, 59);
    std::vector<Solar> moments;
    moments.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        moments.push_back(Solar::fromYmdHms(year(rng), month(rng), day(rng), hour(rng), minute(rng), 0));
    return moments;
}

// Every call asks for another year than the one cached, so each computes a full layout.
void BM_LunarYearFromYearUncached(benchmark::State& state)
{
    int year = 1900;
    for (auto _ : state) {
        year = year == 2100 ? 1900 : year + 1;
        benchmark::DoNotOptimize(LunarYear::fromYear(year).getLeapMonth());
    }
}
BENCHMARK(BM_LunarYearFromYearUncached)->Unit(benchmark::kMicrosecond);

// Moments of one year: the layout comes from the cache.
void BM_LunarWithPillarsCachedYear(benchmark::State& state)
{
    const std::vector<Solar> moments = randomMoments(2024, 2024, 1024);
    std::size_t i = 0;
    for (auto _ : state) {
        const Lunar lunar = Lunar::fromSolar(moments[i++ & 1023]);
        EightChar ec = lunar.getEightChar();
        ec.setSect(1);
        benchmark::DoNotOptimize(ec.getYear());
        benchmark::DoNotOptimize(ec.getMonth());
        benchmark::DoNotOptimize(ec.getDay());
        benchmark::DoNotOptimize(ec.getTime());
    }
}
BENCHMARK(BM_LunarWithPillarsCachedYear)->Unit(benchmark::kMicrosecond);

// A chart of a random moment in 1900-2100, as the chart panel builds it; nearly every
// moment falls in another year than the last, so this includes a year layout.
void BM_FullBaziRandomMoment(benchmark::State& state)
{
    const std::vector<Solar> moments = randomMoments(1900, 2100, 1024);
    std::size_t i = 0;
    for (auto _ : state) {
        const Lunar lunar = Lunar::fromSolar(moments[i & 1023]);
        EightChar ec = lunar.getEightChar();
        ec.setSect(1);
        benchmark::DoNotOptimize(ec.toString());
        const Yun yun = ec.getYun(static_cast<int>(i & 1));
        for (const DaYun& period : yun.getDaYunBy(11))
            benchmark::DoNotOptimize(period.getGanZhi());
        ++i;
    }
}
BENCHMARK(BM_FullBaziRandomMoment)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
