// The request guards on the assistant's chart tools: one check of a typical
// bazi and liuyao request (the shared tree and patterns already loaded), and
// the one-time cost of decoding the birthplace tree, paid once per process
// off the UI thread.
#include <QFile>

#include <benchmark/benchmark.h>

#include "service/bazi_request.h"
#include "service/liuyao_request.h"
#include "utils/json_util.h"
#include "utils/regoin_search.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

void BM_RegionTreeDecode(benchmark::State& state) {
    QFile file(u":/assets/region.json"_s);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    for (auto _ : state) benchmark::DoNotOptimize(regoin_search::parseTree(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_RegionTreeDecode)->Unit(benchmark::kMillisecond);

void BM_BaziPrepare(benchmark::State& state) {
    const OrderedJson args = {{"year", 1990}, {"month", 5}, {"day", 17}, {"hour", 8}, {"gender", 1},
                              {"region", "鼓楼区"}, {"isSolar", true}};
    const QString request = u"帮我排个八字：男，1990年5月17日早上8点，出生在江苏省南京市鼓楼区，用真太阳时。"_s;
    BaziRequest::prepare(args, request);  // loads the tree and its index
    for (auto _ : state) benchmark::DoNotOptimize(BaziRequest::prepare(args, request));
}
BENCHMARK(BM_BaziPrepare)->Unit(benchmark::kMicrosecond);

void BM_LiuyaoConstrain(benchmark::State& state) {
    const OrderedJson args = {{"originalName", "乾"}, {"question", "问工作"}};
    const QString request = u"2024年3月5日 14:30 起得乾之姤，初爻动，问今年工作能否顺利？"_s;
    LiuyaoRequest::constrain(args, request);  // loads the table, compiles the patterns
    for (auto _ : state) benchmark::DoNotOptimize(LiuyaoRequest::constrain(args, request));
}
BENCHMARK(BM_LiuyaoConstrain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
