/*
 * Assembles the tools of one agent task around a JSON run state and gives the run loop a registry
 * that calls back into this object. build fixes the order: chart keys are tidied, families
 * register their entries, starting groups are chosen, and then the entries are sorted, filtered
 * and wrapped. Charts, the selected chart id, loaded groups and artifacts are written to the run
 * state, so a task built on a stored state finds them again. m_liveGroups mirrors the stored group
 * list, and the registry's callbacks read it at the time of the call, so a tools_load changes both
 * the offered names and the system prompt afterwards.
 */
#include "agent/domain_tools.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "agent/agent_context.h"
#include "agent/agent_prompt.h"
#include "agent/agent_tool_errors.h"
#include "agent/book_tools.h"
#include "agent/case_tools.h"
#include "agent/chart_tools.h"
#include "agent/domain_tool_table.h"
#include "agent/interface_tools.h"
#include "agent/knowledge_book_handlers.h"
#include "agent/knowledge_tools.h"
#include "agent/memory_tools.h"
#include "agent/presentation_coordinator.h"
#include "agent/tool_values.h"
#include "service/ai_chart.h"
#include "service/ai_request_exception.h"
#include "service/case_store.h"
#include "service/case_store_exception.h"
#include "service/chart_engine.h"
#include "service/chart_json.h"
#include "service/library_errors.h"
#include "service/local_book_library.h"
#include "utils/async_task.h"
#include "utils/js_pattern.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;
namespace key = run_state_key;

namespace {

// The text of a message: the "text" of every part (none counts as empty),
// joined with line breaks.
QString messageText(const OrderedJson& message) {
    QStringList parts;
    const OrderedJson& content = valueAt(message, agent_part::kContent);
    if (content.is_array()) {
        for (const OrderedJson& part : content) {
            const OrderedJson& text = valueAt(part, agent_part::kText);
            // A part without text still takes its place: the text "a", an image and the text "b"
            // give "a", an empty line and "b".
            parts << (text.is_string() ? toQt(text.get<std::string>()) : QString());
        }
    }
    return parts.join(u'\n');
}

bool hasMedia(const OrderedJson& message) {
    const OrderedJson& content = valueAt(message, agent_part::kContent);
    if (!content.is_array()) return false;
    for (const OrderedJson& part : content) {
        // The presence of the key decides, whatever its value is.
        if (part.is_object() && part.contains(agent_part::kMedia)) return true;
    }
    return false;
}

// The index "contextStart" when it names a message.
std::optional<std::size_t> contextStartOf(const OrderedJson& state) {
    const OrderedJson& messages = valueAt(state, key::kMessages);
    const OrderedJson& start = valueAt(state, key::kContextStart);
    if (!messages.is_array() || !start.is_number_integer()) return std::nullopt;
    const auto index = start.get<qint64>();
    // The index is read as a signed number so that a negative one is caught here, before the cast
    // to std::size_t would turn it into a huge position.
    if (index < 0 || index >= static_cast<qint64>(messages.size())) return std::nullopt;
    return static_cast<std::size_t>(index);
}

// Only a JSON true counts; an absent key, null or the number 1 is false.
bool flagAt(const OrderedJson& state, const char* name) { return valueAt(state, name) == true; }

// Carries the handler's own result over {"ok": true}, and turns the case
// store's and the book library's errors into the sentence the model reads.
async::Task<OrderedJson> wrapResult(std::shared_ptr<DomainTools> keepAlive, AgentTool::Handler handler,
                                    OrderedJson input, QString operationId) {
    // The parameters are taken by value because the coroutine frame has to own them across the
    // await. keepAlive holds the tool set for handlers that capture a bare this.
    OrderedJson output;
    try {
        // The call itself is inside the try block, so an error thrown before a future exists is
        // translated like one that arrives through the future.
        const QFuture<OrderedJson> handled = handler(input, operationId);
        output = co_await async::wait(handled);
    } catch (const CaseStoreException& e) {
        throw AiRequestException(e.message());
    } catch (const LibraryException& e) {
        throw AiRequestException(e.message());
    }
    OrderedJson result = OrderedJson::object();
    result["ok"] = true;
    // A result that is not an object adds nothing, and the model then reads just {"ok": true}.
    // Members are copied after "ok", so a handler's own "ok" would replace the one set above.
    if (output.is_object()) {
        for (auto it = output.begin(); it != output.end(); ++it) result[it.key()] = it.value();
    }
    co_return result;
}

// The binding check, then a fresh read of the long-term memory.
async::Task<void> checkBeforeStep(std::shared_ptr<DomainTools> self) {
    const QFuture<void> checked = self->validate();
    // A failed check throws out of this await, so the memory is not read again for a task that may
    // not go on.
    co_await async::wait(checked);
    self->services().memoryTools->refresh();
}

}  // namespace

