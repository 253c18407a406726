// The tool set of one agent task: the starting groups chosen from the user's
// words, tools_load, what an answer-only task is offered, the result wrapper,
// chat_start_new, the follow-up nudge and the request texts the tools read.
#include "agent/domain_tools.h"

#include <QtTest>

#include "support/test_registry.h"

#include "agent/agent_prompt.h"
#include "agent/domain_tool_table.h"
#include "domain_tools_fixture.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// The part has "media" but no "text" key, so code that gathers request texts has to pass over it.
// requestTexts puts one between two text parts to check that.
OrderedJson imagePart() { return OrderedJson{{"media", {{"url", "vek-image:0123"}, {"contentType", "image/png"}}}}; }

QStringList namesOf(const QList<AgentToolDefinition>& definitions) {
    QStringList names;
    for (const AgentToolDefinition& d : definitions) names << d.name;
    return names;
}

// Reads the key with at(), so a state where the run never recorded its groups throws here instead
// of comparing equal to an empty list. Order is kept, which matters because the checks compare
// whole lists.
QStringList groupsOf(const AgentRunState& state) {
    QStringList groups;
    for (const OrderedJson& g : state.json().at("toolGroups")) groups << json_util::toQt(g.get<std::string>());
    return groups;
}

// A chart the chat knows from an earlier answer.
QString earlierChart() {
    // The recordId here has the same digits as the selectedChartId used in startingGroups, so the
    // "context" and "latest" rows can share one expected value.
    return uR"({"kind":"liuyao","recordId":1709620200000000,"time":"2024-03-05T14:30:00.000"})"_s;
}

}  // namespace

class DomainToolsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and again before each data row, so a row
    // never sees run state, stored cases or scripted replies left by the row before it.
    void init() { m = std::make_unique<DomainToolsFixture>(); }
    void cleanup() { m.reset(); }

    void startingGroups_data();
    void startingGroups();
    void toolsLoadGrowsTheOffer();
    void everyToolInTableOrderWithItsFlags();
    void answerOnlyOffersReadersAndRefusesTheRest();
    void storeErrorReachesTheModelAsItsSentence();
    void chatStartNewQueuesTheNewConversation();
    void followUpNudge_data();
    void followUpNudge();
    void requestTexts();
    void bindingCheckedBeforeEveryStep();

private:
    std::unique_ptr<DomainToolsFixture> m;
};

// Each row gives a request and the groups a new task must start with. Groups picked from words,
// images or a selected chart are expected in alphabetical order, for example books before
// knowledge, although the tool table lists the knowledge tools first. Only a stored list keeps an
// order of its own.
void DomainToolsTest::startingGroups_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("image");
    QTest::addColumn<QString>("selection");  // "", "context" or "latest"
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;

    // No word of the greeting points to a group, so knowledge is the fallback. The later row with
    // the same greeting and a latest chart expects charts alone, which shows that the fallback
    // applies only when nothing else was chosen.
    QTest::newRow("greeting") << u"你好呀"_s << false << u""_s << none << QStringList{u"knowledge"_s};
    QTest::newRow("案例 and 断语") << u"把张三这个案例的断语改成身弱用印"_s << false << u""_s << none
                                 << QStringList{u"cases"_s, u"charts"_s};
    QTest::newRow("打开, 八字 and 页面") << u"打开八字页面"_s << false << u""_s << none
                                      << QStringList{u"charts"_s, u"interface"_s};
    // This row and the next share one request. The chart selection is the only difference between
    // them, and it alone adds the charts group.
    QTest::newRow("导出, 图片 and 分析 without a chart")
        << u"导出图片，再分析一下"_s << false << u""_s << none << QStringList{u"export"_s, u"knowledge"_s};
    QTest::newRow("导出, 图片 and 分析 with a selected chart")
        << u"导出图片，再分析一下"_s << false << u"context"_s << none
        << QStringList{u"charts"_s, u"export"_s, u"knowledge"_s};
    // An image without text still has to start somewhere: it brings in cases and charts, and the
    // knowledge fallback is not added.
    QTest::newRow("image without words") << u""_s << true << u""_s << none << QStringList{u"cases"_s, u"charts"_s};
    QTest::newRow("greeting about the latest chart") << u"你好呀"_s << false << u"latest"_s << none
                                                     << QStringList{u"charts"_s};
    QTest::newRow("书 and 什么") << u"这本书讲了什么"_s << false << u""_s << none
                              << QStringList{u"books"_s, u"knowledge"_s};
    // The request mentions a case, yet cases is not expected: a stored list wins over the words.
    // From books, magic, export, books the unknown magic and the second books fall out, leaving
    // books, export.
    QTest::newRow("stored groups keep their order, unknown ones dropped")
        << u"删除这个案例"_s << false << u""_s << QStringList{u"books"_s, u"magic"_s, u"export"_s, u"books"_s}
        << QStringList{u"books"_s, u"export"_s};
}

