/*
 * Carries out the model's tool calls on saved cases through the task's case store. addCaseTools
 * registers a schema and a handler for each tool, and the handler hands the JSON input, with the
 * operation id where data changes, to a function in the unnamed namespace or straight to the
 * store. Work that awaits nothing runs inside settle; work that waits for a dialog, a chart or a
 * validation is a coroutine started by startTask. Deleting and clearing keep one order: read, ask,
 * validate again, write. Receipts go out as artifacts, and undo accepts only an operation id it
 * finds in the task state.
 */
#include "agent/case_tools.h"

#include "agent/chart_tools.h"
#include "agent/domain_tools.h"
#include "agent/presentation_coordinator.h"
#include "agent/tool_values.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/case_store.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"
#include "utils/json_util.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;
namespace key = run_state_key;
using tool_values::settle;
using tool_values::stringSchema;
using tool_values::textInput;

namespace {

// The same range feeds the schema and the check in search, so the two cannot drift apart. The
// description of cases_search also names 30 and has to follow a change.
constexpr tool_values::IntegerRange kCaseSearchLimit{1, 30};
constexpr tool_values::IntegerRange kCaseSearchOffset{0, 10000};

// Copies the receipt into the artifact, so fields added to the result afterwards, such as chartId
// in create, do not appear there.
OrderedJson mutationArtifact(const OrderedJson& receipt) {
    return OrderedJson{{"kind", "mutation"}, {"receipt", receipt}};
}

OrderedJson search(DomainTools& tools, const OrderedJson& input) {
    CaseSearchRequest request;
    request.keyword = textInput(input, "keyword");
    // Iterating a JSON null runs no rounds, so a null needs no test of its own; an element that is
    // not a string makes get throw.
    for (const OrderedJson& tag : valueAt(input, "tags")) request.tags << toQt(tag.get<std::string>());
    // An absent limit or offset leaves the default of CaseSearchRequest in place.
    if (const auto limit = tool_values::integerInput(input, "limit", kCaseSearchLimit)) request.limit = *limit;
    if (const auto offset = tool_values::integerInput(input, "offset", kCaseSearchOffset)) request.offset = *offset;
    request.createdFrom = DomainTools::date(valueAt(input, "createdFrom"));
    request.createdTo = DomainTools::date(valueAt(input, "createdTo"));
    request.dateFrom = DomainTools::date(valueAt(input, "dateFrom"));
    request.dateTo = DomainTools::date(valueAt(input, "dateTo"));
    if (const OrderedJson& type = valueAt(input, "type"); type.is_string()) request.type = toQt(type.get<std::string>());
    OrderedJson page = tools.caseStore().searchPage(request);
    // The artifact takes the cases alone, while the returned page keeps its other fields, such as
    // the paging values, for the model.
    tools.artifact(OrderedJson{{"kind", "cases"}, {"items", valueAt(page, "cases")}});
    return page;
}

// The input and the id are taken by value because the coroutine goes on after the handler has
// returned, when references to them could dangle. tools stays a reference and must outlive the
// run.
async::Task<OrderedJson> updateCase(DomainTools& tools, OrderedJson input, QString operationId) {
    const OrderedJson ref = valueAt(input, "ref");
    // This stands before the try, so a failed change ends the call with neither chart nor
    // artifact.
    OrderedJson result =
        tools.caseStore().update(textInput(input, "version"), operationId, valueAt(input, "patch"), ref);
    // The case's chart is shown afresh; when that fails the change stands.
    bool refreshed = false;
    try {
        // Loaded again after the write, so the chart is computed from the changed case.
        const CaseModel record = tools.caseStore().loadModel(ref);
        const QFuture<QString> computed = chartOfCase(tools, record);
        const QString text = co_await async::wait(computed);
        AiChart chart(text);
        // show in the chart tools reads caseRef to find the case again without comparing database
        // names.
        chart.chart()["caseRef"] = ref;
        tools.keepChart(chart.toJsonText());
        // Set last, so a failure at any earlier step, keepChart included, leads to the warning.
        refreshed = true;
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
    }
    // Added before the artifact is made, so the artifact and the returned result both carry the
    // warning.
    if (!refreshed) result["chartWarning"] = toStd(u"修改已保存，当前案例暂时无法刷新盘面。"_s);
    tools.artifact(mutationArtifact(result));
    co_return result;
}

// Saves a chart of the conversation as a case, then ties the chart to that case. From then on
// charts_update refuses the chart and charts_show reloads the case.
OrderedJson create(DomainTools& tools, const OrderedJson& input, const QString& operationId) {
    const QString chartId = textInput(input, "chartId");
    const QString label = textInput(input, "label");
    AiChart chart(tools.chart(chartId));
    OrderedJson result = tools.caseStore().create(chart, label, operationId);
    OrderedJson& map = chart.chart();
    map["caseId"] = valueAt(result, "id");
    // With the case id this is the fallback by which show finds the case when caseRef is not an
    // object.
    map["caseDatabase"] = toStd(tools.caseStore().database()->name());
    map["caseRef"] = valueAt(result, "ref");
    // The case as stored names the chart: a chart saved before keeps its
    // case's label, whatever this call asked for.
    map[chart.isBazi() ? "name" : "question"] = valueAt(result, "label");
    // Reached only once the store has made the case; until then the edits sit in a local copy, and
    // a failed create leaves the kept chart as it was.
    tools.keepChart(chart.toJsonText());
    tools.artifact(mutationArtifact(result));
    result["chartId"] = toStd(chartId);
    return result;
}

async::Task<OrderedJson> remove(DomainTools& tools, OrderedJson input, QString operationId) {
    const OrderedJson ref = valueAt(input, "ref");
    // Read first: a case the first run of this call already deleted fails
    // here, before the user is asked again.
    const OrderedJson view = tools.caseStore().get(ref);
    const QFuture<OrderedJson> asked =
        tools.presentation().present(QString::fromLatin1(presentation_kind::kConfirmDelete), view);
    const OrderedJson answer = co_await async::wait(asked);
    // Only a JSON true counts as consent: a missing field, null, 1 or the string "true" all
    // cancel. The refusal is an ordinary result and records no artifact.
    if (valueAt(answer, "confirmed") != true) co_return OrderedJson{{"ok", false}, {"error", toStd(u"已取消删除"_s)}};
    // The user may have switched database or account while the dialog was open.
    const QFuture<void> checked = tools.validate();
    co_await async::wait(checked);
    // The version is the one the model sent, not that of the view just read, so the store judges
    // the deletion by what the model knew.
    OrderedJson result = tools.caseStore().deleteCase(textInput(input, "version"), operationId, ref);
    tools.artifact(mutationArtifact(result));
    co_return result;
}

async::Task<OrderedJson> clear(DomainTools& tools, OrderedJson input, QString operationId) {
    const QString scope = textInput(input, "scope");
    // A repeated run gets its earlier receipt without a second dialog. Without this step, a run
    // that had cleared 12 cases would on repetition find a total of 0 and report deletedCount 0.
    if (std::optional<OrderedJson> earlier = tools.caseStore().operationResult(operationId)) {
        // The id must belong to a clearing of the same scope. If it cleared "bazi" and now comes
        // with "all", returning the old receipt would claim that the liuyao cases are gone too.
        if (valueAt(*earlier, "cleared") != true || valueAt(*earlier, "scope") != toStd(scope))
            throw AiRequestException(u"同一操作不能更换清空范围，请重新发起。"_s);
        tools.artifact(mutationArtifact(*earlier));
        co_return *earlier;
    }
    const OrderedJson preview = tools.caseStore().previewClear(scope);
    // With nothing to clear, no dialog opens and no receipt is recorded.
    if (valueAt(preview, "total") == 0)
        co_return OrderedJson{{"scope", toStd(scope)}, {"deletedCount", 0}, {"empty", true}};
    const QFuture<OrderedJson> asked =
        tools.presentation().present(QString::fromLatin1(presentation_kind::kConfirmClearCases), preview);
    const OrderedJson answer = co_await async::wait(asked);
    if (valueAt(answer, "confirmed") != true)
        co_return OrderedJson{{"ok", false}, {"cancelled", true}, {"error", toStd(u"已取消清空"_s)}};
    // The dialog gave time for a switch of database or account, so the check comes after the
    // answer and before the write, as in remove.
    const QFuture<void> checked = tools.validate();
    co_await async::wait(checked);
    // The store receives the very preview the user confirmed, not just the scope.
    OrderedJson result = tools.caseStore().clear(operationId, preview);
    tools.artifact(mutationArtifact(result));
    co_return result;
}

// Only operations the user saw done: those of earlier answers of the
// conversation, and those of this task's own receipts.
bool undoAllowed(const OrderedJson& state, const std::string& target) {
    for (const OrderedJson& id : valueAt(state, key::kAllowedUndo)) {
        if (id == target) return true;
    }
    const OrderedJson& receipts = valueAt(state, key::kReceipts);
    if (receipts.is_object()) {
        for (const auto& [ref, receipt] : receipts.items()) {
            // A receipt without a result or an operation id compares as null here and matches
            // nothing.
            if (valueAt(valueAt(receipt, "result"), "operationId") == target) return true;
        }
    }
    return false;
}

// Two ids are in play: target names the change to take back, operationId names this undo, which is
// an operation with a receipt of its own. The permission check comes first, so an id the model
// made up never reaches the store.
OrderedJson undo(DomainTools& tools, const OrderedJson& input, const QString& operationId) {
    const QString target = textInput(input, "operationId");
    if (!undoAllowed(tools.state().json(), toStd(target)))
        throw AiRequestException(u"请选择本次任务或会话中实际完成的操作。"_s);
    OrderedJson result = tools.caseStore().undo(operationId, target);
    tools.artifact(mutationArtifact(result));
    return result;
}

}  // namespace

