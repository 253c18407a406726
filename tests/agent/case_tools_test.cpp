// The case tools run by a scripted model over the real case store: search
// pages and their limits, confirmations through the chat screen, receipts and
// their replay, undo targets, and one task that casts, saves, edits, deletes
// and undoes a case.
#include "agent/case_tools.h"

#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "domain_tools_fixture.h"
#include "model/liuyao_collection.h"
#include "service/agent_case_sync.h"
#include "service/ai_chart.h"
#include "service/backend/pb_client.h"
#include "service/case_store_rows.h"
#include "service/data_sync.h"
#include "support/pocketbase_server.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// Compared as a whole, so a declined delete has exactly these two keys. A declined clear carries
// "cancelled" as well.
const OrderedJson kCancelled{{"ok", false}, {"error", "已取消删除"}};

// A client of the backend at `url` signed in as `user`.
std::shared_ptr<PbClient> signedInClient(const QUrl& url, const PbTestUser& user) {
    // Each client has an auth store of its own, and saving the token there signs it in without a
    // login request. Two clients can therefore stand for two devices of one account.
    auto client = std::make_shared<PbClient>(url, std::make_shared<PbAuthStore>());
    client->authStore().save(user.token, OrderedJson{{"id", user.id.toStdString()}, {"collectionId", "_pb_users_auth_"}});
    return client;
}

// A case without a tag list gets a marker, so that it cannot pass for a case whose list is empty.
QStringList tagsOf(const Liuyao& l) { return l.tags.value_or(QStringList{u"(none)"_s}); }

// The kinds come in the order the artifacts were added, which lets a test check the sequence of
// changes as well as their number.
QStringList artifactKinds(const AgentRunState& state) {
    QStringList kinds;
    for (const OrderedJson& a : artifactsOf(state)) kinds << json_util::toQt(a.at("kind").get<std::string>());
    return kinds;
}

// The output of the call with this ref in the messages a later turn was sent.
OrderedJson outputIn(const OrderedJson& messages, const std::string& ref) { return toolOutput(messages, ref); }

}  // namespace

class CaseToolsTest : public QObject {
    Q_OBJECT
private slots:
    // Each test and each data row starts with a new fixture, so cases, receipts and recorded
    // dialogs do not carry over and can be counted from zero.
    void init() { m = std::make_unique<DomainToolsFixture>(); }
    void cleanup() { m.reset(); }

    void searchDefaultsAndLimits();
    void searchRefusals_data();
    void searchRefusals();
    void statisticsAndGet();
    void clearOfAnEmptyScopeAsksNothing();
    void declinedDeleteAndClearChangeNothing();
    void deleteWithTheChatClosedKeepsTheCase();
    void bindingLostDuringTheDialogDeletesNothing();
    void clearRepeatedUnderOneOperationId();
    void undoOnlyOfOperationsTheUserSaw();
    void updateRepeatedWithAnotherVersionAnsweredFromTheFirstReceipt();
    void createTwiceForOneChartGivesOneCase();
    void chartOfACreateNamesTheStoredCase();
    void aTaskCastsSavesEditsDeletesAndUndoes();
    void aTagWithASeparatorIsTheSameOnEveryDevice_data();
    void aTagWithASeparatorIsTheSameOnEveryDevice();

private:
    // 25 liuyao cases created a day apart from 1 March 2024, and two bazi cases.
    void seed();
    std::unique_ptr<DomainToolsFixture> m;
};

void CaseToolsTest::seed() {
    for (int i = 0; i < 25; ++i) {
        Liuyao l = sampleLiuyao();
        // The dates all differ, which gives the newest-first order one possible outcome. The last
        // case, number 24, falls on 25 March.
        l.createdAt = QDateTime(QDate(2024, 3, 1).addDays(i), QTime(12, 0), Qt::LocalTime);
        l.question = u"问工作 %1"_s.arg(i);
        m->put(l);
    }
    // Both bazi cases are dated 2023, before all the liuyao cases, so they come last in a search
    // over both types.
    for (int i = 0; i < 2; ++i) {
        Bazi b = sampleBazi();
        b.createdAt = QDateTime(QDate(2023, 1, 1).addDays(i), QTime(12, 0), Qt::LocalTime);
        m->put(b);
    }
}