DomainTools::DomainTools(AgentRunState& state, Services services)
    : m_state(&state), m_services(std::move(services)) {
    // The engine and the corpus get their defaults here, so the accessors can dereference them
    // without a test. The book tools wait until bookTools() is called.
    m_chartEngine = m_services.chartEngine ? m_services.chartEngine : std::make_shared<const ChartEngine>();
    m_knowledgeTools = m_services.knowledgeTools ? m_services.knowledgeTools
                                                 : std::make_shared<const KnowledgeTools>(KnowledgeTools::bundled());
    OrderedJson properties = OrderedJson::object();
    properties["databaseId"] = OrderedJson{{"type", "string"}};
    properties["type"] = OrderedJson{{"type", "string"}, {"enum", {"liuyao", "bazi"}}};
    properties["id"] = OrderedJson{{"type", "integer"}};
    m_refSchema = toolObject(properties, {"databaseId", "type", "id"});
}

DomainTools::~DomainTools() = default;

BookTools& DomainTools::bookTools() {
    // The new object is stored back into m_services, so later calls give the same one.
    if (!m_services.bookTools) m_services.bookTools = std::make_shared<BookTools>(LocalBookLibrary::shared());
    return *m_services.bookTools;
}

QFuture<void> DomainTools::validate() const {
    if (!m_services.validate) return QtFuture::makeReadyFuture();
    try {
        return m_services.validate();
    } catch (...) {
        // A check that throws at once becomes a failed future, so callers meet a failure in one
        // place, at the await.
        return QtFuture::makeExceptionalFuture(std::current_exception());
    }
}

QString DomainTools::currentRequestOf(const OrderedJson& state) {
    const std::optional<std::size_t> start = contextStartOf(state);
    if (!start) return {};
    return messageText(valueAt(state, key::kMessages)[*start]);
}

QStringList DomainTools::previousRequestsOf(const OrderedJson& state) {
    const OrderedJson& messages = valueAt(state, key::kMessages);
    const OrderedJson& start = valueAt(state, key::kContextStart);
    if (!messages.is_array() || !start.is_number_integer()) return {};
    // Unlike contextStartOf, this accepts a start beyond the last message and clamps it: with 3
    // messages and a start of 5, messages 0 to 2 are searched. A negative start gives an empty
    // list because the loop never runs.
    const qint64 end = std::min<qint64>(start.get<qint64>(), static_cast<qint64>(messages.size()));
    QStringList requests;
    for (qint64 i = 0; i < end; ++i) {
        if (agentMessageRole(messages[i]) == agent_role::kUser) requests << messageText(messages[i]);
    }
    return requests;
}

void DomainTools::add(const QString& name, const QString& description, OrderedJson parameters,
                      AgentTool::Handler handler, AgentTool::ReplayIdentity replayIdentity) {
    // Refusing unknown names here lets wrappedTools dereference rowOf without a test and keeps the
    // position -1 out of its sort.
    if (domain_tool::positionOf(name) < 0) throw std::logic_error("domain tools: a tool outside the table");
    m_entries.append(Entry{AgentToolDefinition{name, description, std::move(parameters)}, std::move(handler),
                           std::move(replayIdentity)});
}