void addCaseTools(DomainTools& tools) {
    // The handlers copy this pointer, so the DomainTools must outlive every call made through
    // them.
    DomainTools* t = &tools;
    const OrderedJson& ref = tools.refSchema();

    // No property is required, so an empty input is a valid search with the default request.
    OrderedJson searchProperties = OrderedJson::object();
    searchProperties["type"] = OrderedJson{{"type", "string"}, {"enum", {"liuyao", "bazi"}}};
    searchProperties["keyword"] = stringSchema();
    searchProperties["tags"] = OrderedJson{{"type", "array"}, {"items", stringSchema()}, {"maxItems", 20}};
    for (const char* name : {"dateFrom", "dateTo", "createdFrom", "createdTo"}) searchProperties[name] = stringSchema();
    searchProperties["limit"] = tool_values::integerSchema(kCaseSearchLimit);
    searchProperties["offset"] = tool_values::integerSchema(kCaseSearchOffset);
    tools.add(u"cases_search"_s,
              u"分页查询当前本地数据库案例；单次最多30条，不是案例总量。matchedTotal是本次筛选的全部匹配数，returnedCount仅为本页条数；按nextOffset翻页，不支持ID区间。全库数量、分布、覆盖率或报告先用cases_statistics。日期范围含起点不含终点；返回ref和version，多个候选不擅自选择，不改变列表筛选。"_s,
              toolObject(searchProperties),
              [t](const OrderedJson& input, const QString&) { return settle([&] { return search(*t, input); }); });

    tools.add(u"cases_statistics"_s,
              u"统计当前本地数据库全部六爻和八字案例，不受搜索30条、offset或对话分页限制。询问总数、全库分析或报告时优先调用。返回完整总量、分类型数量、断语非空率、标签覆盖率、按年时间分布，以及六爻本卦和动爻数分布。dateYears是起卦年/出生年，createdYears是记录创建年，均按设备本地时间；ratio为0到1，空库为null。断语非空不代表完整、准确或已验证；标签按原文去空白、单案例去重，可多选，不能当互斥事项分类或推断准确率。top最多30个类别，omittedValues和omittedAssignments说明未列出的类别和计数，不影响全库总量。无效六爻单列invalidLineCases。只覆盖当前本地数据库，不证明云端同步完整，也不表示逐条断语已被阅读。"_s,
              toolObject(OrderedJson::object()), [t](const OrderedJson&, const QString&) {
                  return settle([&] { return OrderedJson{{"statistics", t->caseStore().statistics()}}; });
              });

    tools.add(u"cases_get"_s,
              u"读取指定案例的最新内容和版本。"_s,
              toolObject(OrderedJson{{"ref", ref}}, {"ref"}), [t](const OrderedJson& input, const QString&) {
                  return settle([&] { return OrderedJson{{"case", t->caseStore().get(valueAt(input, "ref"))}}; });
              });

    OrderedJson patch = OrderedJson::object();
    patch["label"] = OrderedJson{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}};
    // null and absence differ: null clears the text, an absent field leaves it alone. The tags
    // below accept null as well.
    patch["summary"] = OrderedJson{{"type", {"string", "null"}}, {"maxLength", 12000}};
    patch["summaryMode"] = OrderedJson{{"type", "string"}, {"enum", {"append", "replace"}}};
    const OrderedJson tags{{"type", {"array", "null"}},
                           {"items", {{"type", "string"}, {"maxLength", 40}}},
                           {"maxItems", 20}};
    patch["tags"] = tags;
    OrderedJson updateProperties = OrderedJson::object();
    updateProperties["ref"] = ref;
    updateProperties["version"] = stringSchema();
    updateProperties["patch"] = toolObject(patch);
    tools.add(
        u"cases_update"_s,
              u"修改已选案例。patch仅传要修改的字段；label对应六爻完整问事或八字姓名，summary对应原始断语/备注，不能代替完整问事字段；summaryMode=append追加或replace替换，summary=null清空。必须使用最新version。"_s,
        toolObject(updateProperties, {"ref", "version", "patch"}),
        [t](const OrderedJson& input, const QString& operationId) {
            return async::startTask(updateCase(*t, input, operationId));
        },
        // A repeat that only brings a newer version is the same change.
        [](const OrderedJson& input) {
            // Erases from a copy, so the handler still gets the version. Two calls with the same
            // ref and patch but versions "a" and "b" end up with equal identities.
            OrderedJson identity = input;
            identity.erase("version");
            return identity;
        });

    OrderedJson createProperties = OrderedJson::object();
    createProperties["chartId"] = stringSchema();
    createProperties["label"] = OrderedJson{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}};
    tools.add(u"cases_create"_s,
              u"将现有chartId盘面保存为案例；仅用户要求保存时使用。label会写入六爻完整问事question或八字姓名，并非独立短标题；录入六爻时保留原始问事，不概括缩写。"_s,
              toolObject(createProperties, {"chartId", "label"}),
              [t](const OrderedJson& input, const QString& operationId) {
                  return settle([&] { return create(*t, input, operationId); });
              });

    OrderedJson deleteProperties = OrderedJson::object();
    deleteProperties["ref"] = ref;
    deleteProperties["version"] = stringSchema();
    tools.add(u"cases_delete"_s,
              u"删除用户明确指定的案例；将显示删除确认。"_s,
              toolObject(deleteProperties, {"ref", "version"}),
              [t](const OrderedJson& input, const QString& operationId) {
                  return async::startTask(remove(*t, input, operationId));
              });

    tools.add(u"cases_clear"_s,
              u"清空当前本地数据库的全部六爻、全部八字或两类案例。仅用户明确要求清空对应案例库时调用；不用于按条件删除或清空断语。scope必须明确选择liuyao、bazi或all。程序会显示实际范围与条数，必须等待用户在弹窗再次确认，取消后不得重试。"_s,
              toolObject(OrderedJson{{"scope", {{"type", "string"}, {"enum", {"liuyao", "bazi", "all"}}}}}, {"scope"}),
              [t](const OrderedJson& input, const QString& operationId) {
                  return async::startTask(clear(*t, input, operationId));
              });

    // The schema lets any string through; which ids may be undone is decided in undoAllowed at the
    // time of the call, from the task state.
    tools.add(u"cases_undo"_s,
              u"撤销本会话指定operationId的修改；后续冲突时不能覆盖新数据。"_s,
              toolObject(OrderedJson{{"operationId", stringSchema()}}, {"operationId"}),
              [t](const OrderedJson& input, const QString& operationId) {
                  return settle([&] { return undo(*t, input, operationId); });
              });
}

}  // namespace qiwu