void CaseToolsTest::searchDefaultsAndLimits() {
    seed();
    AgentRunState state = m->newState(u"查一下案例"_s);
    // An empty input leaves the page size and offset to their defaults: 20 of the 27 cases,
    // starting at 0.
    const OrderedJson page = m->call(state, "cases_search", OrderedJson::object());
    QCOMPARE(page.at("ok"), true);
    QCOMPARE(page.at("matchedTotal"), 27);
    QCOMPARE(page.at("returnedCount"), 20);
    QCOMPARE(page.at("offset"), 0);
    QCOMPARE(page.at("hasMore"), true);
    QCOMPARE(page.at("nextOffset"), 20);
    // Newest first over both types.
    QCOMPARE(page.at("cases")[0].at("label"), "问工作 24");
    // The artifact holds the same items as the output, so what the chat shows and what the model
    // reads cannot differ.
    QCOMPARE(artifactsOf(state), (OrderedJson::array({{{"kind", "cases"}, {"items", page.at("cases")}}})));

    // 30 is the largest page allowed. Skipping 20 of 27 leaves 7, and the last of them is a bazi
    // case.
    const OrderedJson last = m->call(state, "cases_search", {{"limit", 30}, {"offset", 20}});
    QCOMPARE(last.at("returnedCount"), 7);
    QCOMPARE(last.at("hasMore"), false);
    QCOMPARE(last.at("cases")[6].at("type"), "bazi");

    const OrderedJson tooMany = m->call(state, "cases_search", {{"limit", 31}});
    QCOMPARE(tooMany, (OrderedJson{{"ok", false}, {"error", "参数.limit 超出有效范围。"}}));
    // Two of the three searches succeeded. The refused one added no artifact.
    QCOMPARE(artifactsOf(state).size(), 2u);
}

// The inputs are kept as JSON text and parsed in the test, which lets one string column carry
// dates, lists and values of the wrong kind.
void CaseToolsTest::searchRefusals_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dates reversed")
        << uR"({"dateFrom":"2024-03-02T00:00:00","dateTo":"2024-03-01T00:00:00"})"_s << u"查询结束时间必须晚于开始时间。"_s;
    // The bounds are equal rather than reversed: the end has to be later than the start, so a
    // range of no length is refused too.
    QTest::newRow("an empty date range")
        << uR"({"createdFrom":"2024-03-02","createdTo":"2024-03-02"})"_s << u"查询结束时间必须晚于开始时间。"_s;
    QTest::newRow("a date that does not parse")
        << uR"({"dateFrom":"下个月"})"_s << u"参数格式不正确，请核对日期、页码或记录标识。"_s;
    QTest::newRow("a type outside the enum") << uR"({"type":"qimen"})"_s << u"参数.type 不在支持的范围内。"_s;
    QTest::newRow("too many tags")
        << uR"({"tags":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19","20","21"]})"_s
        << u"参数.tags 的数量不正确。"_s;
}

void CaseToolsTest::searchRefusals() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    AgentRunState state = m->newState(u"查一下案例"_s);
    const OrderedJson output = m->call(state, "cases_search", OrderedJson::parse(input.toStdString()));
    QCOMPARE(output, (OrderedJson{{"ok", false}, {"error", expected.toStdString()}}));
    // A refused search leaves no artifact list at all, not even an empty one.
    QVERIFY(artifactsOf(state).is_null());
}

void CaseToolsTest::statisticsAndGet() {
    seed();
    AgentRunState state = m->newState(u"统计案例"_s);
    const OrderedJson statistics = m->call(state, "cases_statistics", OrderedJson::object());
    QCOMPARE(statistics.at("ok"), true);
    QCOMPARE(statistics.at("statistics").at("total"), 27);

    // A ref names a case by its type and its id.
    const OrderedJson got = m->call(state, "cases_get", {{"ref", m->ref(u"bazi"_s, 1)}});
    QCOMPARE(got.at("case").at("label"), "张三");
    QCOMPARE(got.at("case").at("ref"), m->ref(u"bazi"_s, 1));
    // The version goes back unchanged as an argument of updates and deletes, so a caller has to
    // read the case before changing it.
    QVERIFY(got.at("case").at("version").is_string());
}

