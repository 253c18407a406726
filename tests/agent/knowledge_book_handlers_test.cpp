// The knowledge and book tools as the model meets them, run through a
// scripted model and the real run loop: the evidence record a task keeps
// (outline, related topics, partial and finished sections, sources once), the
// budgets each call gets, the first search that looks for the user's own
// words, book lookups scoped to the library, the "books" and "bookSources"
// artifacts, and the confirmations of deleting and importing books.
#include <QtTest>

#include "support/test_registry.h"

#include "agent/agent_context.h"
#include "agent/knowledge_evidence.h"
#include "domain_tools_fixture.h"
#include "support/book_shelf.h"
#include "support/knowledge_fixture.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace qiwu::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// textsOf compares complete message texts, so this must match the nudge character for character.
// If the wording changes, update it here: the check that the nudge is absent would otherwise hold
// even when the nudge was sent. followUpNudge in the domain tools tests holds the same sentence.
const QString kNudge =
    u"这是专业知识问题，尚未取得本轮原文依据。请先使用knowledge_search检索所问概念；只在依据不足时补读相关条件，再回答。"_s;

// With an offset the entry can serve as a continuation, that is, the point where reading stopped.
// Without one it describes a section that was read or outlined.
OrderedJson entry(const std::string& id, std::optional<qint64> offset = std::nullopt) {
    OrderedJson e{{"sectionId", id}, {"bookId", "b1"}, {"startPage", 3}, {"endPage", 4}};
    if (offset) e["offset"] = *offset;
    return e;
}

// Makes a source of two consecutive pages. The id is independent of the page number, so a test can
// build two sources with the same id but different pages.
OrderedJson source(const std::string& id, qint64 page) {
    return OrderedJson{{"id", id},
                       {"book", "澹园卜要"},
                       {"chapter", "第三章"},
                       {"version", "test-1"},
                       {"locatorType", "pdf_page"},
                       {"pages", OrderedJson::array({{{"number", page}, {"text", "甲"}}, {{"number", page + 1}, {"text", "乙"}}})},
                       {"bookId", "b1"}};
}

QStringList keysOf(const OrderedJson& map) {
    QStringList keys;
    for (const auto& [key, value] : map.items()) keys << QString::fromStdString(key);
    return keys;
}

QStringList sectionIdsOf(const OrderedJson& list) {
    QStringList ids;
    for (const OrderedJson& e : list) ids << QString::fromStdString(e.at("sectionId").get<std::string>());
    return ids;
}

// Collects the text parts of messages of every role, one list entry for each part. Parts without a
// string "text", such as tool calls and images, are passed over.
QStringList textsOf(const OrderedJson& messages) {
    QStringList texts;
    for (const OrderedJson& message : messages) {
        for (const OrderedJson& part : json_util::valueAt(message, "content")) {
            if (part.contains("text") && part.at("text").is_string())
                texts << QString::fromStdString(part.at("text").get<std::string>());
        }
    }
    return texts;
}

}  // namespace

class KnowledgeBookHandlersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void evidenceTokens_data();
    void evidenceTokens();
    void topicOffsetAndBudget_data();
    void topicOffsetAndBudget();
    void evidenceRecordGrowsWithTheTask();
    void bookLookupScopedToTheLibrary_data();
    void bookLookupScopedToTheLibrary();
    void firstSearchLooksForTheUsersWords();
    void readTopicGoesOnWhereReadingStopped();
    void hiddenReadersRunAndRefusalsReachTheModel();
    void booksListAndSearchRecordTheirCards();
    void titledRequestScopesAPageReadAndSilencesTheNudge();
    void bookDeletionAndImportGoThroughTheChat();
    void categoriesAndMetadata();
    void answerGroundedInTheShippedCorpus();

private:
    std::unique_ptr<DomainToolsFixture> m;
    std::unique_ptr<BookShelf> m_shelf;
};

