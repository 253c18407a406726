// The assistant's tool set: the cost of building one task's tools (done for
// every agent task and every resumption), and of one cast through the
// registry, first computed and stored, then answered again from its stored
// chart after an interruption. A cast includes the guard and the engine on
// the thread pool and the return to this thread.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "agent/domain_tools.h"
#include "agent/memory_tools.h"
#include "agent/presentation_coordinator.h"
#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/ai_memory_store.h"
#include "service/case_store.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

// Measures tools through their registry, on real databases in a temporary directory. The
// benchmarks share one Setup, made on first use, while conversation() makes each run state and
// buildFor() wires tools to it. Results come back through waitFor(), which keeps this thread's
// events moving. The two cast benchmarks differ in the call id: a changing one computes, a
// repeated one is answered from the stored chart.
struct Setup {
    QTemporaryDir dir;
    // Members initialise in declaration order, so dir must stay above the databases that use its
    // path, and caseDb above store.
    std::shared_ptr<ObjectDatabase> caseDb =
        ObjectDatabase::open(caseCollectionSchemas(), dir.path(), QStringLiteral("default"));
    std::shared_ptr<AiMemoryStore> memory = std::make_shared<AiMemoryStore>(
        ObjectDatabase::open({&settingSchema()}, dir.path(), QStringLiteral("ai_memory")), QStringLiteral("local"),
        AiMemoryStore::Guard{});
    std::shared_ptr<CaseStore> store = std::make_shared<CaseStore>(caseDb, QStringLiteral("local"));
    std::shared_ptr<PresentationCoordinator> presentation = std::make_shared<PresentationCoordinator>();
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

// A conversation of 30 earlier questions and answers, then the request.
AgentRunState conversation() {
    AgentRunState state;
    state.json()["id"] = "bench";
    OrderedJson messages = OrderedJson::array();
    messages.push_back(agentTextMessage(std::string("system"), std::string("提示")));
    for (int i = 0; i < 30; ++i) {
        messages.push_back(agentTextMessage(std::string("user"), "第" + std::to_string(i) + "问：这个卦的应期怎么看？"));
        messages.push_back(agentTextMessage(std::string("model"), std::string(600, 'x')));
    }
    messages.push_back(agentTextMessage(std::string("user"), std::string("本卦乾，初爻动，问工作，保存为案例")));
    state.json()["messages"] = messages;
    // One system message, 60 from the 30 rounds and the request make 62, so the context starts at
    // index 61, the request itself.
    state.setContextStart(qint64(messages.size()) - 1);
    return state;
}

std::shared_ptr<const ToolRegistry> buildFor(AgentRunState& state) {
    Setup& s = setup();
    AgentRunState* st = &state;
    // The lambda keeps a pointer to the caller's state and reads its JSON when called, so the
    // state must outlive the tools and stay in place.
    auto memoryTools =
        std::make_shared<MemoryTools>(s.memory, state, [st] { return DomainTools::currentRequestOf(st->json()); });
    memoryTools->refresh();
    DomainTools::Services services;
    services.caseStore = s.store;
    services.presentation = s.presentation;
    services.memoryTools = memoryTools;
    return std::make_shared<DomainTools>(state, services)->build();
}

// Each pass sleeps until this thread gets an event, then checks the future again, so the finish
// has to be accompanied by an event posted here. A finished future skips the loop.
OrderedJson waitFor(QFuture<OrderedJson> future) {
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return future.result();
}

void BM_BuildToolSet(benchmark::State& state) {
    for (auto _ : state) {
        // Made inside the loop, so composing the 62 messages is part of the measured time.
        AgentRunState run = conversation();
        benchmark::DoNotOptimize(buildFor(run));
    }
}
BENCHMARK(BM_BuildToolSet)->Unit(benchmark::kMicrosecond);

void BM_CastStored(benchmark::State& state) {
    AgentRunState run = conversation();
    const auto registry = buildFor(run);
    const OrderedJson input{{"originalName", "乾"}, {"movingLines", {1}}, {"question", "问工作"}};
    qint64 n = 0;
    for (auto _ : state) {
        // The ids run bench:1, bench:2 and so on, so no iteration repeats the id of an earlier one
        // in this run.
        const OrderedJson result =
            waitFor(registry->execute(QStringLiteral("charts_cast_liuyao"), input, QStringLiteral("bench:%1").arg(++n)));
        if (result.value("ok", false) != true) state.SkipWithError("cast failed");
    }
}
BENCHMARK(BM_CastStored)->Unit(benchmark::kMicrosecond);

void BM_CastAnsweredFromItsStoredChart(benchmark::State& state) {
    AgentRunState run = conversation();
    const auto registry = buildFor(run);
    const OrderedJson input{{"originalName", "乾"}, {"movingLines", {1}}, {"question", "问工作"}};
    // Stores the chart before timing starts; otherwise the first iteration would include computing
    // it.
    waitFor(registry->execute(QStringLiteral("charts_cast_liuyao"), input, QStringLiteral("bench:again")));
    for (auto _ : state) {
        const OrderedJson result =
            waitFor(registry->execute(QStringLiteral("charts_cast_liuyao"), input, QStringLiteral("bench:again")));
        if (result.value("ok", false) != true) state.SkipWithError("cast failed");
    }
}
BENCHMARK(BM_CastAnsweredFromItsStoredChart)->Unit(benchmark::kMicrosecond);

}  // namespace

// The application object must exist before the benchmarks run, because waitFor() processes its
// events.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