void CaseToolsTest::clearOfAnEmptyScopeAsksNothing() {
    seed();
    // With the chat open a dialog could be shown. The empty list of questions below therefore
    // means that none was needed, not that none was possible.
    m->openChat();
    AgentRunState state = m->newState(u"清空八字案例"_s);
    m->caseDb->writeTxn([&] { bazis(*m->caseDb).clear(); });
    QCOMPARE(m->call(state, "cases_clear", {{"scope", "bazi"}}),
             (OrderedJson{{"ok", true}, {"scope", "bazi"}, {"deletedCount", 0}, {"empty", true}}));
    QVERIFY(m->asked.isEmpty());
    QVERIFY(artifactsOf(state).is_null());
    // Rows under this prefix are the receipts of changes. Clearing nothing is no change, so there
    // is nothing to replay or undo later.
    QCOMPARE(m->settingRows(u"agent.operation."_s), 0);
}

void CaseToolsTest::declinedDeleteAndClearChangeNothing() {
    seed();
    m->openChat();
    m->screenAnswer = [](const QString&, const OrderedJson&) { return OrderedJson{{"confirmed", false}}; };
    AgentRunState state = m->newState(u"删除张三的案例"_s);
    // The view is read before the call because it serves twice: it supplies the version for the
    // delete, and it is the payload the dialog is expected to show.
    const OrderedJson view = m->store->get(m->ref(u"bazi"_s, 1));

    QCOMPARE(m->call(state, "cases_delete", {{"ref", m->ref(u"bazi"_s, 1)}, {"version", view.at("version")}}), kCancelled);
    QCOMPARE(m->call(state, "cases_clear", {{"scope", "all"}}),
             (OrderedJson{{"ok", false}, {"cancelled", true}, {"error", "已取消清空"}}));

    QCOMPARE(m->asked.size(), 2);
    QCOMPARE(m->asked[0].kind, u"confirmDelete"_s);
    QCOMPARE(m->asked[0].payload, view);
    QCOMPARE(m->asked[1].kind, u"confirmClearCases"_s);
    // The dialog gets the same preview the store computes. Nothing has been deleted by now, so
    // computing it again after the call gives equal numbers.
    QCOMPARE(m->asked[1].payload, m->store->previewClear(u"all"_s));
    QCOMPARE(m->asked[1].payload.at("total"), 27);
    // Both answers were no, so all 25 + 2 cases remain, and neither a receipt nor an artifact was
    // written.
    QCOMPARE(bazis(*m->caseDb).count() + liuyaos(*m->caseDb).count(), 27);
    QCOMPARE(m->settingRows(u"agent.operation."_s), 0);
    QVERIFY(artifactsOf(state).is_null());
}

void CaseToolsTest::deleteWithTheChatClosedKeepsTheCase() {
    seed();
    // openChat() is left out here, so there is no screen to put the question to. Both tools have
    // to refuse then, rather than go ahead unasked.
    AgentRunState state = m->newState(u"删除张三的案例"_s);
    const OrderedJson view = m->store->get(m->ref(u"bazi"_s, 1));
    for (const char* name : {"cases_delete", "cases_clear"}) {
        const OrderedJson input = std::string(name) == "cases_delete"
                                      ? OrderedJson{{"ref", m->ref(u"bazi"_s, 1)}, {"version", view.at("version")}}
                                      : OrderedJson{{"scope", "bazi"}};
        // The tool answers with an error the model can pass on. It does not wait for the chat to
        // open.
        QCOMPARE(m->call(state, name, input), (OrderedJson{{"ok", false}, {"error", "请回到 AI 对话页面后继续此操作。"}}));
    }
    QCOMPARE(bazis(*m->caseDb).count(), 2);
}

void CaseToolsTest::bindingLostDuringTheDialogDeletesNothing() {
    seed();
    m->openChat();
    // The answer is a yes, so the user's consent does not stop the delete. What stops it is that
    // the binding is looked at again after the dialog closes.
    m->screenAnswer = [this](const QString&, const OrderedJson&) {
        m->current = false;  // another database was imported while the dialog was open
        return OrderedJson{{"confirmed", true}};
    };
    AgentRunState state = m->newState(u"删除张三的案例"_s);
    const OrderedJson view = m->store->get(m->ref(u"bazi"_s, 1));
    const OrderedJson output =
        m->call(state, "cases_delete", {{"ref", m->ref(u"bazi"_s, 1)}, {"version", view.at("version")}});
    // The loss shows in two places: the call's own output, and the reason the whole task ended
    // with.
    QCOMPARE(error(output), kBindingGone);
    QCOMPARE(m->ended, kBindingGone);  // the check before the next step ends the task
    QCOMPARE(bazis(*m->caseDb).count(), 2);
}