void DomainToolsTest::startingGroups() {
    QFETCH(QString, request);
    QFETCH(bool, image);
    QFETCH(QString, selection);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);

    std::optional<OrderedJson> context;
    // Only the "context" rows put a selectedChartId into the context data. The "latest" row takes
    // the other branch on purpose, so that its chart can come from nowhere but latestChart, set
    // further down.
    if (selection == u"context"_s) {
        context = OrderedJson{{"currentTime", "2024-03-05T14:30:00"}, {"utcOffsetMinutes", 480},
                              {"selectedChartId", "1709620200000000"}, {"recentResults", OrderedJson::array()}};
    } else {
        context = OrderedJson{{"currentTime", "2024-03-05T14:30:00"}, {"utcOffsetMinutes", 480},
                              {"recentResults", OrderedJson::array()}};
    }
    AgentRunState state = m->newState(request, {}, context);
    // Without earlier requests the message list is the system message at index 0 and the user's
    // request at index 1, so the image joins the request itself. This has to happen before
    // build(), which chooses the groups.
    if (image) state.json()["messages"][1]["content"].push_back(imagePart());
    // The chart is stored as JSON text inside a string, not as a nested object. That is also how
    // the charts kept under "charts" are held.
    if (selection == u"latest"_s) state.json()["latestChart"] = earlierChart().toStdString();
    // An empty column leaves toolGroups as newState made it. Writing an empty list instead would
    // be a different case, a task whose stored choice is no group.
    if (!stored.isEmpty()) {
        OrderedJson list = OrderedJson::array();
        for (const QString& g : stored) list.push_back(g.toStdString());
        state.json()["toolGroups"] = list;
    }
    // The registry returned is not needed here. What counts is what building leaves in the run
    // state: the filtered groups, the selected chart and the charts map.
    m->build(state);
    QCOMPARE(groupsOf(state), expected);
    if (selection.isEmpty()) {
        // The context data named no chart: the selection is recorded as none.
        QVERIFY(state.json().at("selectedChartId").is_null());
    } else {
        // The id is expected as a string even for the "latest" row, where the chart text holds
        // recordId as a number. A JSON number would not compare equal to this string.
        QCOMPARE(state.json().at("selectedChartId"), "1709620200000000");
    }
    QVERIFY(state.json().at("charts").is_object());
}

// Three scripted replies make three model steps, so offered[0] to offered[2] are the tool lists of
// the successive requests. The first load names knowledge, which the greeting already chose, and
// so reports "unchanged". The second names cases twice and knowledge again: cases is added once,
// behind knowledge, and no syncStatus is given.
void DomainToolsTest::toolsLoadGrowsTheOffer() {
    AgentRunState state = m->newState(u"你好呀"_s);
    const QString ended = m->run(
        state, {calls(OrderedJson::array({callPart("a", "tools_load", {{"groups", {"knowledge"}}})})),
                calls(OrderedJson::array({callPart("b", "tools_load", {{"groups", {"cases", "knowledge", "cases"}}})})),
                answer("好的。")});
    QCOMPARE(ended, QString());
    const OrderedJson& messages = state.json().at("messages");
    QCOMPARE(toolOutput(messages, "a"), (OrderedJson{{"ok", true}, {"loaded", {"knowledge"}}, {"syncStatus", "unchanged"}}));
    QCOMPARE(toolOutput(messages, "b"), (OrderedJson{{"ok", true}, {"loaded", {"knowledge", "cases"}}}));
    QCOMPARE(groupsOf(state), (QStringList{u"knowledge"_s, u"cases"_s}));

    // The cases group is offered, and its prompt section shown, from the next step on.
    QVERIFY(!m->script.offered[1].contains(u"cases_search"_s));
    QVERIFY(m->script.offered[2].contains(u"cases_search"_s));
    const QString prompt = agent_prompt::systemPromptFor({u"knowledge"_s, u"cases"_s}, false,
                                                         AgentTaskPolicy::resolve(u"你好呀"_s, {}),
                                                         m->memoryTools->prompt());
    // The start of the third request is compared with a prompt built for both groups. A system
    // message kept from the first step, when only knowledge was loaded, would fail here.
    QCOMPARE(m->script.sent[2][0], agentTextMessage(u"system"_s, prompt));
}

