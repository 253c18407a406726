// The interface, export and settings tools run by a scripted model: the pages
// they ask the chat to open and what they answer with the chat closed, the
// checks made before anything is shown, the book artifact, chart images and
// their sharing across answers, and the reasoning effort read and saved per
// provider.
#include "agent/interface_tools.h"

#include <QtTest>

#include "support/test_registry.h"

#include "domain_tools_fixture.h"
#include "service/ai_chart.h"
#include "support/book_shelf.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;
using namespace qiwu::test;


namespace {

// The answer of tools that cannot do their work without the chat, namely export and share. Opening
// a page with the chat closed gives pageClosed() instead.
const std::string kBackToChat = "请回到 AI 对话页面后继续此操作。";
const std::string kBadFormat = "参数格式不正确，请核对日期、页码或记录标识。";

// A skipped page is a success with opened false, not an error: the message tells the model to
// carry on with the analysis and not to try again. The texts are compared in full, so a changed
// wording has to be changed here too.
OrderedJson pageClosed() {
    return OrderedJson{{"ok", true},
                       {"opened", false},
                       {"skipped", true},
                       {"reason", "page_closed"},
                       {"message", "用户已离开聊天页面，本次未打开页面。继续完成分析，不要重复尝试打开页面。"}};
}

// Image ids are the hash of the task id, a colon and the tool call id. A call made as "r1" in
// task1 gives the hash of "task1:r1".
std::string sha256(const std::string& text) { return json_util::sha256Hex(text).toStdString(); }

// Builds a valid configuration from the preset's defaults, with only the effort chosen by the
// test. An unknown id ends the test program through qFatal, so a mistyped provider cannot pass as
// an empty configuration.
AiModelConfig configOf(const QString& providerId, AiReasoningEffort effort) {
    for (const AiProviderPreset& preset : aiProviderPresets()) {
        if (preset.id != providerId) continue;
        const AiModelConfig base = preset.defaultConfig();
        // The custom provider has neither address nor model of its own.
        const QString address = base.baseUrl().isEmpty() ? u"https://llm.example.com/v1"_s : base.baseUrl();
        const QString model = base.model().isEmpty() ? u"my-model"_s : base.model();
        return AiModelConfig(providerId, address, model, std::nullopt, effort).validated();
    }
    qFatal("no preset %s", qPrintable(providerId));
}

}  // namespace

// Each test calls tools by name on a run state of its own. The fixture's asked list holds what
// reached the chat, screenAnswer replaces the chat's reply, and artifactsOf shows what was
// recorded for the answer. The chat counts as closed until openChat() is called.
class InterfaceToolsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m.reset(); }

    void pagesOpenThroughTheChat();
    void pagesWithTheChatClosedAreSkipped();
    void nothingIsShownForAChartOrCaseThatFails_data();
    void nothingIsShownForAChartOrCaseThatFails();
    void bookOpensAtItsReadingPageAndIsRecorded();
    void bookRefusedByTheChatIsNotRecorded();
    void eachExportIsItsOwnImage();
    void exportAndShareNeedTheChat();
    void exportWithoutAFileIsNoImage();
    void shareFindsImagesOfEarlierAnswers();
    void reasoningSummaryPerProvider_data();
    void reasoningSummaryPerProvider();
    void defaultIsStoredAsUnspecified();
    void effortTheProviderRefusesSavesNothing();

private:
    // A chart kept in the run state, as a chart tool leaves it; its id.
    std::string keepChart(AgentRunState& state);

    std::unique_ptr<DomainToolsFixture> m;
    std::unique_ptr<BookShelf> m_shelf;
};

// The order matters: the shelf is placed below the fixture's root directory, so the fixture must
// exist first, and its bookTools must be set before a test makes its first call.
void InterfaceToolsTest::init() {
    m = std::make_unique<DomainToolsFixture>();
    m_shelf = std::make_unique<BookShelf>(m->env.root() + u"/shelf"_s);
    m->bookTools = m_shelf->tools();
}

// Six counts are given from the bottom line up, so the 9 belongs to the top line. The chart is
// kept as text under its record id written in decimal, and the same string serves as the chartId
// argument of the tools.
std::string InterfaceToolsTest::keepChart(AgentRunState& state) {
    const QString text = m->engine->castLiuyao(LiuyaoCastRequest{.countsBottomToTop = QList<int>{7, 8, 7, 8, 7, 9},
                                                                 .time = castingMoment(),
                                                                 .question = u"问工作"_s});
    const std::string id = std::to_string(AiChart(text).recordId());
    state.json()["charts"][id] = text.toStdString();
    return id;
}