void CaseToolsTest::clearRepeatedUnderOneOperationId() {
    seed();
    m->openChat();
    AgentRunState first = m->newState(u"清空六爻案例"_s);
    // The last argument is the ref of the call. Joined to the task's id it forms the operation id
    // "task1:k", under which the receipt is stored.
    const OrderedJson cleared = m->call(first, "cases_clear", {{"scope", "liuyao"}}, "k");
    QCOMPARE(cleared.at("ok"), true);
    QCOMPARE(cleared.at("deletedCount"), 25);
    QCOMPARE(cleared.at("operationId"), "task1:k");
    QCOMPARE(m->asked.size(), 1);

    // The same call again (an interruption lost its receipt): the stored
    // result, without a second dialog; under another scope, a refusal.
    AgentRunState again = m->newState(u"清空六爻案例"_s);
    // By now no liuyao case is left, so a clear that really ran would report 0 deleted. The 25 in
    // the answer comes from the stored receipt.
    QCOMPARE(m->call(again, "cases_clear", {{"scope", "liuyao"}}, "k"), cleared);
    // The note for the chat holds the receipt without the "ok" flag, which belongs to the tool's
    // answer.
    OrderedJson receipt = cleared;
    receipt.erase("ok");
    QCOMPARE(artifactsOf(again), OrderedJson::array({OrderedJson{{"kind", "mutation"}, {"receipt", receipt}}}));
    AgentRunState other = m->newState(u"清空全部案例"_s);
    // The operation id is known but was used for another scope. Replaying the old result would
    // claim that everything was cleared, and running it would widen what the user confirmed.
    QCOMPARE(error(m->call(other, "cases_clear", {{"scope", "all"}}, "k")), u"同一操作不能更换清空范围，请重新发起。"_s);
    QCOMPARE(m->asked.size(), 1);
    // Neither the replay nor the refusal reached the bazi cases.
    QCOMPARE(bazis(*m->caseDb).count(), 2);
}

void CaseToolsTest::undoOnlyOfOperationsTheUserSaw() {
    seed();
    // An edit of an earlier answer of this conversation, and one of another.
    auto versionOf = [this](qint64 id) {
        return json_util::toQt(m->store->get(m->ref(u"bazi"_s, id)).at("version").get<std::string>());
    };
    // The edits go straight to the store under ids outside this task, so the running state knows
    // nothing of them until it is told.
    m->store->update(versionOf(1), u"earlier:1"_s, OrderedJson{{"label", "李四"}}, m->ref(u"bazi"_s, 1));
    m->store->update(versionOf(2), u"elsewhere:1"_s, OrderedJson{{"label", "王五"}}, m->ref(u"bazi"_s, 2));

    AgentRunState state = m->newState(u"撤销刚才的修改"_s);
    // This list is what opens an operation from before the task to undo. "elsewhere:1" is just as
    // real in the store, but is not in it.
    state.json()["allowedUndo"] = {"earlier:1"};
    const qint64 receipts = m->settingRows(u"agent.operation."_s);
    QCOMPARE(error(m->call(state, "cases_undo", {{"operationId", "elsewhere:1"}})),
             u"请选择本次任务或会话中实际完成的操作。"_s);
    // The id has this task's prefix, yet no such operation was carried out. The prefix by itself
    // earns nothing.
    QCOMPARE(error(m->call(state, "cases_undo", {{"operationId", "task1:nothing"}})),
             u"请选择本次任务或会话中实际完成的操作。"_s);
    QCOMPARE(m->settingRows(u"agent.operation."_s), receipts);  // the store was never asked

    // The edit had changed the label, so getting the original one back shows that the undo
    // restored the case. The other case keeps its edited label.
    const OrderedJson undone = m->call(state, "cases_undo", {{"operationId", "earlier:1"}});
    QCOMPARE(undone.at("undoneOperationId"), "earlier:1");
    QCOMPARE(undone.at("label"), "张三");
    QCOMPARE(m->store->get(m->ref(u"bazi"_s, 2)).at("label"), "王五");
    // One artifact for three calls: the two refusals added none.
    QCOMPARE(artifactKinds(state), QStringList{u"mutation"_s});
}

