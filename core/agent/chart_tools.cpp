/*
 * Casts liuyao charts, calculates bazi charts, edits or shows again the charts of a conversation,
 * and turns saved cases back into charts. New charts pass through stableChart, which keeps the
 * first result for an operation id in the settings, so a repeated call gives the same chart.
 * Engine work runs on workers with copied data; the tools, the case store and the settings are
 * used only in the functions around it. Every handler ends in keepChart, whose result is the
 * tool's answer. A chart that belongs to a case carries a reference to it, which show uses to load
 * the case afresh.
 */
#include "agent/chart_tools.h"

#include "agent/agent_tool_errors.h"
#include "agent/domain_tools.h"
#include "agent/tool_values.h"
#include "model/setting.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/bazi_request.h"
#include "service/case_limits.h"
#include "service/case_store_exception.h"
#include "service/case_store_rows.h"
#include "service/chart_engine.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/liuyao_request.h"
#include "utils/async_task.h"
#include "utils/case_tags.h"
#include "utils/future_util.h"
#include "utils/json_util.h"
#include "utils/white_space.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;
using tool_values::stringSchema;
using tool_values::optionalText;
using tool_values::textInput;

namespace {

// Line positions count 1–6 from the bottom; coin counts are 6–9.
constexpr tool_values::IntegerRange kLinePosition{1, 6};
// The schema in addChartTools lists 6, 7, 8 and 9 by hand, so a change of this range has to be
// made there too.
constexpr tool_values::IntegerRange kCoinCount{6, 9};

// Keeps "not given" apart from "given but empty": anything that is not an array yields none, while
// [] yields an empty list. For movingLines the difference matters, since [] states that no line
// moves and an absent value states nothing.
std::optional<QList<int>> optionalIntegers(const OrderedJson& input, const char* name,
                                           tool_values::IntegerRange range) {
    const OrderedJson& value = valueAt(input, name);
    if (!value.is_array()) return std::nullopt;
    // The path names the argument in the check's error message.
    const QString path = u"参数."_s + QString::fromUtf8(name);
    QList<int> numbers;
    for (const OrderedJson& item : value) {
        // The ranges used here end at 9, so narrowing to int loses nothing once the check has
        // passed.
        numbers << int(tool_values::checkedInteger(item, path, range));
    }
    return numbers;
}

// What the engine casts from the guarded arguments.
LiuyaoCastRequest castRequestOf(const OrderedJson& arguments) {
    LiuyaoCastRequest request;
    request.originalName = optionalText(arguments, "originalName");
    request.changedName = optionalText(arguments, "changedName");
    request.countsBottomToTop = optionalIntegers(arguments, "countsBottomToTop", kCoinCount);
    request.movingLines = optionalIntegers(arguments, "movingLines", kLinePosition);
    // Only a JSON true asks for a random cast; absent, null or any other value gives false.
    request.random = valueAt(arguments, "random") == true;
    request.time = DomainTools::date(valueAt(arguments, "time"));
    request.question = optionalText(arguments, "question");
    return request;
}

// Being noreturn, it lets the code after the checks in storedChart rely on them having passed.
[[noreturn]] void requestChanged() { throw AiRequestException(u"排盘请求发生变化，请发起新任务。"_s); }

// The chart stored for this operation; none when no row holds one. A row
// written for other input, or one that cannot be read, is never replaced:
// the call counts as a changed request.
std::optional<QString> storedChart(ObjectDatabase& db, const QString& key, const std::string& inputText) {
    const std::optional<Setting> row = settings(db).getByKey(key);
    // A row without text counts as no chart, so stableChart goes on to compute and write one.
    if (!row || !row->stringValue) return std::nullopt;
    const json_util::ParsedJson stored = json_util::parse(row->stringValue->toStdString());
    const OrderedJson& input = valueAt(stored.value, "input");
    const OrderedJson& chart = valueAt(stored.value, "chart");
    // Must come before the reads below, because get_ref and get throw a JSON type error on a value
    // that is not a string.
    if (!stored.ok() || !input.is_string() || !chart.is_string()) requestChanged();
    // Compares the dumped texts, not the values, so the order of the keys counts:
    // {"year":1990,"month":5} and {"month":5,"year":1990} are different inputs here.
    if (input.get_ref<const std::string&>() != inputText) requestChanged();
    return toQt(chart.get<std::string>());
}

// The first chart ever computed for this operation id, so that a call run
// again after an interruption gives the very chart it gave before.
async::Task<QString> stableChart(DomainTools& tools, QString operationId, OrderedJson input,
                                 std::function<QFuture<QString>()> compute) {
    const QString key = case_store_rows::stableChartKey(operationId);
    const std::string inputText = json_util::compactDump(input);
    // Taken once and held across the waits, so both reads and the write use the same database.
    const std::shared_ptr<ObjectDatabase> db = tools.caseStore().database();
    if (std::optional<QString> stored = storedChart(*db, key, inputText)) co_return *stored;

    // compute is passed as a function, not as a running future, so a call answered from the stored
    // row starts no engine work.
    const QFuture<QString> computed = compute();
    const QString chart = co_await async::wait(computed);
    // Waiting for the engine lets other work run on this thread, so the task is validated again
    // before anything is written.
    const QFuture<void> checked = tools.validate();
    co_await async::wait(checked);
    // Read again inside the write: of two runs racing on one operation id,
    // the chart committed first is the one every later call gets.
    const QString kept = DiagnosticTransactions::diagnosticWriteTxn(*db, [&] {
        // Say runs A and B both found no row and computed different charts. A commits first; B
        // then finds A's chart here, returns it and drops its own. Callers must therefore use the
        // returned text, not the one they computed.
        if (std::optional<QString> stored = storedChart(*db, key, inputText)) return *stored;
        OrderedJson value = OrderedJson::object();
        // Stored as a string inside the JSON, not as a nested object, so that storedChart can
        // compare it character by character.
        value["input"] = inputText;
        value["chart"] = toStd(chart);
        Setting row;
        row.key = key;
        row.stringValue = toQt(json_util::compactDump(value));
        settings(*db).put(row);
        return chart;
    });
    co_return kept;
}

async::Task<OrderedJson> castLiuyao(DomainTools& tools, OrderedJson input, QString operationId) {
    // The guard runs on every call, also when a chart is stored: a call that
    // contradicts the user's words never shows a chart.
    const QString request = tools.currentRequest();
    const QStringList previous = tools.previousRequests();
    // The worker gets copies, so it touches neither tools nor the coroutine's own variables.
    const QFuture<OrderedJson> guarded = future_util::runOnWorker(
        [input, request, previous] { return LiuyaoRequest::constrain(input, request, previous); });
    const OrderedJson arguments = co_await async::wait(guarded);
    const LiuyaoCastRequest cast = castRequestOf(arguments);
    const std::shared_ptr<const ChartEngine> engine = tools.chartEngine();
    // The engine pointer is shared with the closures, which keeps the engine alive until the
    // worker is done.
    std::function<QFuture<QString>()> compute = [engine, cast] {
        return future_util::runOnWorker([engine, cast] { return engine->castLiuyao(cast); });
    };
    // The row is matched against the input as the model sent it, not against the guarded arguments
    // from which the chart is cast.
    async::Task<QString> stable = stableChart(tools, operationId, input, std::move(compute));
    const QString chart = co_await stable;
    co_return tools.keepChart(chart);
}

// Unlike castLiuyao, the user's words are applied inside compute, by BaziRequest::prepare. A
// repeated call that finds its stored chart skips that step, and an error in it arrives through
// the awaited chart, before anything is stored.
async::Task<OrderedJson> calculateBazi(DomainTools& tools, OrderedJson input, QString operationId) {
    const QString request = tools.currentRequest();
    const QStringList previous = tools.previousRequests();
    const std::shared_ptr<const ChartEngine> engine = tools.chartEngine();
    std::function<QFuture<QString>()> compute = [engine, input, request, previous] {
        return future_util::runOnWorker([engine, input, request, previous] {
            return engine->calculateBazi(BaziRequest::prepare(input, request, previous));
        });
    };
    async::Task<QString> stable = stableChart(tools, operationId, input, std::move(compute));
    const QString chart = co_await stable;
    co_return tools.keepChart(chart);
}

// Edits a local copy and keeps it only at the end, so a patch applies as a whole: a good label
// sent with too many tags changes nothing.
OrderedJson updateChart(DomainTools& tools, const OrderedJson& input) {
    AiChart chart(tools.chart(textInput(input, "chartId")));
    // An edit here would reach only the chart in the conversation, and the next show would replace
    // it with the case as stored.
    if (chart.caseId()) throw AiRequestException(u"该盘已经保存为案例，请先读取案例的最新版本，再修改案例。"_s);
    const OrderedJson& patch = valueAt(input, "patch");
    if (!patch.is_object() || patch.empty()) throw AiRequestException(u"请提供要修改的卦题、姓名或标签。"_s);
    OrderedJson& map = chart.chart();
    if (patch.contains("label")) {
        const QString label = white_space::trimmed(textInput(patch, "label"));
        // The schema's minimum length of 1 still admits a label of blanks alone; after trimming it
        // is empty and is refused here.
        if (label.isEmpty()) throw AiRequestException(u"卦题或姓名不能为空。"_s);
        map[chart.isBazi() ? "name" : "question"] = toStd(label);
    }
    if (patch.contains("tags")) {
        // Reading a key of a const JSON object this way requires the key to exist, which the
        // contains test ensures.
        const OrderedJson& tags = patch["tags"];
        if (tags.is_null()) {
            map["tags"] = nullptr;
        } else {
            // By the rule a saved case keeps its tags by, so that the card
            // shows the tags the case will have.
            QStringList texts;
            for (const OrderedJson& tag : tags) texts.append(toQt(tag.get<std::string>()));
            const QStringList cleaned = case_tags::clean(texts);
            // Counts what is left after cleaning, so tags that the cleaning drops do not use up
            // the limit.
            if (cleaned.size() > case_limits::kMaxTags) throw AiRequestException(CaseStoreException::invalidTags().message());
            OrderedJson list = OrderedJson::array();
            for (const QString& tag : cleaned) list.push_back(toStd(tag));
            map["tags"] = std::move(list);
        }
    }
    return tools.keepChart(chart.toJsonText());
}

// A chart without a case goes back to keepChart unchanged, with no engine work. A chart with a
// case is rebuilt from the stored record, so changes made to the case since then appear.
async::Task<OrderedJson> show(DomainTools& tools, OrderedJson input) {
    const QString text = tools.chart(textInput(input, "chartId"));
    const AiChart chart(text);
    const std::optional<qint64> caseId = chart.caseId();
    if (!caseId) co_return tools.keepChart(text);

    CaseStore& store = tools.caseStore();
    OrderedJson ref = valueAt(chart.chart(), "caseRef");
    // Without a reference, one is built from the case id. That id means something only in its own
    // database: id 7 of another one could load an unrelated case, so the names must match first. A
    // chart that names no database is refused too.
    if (!ref.is_object()) {
        const OrderedJson& caseDatabase = valueAt(chart.chart(), "caseDatabase");
        if (caseDatabase != toStd(store.database()->name()))
            throw AiRequestException(u"该盘不属于当前数据库，请重新选择案例。"_s);
        ref = OrderedJson::object();
        // The name served for the comparison above; the reference itself identifies the database
        // by its id.
        ref["databaseId"] = toStd(store.databaseId());
        ref["type"] = toStd(chart.kind());
        ref["id"] = *caseId;
    }
    const CaseModel record = store.loadModel(ref);
    // The chart keeps its id and shows the case as it is stored now.
    const QFuture<QString> computed = chartOfCase(tools, record, chart.recordId());
    const QString refreshed = co_await async::wait(computed);
    AiChart fresh(refreshed);
    // The engine is not given the reference, so it is written back here; otherwise the next show
    // would depend on the fallback above.
    fresh.chart()["caseRef"] = ref;
    co_return tools.keepChart(fresh.toJsonText());
}

// Passes no record id to chartOfCase, so unlike show it does not take over the id of an existing
// chart.
async::Task<OrderedJson> fromCase(DomainTools& tools, OrderedJson input) {
    const OrderedJson ref = valueAt(input, "ref");
    const CaseModel record = tools.caseStore().loadModel(ref);
    const QFuture<QString> computed = chartOfCase(tools, record);
    const QString text = co_await async::wait(computed);
    AiChart chart(text);
    chart.chart()["caseRef"] = ref;
    co_return tools.keepChart(chart.toJsonText());
}

}  // namespace

