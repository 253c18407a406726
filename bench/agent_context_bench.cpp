// Fitting a long agent conversation into a model's budget before a turn,
// checking one tool call's input against its schema, and reading a tool
// call's arguments when the model sends an object with a great many keys.
#include <string>

#include <benchmark/benchmark.h>

#include "agent/agent_context.h"
#include "agent/tool_registry.h"
#include "utils/json_util.h"

using namespace qiwu;

namespace {

// Appends `unit` byte by byte as UTF-8, so the result is `times` times its byte length. A count of
// zero or less gives an empty string.
std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// A tool result of about 20 KB: ten cases with a long summary each.
OrderedJson caseResult(int call) {
    OrderedJson cases = OrderedJson::array();
    for (int i = 0; i < 10; ++i) {
        // Ids do not repeat between results: call 3 gives 30 to 39, and the last call, 97, gives
        // 970 to 979.
        const int id = call * 10 + i;
        cases.push_back({{"id", id},
                         {"ref", {{"databaseId", "0123456789abcdef0123456789abcdef"}, {"type", "liuyao"}, {"id", id}}},
                         {"label", "问事业第" + std::to_string(id) + "卦"},
                         {"version", repeated("ab", 32)},
                         {"summary", repeated("世爻持官鬼，月建生扶，", 55)}});
    }
    return {{"ok", true}, {"cases", cases}, {"matchedTotal", 240}, {"hasMore", true}};
}

// System prompt, an opening question, 98 tool calls with their results, the
// current question and its context data: 200 messages.
OrderedJson longConversation() {
    // The messages' positions matter to BM_PrepareCompacted. The system prompt is 0, the opening
    // question 1, the 98 request and result pairs fill 2 to 197, the current question is 198 and
    // its context data 199.
    OrderedJson messages = OrderedJson::array();
    messages.push_back(agentTextMessage(std::string("system"), repeated("你是栖梧的命理助手。", 200)));
    messages.push_back(agentTextMessage(std::string("user"), "帮我把去年问事业的卦都找出来，逐个看看应期。"));
    for (int call = 0; call < 98; ++call) {
        // The same ref goes into the request and into its result, which is what ties the two
        // messages together. Call 7 gives "turn7_0".
        const std::string ref = "turn" + std::to_string(call) + "_0";
        messages.push_back({{"role", "model"},
                            {"content",
                             {{{"text", "继续查找。"}},
                              {{"toolRequest",
                                {{"ref", ref}, {"name", "cases_search"}, {"input", {{"keyword", "事业"}, {"offset", call * 10}}}}}}}}});
        messages.push_back({{"role", "tool"},
                            {"content", {{{"toolResponse", {{"name", "cases_search"}, {"ref", ref}, {"output", caseResult(call)}}}}}}});
    }
    messages.push_back(agentTextMessage(std::string("user"), "哪几卦应期最准？"));
    AgentContextData data;
    data.currentTime = QStringLiteral("2024-05-01T10:00:00.000");
    data.utcOffsetMinutes = 480;
    messages.push_back(agentContextDataMessage(data));
    return messages;
}

// Twenty tools, tool_0 to tool_19, that differ only in name. Their schemas are passed to the
// preparation along with the messages.
QList<AgentToolDefinition> definitions() {
    QList<AgentToolDefinition> tools;
    for (int i = 0; i < 20; ++i) {
        tools.append({QStringLiteral("tool_%1").arg(i), QStringLiteral("查找或读取资料的工具。"),
                      toolObject({{"keyword", {{"type", "string"}, {"description", "关键词"}}},
                                  {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}},
                                 {"keyword"})});
    }
    return tools;
}

// Times the whole preparation of the long conversation. Messages and tool definitions are built
// once before the loop, so only `prepare` and the check on its result fall inside the measured
// time.
void BM_PrepareCompacted(benchmark::State& state) {
    const OrderedJson messages = longConversation();
    const QList<AgentToolDefinition> tools = definitions();
    // The indices must match the layout longConversation builds: 198 is the current question and
    // 199 its context data. Changing the number of calls there moves both, so these have to
    // follow.
    const AgentContextLimits limits{.budget = 64000, .contextDataIndex = 199, .contextStart = 198};
    // Declared outside the loop so that the counters below can read the result of the last
    // iteration.
    AgentContext context;
    for (auto _ : state) {
        context = AgentContext::prepare(messages, tools, limits);
        // An input that fitted without compaction would time a much cheaper path, so it counts as
        // an error, as does a result above the 64000 budget.
        if (!context.compacted || context.inputTokens > 64000) state.SkipWithError("not compacted into the budget");
    }
    // Dumping the whole conversation is costly, so the sizes are taken after the loop, where they
    // add nothing to the time.
    state.counters["conversationBytes"] = static_cast<double>(json_util::compactDump(messages).size());
    state.counters["messagesSent"] = static_cast<double>(context.messages.size());
    state.counters["tokensSent"] = static_cast<double>(context.inputTokens);
}
BENCHMARK(BM_PrepareCompacted)->Unit(benchmark::kMillisecond);

// Times the token estimate alone over the same 200 messages. DoNotOptimize keeps the unused result
// from letting the compiler drop the call.
void BM_EstimateConversation(benchmark::State& state) {
    const OrderedJson messages = longConversation();
    for (auto _ : state) benchmark::DoNotOptimize(AgentContext::estimateTokens(messages));
}
BENCHMARK(BM_EstimateConversation)->Unit(benchmark::kMillisecond);

// A case search as the model writes it, against a schema of the usual size.
void BM_ValidateToolInput(benchmark::State& state) {
    // Used below as the schema of `near`, so that validation also has to descend into a nested
    // object.
    const OrderedJson ref = toolObject({{"databaseId", {{"type", "string"}}},
                                        {"type", {{"type", "string"}, {"enum", {"liuyao", "bazi"}}}},
                                        {"id", {{"type", "integer"}}}},
                                       {"databaseId", "type", "id"});
    // Several fields accept a string or null. The input uses both forms: `createdFrom` is a
    // string, `createdTo` is null.
    const OrderedJson schema = toolObject(
        {{"keyword", {{"type", {"string", "null"}}, {"maxLength", 200}, {"description", "关键词"}}},
         {"type", {{"type", {"string", "null"}}, {"enum", {"liuyao", "bazi", nullptr}}}},
         {"tags", {{"type", "array"}, {"items", {{"type", "string"}, {"maxLength", 40}}}, {"maxItems", 20}}},
         {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}},
         {"offset", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10000}}},
         {"createdFrom", {{"type", {"string", "null"}}}},
         {"createdTo", {{"type", {"string", "null"}}}},
         {"near", ref}});
    // The adjacent raw strings join into one JSON text. Its values keep within the schema: three
    // tags of at most 20, limit 20 within 1 to 100, offset 40 within 0 to 10000. Parsing happens
    // before the loop and is not timed.
    const OrderedJson input = OrderedJson::parse(
        R"({"keyword":"伏神","type":"liuyao","tags":["事业","感情","应期"],"limit":20,"offset":40,)"
        R"("createdFrom":"2024-01-01T00:00:00","createdTo":null,)"
        R"("near":{"databaseId":"0123456789abcdef0123456789abcdef","type":"liuyao","id":17}})");
    for (auto _ : state) validateToolValue(input, schema);
}
BENCHMARK(BM_ValidateToolInput)->Unit(benchmark::kMicrosecond);

// Arguments of one object with `range(0)` distinct keys, as outside JSON may
// carry; reading must stay linear in the key count.
void BM_ParseWideObject(benchmark::State& state) {
    std::string text = "{";
    for (int64_t i = 0; i < state.range(0); ++i) {
        // The comma goes before every entry but the first, so none trails. A range of 3 gives
        // {"k0":0,"k1":1,"k2":2}.
        if (i) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    for (auto _ : state) benchmark::DoNotOptimize(json_util::parse(text));
}
// The two sizes show the growth: 100,000 keys are 2.5 times 40,000, so a linear parser takes about
// 2.5 times as long and a quadratic one about 6.25 times.
BENCHMARK(BM_ParseWideObject)->Arg(40'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