void CaseToolsTest::updateRepeatedWithAnotherVersionAnsweredFromTheFirstReceipt() {
    seed();
    AgentRunState state = m->newState(u"把张三案例的断语改成身弱用印"_s);
    const OrderedJson ref = m->ref(u"bazi"_s, 1);
    const std::string version = m->store->get(ref).at("version");
    // The patch is shared by both runs. The repeat differs in its call ref and its version, while
    // the case and the change are the same.
    const OrderedJson patch{{"summary", "身弱用印"}, {"summaryMode", "replace"}};
    // The first run saves the change, then the model fails and the task is
    // interrupted; the resumed run repeats the change with a newer version.
    QCOMPARE(m->run(state, {calls(OrderedJson::array({callPart("a", "cases_update",
                                                               {{"ref", ref}, {"version", version}, {"patch", patch}})})),
                            failing(std::make_exception_ptr(AiRequestException(u"模型服务暂时不可用，请稍后重试。"_s)))}),
             u"模型服务暂时不可用，请稍后重试。"_s);
    // The model failed after the tool had finished, so the output is already in the messages and
    // survives the failed run.
    const OrderedJson first = toolOutput(state.json().at("messages"), "a");
    QCOMPARE(first.at("ok"), true);
    QCOMPARE(first.at("summary"), "身弱用印");
    const std::string newer = first.at("version");
    const qint64 receipts = m->settingRows(u"agent.operation."_s);
    const OrderedJson stored = m->store->get(ref);

    // The repeated change comes under the call ref "b", which would form another operation id. It
    // has to be recognised by what it asks for.
    QCOMPARE(m->run(state, {calls(OrderedJson::array(
                                {callPart("b", "cases_update", {{"ref", ref}, {"version", newer}, {"patch", patch}})})),
                            answer("已修改。")}),
             QString());
    // The answer is the first output in full, with the operation id of the first run, so both
    // calls point to one change that can be undone.
    QCOMPARE(toolOutput(state.json().at("messages"), "b"), first);
    // No new receipt and an unchanged case: the second call wrote nothing to the store.
    QCOMPARE(m->settingRows(u"agent.operation."_s), receipts);
    QCOMPARE(m->store->get(ref), stored);
}

void CaseToolsTest::createTwiceForOneChartGivesOneCase() {
    AgentRunState state = m->newState(u"本卦乾，初爻和四爻动，问工作，保存为案例"_s);
    const OrderedJson cast = m->call(state, "charts_cast_liuyao", {{"originalName", "乾"}, {"question", "问工作"}});
    QCOMPARE(cast.at("ok"), true);
    const std::string chartId = cast.at("chartId");

    // The blanks around the label are trimmed before it is stored, as the label check below shows.
    const OrderedJson saved = m->call(state, "cases_create", {{"chartId", chartId}, {"label", " 问工作 "}});
    QCOMPARE(saved.at("ok"), true);
    QCOMPARE(saved.at("chartId"), chartId);
    QCOMPARE(saved.at("label"), "问工作");
    QCOMPARE(saved.at("syncStatus"), "pending");
    // The state keeps each chart as JSON text under its id, so it has to be parsed before its
    // fields can be read.
    const OrderedJson chart = OrderedJson::parse(state.json().at("charts").at(chartId).get<std::string>());
    // Saving writes the link to the case back into the chart in the state, where later calls and
    // the chat can find it.
    QCOMPARE(chart.at("caseId"), saved.at("id"));
    QCOMPARE(chart.at("caseDatabase"), "default");
    QCOMPARE(chart.at("caseRef"), saved.at("ref"));
    QCOMPARE(chart.at("question"), "问工作");
    QCOMPARE(state.json().at("selectedChartId"), chartId);

    // The chart already belongs to a case. The second save returns that case as "unchanged"
    // instead of adding another, and is still noted as a mutation.
    const OrderedJson again = m->call(state, "cases_create", {{"chartId", chartId}, {"label", "问工作"}});
    QCOMPARE(again.at("id"), saved.at("id"));
    QCOMPARE(again.at("syncStatus"), "unchanged");
    QCOMPARE(again.at("chartId"), chartId);
    QCOMPARE(liuyaos(*m->caseDb).count(), 1);
    QCOMPARE(artifactKinds(state), (QStringList{u"mutation"_s, u"mutation"_s}));

    // A chart has to be in this task's state to be saved. An id the model made up is refused.
    QCOMPARE(error(m->call(state, "cases_create", {{"chartId", "404"}, {"label", "问工作"}})),
             u"该盘面未在本次会话中找到，请重新选择。"_s);
}