QString DomainTools::chart(const QString& chartId) const {
    // Ids are the decimal text that keepChart writes, so a lookup with "42" finds the chart whose
    // record id is 42.
    const OrderedJson& text = valueAt(valueAt(m_state->json(), key::kCharts), chartId);
    if (!text.is_string()) throw AiRequestException(u"该盘面未在本次会话中找到，请重新选择。"_s);
    return toQt(text.get<std::string>());
}

OrderedJson DomainTools::keepChart(const QString& chartJson) {
    // The text is parsed before the state is touched, so a chart that cannot be read throws and
    // leaves the earlier selection as it was.
    const AiChart chart(chartJson);
    const QString chartId = QString::number(chart.recordId());
    const bool saved = chart.caseId().has_value();
    OrderedJson& state = m_state->json();
    if (!state[key::kCharts].is_object()) state[key::kCharts] = OrderedJson::object();
    // The three keys change together: the map serves lookups by id, the latest chart keeps the
    // full text, and the selection keeps only the id. An entry under the same id is replaced,
    // which is how a refreshed chart takes the place of the old one.
    state[key::kCharts][toStd(chartId)] = toStd(chartJson);
    state[key::kLatestChart] = toStd(chartJson);
    state[key::kSelectedChartId] = toStd(chartId);
    OrderedJson result = OrderedJson::object();
    result["chartId"] = toStd(chartId);
    result["calculatedChart"] = chart.chart();
    result["saved"] = saved;
    return result;
}

void DomainTools::artifact(const OrderedJson& artifact) {
    OrderedJson& state = m_state->json();
    // The lookup creates the member when it is absent, and the reference lets the assignment below
    // put the new array straight into the state.
    OrderedJson& list = state[key::kArtifacts];
    if (!list.is_array()) list = OrderedJson::array();
    const std::string text = json_util::compactDump(artifact);
    for (const OrderedJson& entry : list) {
        if (json_util::compactDump(entry) == text) return;
    }
    list.push_back(artifact);
}

std::optional<QDateTime> DomainTools::date(const OrderedJson& value) {
    // Null is an accepted "no date", whereas a number such as 20240101 is refused instead of being
    // read as a time.
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw AgentFormatError("domain tools: a date that is not text");
    const std::optional<QDateTime> parsed = chart_json::parseTime(toQt(value.get<std::string>()));
    if (!parsed) throw AgentFormatError("domain tools: a date that does not parse");
    return parsed;
}

void DomainTools::tidyCharts() {
    OrderedJson& state = m_state->json();
    // The value is copied out first, because the assignment below may add the key to the same
    // object. Whatever was stored, later code then finds an object here.
    OrderedJson charts = valueAt(state, key::kCharts);
    state[key::kCharts] = charts.is_object() ? std::move(charts) : OrderedJson::object();

    // The test is for the key, not its value, so a stored null also ends the search. Otherwise the
    // latest chart is tried first and the context data second.
    if (state.contains(key::kSelectedChartId)) return;
    const OrderedJson& latest = valueAt(state, key::kLatestChart);
    if (latest.is_string()) {
        try {
            state[key::kSelectedChartId] = toStd(QString::number(AiChart(latest.get<std::string>()).recordId()));
            return;
        } catch (const AiChartError&) {
            // A latest chart that cannot be read selects nothing; the
            // context data may still name the conversation's chart.
        }
    }
    const OrderedJson& messages = valueAt(state, key::kMessages);
    std::optional<qint64> dataIndex;
    // A stored index takes precedence; the search through the messages is only for states that
    // carry none.
    if (const OrderedJson& stored = valueAt(state, key::kContextDataIndex); stored.is_number_integer()) {
        dataIndex = stored.get<qint64>();
    } else {
        dataIndex = AgentContext::legacyDataIndex(messages);
    }
    if (!dataIndex || !messages.is_array() || *dataIndex < 0 || *dataIndex >= static_cast<qint64>(messages.size()))
        return;
    const OrderedJson& content = valueAt(messages[static_cast<std::size_t>(*dataIndex)], agent_part::kContent);
    if (!content.is_array() || content.empty()) return;
    // Only the first part of the data message is read; it has to be text holding a JSON object, or
    // the selection stays unset.
    const OrderedJson& text = valueAt(content.front(), agent_part::kText);
    if (!text.is_string()) return;
    const json_util::ParsedJson data = json_util::parse(text.get<std::string>());
    if (!data.ok() || !data.value.is_object()) return;
    // Data that names no chart stores null here. chooseGroups reads that as no selection, and the
    // key's presence keeps this search from running again on the same state.
    state[key::kSelectedChartId] = valueAt(data.value, key::kSelectedChartId);
}

