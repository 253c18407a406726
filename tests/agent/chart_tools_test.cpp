// The chart tools run by a scripted model over the real case store and chart
// engine: stable casts across an interruption, the changed-input refusal,
// the guards, renaming and retagging unsaved charts, charts of saved cases
// and of other databases.
#include "agent/chart_tools.h"
#include "utils/json_util.h"

#include <QtTest>

#include "support/test_registry.h"

#include "domain_tools_fixture.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;

namespace {

// Refusals are compared as whole sentences, so a changed wording in the tools has to be repeated
// here.
const QString kChanged = u"排盘请求发生变化，请发起新任务。"_s;
const QString kUnknownChart = u"该盘面未在本次会话中找到，请重新选择。"_s;

// The state keeps each chart as serialized text under its id, so it is parsed a second time here.
// The result is a copy that later calls do not alter, and an id the state lacks makes at() throw.
OrderedJson chartIn(const AgentRunState& state, const std::string& chartId) {
    return OrderedJson::parse(state.json().at("charts").at(chartId).get<std::string>());
}

// A chart of 乾 → 姤 the conversation already holds, unsaved or saved.
std::string keepChart(AgentRunState& state, const ChartEngine& engine, std::optional<OrderedJson> saved = {}) {
    LiuyaoCastRequest request;
    request.originalName = u"乾"_s;
    request.movingLines = QList<int>{1};
    request.time = castingMoment();
    request.question = u"问工作"_s;
    OrderedJson chart = OrderedJson::parse(engine.castLiuyao(request).toStdString());
    if (saved) {
        // Keys in `saved` overwrite or extend the calculated chart. A caseId is what turns it into
        // the chart of a saved case, so {"caseId": 7} is enough to make charts_update refuse it.
        for (auto it = saved->begin(); it != saved->end(); ++it) chart[it.key()] = it.value();
    }
    // The numeric recordId becomes the string key under which tools look the chart up, so tests
    // pass this text as chartId.
    const std::string id = std::to_string(chart.at("recordId").get<qint64>());
    state.json()["charts"][id] = json_util::compactDump(chart);
    return id;
}

}  // namespace

// Most tests go through m->call, which plays a whole task run: one scripted tool call, a closing
// answer, then the tool's output read back from the messages. The last argument fixes the call's
// id, and leaving it out gives a fresh one. States made by newState share one task id and one case
// database, so repeating an id in a second state stands for the same operation asked again.
class ChartToolsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row, so each starts with empty
    // databases and the same random seed.
    void init() { m = std::make_unique<DomainToolsFixture>(); }
    void cleanup() { m.reset(); }

    void castRepeatedAfterAnInterruptionIsTheSameChartWithoutANewDraw();
    void sameOperationWithOtherInputIsRefused();
    void guardRunsBeforeAStoredLiuyaoButNotBeforeAStoredBazi();
    void bindingLostAfterTheCastStoresNothing();
    void updateOfAChart_data();
    void updateOfAChart();
    void chartsOfSavedCases();
    void chartsOfAnotherDatabase();

private:
    std::unique_ptr<DomainToolsFixture> m;
};

void ChartToolsTest::castRepeatedAfterAnInterruptionIsTheSameChartWithoutANewDraw() {
    AgentRunState state = m->newState(u"帮我随机起一卦问工作"_s);
    const OrderedJson cast = callPart("c1", "charts_cast_liuyao", {{"random", true}, {"question", "问工作"}});
    // The first model turn asks for the cast and the second one fails, so the run breaks off when
    // the chart already exists and its output is in the messages.
    QCOMPARE(m->run(state, {calls(OrderedJson::array({cast})),
                            failing(std::make_exception_ptr(AiRequestException(u"回复未完整生成，请重试。"_s)))}),
             u"回复未完整生成，请重试。"_s);
    const OrderedJson first = toolOutput(state.json().at("messages"), "c1");
    QCOMPARE(first.at("ok"), true);
    QCOMPARE(first.at("saved"), false);
    QCOMPARE(first.at("calculatedChart").at("question"), "问工作");
    // This is a copy of the generator, not a reference. Comparing it with m->rng later shows
    // whether the resumed run drew any random number.
    const QRandomGenerator afterFirstCast = m->rng;

    // What the chat had stored when the task broke off: the call pending,
    // its answer not yet recorded.
    std::optional<AgentRunState> stored;
    // Later matches replace earlier ones, so the last checkpoint with c1 still pending is the one
    // resumed.
    for (const OrderedJson& saved : m->checkpoints) {
        if (json_util::valueAt(saved, "pendingCall") == "c1") stored = AgentRunState(saved);
    }
    QVERIFY(stored);
    // The resumed state holds no chart, so an identical answer below can only come from what the
    // first run left in the case database.
    QVERIFY(!stored->json().contains("charts") || stored->json().at("charts").empty());
    // Only a closing answer is scripted: the run carries out the pending call itself before it
    // asks the model for anything.
    QCOMPARE(m->run(*stored, {answer("已起卦。")}), QString());

    const OrderedJson again = toolOutput(stored->json().at("messages"), "c1");
    QCOMPARE(again, first);
    QVERIFY(m->rng == afterFirstCast);  // no coin was thrown again
    QCOMPARE(m->settingRows(u"agent.chart."_s), 1);
    const std::string chartId = first.at("chartId");
    QCOMPARE(stored->json().at("selectedChartId"), chartId);
    QCOMPARE(stored->json().at("latestChart"), stored->json().at("charts").at(chartId));
}