// Searches run on a small test corpus that is indexed here and handed out through a finished
// future, so no test waits for loading. The lambda holds the index by shared pointer, which keeps
// it alive as long as the tools are. answerGroundedInTheShippedCorpus swaps in the bundled corpus.
void KnowledgeBookHandlersTest::init() {
    m = std::make_unique<DomainToolsFixture>();
    std::shared_ptr<const KnowledgeIndex> index = knowledge::indexOf(knowledge::searchCorpus());
    m->knowledgeTools =
        std::make_shared<const KnowledgeTools>([index] { return QtFuture::makeReadyFuture(index); });
    m_shelf = std::make_unique<BookShelf>(m->env.root() + u"/shelf"_s);
    m->bookTools = m_shelf->tools();
}

// The fixture holds bookTools that the shelf made, so it is released before the shelf.
void KnowledgeBookHandlersTest::cleanup() {
    m.reset();
    m_shelf.reset();
}

// A quarter of compressionTokens, held to 2000..20000: 30002 / 4 is cut to 7500, 4000 / 4 = 1000
// is raised to 2000, and 200000 / 4 = 50000 is lowered to 20000. Without a figure the value is
// 16000.
void KnowledgeBookHandlersTest::evidenceTokens_data() {
    QTest::addColumn<QString>("policy");  // JSON; empty: none
    QTest::addColumn<qint64>("tokens");
    QTest::newRow("no context policy") << QString() << qint64(16000);
    QTest::newRow("no compression figure") << u"{}"_s << qint64(16000);
    QTest::newRow("a quarter") << u"{\"compressionTokens\": 30002}"_s << qint64(7500);
    QTest::newRow("at least 2000") << u"{\"compressionTokens\": 4000}"_s << qint64(2000);
    QTest::newRow("at most 20000") << u"{\"compressionTokens\": 200000}"_s << qint64(20000);
}

void KnowledgeBookHandlersTest::evidenceTokens() {
    QFETCH(QString, policy);
    QFETCH(qint64, tokens);
    OrderedJson state = OrderedJson::object();
    // An empty cell leaves contextPolicy out altogether, which is a different input from the "{}"
    // row, where the policy exists but has no figure.
    if (!policy.isEmpty()) state["contextPolicy"] = OrderedJson::parse(policy.toStdString());
    QCOMPARE(knowledge_evidence::evidenceTokens(state), tokens);
}

// Only a finished section is read again from where the model asks; a section
// read in part goes on at its recorded point at the latest.
void KnowledgeBookHandlersTest::topicOffsetAndBudget_data() {
    // For a pending section the smaller of the two offsets wins: asked 5000 with 1200 recorded
    // gives 1200, asked 800 gives 800. An unread section starts at 0 whatever is asked, so its
    // beginning cannot be skipped.
    QTest::addColumn<QString>("sectionId");
    QTest::addColumn<qint64>("requested");
    QTest::addColumn<qint64>("offset");
    QTest::newRow("never read") << u"b1-s9-0"_s << qint64(5000) << qint64(0);
    QTest::newRow("pending at 1200") << u"b1-s5-0"_s << qint64(5000) << qint64(1200);
    QTest::newRow("pending, asked earlier") << u"b1-s5-0"_s << qint64(800) << qint64(800);
    QTest::newRow("completed") << u"b1-s3-0"_s << qint64(5000) << qint64(5000);
}