void DomainTools::chooseGroups(bool requestHasImage) {
    const QStringList& names = domain_tool::groupNames();
    m_liveGroups.clear();
    const OrderedJson& stored = valueAt(m_state->json(), key::kToolGroups);
    // Groups already in the state win over the words of the request, so a resumed task keeps what
    // tools_load added. Entries that are not text, unknown names and duplicates are skipped.
    if (stored.is_array()) {
        for (const OrderedJson& group : stored) {
            if (!group.is_string()) continue;
            const QString name = toQt(group.get<std::string>());
            if (names.contains(name) && !m_liveGroups.contains(name)) m_liveGroups << name;
        }
    }
    // This also runs when a stored list held no usable name. Several patterns may match: with no
    // image and no selected chart, "分析这个八字" loads charts and then knowledge, while "打开设置" loads
    // interface alone.
    if (m_liveGroups.isEmpty()) {
        static const JsPattern kCaseWords(u"案例|记录|录入|保存|断语|标签|统计|删|修改"_s);
        static const JsPattern kChartWords(u"排盘|排个|排一个|八字|起卦|起个|卦象|出生|生于|阳历|公历|农历"_s);
        static const JsPattern kBookWords(u"书|PDF|pdf|阅读"_s);
        static const JsPattern kInterfaceWords(u"打开|设置|页面|进入"_s);
        static const JsPattern kExportWords(u"导出|分享|截图|图片"_s);
        static const JsPattern kKnowledgeWords(u"分析|解读|为什么|几种|什么|区别|条件"_s);
        const QString request = currentRequest();
        auto load = [this](const char* group) {
            const QString name = QString::fromLatin1(group);
            if (!m_liveGroups.contains(name)) m_liveGroups << name;
        };
        // An image loads cases and charts whatever the text says. Since load skips a group already
        // present, the chart test below cannot add charts twice.
        if (kCaseWords.test(request) || requestHasImage) {
            load(domain_tool::kCases);
            load(domain_tool::kCharts);
        }
        const OrderedJson& selected = valueAt(m_state->json(), key::kSelectedChartId);
        if (!selected.is_null() || kChartWords.test(request)) load(domain_tool::kCharts);
        if (kBookWords.test(request)) load(domain_tool::kBooks);
        if (kInterfaceWords.test(request)) load(domain_tool::kInterface);
        if (kExportWords.test(request)) load(domain_tool::kExport);
        // This test has to come last, because an empty list at this point means that no other
        // group matched. A plain greeting thus gets knowledge, and a task never starts without a
        // group.
        if (m_liveGroups.isEmpty() || kKnowledgeWords.test(request)) load(domain_tool::kKnowledge);
    }
    OrderedJson list = OrderedJson::array();
    for (const QString& group : m_liveGroups) list.push_back(toStd(group));
    // The list is written back in either case, so a stored one is replaced by its filtered form.
    m_state->json()[key::kToolGroups] = std::move(list);
}