void ChartToolsTest::sameOperationWithOtherInputIsRefused() {
    AgentRunState state = m->newState(u"帮我随机起一卦问工作"_s);
    QCOMPARE(m->call(state, "charts_cast_liuyao", {{"random", true}, {"question", "问工作"}}, "k").at("ok"), true);

    // The same call again under the same operation id, its keys in another order.
    AgentRunState again = m->newState(u"帮我随机起一卦问工作"_s);
    // OrderedJson keeps keys in the order they were inserted, so equal values in another order
    // still count as changed input. Comparing the whole object also shows that no chart data comes
    // with the refusal.
    QCOMPARE(m->call(again, "charts_cast_liuyao", {{"question", "问工作"}, {"random", true}}, "k"),
             (OrderedJson{{"ok", false}, {"error", kChanged.toStdString()}}));
    QVERIFY(again.json().at("charts").empty());
    QCOMPARE(m->settingRows(u"agent.chart."_s), 1);
}

void ChartToolsTest::guardRunsBeforeAStoredLiuyaoButNotBeforeAStoredBazi() {
    const OrderedJson liuyao{{"originalName", "乾"}, {"movingLines", OrderedJson::array()}, {"time", "2024-03-05T14:31:00"}};
    AgentRunState state = m->newState(u"2024-03-05 14:31 乾卦静卦"_s);
    QCOMPARE(m->call(state, "charts_cast_liuyao", liuyao, "g").at("ok"), true);
    // The request says 14:30 while the call says 14:31. Call id and input match the stored cast,
    // so a stored answer returned ahead of the guard would make this succeed.
    AgentRunState contradicted = m->newState(u"2024年3月5日 14:30 乾卦静卦"_s);
    QCOMPARE(error(m->call(contradicted, "charts_cast_liuyao", liuyao, "g")),
             u"排盘时间与用户给定的时间不一致，请使用原始时间。"_s);
    QVERIFY(contradicted.json().at("charts").empty());

    const OrderedJson bazi{{"year", 1990}, {"month", 5}, {"day", 17}, {"hour", 8}, {"minute", 30}, {"gender", 1},
                           {"region", "鼓楼区"}};
    AgentRunState birth = m->newState(u"1990年5月17日8点30分生于江苏省南京市鼓楼区，男，排八字"_s);
    const OrderedJson first = m->call(birth, "charts_calculate_bazi", bazi, "b");
    QCOMPARE(error(first), QString());
    QCOMPARE(first.at("calculatedChart").at("isSolar"), true);
    // Without the province and city the guard would refuse this place, yet
    // the stored chart answers: a calculation that happened is not guarded again.
    AgentRunState other = m->newState(u"1990年5月17日8点30分生，男，排八字"_s);
    QCOMPARE(m->call(other, "charts_calculate_bazi", bazi, "b"), first);
    // The control for the case above: same request and input, but the new id "b2" has no stored
    // chart, so the guard runs and refuses the place.
    AgentRunState fresh = m->newState(u"1990年5月17日8点30分生，男，排八字"_s);
    QCOMPARE(error(m->call(fresh, "charts_calculate_bazi", bazi, "b2")), u"出生地有同名地区，请补充省市，或提供出生地经度。"_s);
}