// Covers the three kinds of page. The scripted chat accepts each request, and the kind and payload
// that it received are checked in the order of the calls.
void InterfaceToolsTest::pagesOpenThroughTheChat() {
    const Liuyao stored = m->put(sampleLiuyao());
    AgentRunState state = m->newState(u"打开页面"_s);
    const std::string chartId = keepChart(state);
    m->openChat();

    QCOMPARE(m->call(state, "ui_open_feature", {{"feature", "bazi_create"}}),
             (OrderedJson{{"ok", true}, {"confirmed", true}, {"opened", true}}));
    m->call(state, "ui_open_chart", {{"chartId", chartId}});
    const OrderedJson ref = m->ref(u"liuyao"_s, stored.id);
    m->call(state, "ui_open_case", {{"ref", ref}});

    QCOMPARE(m->asked.size(), 3);
    QCOMPARE(m->asked[0].kind, u"feature"_s);
    QCOMPARE(m->asked[0].payload, (OrderedJson{{"feature", "bazi_create"}}));
    QCOMPARE(m->asked[1].kind, u"chart"_s);
    // The chat receives the chart's full text, not its id, because the id has a meaning only
    // within this run state. A case is passed on as its ref.
    QCOMPARE(m->asked[1].payload, (OrderedJson{{"chartData", state.json()["charts"][chartId]}}));
    QCOMPARE(m->asked[2].kind, u"case"_s);
    QCOMPARE(m->asked[2].payload, (OrderedJson{{"ref", ref}}));

    // A feature the model invents is refused by the schema.
    QCOMPARE(m->call(state, "ui_open_feature", {{"feature", "qimen_create"}}).at("ok"), false);
    // The count is still 3, so the refused feature never reached the chat.
    QCOMPARE(m->asked.size(), 3);
}

// The chart and the case both exist here, so the closed chat is the only reason for the skip.
// Compare nothingIsShownForAChartOrCaseThatFails, where the chat is open and the target is
// missing.
void InterfaceToolsTest::pagesWithTheChatClosedAreSkipped() {
    const Liuyao stored = m->put(sampleLiuyao());
    AgentRunState state = m->newState(u"打开页面"_s);
    const std::string chartId = keepChart(state);
    QCOMPARE(m->call(state, "ui_open_feature", {{"feature", "books"}}), pageClosed());
    QCOMPARE(m->call(state, "ui_open_chart", {{"chartId", chartId}}), pageClosed());
    QCOMPARE(m->call(state, "ui_open_case", {{"ref", m->ref(u"liuyao"_s, stored.id)}}), pageClosed());
    QCOMPARE(m->ended, QString());  // the task goes on
}

void InterfaceToolsTest::nothingIsShownForAChartOrCaseThatFails_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("error");
    QTest::newRow("chart not in the conversation")
        << u"ui_open_chart"_s << uR"({"chartId":"12345"})"_s << u"该盘面未在本次会话中找到，请重新选择。"_s;
    QTest::newRow("chart to export not in the conversation")
        << u"artifacts_render_chart"_s << uR"({"chartId":"12345"})"_s << u"该盘面未在本次会话中找到，请重新选择。"_s;
    QTest::newRow("case of another database")
        << u"ui_open_case"_s << uR"({"ref":{"databaseId":"0123456789abcdef0123456789abcdef","type":"liuyao","id":1}})"_s
        << u"案例属于其它数据库，请重新查找。"_s;
    // The input "-" marks a ref that cannot be written into the table, because a valid one carries
    // the database id of the running fixture. The test function builds it with id 99, which was
    // never stored.
    QTest::newRow("case deleted") << u"ui_open_case"_s << u"-"_s << u"该案例不存在或已删除。"_s;
}

void InterfaceToolsTest::nothingIsShownForAChartOrCaseThatFails() {
    QFETCH(QString, tool);
    QFETCH(QString, input);
    QFETCH(QString, error);
    // The chat is open, so an empty asked list proves that the chart or case was checked first.
    // With the chat closed the list would be empty in any case.
    m->openChat();
    AgentRunState state = m->newState(u"打开页面"_s);
    const OrderedJson given = input == u"-"_s ? OrderedJson{{"ref", m->ref(u"liuyao"_s, 99)}}
                                              : OrderedJson::parse(input.toStdString());
    QCOMPARE(m->call(state, tool.toStdString(), given), (OrderedJson{{"ok", false}, {"error", error.toStdString()}}));
    QVERIFY(m->asked.isEmpty());
    // artifactsOf gives null, not an empty list, as long as nothing has been recorded.
    QVERIFY(artifactsOf(state).is_null());
}