void DomainTools::addHousekeepingTools() {
    add(u"chat_start_new"_s,
        u"用户明确要求开始新的空白聊天时调用。先保存当前会话再切换，不删除历史或案例。只是换话题、解释新会话功能或引用命令时不调用；若还有其他操作，先完成再切换。"_s,
        toolObject(OrderedJson::object()), [this](const OrderedJson&, const QString&) {
            return tool_values::settle([this] {
                // The handler only raises a flag in the run state and reports the request as
                // queued; the conversation is not switched here, so the current task can still
                // finish.
                m_state->json()[key::kNewConversationRequested] = true;
                return OrderedJson{{"queued", true}, {"historyPreserved", true}};
            });
        });

    // The upper limit equals the number of names in groupNames, and the two must change together.
    OrderedJson groups{{"type", "array"}, {"items", {{"type", "string"}, {"enum", OrderedJson::array()}}},
                       {"minItems", 1}, {"maxItems", 6}};
    for (const QString& name : domain_tool::groupNames()) groups["items"]["enum"].push_back(toStd(name));
    add(u"tools_load"_s,
        u"按需加载能力：knowledge 理论与盘面分析依据；cases 案例查询、统计、保存修改与删除清空；charts 起卦排盘与盘面修改展示；books 书库管理；interface 打开页面或案例；export 排盘图片与分享。"_s,
        toolObject(OrderedJson{{"groups", groups}}, {"groups"}), [this](const OrderedJson& input, const QString&) {
            return tool_values::settle([this, input] {
                // Groups are only ever added here, so comparing sizes is enough to detect a
                // change. With cases loaded, a call for cases and charts gives both; the same call
                // again gives the same list with "syncStatus" set to "unchanged".
                const qsizetype before = m_liveGroups.size();
                for (const OrderedJson& group : valueAt(input, "groups")) {
                    const QString name = toQt(group.get<std::string>());
                    if (!m_liveGroups.contains(name)) m_liveGroups << name;
                }
                OrderedJson loaded = OrderedJson::array();
                for (const QString& group : m_liveGroups) loaded.push_back(toStd(group));
                // Storing the list lets chooseGroups restore it if the tool set is built again
                // from this state.
                m_state->json()[key::kToolGroups] = loaded;
                OrderedJson result{{"loaded", loaded}};
                if (m_liveGroups.size() == before) result["syncStatus"] = "unchanged";
                return result;
            });
        });
}

QList<AgentTool> DomainTools::wrappedTools(bool answerOnly) {
    std::shared_ptr<DomainTools> self = shared_from_this();
    // The memory tools arrive complete with flags and handlers, so they go to the front as they
    // are and skip wrapResult. The answer-only filter still has to be applied to them.
    QList<AgentTool> tools = m_services.memoryTools->tools();
    if (answerOnly) {
        tools.removeIf([](const AgentTool& tool) {
            return !domain_tool::answerOnlyKeeps(tool.definition.name, tool.mutates);
        });
    }
    // The table's order is the order of the offer, whatever order the
    // families registered in.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
        return domain_tool::positionOf(a.definition.name) < domain_tool::positionOf(b.definition.name);
    });
    for (const Entry& entry : m_entries) {
        // The dereference relies on add having refused names outside the table.
        const domain_tool::Row row = *domain_tool::rowOf(entry.definition.name);
        if (answerOnly && !domain_tool::answerOnlyKeeps(row.name, row.mutates)) continue;
        AgentTool tool;
        tool.definition = entry.definition;
        tool.statusLabel = row.statusLabel;
        tool.mutates = row.mutates;
        tool.reuseResult = row.reuseResult;
        tool.replayIdentity = entry.replayIdentity;
        // The lambda copies the handler, so it does not depend on m_entries, and it holds self, so
        // the tool set lives as long as a copy of the tool does.
        tool.handler = [self, handler = entry.handler](const OrderedJson& input, const QString& operationId) {
            return async::startTask(wrapResult(self, handler, input, operationId));
        };
        tools.append(std::move(tool));
    }
    return tools;
}

QSet<QString> DomainTools::activeNames(const QStringList& allNames) const {
    QSet<QString> names = domain_tool::alwaysOffered();
    for (const QString& name : allNames) {
        // The group comes from the name, not from the family that registered the tool. With only
        // books loaded, books_list and ui_open_book are added but ui_open_case is not.
        if (m_liveGroups.contains(domain_tool::groupFor(name))) names.insert(name);
    }
    return names;
}