void ChartToolsTest::bindingLostAfterTheCastStoresNothing() {
    // The hook runs inside the cast, when the clock is read, so the binding still holds when the
    // cast begins and is gone before its result can be stored.
    m->onRandomCast = [this] { m->current = false; };
    AgentRunState state = m->newState(u"帮我随机起一卦问工作"_s);
    const OrderedJson output = m->call(state, "charts_cast_liuyao", {{"random", true}});
    QCOMPARE(output, (OrderedJson{{"ok", false}, {"error", kBindingGone.toStdString()}}));
    // The lost binding is not just a tool error the model could answer: it ends the run with the
    // same sentence.
    QCOMPARE(m->ended, kBindingGone);
    QCOMPARE(m->settingRows(u"agent.chart."_s), 0);
    QVERIFY(state.json().at("charts").empty());
    QVERIFY(!state.json().contains("latestChart"));
}

void ChartToolsTest::updateOfAChart_data() {
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("expected");  // the refusal, or the chart's question and tags as JSON
    QTest::newRow("tags trimmed, empty and repeated dropped")
        << false << uR"({"tags":[" 财运 ","财运","  ","事业"]})"_s << uR"(["问工作",["财运","事业"]])"_s;
    // Four strings become eight tags: the ASCII comma, the space, the full-width comma and the
    // ideographic space each split one string in two.
    QTest::newRow("tags split at separators")
        << false << uR"({"tags":["事业,财运","婚姻 子女","健康，学业","出行　求财"]})"_s
        << uR"(["问工作",["事业","财运","婚姻","子女","健康","学业","出行","求财"]])"_s;
    // A chart holds no more tags than the case it may become.
    QStringList crowded;
    // The 17 strings hold three tags each, 17 × 3 = 51. The list itself is well under the limit of
    // 50, so the count has to be taken after splitting.
    for (int i = 0; i < 17; ++i) crowded << u"\"a%1 b%1 c%1\""_s.arg(i);
    QTest::newRow("51 tags once split") << false << u"{\"tags\":[%1]}"_s.arg(crowded.join(u','))
                                        << u"标签需为文本列表，最多 50 项，每项不超过 100 字。"_s;
    // Null and an empty list stay distinct: null is stored as null, while the next row's [] is
    // stored as [].
    QTest::newRow("tags cleared") << false << uR"({"tags":null})"_s << uR"(["问工作",null])"_s;
    QTest::newRow("label trimmed") << false << uR"({"label":" 问财运 ","tags":[]})"_s << uR"(["问财运",[]])"_s;
    QTest::newRow("blank label") << false << uR"({"label":"   "})"_s << u"卦题或姓名不能为空。"_s;
    QTest::newRow("empty patch") << false << u"{}"_s << u"请提供要修改的卦题、姓名或标签。"_s;
    QTest::newRow("saved chart") << true << uR"({"label":"问财运"})"_s
                                 << u"该盘已经保存为案例，请先读取案例的最新版本，再修改案例。"_s;
    QTest::newRow("tag too long") << false << uR"({"tags":["一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"]})"_s
                                  << u"参数.patch.tags 的长度不正确。"_s;
}

void ChartToolsTest::updateOfAChart() {
    QFETCH(bool, saved);
    QFETCH(QString, patch);
    QFETCH(QString, expected);
    AgentRunState state = m->newState(u"把卦题改一下"_s);
    // No case 7 exists in the database, so the refusal rests on the chart's own caseId.
    const std::string chartId =
        keepChart(state, *m->engine, saved ? std::optional<OrderedJson>(OrderedJson{{"caseId", 7}}) : std::nullopt);
    const OrderedJson before = chartIn(state, chartId);
    const OrderedJson output =
        m->call(state, "charts_update", {{"chartId", chartId}, {"patch", OrderedJson::parse(patch.toStdString())}});
    // An expected value starting with "[" is the resulting question and tags, and anything else is
    // a refusal. A refused patch must leave the stored chart exactly as it was.
    if (!expected.startsWith(u'[')) {
        QCOMPARE(error(output), expected);
        QCOMPARE(chartIn(state, chartId), before);
        return;
    }
    QCOMPARE(output.at("chartId"), chartId);
    QCOMPARE(output.at("saved"), false);
    const OrderedJson chart = chartIn(state, chartId);
    QCOMPARE(OrderedJson::array({chart.at("question"), chart.at("tags")}), OrderedJson::parse(expected.toStdString()));
    QCOMPARE(output.at("calculatedChart"), chart);
    // Only the label and tags may change; the cast itself, its time and lines, stays as
    // calculated.
    QCOMPARE(chart.at("time"), before.at("time"));
    QCOMPARE(chart.at("linesBottomToTop"), before.at("linesBottomToTop"));
    QCOMPARE(state.json().at("selectedChartId"), chartId);

    QCOMPARE(error(m->call(state, "charts_update", {{"chartId", "1"}, {"patch", {{"label", "x"}}}})), kUnknownChart);
}