void KnowledgeBookHandlersTest::topicOffsetAndBudget() {
    QFETCH(QString, sectionId);
    QFETCH(qint64, requested);
    QFETCH(qint64, offset);
    OrderedJson state = OrderedJson::object();
    state["knowledgePending"] = {{"b1-s5-0", entry("b1-s5-0", 1200)}};
    state["knowledgeCompleted"] = {"b1-s3-0"};
    QCOMPARE(knowledge_evidence::topicOffset(state, sectionId, requested), offset);

    // floor((evidence tokens − outline estimate) / 2), held to 500..8000.
    QCOMPARE(knowledge_evidence::topicBudget(state), (16000 - AgentContext::estimateTokens(OrderedJson::object())) / 2);
    state["contextPolicy"] = {{"compressionTokens", 200000}};
    // The evidence tokens are at their cap of 20000 here. Half of that is near 10000, which the
    // upper limit cuts to 8000.
    QCOMPARE(knowledge_evidence::topicBudget(state), 8000);
    state["contextPolicy"] = {{"compressionTokens", 8000}};
    // 8000 / 4 leaves 2000 evidence tokens. The long outline uses up so much of them that half the
    // rest falls below 500, and the lower limit applies.
    state["knowledgeOutline"] = {{"b1-s3-0", {{"items", knowledge::repeated(u"用神"_s, 1000).toStdString()}}}};
    QCOMPARE(knowledge_evidence::topicBudget(state), 500);
}

// record() does two jobs: it merges one read into the task's state and returns the shortened view
// that the model gets. The calls below build on each other, so their order cannot be changed.
void KnowledgeBookHandlersTest::evidenceRecordGrowsWithTheTask() {
    OrderedJson state = OrderedJson::object();
    // A: read up to 1200; B offered as related.
    OrderedJson first{{"sections", {entry("A")}},
                      {"ruleOutline", {entry("A")}},
                      {"relatedTopics", {entry("B", 0)}},
                      {"continuations", {entry("A", 1200)}},
                      {"sources", {source("b1-p3", 3)}}};
    const OrderedJson seen = knowledge_evidence::record(state, first);
    QCOMPARE(state.at("knowledgeAttempted"), true);
    QCOMPARE(keysOf(state.at("knowledgePending")), QStringList{u"A"_s});
    QCOMPARE(keysOf(state.at("knowledgeCandidates")), QStringList{u"B"_s});
    QCOMPARE(seen.at("complete"), false);
    QCOMPARE(seen.at("continuationsAreOptional"), true);
    // The view leaves out the page numbers. Its source likewise drops id, version and locator and
    // joins the page texts with a newline, while the state keeps the full source for the answer.
    QCOMPARE(seen.at("sections")[0], (OrderedJson{{"sectionId", "A"}, {"bookId", "b1"}}));
    QCOMPARE(seen.at("sources"), OrderedJson::parse(R"([{"book":"澹园卜要","chapter":"第三章","text":"甲\n乙"}])"));
    QCOMPARE(state.at("sources"), OrderedJson::array({source("b1-p3", 3)}));

    // Pending only moves forward.
    knowledge_evidence::record(state, {{"sections", {entry("A")}}, {"continuations", {entry("A", 800)}}});
    // The recorded point is the larger of 1200 and 800. A repeated read of an earlier part must
    // not send the task back over text it has already seen.
    QCOMPARE(state.at("knowledgePending").at("A").at("offset"), 1200);

    // A read to its end, with the same source again: finished once, the
    // source kept once, a later continuation of A ignored.
    knowledge_evidence::record(state, {{"sections", {entry("A")}}, {"sources", {source("b1-p3", 3)}}});
    knowledge_evidence::record(state, {{"sections", {entry("A")}}, {"continuations", {entry("A", 3000)}}});
    QCOMPARE(state.at("knowledgePending"), OrderedJson::object());
    QCOMPARE(state.at("knowledgeCompleted"), OrderedJson::array({"A"}));
    QCOMPARE(state.at("sources").size(), 1u);

    // The same source id with other pages is another source.
    knowledge_evidence::record(state, {{"sources", {source("b1-p3", 5)}}});
    QCOMPARE(state.at("sources").size(), 2u);

    // Reading B leaves nothing pending or related: complete.
    const OrderedJson last = knowledge_evidence::record(
        state, {{"sections", {entry("B")}}, {"ruleOutline", {entry("B")}}, {"relatedTopics", {entry("A", 0)}}});
    QCOMPARE(last.at("complete"), true);
    QCOMPARE(sectionIdsOf(last.at("ruleOutline")), (QStringList{u"A"_s, u"B"_s}));
    QCOMPARE(last.at("relatedTopics"), OrderedJson::array());
}