// The engine, the record and the database name are captured before the worker starts, so the
// worker never reaches into tools or the case store. A caller that wants the new chart to replace
// an existing one passes that chart's record id.
QFuture<QString> chartOfCase(const DomainTools& tools, const CaseModel& record, std::optional<qint64> recordId) {
    return future_util::runOnWorker(
        [engine = tools.chartEngine(), record, database = tools.caseStore().database()->name(), recordId] {
            // The visit picks the engine's fromCase by the kind of case held; a kind added to
            // CaseModel needs a matching fromCase or this no longer compiles.
            return std::visit([&](const auto& r) { return engine->fromCase(r, database, recordId); }, record);
        });
}

void addChartTools(DomainTools& tools) {
    DomainTools* t = &tools;

    // Nothing is required because the ways to give a hexagram are alternatives: two names, a name
    // with moving lines, six counts, or random.
    OrderedJson liuyao = OrderedJson::object();
    liuyao["originalName"] = stringSchema();
    liuyao["changedName"] = stringSchema();
    // There is no minimum length, so [] passes the schema and can state a hexagram without moving
    // lines.
    liuyao["movingLines"] = OrderedJson{
        {"type", "array"}, {"items", tool_values::integerSchema(kLinePosition)}, {"maxItems", 6}};
    liuyao["random"] = OrderedJson{{"type", "boolean"}};
    // Exactly six values, the bottom line first: in [7,8,9,7,7,8] the 9 belongs to the third line
    // from the bottom.
    liuyao["countsBottomToTop"] = OrderedJson{{"type", "array"},
                                              {"items", {{"type", "integer"}, {"enum", {6, 7, 8, 9}}}},
                                              {"minItems", 6},
                                              {"maxItems", 6}};
    liuyao["time"] = stringSchema();
    liuyao["question"] = stringSchema();
    tools.add(u"charts_cast_liuyao"_s,
              u"按给定条件排六爻。卦名直接传originalName本卦、changedName变卦（支持简称和全名，如井/水风井、未济/火水未济），程序推导动爻，不要自行猜六爻数字。也可传本卦+movingLines动爻位置1–6（初爻到上爻，静卦传[]），或countsBottomToTop六个铜钱数6/7/8/9。只有本卦时须询问变卦/动爻或是否静卦，不能假定或随机补齐。time须忠实使用用户时间；省略才用当前时间。仅用户要求新起卦且未给任何卦象时传random=true，省略参数不会随机。工具成功后自动展示标准卦图；单纯排卦到此结束，不解读、不查知识、不重复盘面。不要为重试重新起卦。"_s,
              toolObject(liuyao), [t](const OrderedJson& input, const QString& operationId) {
                  return async::startTask(castLiuyao(*t, input, operationId));
              });

    OrderedJson bazi = OrderedJson::object();
    for (const char* name : {"year", "month", "day", "hour", "minute"}) bazi[name] = OrderedJson{{"type", "integer"}};
    bazi["gender"] = OrderedJson{{"type", "integer"}, {"enum", {0, 1}}};
    bazi["calendar"] = OrderedJson{{"type", "string"}, {"enum", {"solar", "lunar"}}};
    bazi["leapMonth"] = OrderedJson{{"type", "boolean"}};
    bazi["isSolar"] = OrderedJson{{"type", "boolean"}};
    bazi["longitude"] = OrderedJson{{"type", "number"}, {"minimum", -180}, {"maximum", 180}};
    bazi["region"] = stringSchema();
    bazi["name"] = stringSchema();
    tools.add(u"charts_calculate_bazi"_s,
              u"程序排八字；提供出生年月日时分和性别0女1男。calendar=solar公历/lunar农历。给了出生地就原样传region，程序从本地地区库查询经度并默认启用真太阳时；不要猜经度。用户明确提供经度才传longitude；明确不用真太阳时才传isSolar=false。要求真太阳时但出生地不明确时询问出生地或经度。未知时间不可编造。工具成功后界面自动展示排盘卡片；单纯排八字到此结束，不分析、不查知识、不重复四柱明细。只有用户明确要求解读或其他操作时才继续。"_s,
              toolObject(bazi, {"year", "month", "day", "hour", "minute", "gender"}),
              [t](const OrderedJson& input, const QString& operationId) {
                  return async::startTask(calculateBazi(*t, input, operationId));
              });

    // The limits equal those of cases_update: a label of 1 to 200 characters and at most 20 tags
    // of 40 characters. Change them together, so that a chart edited here still fits the rules for
    // a saved case.
    OrderedJson patch = OrderedJson::object();
    patch["label"] = OrderedJson{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}};
    patch["tags"] = OrderedJson{
        {"type", {"array", "null"}}, {"items", {{"type", "string"}, {"maxLength", 40}}}, {"maxItems", 20}};
    OrderedJson updateProperties = OrderedJson::object();
    updateProperties["chartId"] = stringSchema();
    updateProperties["patch"] = toolObject(patch);
    tools.add(u"charts_update"_s,
              u"修改会话中未保存排盘的卦题/姓名和标签，保持同一个chartId、时间和盘面，并展示更新后的卡片；不需要先保存案例。patch只传要改的字段，tags为替换后的标签，[]或null清空。已保存的盘请使用cases_get取得最新version后cases_update。"_s,
              toolObject(updateProperties, {"chartId", "patch"}), [t](const OrderedJson& input, const QString&) {
                  return tool_values::settle([&] { return updateChart(*t, input); });
              });

    tools.add(u"charts_show"_s,
              u"在本轮聊天再次显示已有排盘的可操作卡片，可反复调用同一chartId。用于“把排盘再发来”“重新显示这张盘”，不重新起卦、不生成图片、不打开页面。已保存案例会读取最新卦题和标签。chartId可取上下文selectedChartId。"_s,
              toolObject(OrderedJson{{"chartId", stringSchema()}}, {"chartId"}),
              [t](const OrderedJson& input, const QString&) { return async::startTask(show(*t, input)); });

    // The operation id is left unused: the chart is computed anew from the case as it is stored
    // now, not taken from an earlier run.
    tools.add(u"charts_from_case"_s,
              u"读取案例并生成用于本次分析和展示的程序盘面。"_s,
              toolObject(OrderedJson{{"ref", tools.refSchema()}}, {"ref"}),
              [t](const OrderedJson& input, const QString&) { return async::startTask(fromCase(*t, input)); });
}

}  // namespace qiwu