// Storing all group names as the task's groups makes the registry offer its full list. The order
// is checked as a whole: the memory, reasoning and new-chat tools stand in front, and tools_load
// closes the list.
void DomainToolsTest::everyToolInTableOrderWithItsFlags() {
    AgentRunState state = m->newState(u"你好"_s);
    OrderedJson all = OrderedJson::array();
    for (const QString& g : domain_tool::groupNames()) all.push_back(g.toStdString());
    state.json()["toolGroups"] = all;
    const auto registry = m->build(state);

    QCOMPARE(namesOf(registry->definitions()),
             (QStringList{u"memory_list"_s, u"memory_save"_s, u"memory_delete"_s, u"ai_get_reasoning"_s,
                          u"ai_set_reasoning"_s, u"chat_start_new"_s, u"cases_search"_s, u"cases_statistics"_s,
                          u"cases_get"_s, u"cases_update"_s, u"cases_create"_s, u"cases_delete"_s,
                          u"cases_clear"_s, u"cases_undo"_s, u"charts_cast_liuyao"_s, u"charts_calculate_bazi"_s,
                          u"charts_update"_s, u"charts_show"_s, u"charts_from_case"_s, u"ui_open_feature"_s,
                          u"ui_open_chart"_s, u"ui_open_case"_s, u"knowledge_books"_s, u"knowledge_search"_s,
                          u"knowledge_read_topic"_s, u"books_list"_s, u"books_search"_s, u"books_read_pages"_s,
                          u"books_get"_s, u"ui_open_book"_s, u"books_update"_s, u"books_import"_s,
                          u"books_save_category"_s, u"books_delete"_s, u"artifacts_render_chart"_s,
                          u"ui_share_artifact"_s, u"tools_load"_s}));
    // Walks the registered tools and not just the offered definitions, so a tool without a table
    // row fails at QVERIFY(row) before its label and flags are read through that row.
    // additionalProperties must be false so that the schema rejects argument names it does not
    // declare.
    for (const AgentTool& tool : registry->tools()) {
        const auto row = domain_tool::rowOf(tool.definition.name);
        QVERIFY(row);
        QCOMPARE(tool.statusLabel, std::optional<QString>(row->statusLabel));
        QCOMPARE(tool.mutates, row->mutates);
        QCOMPARE(tool.reuseResult, row->reuseResult);
        QCOMPARE(tool.definition.parameters.at("additionalProperties"), false);
    }
    // An update repeated with a newer version is the same operation.
    const AgentTool* update = (*registry)[u"cases_update"_s];
    const OrderedJson input{{"ref", {{"databaseId", "d"}, {"type", "bazi"}, {"id", 1}}},
                            {"version", "v2"},
                            {"patch", {{"label", "李四"}}}};
    // The identity keeps ref and patch and drops version, so the same patch sent with "v3" instead
    // of "v2" yields an equal value. A different label would yield another one.
    QCOMPARE(update->replayIdentity(input), (OrderedJson{{"ref", input.at("ref")}, {"patch", input.at("patch")}}));
    // cases_create carries no identity function, so callers must test for its presence before
    // calling it.
    QVERIFY(!(*registry)[u"cases_create"_s]->replayIdentity);
}

// With cases and charts loaded, an answer-only task is offered the three case readers,
// memory_list, ai_get_reasoning and tools_load, and no chart tool. The scripted model calls
// cases_update all the same. No case was stored under that ref, yet the reply says the tool is
// unavailable and not that the case is missing, so the refusal comes before the store is asked. It
// is an ordinary tool result, and the task goes on to its answer.
void DomainToolsTest::answerOnlyOffersReadersAndRefusesTheRest() {
    AgentRunState state = m->newState(u"再回答一次"_s);
    state.json()["toolGroups"] = {"cases", "charts"};
    state.setAnswerOnly(true);
    const OrderedJson ref = m->ref(u"liuyao"_s, 1);
    const QString ended = m->run(
        state, {calls(OrderedJson::array(
                    {callPart("a", "cases_update", {{"ref", ref}, {"version", "v"}, {"patch", {{"label", "x"}}}})})),
                answer("好的。")});
    QCOMPARE(ended, QString());
    QCOMPARE(m->script.offered[0], (QStringList{u"memory_list"_s, u"ai_get_reasoning"_s, u"cases_search"_s,
                                                u"cases_statistics"_s, u"cases_get"_s, u"tools_load"_s}));
    QCOMPARE(toolOutput(state.json().at("messages"), "a"),
             (OrderedJson{{"ok", false}, {"error", "此功能暂不可用，请选择已提供的操作。"}}));
}

// Nothing was stored under id 42. The failure comes back as a tool result with ok false and the
// store's sentence, which the model can read and act on.
void DomainToolsTest::storeErrorReachesTheModelAsItsSentence() {
    AgentRunState state = m->newState(u"读取案例"_s);
    QCOMPARE(m->call(state, "cases_get", {{"ref", m->ref(u"bazi"_s, 42)}}),
             (OrderedJson{{"ok", false}, {"error", "该案例不存在或已删除。"}}));
}