// Three things scope a lookup to the library: words for the library or a local document, the
// book's own title in the request, or a wish to go on when the latest artifact came from the same
// book. Going on after another book or a case list does not count.
void KnowledgeBookHandlersTest::bookLookupScopedToTheLibrary_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("lastArtifact");  // JSON; empty: none
    QTest::addColumn<bool>("scoped");
    QTest::newRow("the library") << u"在书库里查用神"_s << QString() << true;
    QTest::newRow("a local document") << u"查一下本地的那份文档"_s << QString() << true;
    QTest::newRow("pdf") << u"看看Pdf里怎么说"_s << QString() << true;
    QTest::newRow("the book by its title") << u"《增删卜易》怎么说用神"_s << QString() << true;
    QTest::newRow("another title") << u"《卜筮正宗》怎么说用神"_s << QString() << false;
    QTest::newRow("go on with the same book")
        << u"继续往下检索"_s << u"{\"kind\":\"bookSources\",\"bookId\":\"bk\"}"_s << true;
    QTest::newRow("go on after another book")
        << u"继续往下检索"_s << u"{\"kind\":\"bookSources\",\"bookId\":\"other\"}"_s << false;
    QTest::newRow("go on after a case list") << u"继续检索"_s << u"{\"kind\":\"cases\"}"_s << false;
    QTest::newRow("a plain question") << u"什么是用神"_s << QString() << false;
}

void KnowledgeBookHandlersTest::bookLookupScopedToTheLibrary() {
    QFETCH(QString, request);
    QFETCH(QString, lastArtifact);
    QFETCH(bool, scoped);
    OrderedJson state = OrderedJson::object();
    if (!lastArtifact.isEmpty())
        state["availableArtifacts"] = {{{"kind", "books"}}, OrderedJson::parse(lastArtifact.toStdString())};
    // The title has blanks around it while the request has 《增删卜易》, so the title row passes only if
    // the title is trimmed before it is looked for.
    knowledge_evidence::recordBookLookup(state, request, {{"bookId", "bk"}, {"title", " 增删卜易 "}});
    // Only the presence of the key is compared. An unscoped lookup leaves it out and does not
    // store false.
    QCOMPARE(state.contains("bookTextScoped"), scoped);
}

// The task's first search looks for the request; when that finds nothing,
// the model's own query. Later searches take the model's query.
void KnowledgeBookHandlersTest::firstSearchLooksForTheUsersWords() {
    // The user asks about 旬空 and the model searches for 十神. The first call must return the chapter
    // on 旬空, and the same call made again must follow the model's query and land in book b2. The
    // state then holds both sources.
    AgentRunState state = m->newState(u"旬空是什么"_s);
    const OrderedJson first = m->call(state, "knowledge_search", {{"query", "十神"}});
    QCOMPARE(first.at("ok"), true);
    QCOMPARE(first.at("sources")[0].at("chapter"), "第二章 旬空与月破");
    const OrderedJson second = m->call(state, "knowledge_search", {{"query", "十神"}});
    QCOMPARE(second.at("sources")[0].at("book"), "松涧命理");
    QCOMPARE(state.json().at("sources").size(), 2u);
    QCOMPARE(state.json().at("sources")[1].at("bookId"), "b2");

    // The greeting finds nothing in the corpus, so the first search falls back to the model's
    // query within the same call and does not return an empty result.
    AgentRunState greeting = m->newState(u"你好"_s);
    const OrderedJson fallback = m->call(greeting, "knowledge_search", {{"query", "用神旺衰"}});
    QVERIFY(!fallback.at("sources").empty());
    QCOMPARE(greeting.json().at("knowledgeAttempted"), true);
}