// Without a page argument the book opens at its saved progress, page 17 of 40. An explicit page 3
// takes precedence over that, and page 41 lies beyond the last page and is refused with the valid
// range.
void InterfaceToolsTest::bookOpensAtItsReadingPageAndIsRecorded() {
    const LibraryBook book = m_shelf->add(u"增删卜易"_s, 40);
    // Saving runs asynchronously. Without the wait the tool could read the book before page 17 is
    // stored.
    QVERIFY(waitFor(m_shelf->library().saveProgress(book.id, 17)));
    const std::string id = book.id.toStdString();
    const OrderedJson payload{{"bookId", id},
                              {"title", "增删卜易"},
                              {"page", 17},
                              {"pageCount", 40},
                              {"digest", book.digest.toStdString()}};
    AgentRunState state = m->newState(u"打开那本书"_s);

    // With the chat closed the page is skipped, yet the book is named for the answer.
    const OrderedJson skipped = pageClosed();
    // The expected reply is layered: the wrapper's ok, then the book data, then the skip notice.
    // The notice has an ok of its own, which overwrites the first with the same value.
    OrderedJson expected{{"ok", true}};
    for (const auto& [k, v] : payload.items()) expected[k] = v;
    for (const auto& [k, v] : skipped.items()) expected[k] = v;
    QCOMPARE(m->call(state, "ui_open_book", {{"bookId", id}}), expected);
    OrderedJson artifact{{"kind", "book"}};
    for (const auto& [k, v] : payload.items()) artifact[k] = v;
    QCOMPARE(artifactsOf(state), OrderedJson::array({artifact}));

    m->openChat();
    const OrderedJson opened = m->call(state, "ui_open_book", {{"bookId", id}, {"page", 3}});
    QCOMPARE(opened.at("page"), 3);
    QCOMPARE(opened.at("opened"), true);
    QCOMPARE(m->asked.last().kind, u"book"_s);
    QCOMPARE(m->asked.last().payload.at("page"), 3);
    // Opening the same book again adds a second artifact; the first one is not replaced.
    QCOMPARE(artifactsOf(state).size(), 2u);

    QCOMPARE(m->call(state, "ui_open_book", {{"bookId", id}, {"page", 41}}),
             (OrderedJson{{"ok", false}, {"error", "请输入 1–40 之间的页码"}}));
    // Three calls were made but the chat was asked once, for page 3. The first call found the chat
    // closed and the last one failed its page check.
    QCOMPARE(m->asked.size(), 1);
}

// An open chat that refuses is not the same as a closed one. Here the exception's sentence becomes
// the tool error and no artifact is recorded, whereas a closed chat still leaves the book named
// for the answer.
void InterfaceToolsTest::bookRefusedByTheChatIsNotRecorded() {
    const LibraryBook book = m_shelf->add(u"卜筮正宗"_s, 12);
    m->openChat();
    // The return type has to be written out: the body only throws, so it would otherwise be
    // deduced as void and would not fit the callback.
    m->screenAnswer = [](const QString&, const OrderedJson&) -> OrderedJson {
        throw AiRequestException(u"书籍正在打开或阅读中。"_s);
    };
    AgentRunState state = m->newState(u"打开那本书"_s);
    QCOMPARE(m->call(state, "ui_open_book", {{"bookId", book.id.toStdString()}}),
             (OrderedJson{{"ok", false}, {"error", "书籍正在打开或阅读中。"}}));
    QVERIFY(artifactsOf(state).is_null());
}

