// The memory tools of one agent task: the scope and revision a task pins,
// the evidence check, paging, and the memory part of the system prompt.
#include "agent/memory_tools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/test_registry.h"

#include "model/setting.h"
#include "service/ai_request_exception.h"
#include "support/future_wait.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

// Gives the expected prompt rules in the order of the fixture's JSON array, so
// promptEndsWithTheExcerpt can compare text and order at once. The last entry is the bare prefix
// "userMemory=", which that test checks apart from the nine rules before it.
QStringList promptRuleLines() {
    QFile file(u":/data/prompt_texts.json"_s);
    // qFatal ends the run here because QVERIFY expands to a plain return and can't be used in a
    // function that returns a value.
    if (!file.open(QIODevice::ReadOnly)) qFatal("prompt fixture missing");
    const OrderedJson fixture = json_util::parseOrDiscard(file.readAll());
    QStringList lines;
    for (const OrderedJson& line : fixture.at("memoryPromptLines")) {
        lines << json_util::toQt(line.get<std::string>());
    }
    return lines;
}

}  // namespace

class MemoryToolsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refreshPinsScopeAndRevision();
    void switchedScopeRefusesEveryRefresh();
    void evidenceFromTheCurrentRequestOnly_data();
    void evidenceFromTheCurrentRequestOnly();
    void writeAfterAChangeElsewhereIsRefused();
    void saveAndDeleteCommit();
    void listPagesAndFilters_data();
    void listPagesAndFilters();
    void definitions();
    void promptEndsWithTheExcerpt();
    void damagedMemoryIsToldToTheModel();

private:
    // Stores made here all work on the one database of the running test, so a write through a
    // store the test holds is what the tools under test read next. Needs init() to have opened
    // m_db.
    std::shared_ptr<AiMemoryStore> makeStore(const QString& scope) {
        return std::make_shared<AiMemoryStore>(m_db, scope, AiMemoryStore::Guard{});
    }
    // The index is the position in tools.tools(): 0 lists, 1 saves, 2 deletes. The test
    // definitions() pins that order, so reordering the tools breaks the callers of this helper and
    // of refusal().
    OrderedJson call(MemoryTools& tools, int index, const OrderedJson& input);
    QString refusal(MemoryTools& tools, int index, const OrderedJson& input);

    // Declared before m_db, so that implicit destruction, which runs in reverse order, also lets
    // go of the database before the directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<ObjectDatabase> m_db;
    // MemoryTools writes memoryScope and memoryRevision into this object, and the tests read them
    // back from it or plant them before a refresh.
    AgentRunState m_state;
    // The tools get a lambda that reads this member when called, so assigning to it in the middle
    // of a test acts as the user's next request.
    QString m_request;
};

// Qt Test runs this before each test function and again before each data row. A new directory
// means an empty memory, which is why first saves pass revision 0.
void MemoryToolsTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_db = ObjectDatabase::open({&settingSchema()}, m_dir->path(), u"ai_memory"_s);
    m_state = AgentRunState();
    m_request = u"请记住我喜欢简短回答"_s;
}

void MemoryToolsTest::cleanup() {
    // The database has to be released before the directory, whose destructor deletes the files
    // under it. Stores and tools are locals of the test body and are gone by now.
    m_db.reset();
    m_dir.reset();
}

OrderedJson MemoryToolsTest::call(MemoryTools& tools, int index, const OrderedJson& input) {
    // The handler is called directly, without schema validation or a registry, so what the tests
    // see through this helper are the handler's own checks. A failed future rethrows from result()
    // and fails the test.
    QFuture<OrderedJson> future = tools.tools().at(index).handler(input, u"task:ref"_s);
    return future.result();
}

QString MemoryToolsTest::refusal(MemoryTools& tools, int index, const OrderedJson& input) {
    const auto e = test::failureOf<AiRequestException>(tools.tools().at(index).handler(input, u"task:ref"_s));
    return e ? e->message() : u"(no refusal)"_s;
}

void MemoryToolsTest::refreshPinsScopeAndRevision() {
    auto store = makeStore(u"local"_s);
    // A save names the revision it expects to find. The memory is empty, so that is 0, and the
    // commit moves it to 1, the value the task then pins.
    store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    // Building the tools reads nothing; the first refresh() makes the snapshot and pins the scope
    // and revision.
    QVERIFY(!tools.snapshot());
    tools.refresh();
    QCOMPARE(m_state.json().at("memoryScope").get<std::string>(), std::string("local"));
    QCOMPARE(m_state.json().at("memoryRevision").get<qint64>(), 1);

    // A later refresh reads anew but keeps the revision the task started from.
    store->save(u"喜欢咖啡"_s, u"1"_s, AiMemoryKind::preference, 1, u"饮品"_s);
    tools.refresh();
    // The two numbers part here on purpose: the snapshot shows what is stored now (2), while the
    // state keeps the start of the task (1), against which later writes are checked.
    QCOMPARE(tools.snapshot()->revision, 2);
    QCOMPARE(m_state.json().at("memoryRevision").get<qint64>(), 1);
}