// The model asks for offset 5000, but the section was read only up to 1200, so reading resumes
// there. What lies between would otherwise be lost to the task without notice.
void KnowledgeBookHandlersTest::readTopicGoesOnWhereReadingStopped() {
    AgentRunState state = m->newState(u"用神休囚怎么理解"_s);
    state.json()["knowledgePending"] = {{"b1-s5-0", entry("b1-s5-0", 1200)}};
    const OrderedJson read = m->call(state, "knowledge_read_topic", {{"sectionId", "b1-s5-0"}, {"offset", 5000}});
    QCOMPARE(read.at("readOffset"), 1200);
    QCOMPARE(read.at("sections")[0].at("sectionId"), "b1-s5-0");
    QVERIFY(!read.at("sections")[0].contains("startPage"));
    // The rest of the section fitted the budget: it is finished.
    QCOMPARE(state.json().at("knowledgePending"), OrderedJson::object());
    QCOMPARE(state.json().at("knowledgeCompleted"), OrderedJson::array({"b1-s5-0"}));
    QCOMPARE(read.at("complete"), true);

    // This section has no recorded point, so the requested 5000 is ignored and reading starts at
    // 0.
    const OrderedJson fresh = m->call(state, "knowledge_read_topic", {{"sectionId", "b1-s9-0"}, {"offset", 5000}});
    QCOMPARE(fresh.at("readOffset"), 0);
}

// The page and section readers are registered and can be called, but they are not among the tools
// offered. This differs from an answer-only task, where calling a tool that is not offered is
// refused.
void KnowledgeBookHandlersTest::hiddenReadersRunAndRefusalsReachTheModel() {
    AgentRunState state = m->newState(u"什么是元神"_s);
    const OrderedJson pages = m->call(state, "knowledge_read_pages", {{"bookId", "b1"}, {"startPage", 1}});
    QCOMPARE(pages.at("ok"), true);
    QCOMPARE(pages.at("sources")[0].at("book"), "澹园卜要");
    QVERIFY(!m->script.offered[0].contains(u"knowledge_read_pages"_s));
    QVERIFY(!m->script.offered[0].contains(u"knowledge_read_section"_s));
    QVERIFY(m->script.offered[0].contains(u"knowledge_search"_s));
    const OrderedJson section = m->call(state, "knowledge_read_section", {{"bookId", "b1"}, {"chapter", "旬空"}});
    QCOMPARE(section.at("sources")[0].at("chapter"), "第二章 旬空与月破");

    // The checks' own sentences stay out of the model's sight.
    const OrderedJson invalid{{"ok", false}, {"error", "参数无效，请核对后重新操作。"}};
    // A blank query, a start page of 11 and an unknown book fail for different reasons, yet they
    // give the model one and the same sentence. None of them ends the task.
    QCOMPARE(m->call(state, "knowledge_search", {{"query", "   "}}), invalid);
    QCOMPARE(m->call(state, "knowledge_read_pages", {{"bookId", "b1"}, {"startPage", 11}}), invalid);
    QCOMPARE(m->call(state, "knowledge_read_section", {{"bookId", "zz"}, {"chapter", "旬空"}}), invalid);
    QCOMPARE(m->ended, QString());
}