// The page saved the cast first; the assistant saves it again under another
// label, and the store returns the case as it is. The chart the chat card
// shows names the stored case, not the label the assistant asked for.
void CaseToolsTest::chartOfACreateNamesTheStoredCase() {
    AgentRunState state = m->newState(u"本卦乾，初爻和四爻动，问工作，保存为案例"_s);
    const OrderedJson cast = m->call(state, "charts_cast_liuyao", {{"originalName", "乾"}, {"question", "P1"}});
    QCOMPARE(cast.at("ok"), true);
    const std::string chartId = cast.at("chartId");
    // The chart is read anew at each use, because cases_create rewrites its text in the state and
    // an earlier copy would still show the old subject.
    auto keptChart = [&] { return AiChart(QString::fromStdString(state.json().at("charts").at(chartId).get<std::string>())); };
    // This save goes around the tools, so the chart in the state is still called P1 when the
    // assistant saves it.
    m->store->create(keptChart(), u"P1 cast"_s, u"chat-save:1"_s);

    const OrderedJson saved = m->call(state, "cases_create", {{"chartId", chartId}, {"label", "P1-by-AI"}});
    QCOMPARE(saved.at("syncStatus"), "unchanged");
    QCOMPARE(saved.at("label"), "P1 cast");
    QCOMPARE(keptChart().subject(), std::optional<QString>(u"P1 cast"_s));
    // The stored case keeps its first label too. A repeated save does not rename it.
    QCOMPARE(liuyaos(*m->caseDb).query().findFirst()->question, u"P1 cast"_s);
}