QString DomainTools::systemPrompt() const {
    // The image flag and the policy are fixed by build, while the groups and the memory text may
    // change between steps, so the prompt is put together anew on each call.
    return agent_prompt::systemPromptFor(m_liveGroups, m_images, m_policy, m_services.memoryTools->prompt());
}

QFuture<void> DomainTools::beforeStep() { return async::startTask(checkBeforeStep(shared_from_this())); }

QFuture<std::optional<QString>> DomainTools::followUp() {
    const OrderedJson& state = m_state->json();
    // No reminder is given once a knowledge attempt is recorded or the task is scoped to a book's
    // text, so the judgement below is not even asked for.
    if (flagAt(state, key::kBookTextScoped) || flagAt(state, key::kKnowledgeAttempted))
        return QtFuture::makeReadyFuture(std::optional<QString>());
    QFuture<bool> needs;
    try {
        // A supplied judge replaces the corpus's own; the two are not combined.
        needs = m_services.needsEvidence ? m_services.needsEvidence(currentRequest())
                                         : m_knowledgeTools->needsEvidence(currentRequest());
    } catch (...) {
        return QtFuture::makeExceptionalFuture<std::optional<QString>>(std::current_exception());
    }
    // The continuation takes a plain bool, so a failed judgement skips it and passes its exception
    // on to the returned future. An empty optional means that there is nothing to add.
    return needs.then(QtFuture::Launch::Sync, [](bool evidenceNeeded) -> std::optional<QString> {
        if (!evidenceNeeded) return std::nullopt;
        return u"这是专业知识问题，尚未取得本轮原文依据。请先使用knowledge_search检索所问概念；只在依据不足时补读相关条件，再回答。"_s;
    });
}

std::shared_ptr<const ToolRegistry> DomainTools::build() {
    // This has to precede chooseGroups, which loads the chart group when a chart is selected.
    tidyCharts();

    m_entries.clear();
    addCaseTools(*this);
    addChartTools(*this);
    addKnowledgeTools(*this);
    addBookTools(*this);
    addInterfaceTools(*this);

    const OrderedJson& messages = valueAt(m_state->json(), key::kMessages);
    m_images = false;
    if (messages.is_array()) {
        // m_images covers the whole conversation, while requestHasImage below looks at the current
        // request alone. An image in an earlier message therefore affects the prompt but does not
        // load cases and charts.
        for (const OrderedJson& message : messages) m_images = m_images || hasMedia(message);
    }
    const std::optional<std::size_t> start = contextStartOf(m_state->json());
    const bool requestHasImage = start && hasMedia(messages[*start]);
    // The messages reference is not used after this call, which writes the group list and may add
    // a key to the object it points into.
    chooseGroups(requestHasImage);

    addHousekeepingTools();
    m_policy = AgentTaskPolicy::resolve(currentRequest(), previousRequests());

    QList<AgentTool> tools = wrappedTools(m_state->answerOnly());
    // Active names range over every tool of the task, also those an
    // answer-only task does not register: the registry offers only what it has.
    QStringList allNames;
    // The unfiltered memory list is read here, as wrappedTools has already removed tools from its
    // own copy.
    for (const AgentTool& tool : m_services.memoryTools->tools()) allNames << tool.definition.name;
    for (const Entry& entry : m_entries) allNames << entry.definition.name;

    // The callbacks share ownership, so the registry keeps this object alive after build returns.
    // They hold no reference to the run state's owner, which still has to outlive them.
    std::shared_ptr<DomainTools> self = shared_from_this();
    return std::make_shared<const ToolRegistry>(
        tools, m_policy, [self, allNames] { return self->activeNames(allNames); },
        [self] { return self->systemPrompt(); }, [self] { return self->beforeStep(); },
        [self] { return self->followUp(); });
}

}  // namespace qiwu