void ChartToolsTest::chartsOfSavedCases() {
    Liuyao l = sampleLiuyao();
    l = m->put(l);
    const OrderedJson ref = m->ref(u"liuyao"_s, l.id);
    AgentRunState state = m->newState(u"看看这个案例的盘"_s);

    const OrderedJson first = m->call(state, "charts_from_case", {{"ref", ref}});
    const OrderedJson second = m->call(state, "charts_from_case", {{"ref", ref}});
    // Each reading of a case makes a chart of its own, even for the same ref, and the newest
    // becomes the selected one.
    QVERIFY(first.at("chartId") != second.at("chartId"));
    QCOMPARE(state.json().at("selectedChartId"), second.at("chartId"));
    QCOMPARE(second.at("saved"), true);
    QCOMPARE(second.at("calculatedChart").at("caseRef"), ref);
    QCOMPARE(second.at("calculatedChart").at("caseId"), l.id);

    // Shown again, the first chart keeps its id and shows the case as stored now.
    const std::string version = m->store->get(ref).at("version");
    // The update takes the version just read from the store. The case's label then appears as the
    // chart's question.
    m->store->update(json_util::toQt(version), u"edit:1"_s, OrderedJson{{"label", "问财运"}, {"tags", {"财运"}}}, ref);
    const OrderedJson shown = m->call(state, "charts_show", {{"chartId", first.at("chartId")}});
    QCOMPARE(shown.at("chartId"), first.at("chartId"));
    QCOMPARE(shown.at("calculatedChart").at("question"), "问财运");
    QCOMPARE(shown.at("calculatedChart").at("tags"), OrderedJson::array({"财运"}));
    QCOMPARE(state.json().at("selectedChartId"), first.at("chartId"));

    // An unsaved chart is shown unchanged.
    const std::string unsaved = keepChart(state, *m->engine);
    const OrderedJson plain = m->call(state, "charts_show", {{"chartId", unsaved}});
    QCOMPARE(plain.at("calculatedChart"), chartIn(state, unsaved));
    QCOMPARE(plain.at("saved"), false);

    // The case is removed directly from the collection. The conversation still holds its chart,
    // yet showing it fails because the case is read again.
    m->caseDb->writeTxn([&] { liuyaos(*m->caseDb).remove(l.id); });
    QCOMPARE(error(m->call(state, "charts_show", {{"chartId", first.at("chartId")}})), u"该案例不存在或已删除。"_s);
    QCOMPARE(error(m->call(state, "charts_show", {{"chartId", "12345"}})), kUnknownChart);
}

void ChartToolsTest::chartsOfAnotherDatabase() {
    AgentRunState state = m->newState(u"保存并显示这个盘"_s);
    // The fixture's case database is opened as "default", so "imported" marks this chart as
    // belonging elsewhere, even though its caseId could also occur here.
    const std::string chartId = keepChart(state, *m->engine, OrderedJson{{"caseId", 1}, {"caseDatabase", "imported"}});
    QCOMPARE(error(m->call(state, "charts_show", {{"chartId", chartId}})), u"该盘不属于当前数据库，请重新选择案例。"_s);
    QCOMPARE(error(m->call(state, "cases_create", {{"chartId", chartId}, {"label", "问工作"}})),
             u"请切回保存此案例时使用的数据库。"_s);
    // Here the ref itself names a foreign database, so it is refused by databaseId, with no chart
    // involved.
    const OrderedJson elsewhere{{"databaseId", "0123456789abcdef0123456789abcdef"}, {"type", "liuyao"}, {"id", 1}};
    QCOMPARE(error(m->call(state, "charts_from_case", {{"ref", elsewhere}})), u"案例属于其它数据库，请重新查找。"_s);
    // The refused cases_create must not have left a case behind.
    QCOMPARE(liuyaos(*m->caseDb).count(), 0);
}

QIWU_TEST_GUILESS_MAIN(ChartToolsTest)
#include "chart_tools_test.moc"