void CaseToolsTest::aTaskCastsSavesEditsDeletesAndUndoes() {
    seed();
    m->openChat();
    AgentRunState state = m->newState(u"帮我随机起一卦问工作，保存下来，断语写先难后易，然后删掉它，再撤销删除"_s);
    // The lambdas below take this helper by reference. That holds because the run finishes inside
    // this function.
    auto from = [](const OrderedJson& messages, const std::string& ref, const char* key) {
        return outputIn(messages, ref).at(key);
    };
    std::deque<Turn> turns;
    // Two calls in one turn: both run before the model is asked again.
    turns.push_back(calls(OrderedJson::array({callPart("s1", "cases_search", {{"keyword", "问工作"}, {"limit", 5}}),
                                              callPart("s2", "cases_statistics", OrderedJson::object())})));
    turns.push_back(calls(OrderedJson::array({callPart("c1", "charts_cast_liuyao", {{"random", true}, {"question", "问工作"}})})));
    // The chart's id does not exist until the cast has run, so this turn is built from the
    // messages at the moment it is due. The later turns do the same for refs, versions and
    // operation ids.
    turns.push_back(callsFrom([&](const OrderedJson& messages) {
        return OrderedJson::array(
            {callPart("c2", "cases_create", {{"chartId", from(messages, "c1", "chartId")}, {"label", "问工作"}})});
    }));
    // Both tags are the same once trimmed, so one is expected to remain.
    turns.push_back(callsFrom([&](const OrderedJson& messages) {
        return OrderedJson::array({callPart(
            "c3", "cases_update",
            {{"ref", from(messages, "c2", "ref")},
             {"version", from(messages, "c2", "version")},
             {"patch", {{"summary", "先难后易"}, {"summaryMode", "replace"}, {"tags", {" 工作 ", "工作"}}}}})});
    }));
    // The version comes from the update, not from the create. The edit changed the case, so the
    // version returned by c2 describes an older state.
    turns.push_back(callsFrom([&](const OrderedJson& messages) {
        return OrderedJson::array({callPart(
            "c4", "cases_delete", {{"ref", from(messages, "c3", "ref")}, {"version", from(messages, "c3", "version")}})});
    }));
    turns.push_back(callsFrom([&](const OrderedJson& messages) {
        return OrderedJson::array(
            {callPart("c5", "cases_undo", {{"operationId", from(messages, "c4", "operationId")}})});
    }));
    turns.push_back(answer("已撤销删除，案例仍在。"));
    QCOMPARE(m->run(state, std::move(turns)), QString());

    const OrderedJson& messages = state.json().at("messages");
    // The search asked for 5 cases, but the total counts all matches. Both numbers date from
    // before the new case was saved: 25 liuyao cases and 27 in all.
    QCOMPARE(outputIn(messages, "s1").at("matchedTotal"), 25);
    QCOMPARE(outputIn(messages, "s2").at("statistics").at("total"), 27);
    const OrderedJson created = outputIn(messages, "c2");
    QCOMPARE(created.at("operationId"), "task1:c2");
    QCOMPARE(created.at("localCommitted"), true);
    QCOMPARE(created.at("syncStatus"), "pending");
    const OrderedJson updated = outputIn(messages, "c3");
    QCOMPARE(updated.at("summary"), "先难后易");
    QCOMPARE(updated.at("tags"), OrderedJson::array({"工作"}));
    QVERIFY(!updated.contains("chartWarning"));
    const OrderedJson deleted = outputIn(messages, "c4");
    QCOMPARE(deleted.at("deleted"), true);
    QCOMPARE(deleted.at("operationId"), "task1:c4");
    const OrderedJson undone = outputIn(messages, "c5");
    QCOMPARE(undone.at("undoneOperationId"), "task1:c4");
    QCOMPARE(undone.at("summary"), "先难后易");

    // The case is back as the edit left it, and the chart shown is the one
    // refreshed after the edit, linked to the case.
    const OrderedJson ref = created.at("ref");
    // Version and content are those after the edit, so the undo took back the delete alone and
    // left the edit in place.
    QCOMPARE(m->store->get(ref).at("version"), updated.at("version"));
    const OrderedJson selected = OrderedJson::parse(state.json().at("latestChart").get<std::string>());
    QCOMPARE(selected.at("caseRef"), ref);
    QCOMPARE(selected.at("summary"), "先难后易");
    // The chart's own id is a number, while the state keeps the selected one as a string.
    QCOMPARE(state.json().at("selectedChartId"), std::to_string(selected.at("recordId").get<qint64>()));

    // One receipt note per change, in order; the dialog asked once.
    QCOMPARE(artifactKinds(state), (QStringList{u"cases"_s, u"mutation"_s, u"mutation"_s, u"mutation"_s, u"mutation"_s}));
    QStringList noted;
    for (const OrderedJson& a : artifactsOf(state)) {
        // Artifacts of other kinds have no receipt, so reading one without this check would throw.
        if (a.at("kind") == "mutation") noted << json_util::toQt(a.at("receipt").at("operationId").get<std::string>());
    }
    QCOMPARE(noted, (QStringList{u"task1:c2"_s, u"task1:c3"_s, u"task1:c4"_s, u"task1:c5"_s}));
    // Of the four changes the delete alone asks the user. Create, update and undo run without a
    // dialog.
    QCOMPARE(m->asked.size(), 1);
    QCOMPARE(m->asked[0].kind, u"confirmDelete"_s);
    // Each turn starts with the answering status, followed by one status per call. The first turn
    // has two calls and the next three have one each, which gives 3 + 2 + 2 + 2 = 9.
    QCOMPARE(m->statuses.mid(0, 9), (QStringList{u"正在回答…"_s, u"正在查找案例…"_s, u"正在统计案例库…"_s,
                                                 u"正在回答…"_s, u"正在起卦…"_s, u"正在回答…"_s, u"正在保存案例…"_s,
                                                 u"正在回答…"_s, u"正在保存修改…"_s}));
}

void CaseToolsTest::aTagWithASeparatorIsTheSameOnEveryDevice_data() {
    QTest::addColumn<QString>("separator");
    QTest::newRow("comma") << u","_s;
    QTest::newRow("blank") << u" "_s;
    QTest::newRow("Chinese comma") << u"，"_s;
    QTest::newRow("full-width blank") << u"　"_s;
}