void KnowledgeBookHandlersTest::booksListAndSearchRecordTheirCards() {
    // The word stands on pages 7, 57, 107 and 157 of 200. One search call covers 80 pages, so it
    // finds the first two and gives 81 as the page to go on from.
    const LibraryBook book =
        m_shelf->add(u"增删卜易"_s, 200, [](int page) { return page % 50 == 7 ? u"用神者，占事之主。"_s : u"闲文。"_s; });
    AgentRunState state = m->newState(u"在书库里查一下用神"_s);
    const OrderedJson listed = m->call(state, "books_list", OrderedJson::object());
    QCOMPARE(listed.at("total"), 1);
    QCOMPARE(state.json().at("artifacts")[0].at("kind"), "books");
    // The artifact carries the same book entries that the model received, so the cards shown with
    // the answer cannot differ from what the model talks about.
    QCOMPARE(state.json().at("artifacts")[0].at("books"), listed.at("books"));

    const OrderedJson found = m->call(state, "books_search", {{"bookId", book.id.toStdString()}, {"query", "用神"}});
    QCOMPARE(found.at("searchedFrom"), 1);
    QCOMPARE(found.at("searchedThrough"), 80);
    QCOMPARE(found.at("nextPage"), 81);
    QCOMPARE(found.at("sources").size(), 2u);  // pages 7 and 57
    const OrderedJson cards = state.json().at("artifacts")[1];
    QCOMPARE(cards.at("kind"), "bookSources");
    QCOMPARE(cards.at("sources"), found.at("sources"));
    // The scope comes from the words 在书库里 in the request, not from the search call as such.
    QCOMPARE(state.json().at("bookTextScoped"), true);

    QCOMPARE(m->call(state, "books_get", {{"bookId", "gone"}}),
             (OrderedJson{{"ok", false}, {"error", "该书籍不存在或已删除"}}));
}

// The user named the book: the page read is the evidence, and the nudge to
// search the corpus stays silent.
void KnowledgeBookHandlersTest::titledRequestScopesAPageReadAndSilencesTheNudge() {
    const LibraryBook book = m_shelf->add(u"增删卜易"_s, 20, [](int) { return u"用神者，占事之主。"_s; });
    // The judge always says that evidence is needed, so only the library scope can be what keeps
    // the nudge away.
    m->needsEvidence = [](const QString&) { return QtFuture::makeReadyFuture(true); };
    AgentRunState state = m->newState(u"《增删卜易》第5页讲的用神是什么意思？"_s);
    const QString ended = m->run(state, {calls(OrderedJson::array({callPart(
                                             "r", "books_read_pages", {{"bookId", book.id.toStdString()}, {"startPage", 5}})})),
                                         answer("书中说用神为占事之主。")});
    QCOMPARE(ended, QString());
    QCOMPARE(toolOutput(state.json().at("messages"), "r").at("sources")[0].at("page"), 5);
    QCOMPARE(state.json().at("bookTextScoped"), true);
    QVERIFY(!textsOf(state.json().at("messages")).contains(kNudge));
}

// Deletion passes through four states in turn: chat closed, user declines, binding lost during the
// dialog, and confirmed. The book has to survive the first three, as the last step needs it.
void KnowledgeBookHandlersTest::bookDeletionAndImportGoThroughTheChat() {
    const LibraryBook book = m_shelf->add(u"增删卜易"_s, 20);
    const OrderedJson target{{"bookId", book.id.toStdString()}};
    AgentRunState state = m->newState(u"删掉这本书"_s);

    const OrderedJson backToChat{{"ok", false}, {"error", "请回到 AI 对话页面后继续此操作。"}};
    QCOMPARE(m->call(state, "books_delete", target), backToChat);
    QCOMPARE(m->call(state, "books_import", OrderedJson::object()), backToChat);

    m->openChat();
    m->screenAnswer = [](const QString&, const OrderedJson&) { return OrderedJson{{"confirmed", false}}; };
    QCOMPARE(m->call(state, "books_delete", target), (OrderedJson{{"ok", false}, {"error", "已取消删除"}}));
    QCOMPARE(m->asked.last().kind, u"confirmDeleteBook"_s);
    // The dialog is given the book's metadata and not just its id, so it can name the book that is
    // about to go.
    QCOMPARE(m->asked.last().payload, BookTools::metadata(book));
    QCOMPARE(m_shelf->library().books().size(), 1);

    // The binding is checked after the dialog, before anything goes.
    m->screenAnswer = [this](const QString&, const OrderedJson&) {
        // The binding is dropped at the moment the user confirms. A check made only before the
        // dialog would miss this and delete the book.
        m->current = false;
        return OrderedJson{{"confirmed", true}};
    };
    QCOMPARE(m->call(state, "books_delete", target).at("error"), kBindingGone.toStdString());
    QCOMPARE(m_shelf->library().books().size(), 1);
    // The binding is restored because the remaining calls run on the same fixture and would
    // otherwise end with the same error.
    m->current = true;

    m->screenAnswer = [](const QString&, const OrderedJson&) { return OrderedJson{{"confirmed", true}}; };
    QCOMPARE(m->call(state, "books_delete", target),
             (OrderedJson{{"ok", true}, {"deleted", true}, {"bookId", book.id.toStdString()}, {"title", "增删卜易"}}));
    QVERIFY(m_shelf->library().books().isEmpty());

    m->screenAnswer = [](const QString&, const OrderedJson&) { return OrderedJson{{"ok", false}, {"cancelled", true}}; };
    // The chat's own ok false has to survive the result wrapper, which adds ok true to successful
    // results. A cancelled import is therefore not reported as done.
    QCOMPARE(m->call(state, "books_import", OrderedJson::object()), (OrderedJson{{"ok", false}, {"cancelled", true}}));
    QCOMPARE(m->asked.last().kind, u"importBook"_s);
}