// Exporting one chart twice must give two images, since the ids come from the calls and not from
// the chart. With the call ids "r1" and "r2" both the artifact ids and the files differ.
void InterfaceToolsTest::eachExportIsItsOwnImage() {
    AgentRunState state = m->newState(u"导出图片"_s);
    const std::string chartId = keepChart(state);
    m->openChat();
    int exported = 0;
    m->screenAnswer = [&exported](const QString&, const OrderedJson&) {
        return OrderedJson{{"path", "/exports/chart_" + std::to_string(++exported) + ".png"}};
    };
    const OrderedJson first = m->call(state, "artifacts_render_chart", {{"chartId", chartId}}, "r1");
    const OrderedJson second = m->call(state, "artifacts_render_chart", {{"chartId", chartId}}, "r2");

    const std::string firstId = sha256("task1:r1");
    // The model gets the artifact id but not the file path. The path is kept in the run state's
    // artifact, where ui_share_artifact can find it by the id.
    QCOMPARE(first, (OrderedJson{{"ok", true}, {"artifactId", firstId}, {"format", "png"}, {"created", true}}));
    QCOMPARE(second.at("artifactId"), sha256("task1:r2"));
    QCOMPARE(m->asked.first().kind, u"exportChart"_s);
    QCOMPARE(m->asked.first().payload, (OrderedJson{{"chartData", state.json()["charts"][chartId]}}));
    QCOMPARE(artifactsOf(state),
             (OrderedJson::array({{{"kind", "image"}, {"artifactId", firstId}, {"path", "/exports/chart_1.png"},
                                   {"title", "排盘图片"}},
                                  {{"kind", "image"}, {"artifactId", sha256("task1:r2")},
                                   {"path", "/exports/chart_2.png"}, {"title", "排盘图片"}}})));
}

void InterfaceToolsTest::exportAndShareNeedTheChat() {
    AgentRunState state = m->newState(u"导出图片并分享"_s);
    const std::string chartId = keepChart(state);
    const OrderedJson image{{"kind", "image"}, {"artifactId", "a1"}, {"path", "/exports/a1.png"}, {"title", "排盘图片"}};
    // The image to share is put in place beforehand, so the share below can fail only because the
    // chat is closed and not because the image is unknown.
    state.json()["availableArtifacts"] = OrderedJson::array({image});

    QCOMPARE(m->call(state, "artifacts_render_chart", {{"chartId", chartId}}),
             (OrderedJson{{"ok", false}, {"error", kBackToChat}}));
    QVERIFY(artifactsOf(state).is_null());
    QCOMPARE(m->call(state, "ui_share_artifact", {{"artifactId", "a1"}}),
             (OrderedJson{{"ok", false}, {"error", kBackToChat}}));
}

// The chat answers without a "path". That is not a finished export even though the reply reports
// no error: the tool must fail and record no image.
void InterfaceToolsTest::exportWithoutAFileIsNoImage() {
    AgentRunState state = m->newState(u"导出图片"_s);
    const std::string chartId = keepChart(state);
    m->openChat();
    m->screenAnswer = [](const QString&, const OrderedJson&) { return OrderedJson{{"opened", true}}; };
    QCOMPARE(m->call(state, "artifacts_render_chart", {{"chartId", chartId}}).at("ok"), false);
    QVERIFY(artifactsOf(state).is_null());
}

// Two lists are searched: the artifacts of this task and those available from earlier answers. The
// book entry shares the id "a1" and comes from the current task, so a lookup by id alone would
// pick the wrong one.
void InterfaceToolsTest::shareFindsImagesOfEarlierAnswers() {
    AgentRunState state = m->newState(u"分享刚才的图片"_s);
    const OrderedJson earlier{{"kind", "image"}, {"artifactId", "a1"}, {"path", "/exports/a1.png"},
                              {"title", "排盘图片"}};
    // A book artifact with the same id is not an image to share.
    state.json()["artifacts"] = OrderedJson::array({{{"kind", "book"}, {"artifactId", "a1"}}});
    state.json()["availableArtifacts"] = OrderedJson::array({earlier});
    m->openChat();
    m->screenAnswer = [](const QString&, const OrderedJson&) {
        return OrderedJson{{"shareStatus", "success"}, {"deliveryVerified", false}};
    };
    QCOMPARE(m->call(state, "ui_share_artifact", {{"artifactId", "a1"}}),
             (OrderedJson{{"ok", true}, {"shareStatus", "success"}, {"deliveryVerified", false}}));
    QCOMPARE(m->asked.last().kind, u"shareFile"_s);
    // The chat gets the whole image record, path and title included. The model supplied nothing
    // but the id.
    QCOMPARE(m->asked.last().payload, earlier);

    QCOMPARE(m->call(state, "ui_share_artifact", {{"artifactId", "a2"}}),
             (OrderedJson{{"ok", false}, {"error", "该图片未找到，请先生成排盘图片。"}}));
    // The unknown id "a2" is refused before the chat is asked, so only the first share was
    // counted.
    QCOMPARE(m->asked.size(), 1);
}