// The backend carries a case's tags joined with ",", and the case panels
// end a tag at every separator: a tag the assistant gives that holds one is
// taken as the tags on either side of it, in an edit and in a chart it
// saves, so that every device reads the case's tags alike.
void CaseToolsTest::aTagWithASeparatorIsTheSameOnEveryDevice() {
    QFETCH(QString, separator);
    QString why;
    const std::unique_ptr<PocketBaseServer> server = PocketBaseServer::obtain(false, &why);
    // The test needs a running backend. Where none can be had it is skipped with the reason, not
    // failed.
    if (!server) QSKIP(qPrintable(why));
    const PbTestUser user = server->createUser(u"tags"_s);
    // The store is replaced before the first call so that the changes are recorded for the account
    // that later sends them up.
    m->store = std::make_shared<CaseStore>(m->caseDb, user.id);
    const QString joined = u"事业"_s + separator + u"财运"_s;
    const QStringList tags{u"事业"_s, u"财运"_s, u"流年"_s};
    const OrderedJson tagList = OrderedJson::array({"事业", "财运", "流年"});

    const Liuyao kept = m->put(sampleLiuyao());
    AgentRunState state = m->newState(u"本卦乾，初爻和四爻动，问工作，保存为案例，标签%1和流年"_s.arg(joined));
    const OrderedJson ref = m->ref(u"liuyao"_s, kept.id);
    // The joined tag splits in two, and 事业 given again at the end is dropped as a repeat. The tags
    // keep the order in which they first appear.
    const OrderedJson updated = m->call(
        state, "cases_update",
        {{"ref", ref}, {"version", m->store->get(ref).at("version")}, {"patch", {{"tags", {joined.toStdString(), "流年", "事业"}}}}});
    QCOMPARE(updated.at("ok"), true);
    QCOMPARE(updated.at("tags"), tagList);

    const OrderedJson cast = m->call(state, "charts_cast_liuyao", {{"originalName", "乾"}, {"question", "问工作"}});
    QCOMPARE(cast.at("ok"), true);
    const std::string chartId = cast.at("chartId");
    // The chart is tagged before it becomes a case. The split has to happen here already, because
    // the saved case takes its tags from the chart.
    const OrderedJson retagged =
        m->call(state, "charts_update", {{"chartId", chartId}, {"patch", {{"tags", {joined.toStdString(), "流年"}}}}});
    QCOMPARE(retagged.at("ok"), true);
    QCOMPARE(OrderedJson::parse(state.json().at("charts").at(chartId).get<std::string>()).at("tags"),
             tagList);
    const OrderedJson saved = m->call(state, "cases_create", {{"chartId", chartId}, {"label", "问工作"}});
    QCOMPARE(saved.at("ok"), true);
    QCOMPARE(saved.at("tags"), tagList);

    // Both go up, and another device of the account reads them alike.
    auto push = std::make_shared<AgentCaseSync>(m->caseDb, signedInClient(server->url(), user), user.id,
                                                [] { return true; });
    QVERIFY(waitFor(push->flush()));
    // Rows under this prefix are changes still waiting to be sent. None may remain, or the other
    // device would be compared with an incomplete backend.
    QCOMPARE(m->settingRows(u"agent.outbox."_s), 0);
    QTemporaryDir otherDir;
    // The second device is an empty database in its own folder. It shares nothing with the first
    // but the account, so whatever it holds came through the backend.
    const auto other = ObjectDatabase::open(caseCollectionSchemas(), otherDir.path(), u"default"_s);
    QVERIFY(waitFor(data_sync::syncType({signedInClient(server->url(), user), other, {}}, SyncDataType::liuyao)));
    // The edited case and the one created from the chart, one for each way a tag can enter.
    QCOMPARE(liuyaos(*other).count(), 2);
    for (const Liuyao& here : liuyaos(*m->caseDb).query().findAll()) {
        QCOMPARE(tagsOf(here), tags);
        // The shared key of the two copies. Local ids belong to one database, so the cases are
        // matched by this id, and it has to be set once the push is done.
        QVERIFY(here.objectId);
        const std::optional<Liuyao> there = liuyaos(*other).where(LiuyaoQueryFilter::objectIdEqualTo(*here.objectId)).findFirst();
        QVERIFY(there);
        // The other side read its tags from the joined text. Had a separator stayed inside a tag
        // here, the two lists would differ.
        QCOMPARE(tagsOf(*there), tags);
    }
}

QIWU_TEST_GUILESS_MAIN(CaseToolsTest)
#include "case_tools_test.moc"