// A book can be moved only into a category that exists, so 古籍 is saved first. 紫微 was never
// created, and the update naming it is refused.
void KnowledgeBookHandlersTest::categoriesAndMetadata() {
    const LibraryBook book = m_shelf->add(u"增删卜易"_s, 20);
    AgentRunState state = m->newState(u"新建一个“古籍”分类，把增删卜易放进去"_s);
    const OrderedJson saved = m->call(state, "books_save_category", {{"name", "古籍"}});
    // dump() leaves non-ASCII characters unescaped by default, so the name can be searched for
    // directly. The check does not depend on how the categories are structured.
    QVERIFY(saved.at("categories").dump().find("古籍") != std::string::npos);
    const OrderedJson moved =
        m->call(state, "books_update", {{"bookId", book.id.toStdString()}, {"category", "古籍"}});
    QCOMPARE(moved.at("category"), "古籍");
    // The update names only the category; fields left out, such as the title, keep their values.
    QCOMPARE(moved.at("title"), "增删卜易");
    QCOMPARE(m->call(state, "books_update", {{"bookId", book.id.toStdString()}, {"category", "紫微"}}),
             (OrderedJson{{"ok", false}, {"error", "分类不存在"}}));
}

// A scripted model answers a question about 用神 first from memory: the task
// nudges it to the corpus, and the answer stands on a page of 增删卜易.
void KnowledgeBookHandlersTest::answerGroundedInTheShippedCorpus() {
    m->knowledgeTools = std::make_shared<const KnowledgeTools>(KnowledgeTools::bundled());
    AgentRunState state = m->newState(u"六爻里什么是用神？"_s);
    const QString ended =
        m->run(state, {answer("用神就是所占之事。"),
                       calls(OrderedJson::array({callPart("k", "knowledge_search", {{"query", "用神"}})})),
                       answer("据《增删卜易》，用神为所占之事的主爻。")});
    QCOMPARE(ended, QString());
    QVERIFY(textsOf(state.json().at("messages")).contains(kNudge));
    QCOMPARE(state.json().at("knowledgeAttempted"), true);
    // One source from 增删卜易 is enough, since the search may return other books too. Every source
    // kept must carry pages, though, as without them there is no text to support the answer.
    bool fromZengshan = false;
    for (const OrderedJson& kept : state.json().at("sources")) {
        fromZengshan = fromZengshan || kept.at("book") == "增删卜易";
        QVERIFY(!kept.at("pages").empty());
    }
    QVERIFY(fromZengshan);
}

QIWU_TEST_MAIN(KnowledgeBookHandlersTest)
#include "knowledge_book_handlers_test.moc"