void MemoryToolsTest::switchedScopeRefusesEveryRefresh() {
    // Planting another scope before any refresh imitates a task that was begun under one account
    // and resumed under another.
    m_state.json()["memoryScope"] = "u123";
    MemoryTools tools(makeStore(u"local"_s), m_state, {});
    // The second round shows that a refusal leaves the pinned scope alone. If the first refresh
    // stored "local" in the state, the second would pass and read the wrong account's memory.
    for (int i = 0; i < 2; ++i) {
        try {
            tools.refresh();
            QFAIL("a task of another account must not read this memory");
        } catch (const AiRequestException& e) {
            QCOMPARE(e.message(), u"账号已切换，请新建会话后再使用记忆。"_s);
        }
    }
    // The list tool makes the same check itself, so it can't be used to get round the failed
    // refresh.
    QCOMPARE(refusal(tools, 0, OrderedJson::object()), u"账号已切换，请新建会话后再使用记忆。"_s);
}

void MemoryToolsTest::evidenceFromTheCurrentRequestOnly_data() {
    QTest::addColumn<QString>("evidence");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("words of this request") << u"我喜欢简短回答"_s << true;
    // The surrounding blanks are not in the request, so this row passes only if the evidence is
    // trimmed before it is looked up.
    QTest::newRow("trimmed") << u"  我喜欢简短回答\n"_s << true;
    QTest::newRow("words of an earlier request") << u"我叫老王"_s << false;
    // This character does occur in the request; the row is refused for its length, since a single
    // character would match almost any sentence.
    QTest::newRow("one character") << u"我"_s << false;
    // Three characters as written but one after trimming, so the length has to be measured on the
    // trimmed text.
    QTest::newRow("blank padding to two") << u" 我 "_s << false;
}