// The tool itself opens no conversation. It answers "queued" and sets newConversationRequested in
// the run state, where the request can be picked up after the tool call.
void DomainToolsTest::chatStartNewQueuesTheNewConversation() {
    AgentRunState state = m->newState(u"开始新的聊天"_s);
    QCOMPARE(m->call(state, "chat_start_new", OrderedJson::object()),
             (OrderedJson{{"ok", true}, {"queued", true}, {"historyPreserved", true}}));
    QCOMPARE(state.json().at("newConversationRequested"), true);
}

void DomainToolsTest::followUpNudge_data() {
    QTest::addColumn<QString>("flag");  // run-state flag set before the check
    QTest::addColumn<int>("judgement");  // -1 none, 0 no evidence needed, 1 needed
    QTest::addColumn<bool>("nudged");
    QTest::newRow("professional question") << QString() << 1 << true;
    QTest::newRow("not a professional question") << QString() << 0 << false;
    QTest::newRow("knowledge already read") << u"knowledgeAttempted"_s << 1 << false;
    QTest::newRow("book lookup scoped to the library") << u"bookTextScoped"_s << 1 << false;
    QTest::newRow("no judgement available") << QString() << -1 << false;
}

// The judge stands in for the question check and records the text it was given. For -1 it is not
// installed at all, which is the case of no judgement being available. It holds a reference to the
// local list, so it may be called only while this function runs.
void DomainToolsTest::followUpNudge() {
    QFETCH(QString, flag);
    QFETCH(int, judgement);
    QFETCH(bool, nudged);
    QStringList judged;
    if (judgement >= 0) {
        m->needsEvidence = [&judged, judgement](const QString& request) {
            judged << request;
            return QtFuture::makeReadyFuture(judgement == 1);
        };
    }
    AgentRunState state = m->newState(u"什么是用神"_s);
    if (!flag.isEmpty()) state.json()[flag.toStdString()] = true;
    const auto registry = m->build(state);
    // followUp() returns a future and result() waits for it. The judge answers with a finished
    // future, so nothing blocks here.
    const std::optional<QString> nudge = registry->followUp().result();
    if (nudged) {
        QCOMPARE(nudge, std::optional<QString>(u"这是专业知识问题，尚未取得本轮原文依据。请先使用knowledge_search检索所问概念；只在依据不足时补读相关条件，再回答。"_s));
        // The judge must have been asked exactly once, and with the user's own words. The rows
        // without a nudge leave open whether it was asked.
        QCOMPARE(judged, QStringList{u"什么是用神"_s});
    } else {
        QVERIFY(!nudge);
    }
}

// Two earlier requests take two messages each after the system message, so the current request
// sits at 1 + 2 × 2 = 5. Its text parts are joined with a blank line and the image between them
// leaves no gap.
void DomainToolsTest::requestTexts() {
    AgentRunState state = m->newState(u"第三问"_s, {u"第一问"_s, u"第二问"_s});
    OrderedJson& request = state.json()["messages"][5]["content"];
    request.push_back(imagePart());
    request.push_back(OrderedJson{{"text", "补充"}});
    QCOMPARE(DomainTools::currentRequestOf(state.json()), u"第三问\n\n补充"_s);
    QCOMPARE(DomainTools::previousRequestsOf(state.json()), (QStringList{u"第一问"_s, u"第二问"_s}));

    // A context start beyond the last message means there is no current request, and the three
    // user texts then count as previous ones. Without the key no previous requests are reported,
    // so the result depends on contextStart and not on the message roles alone.
    state.setContextStart(99);
    QCOMPARE(DomainTools::currentRequestOf(state.json()), QString());
    QCOMPARE(DomainTools::previousRequestsOf(state.json()).size(), 3);
    state.remove("contextStart");
    QCOMPARE(DomainTools::previousRequestsOf(state.json()), QStringList());
}

// The binding is lost before the run starts. The run ends with the binding sentence and no model
// client is created, so the scripted answer is never used.
void DomainToolsTest::bindingCheckedBeforeEveryStep() {
    AgentRunState state = m->newState(u"查一下案例"_s);
    m->current = false;
    QCOMPARE(m->run(state, {answer("好的。")}), kBindingGone);
    QCOMPARE(m->script.clients, 0);
}

// The .moc file has to be included below because the Q_OBJECT class is declared in this .cpp.
// Without it the meta-object code of the test slots is not compiled in and the program does not
// link.
QIWU_TEST_GUILESS_MAIN(DomainToolsTest)
#include "domain_tools_test.moc"