// The rows differ in which efforts a provider accepts. deepseek lacks medium, custom takes the
// full range and kimi has no choice but default. An unspecified effort is shown to the model as
// "default", never under its internal name.
void InterfaceToolsTest::reasoningSummaryPerProvider_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("effort");
    QTest::addColumn<OrderedJson>("expected");
    QTest::newRow("deepseek") << u"deepseek"_s << int(AiReasoningEffort::high)
                              << OrderedJson{{"provider", "DeepSeek"},
                                             {"model", "deepseek-flash"},
                                             {"effort", "high"},
                                             {"supportedEfforts", {"default", "none", "low", "high", "max"}}};
    QTest::newRow("openai") << u"openai"_s << int(AiReasoningEffort::unspecified)
                            << OrderedJson{{"provider", "OpenAI"},
                                           {"model", "gpt-5-mini"},
                                           {"effort", "default"},
                                           {"supportedEfforts", {"default", "none", "low", "medium", "high"}}};
    QTest::newRow("custom") << u"custom"_s << int(AiReasoningEffort::max)
                            << OrderedJson{{"provider", "自定义（OpenAI 兼容）"},
                                           {"model", "my-model"},
                                           {"effort", "max"},
                                           {"supportedEfforts", {"default", "none", "low", "medium", "high", "max"}}};
    QTest::newRow("kimi") << u"kimi"_s << int(AiReasoningEffort::unspecified)
                          << OrderedJson{{"provider", "Kimi（月之暗面）"},
                                         {"model", "kimi-k3"},
                                         {"effort", "default"},
                                         {"supportedEfforts", {"default"}}};
}

void InterfaceToolsTest::reasoningSummaryPerProvider() {
    QFETCH(QString, provider);
    QFETCH(int, effort);
    QFETCH(OrderedJson, expected);
    m->modelConfig = configOf(provider, AiReasoningEffort(effort));
    AgentRunState state = m->newState(u"现在的推理强度是多少"_s);
    // The tool result is the summary with the wrapper's ok in front, so the rows need to list only
    // the summary itself.
    OrderedJson wrapped{{"ok", true}};
    for (const auto& [k, v] : expected.items()) wrapped[k] = v;
    QCOMPARE(m->call(state, "ai_get_reasoning", OrderedJson::object()), wrapped);
}

// Goes from low to "default" and checks both sides: the saved configuration holds unspecified and
// keeps its model, while the tools go on saying "default". The last call reads the effort back in
// the same task, so the change must be visible there without a new run state.
void InterfaceToolsTest::defaultIsStoredAsUnspecified() {
    m->modelConfig = configOf(u"deepseek"_s, AiReasoningEffort::low);
    AgentRunState state = m->newState(u"推理强度改成默认"_s);
    const OrderedJson result = m->call(state, "ai_set_reasoning", {{"effort", "default"}});
    QCOMPARE(result.at("effort"), "default");
    QCOMPARE(result.at("saved"), true);
    QCOMPARE(result.at("effectiveFrom"), "nextRequest");
    QCOMPARE(m->savedConfigs.size(), 1);
    QCOMPARE(m->savedConfigs[0].reasoningEffort(), AiReasoningEffort::unspecified);
    QCOMPARE(m->savedConfigs[0].model(), u"deepseek-flash"_s);
    QCOMPARE(m->call(state, "ai_get_reasoning", OrderedJson::object()).at("effort"), "default");
}

// "medium" is missing from deepseek's list and "high" is refused for gemini. Both give the general
// format sentence, nothing is saved, and the task is not ended by the refusals.
void InterfaceToolsTest::effortTheProviderRefusesSavesNothing() {
    m->modelConfig = configOf(u"deepseek"_s, AiReasoningEffort::low);
    AgentRunState state = m->newState(u"推理强度调到中等"_s);
    QCOMPARE(m->call(state, "ai_set_reasoning", {{"effort", "medium"}}),
             (OrderedJson{{"ok", false}, {"error", kBadFormat}}));
    m->modelConfig = configOf(u"gemini"_s, AiReasoningEffort::unspecified);
    QCOMPARE(m->call(state, "ai_set_reasoning", {{"effort", "high"}}),
             (OrderedJson{{"ok", false}, {"error", kBadFormat}}));
    QVERIFY(m->savedConfigs.isEmpty());
    QCOMPARE(m->ended, QString());
}

QIWU_TEST_MAIN(InterfaceToolsTest)
#include "interface_tools_test.moc"