void MemoryToolsTest::evidenceFromTheCurrentRequestOnly() {
    QFETCH(QString, evidence);
    QFETCH(bool, accepted);
    auto store = makeStore(u"local"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    tools.refresh();
    // Revision, topic, content and kind are acceptable in each row, which leaves the evidence as
    // the one thing that decides the outcome.
    const OrderedJson input{{"revision", 0},
                            {"topic", "风格"},
                            {"content", "喜欢简短回答"},
                            {"kind", "preference"},
                            {"evidence", evidence.toStdString()}};
    if (accepted) {
        QCOMPARE(call(tools, 1, input).at("revision").get<qint64>(), 1);
    } else {
        QCOMPARE(refusal(tools, 1, input), u"记忆必须来自本轮用户明确提供的信息。"_s);
        // An unchanged revision proves that the refusal came before any write.
        QCOMPARE(store->read().revision, 0);
    }
}

void MemoryToolsTest::writeAfterAChangeElsewhereIsRefused() {
    auto store = makeStore(u"local"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    tools.refresh();  // the task starts at revision 0
    store->save(u"喜欢喝茶"_s, std::nullopt, AiMemoryKind::preference, 0, u"饮品"_s);  // another chat

    const QString sentence = u"记忆已在其他操作中变更，请重新发起请求。"_s;
    // With the task's revision, and even with the current one.
    QCOMPARE(refusal(tools, 2, OrderedJson{{"id", "1"}, {"revision", 0}}), sentence);
    // Revision 1 is what the store holds, so the store alone would accept it. The comparison with
    // the 0 pinned at the start refuses it, and a model can't delete a record it was not shown by
    // guessing the number.
    QCOMPARE(refusal(tools, 2, OrderedJson{{"id", "1"}, {"revision", 1}}), sentence);
    QCOMPARE(store->read().memories.size(), 1);
}

void MemoryToolsTest::saveAndDeleteCommit() {
    auto store = makeStore(u"local"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    tools.refresh();
    const OrderedJson saved = call(tools, 1,
                                   OrderedJson{{"revision", 0},
                                               {"topic", "风格"},
                                               {"content", "喜欢简短回答"},
                                               {"kind", "preference"},
                                               {"evidence", "我喜欢简短回答"}});
    // Compared as text, so the order of the keys counts too.
    QCOMPARE(json_util::compactDump(saved), std::string(R"({"ok":true,"localCommitted":true,"revision":1})"));
    // The task's own commit moves the pinned revision from 0 to 1, unlike a refresh. Without that,
    // the second write of a task would be refused as a change made elsewhere.
    QCOMPARE(m_state.json().at("memoryRevision").get<qint64>(), 1);
    // No refresh() in between: a commit through the tools also renews what the prompt is built
    // from.
    QVERIFY(tools.prompt().contains(u"喜欢简短回答"_s));

    // The store's own refusals reach the model unchanged.
    QCOMPARE(refusal(tools, 1,
                     OrderedJson{{"revision", 1},
                                 {"topic", "风格"},
                                 {"content", "另一种"},
                                 {"kind", "preference"},
                                 {"evidence", "简短回答"}}),
             u"已有相同主题或内容的记忆，请修改原记忆。"_s);

    // Revision 1 still fits, because the refused save above did not advance it.
    const OrderedJson deleted = call(tools, 2, OrderedJson{{"id", "1"}, {"revision", 1}});
    QCOMPARE(deleted.at("revision").get<qint64>(), 2);
    QVERIFY(store->read().memories.isEmpty());
    QCOMPARE(m_state.json().at("memoryRevision").get<qint64>(), 2);
}

void MemoryToolsTest::listPagesAndFilters_data() {
    QTest::addColumn<OrderedJson>("input");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("nextOffset");  // -1: none
    // Without an offset the page starts at 0 and holds 20 of the 25 records, so the next page
    // begins at 20.
    QTest::newRow("first page") << OrderedJson::object() << 20 << 25 << 20;
    // 20 + 5 reaches the total of 25, so no nextOffset may be given.
    QTest::newRow("offset 20 of 25") << OrderedJson{{"offset", 20}} << 5 << 25 << -1;
    // An offset beyond the end is no error: the page is empty and the total stays 25.
    QTest::newRow("past the end") << OrderedJson{{"offset", 40}} << 0 << 25 << -1;
    // The records 0, 5, 10, 15 and 20 are agreements, and the total counts the matches, not all
    // 25.
    QTest::newRow("kind") << OrderedJson{{"kind", "agreement"}} << 5 << 5 << -1;
    QTest::newRow("query in any case, trimmed") << OrderedJson{{"query", " TEA "}} << 5 << 5 << -1;
    // Found through the topic. Topics run from 0 to 24, so no "主题 30" can match as well.
    QTest::newRow("query over topic and content") << OrderedJson{{"query", "主题 3"}} << 1 << 1 << -1;
    // Both filters must hold: the tea records are agreements, so none of them is a fact.
    QTest::newRow("query and kind") << OrderedJson{{"query", "tea"}, {"kind", "fact"}} << 0 << 0 << -1;
}

void MemoryToolsTest::listPagesAndFilters() {
    QFETCH(OrderedJson, input);
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(int, nextOffset);
    auto store = makeStore(u"local"_s);
    // Each save expects the revision left by the one before it, so i serves as that number and the
    // store ends at 25. Topic and content carry i because the store refuses repeats of either.
    for (int i = 0; i < 25; ++i) {
        const bool tea = i % 5 == 0;
        store->save(tea ? u"Tea 第%1杯"_s.arg(i) : u"内容%1"_s.arg(i), std::nullopt,
                    tea ? AiMemoryKind::agreement : AiMemoryKind::fact, i, u"主题 %1"_s.arg(i));
    }
    MemoryTools tools(store, m_state, {});
    // No refresh() comes first: the list tool reads the store by itself.
    const OrderedJson result = call(tools, 0, input);
    QCOMPARE(result.at("ok").get<bool>(), true);
    QCOMPARE(result.at("revision").get<qint64>(), 25);
    QCOMPARE(int(result.at("memories").size()), count);
    QCOMPARE(result.at("total").get<int>(), total);
    // A missing key becomes -1, which lets the last page be told from an offset of 0.
    QCOMPARE(result.contains("nextOffset") ? result.at("nextOffset").get<int>() : -1, nextOffset);
    if (count > 0) QVERIFY(result.at("memories")[0].contains("updatedAt"));
}

void MemoryToolsTest::definitions() {
    MemoryTools tools(makeStore(u"local"_s), m_state, {});
    const QList<AgentTool> list = tools.tools();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].definition.name, u"memory_list"_s);
    QCOMPARE(list[1].definition.name, u"memory_save"_s);
    QCOMPARE(list[2].definition.name, u"memory_delete"_s);
    QCOMPARE(list[1].statusLabel.value(), u"正在保存记忆…"_s);
    QVERIFY(!list[0].mutates && list[1].mutates && list[2].mutates);
    for (const AgentTool& tool : list) QVERIFY(!tool.reuseResult && !tool.replayIdentity);

    // The schemas refuse what the store would refuse anyway, before it runs.
    const auto refused = [&](int index, const OrderedJson& input) {
        try {
            validateToolValue(input, list[index].definition.parameters);
        } catch (const AiRequestException& e) {
            return e.message();
        }
        return QString();
    };
    QCOMPARE(refused(1, OrderedJson{{"revision", 0}, {"topic", "t"}, {"content", "c"}, {"kind", "fact"}}),
             u"缺少 参数.evidence。"_s);
    QCOMPARE(refused(0, OrderedJson{{"kind", "wish"}}), u"参数.kind 不在支持的范围内。"_s);
    QCOMPARE(refused(2, OrderedJson{{"id", "1"}, {"revision", -1}}), u"参数.revision 超出有效范围。"_s);
    QCOMPARE(refused(0, OrderedJson{{"query", std::string(101, 'a')}}), u"参数.query 的长度不正确。"_s);
}

void MemoryToolsTest::promptEndsWithTheExcerpt() {
    auto store = makeStore(u"local"_s);
    store->save(u"在杭州工作"_s, std::nullopt, AiMemoryKind::fact, 0, u"城市"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    // Before the first refresh there is no snapshot, and the prompt gets no memory part at all,
    // not even the rules.
    QCOMPARE(tools.prompt(), QString());

    tools.refresh();
    const QStringList lines = promptRuleLines();
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.last(), u"userMemory="_s);
    const QString excerpt = json_util::toQt(json_util::compactDump(tools.snapshot()->context(m_request)));
    // The nine rules are joined by newlines; the tenth line is the prefix that the JSON excerpt
    // follows directly, and a newline closes the part.
    QCOMPARE(tools.prompt(), lines.mid(0, 9).join(u'\n') + u"\nuserMemory="_s + excerpt + u'\n');
    // The excerpt follows the current request.
    m_request = u"杭州"_s;
    // The snapshot is the same as before and only the request changed, so the excerpt has to be
    // chosen when the prompt is asked for, not when the memory is read.
    QVERIFY(tools.prompt().endsWith(json_util::toQt(json_util::compactDump(tools.snapshot()->context(m_request))) + u'\n'));
}

// A damaged stored row is set aside by the read of one step; the model must
// still know for the rest of the task why the memory is empty, and a write
// against the revision the task started from must not land on the empty one.
void MemoryToolsTest::damagedMemoryIsToldToTheModel() {
    auto store = makeStore(u"local"_s);
    store->save(u"在杭州工作"_s, std::nullopt, AiMemoryKind::fact, 0, u"城市"_s);
    MemoryTools tools(store, m_state, [this] { return m_request; });
    tools.refresh();
    const QString healthy = tools.prompt();
    // Writes past the store straight into the row it reads for the scope "local", with text that
    // does not parse as JSON.
    m_db->writeTxn([&] { settings(*m_db).put(Setting{.key = u"profile:local"_s, .stringValue = u"{broken"_s}); });

    tools.refresh();
    QVERIFY(tools.snapshot()->memories.isEmpty());
    tools.refresh();  // the row is set aside now; this read is an ordinary one
    QVERIFY(!tools.snapshot()->setAside);
    const QString prompt = tools.prompt();
    // The notice is taken as the line just before the excerpt. Searching from the end keeps an
    // earlier mention of the prefix from being picked.
    const qsizetype excerptAt = prompt.lastIndexOf(u"\nuserMemory="_s);
    const QString notice = prompt.left(excerptAt).section(u'\n', -1);
    QVERIFY2(notice.contains(u"无法读取"_s), qPrintable(notice));
    // Guards against a standing rule line being taken for the notice; an empty notice would fail
    // here too, since every string contains the empty one.
    QVERIFY(!healthy.contains(notice));

    // Revision 1 is the one pinned before the damage, and the evidence is valid, so the refusal
    // comes from the revision alone.
    QCOMPARE(refusal(tools, 1, OrderedJson{{"revision", 1}, {"topic", "称呼"}, {"content", "小李"}, {"kind", "fact"},
                                           {"evidence", "我喜欢简短回答"}}),
             u"记忆已在其他操作中变更，请重新发起请求。"_s);
    // The first save made it 1 and setting the damaged row aside made it 2; the refused save added
    // nothing.
    QCOMPARE(store->read().revision, 2);
}

QIWU_TEST_GUILESS_MAIN(MemoryToolsTest)
#include "memory_tools_test.moc"
