/*
 * Registers the tools that search and read the built-in corpus and those that manage the user's
 * PDF library. Handlers read the model's input and either return a future from KnowledgeTools,
 * BookTools or the presentation coordinator, or start a coroutine that does more with the result.
 * Corpus searches and readings pass through knowledge_evidence::record, which updates the run
 * state and returns the version the model sees. Found book text takes another path: bookText
 * records it as an artifact and notes whether the user asked for the library. Deletion needs a
 * confirmation from the screen and a fresh validation before the library is touched.
 */
#include "agent/knowledge_book_handlers.h"

#include "agent/book_tools.h"
#include "agent/domain_tools.h"
#include "agent/knowledge_evidence.h"
#include "agent/knowledge_tools.h"
#include "agent/presentation_coordinator.h"
#include "agent/tool_values.h"
#include "service/local_book_library.h"
#include "utils/async_task.h"
#include "utils/json_util.h"
#include "utils/script_space.h"

namespace qiwu {

using namespace Qt::Literals::StringLiterals;
using json_util::toQt;
using json_util::toStd;
using json_util::valueAt;
namespace key = run_state_key;
using tool_values::stringSchema;
using tool_values::optionalText;
using tool_values::textInput;

namespace {

// Cuts the user's words when they serve as the search query. It equals the maximum length the
// schema of knowledge_search sets for the model's own query, so keep the two together.
constexpr qsizetype kRequestSearchLimit = 2000;

// The bounds of each integer input, shared by its schema and its reading.
constexpr tool_values::IntegerRange kBookAnyPage{};
// For offsets, where 0 means the beginning.
constexpr tool_values::IntegerRange kBookFromZero{0};
// For PDF pages, whose first is 1.
constexpr tool_values::IntegerRange kBookFromOne{1};
// A call without a limit gets 20, set where booksList reads the input.
constexpr tool_values::IntegerRange kBookListLimit{1, 50};
// The upper bound is also the default in booksSearch, and the tool's description quotes it to the
// model; a change has to reach all three places.
constexpr tool_values::IntegerRange kBookSearchMaxPages{1, 80};
// As with the page count, the maximum of 6 is repeated as the default in booksSearch and in the
// tool's description.
constexpr tool_values::IntegerRange kBookSearchLimit{1, 6};


// The lengths are only declared to the model here; the handlers in this code do not measure the
// text again.
OrderedJson boundedTextSchema(qint64 minLength, qint64 maxLength) {
    return OrderedJson{{"type", "string"}, {"minLength", minLength}, {"maxLength", maxLength}};
}

// The artifact of a result: its kind, then every entry of the result.
OrderedJson artifactOf(const char* kind, const OrderedJson& result) {
    // The kind is written first so that it leads the ordered object. An entry named "kind" in the
    // result would replace it. The result has to be an object, as array elements have no key.
    OrderedJson artifact{{"kind", kind}};
    for (auto it = result.begin(); it != result.end(); ++it) artifact[it.key()] = it.value();
    return artifact;
}

// ---- knowledge -------------------------------------------------------------

async::Task<OrderedJson> knowledgeSearch(DomainTools& tools, OrderedJson input) {
    // A reference into the live run state, not a copy. It is read for the budgets and the
    // attempted flag before the first wait.
    const OrderedJson& state = tools.state().json();
    const QString query = textInput(input, "query");
    const std::optional<QString> bookId = optionalText(input, "bookId");
    const std::optional<QString> domain = optionalText(input, "domain");
    // Computed once, so both searches work under the same evidence budget.
    const qint64 evidence = knowledge_evidence::evidenceTokens(state);
    // The task's first search looks for the user's own words: the model's
    // query may already have narrowed or bent the question.
    const QString request = tools.currentRequest();
    // record sets the attempted flag, so after one recorded result later searches use the model's
    // query directly. A blank request also falls back to that query, since there would be nothing
    // to look for.
    const bool searchRequest = valueAt(state, key::kKnowledgeAttempted) != true &&
                               !script_space::trimmed(request).isEmpty();
    // The outline's token estimate is passed along with the evidence budget, because the rule
    // outline gathered so far takes room in the context as well.
    const QFuture<OrderedJson> first =
        tools.knowledgeTools().search(bookId, domain, evidence, searchRequest ? request.left(kRequestSearchLimit) : query,
                                      knowledge_evidence::outlineTokens(state));
    OrderedJson result = co_await async::wait(first);
    // The user's wording found no source, so the model's query gets its turn within the same call.
    // Without this the model would have to call the tool again to have its own query tried.
    if (searchRequest && valueAt(result, "sources").empty()) {
        const QFuture<OrderedJson> second = tools.knowledgeTools().search(bookId, domain, evidence, query);
        // The empty first result is dropped; only the one kept here is recorded.
        result = co_await async::wait(second);
    }
    co_return knowledge_evidence::record(tools.state().json(), std::move(result));
}

async::Task<OrderedJson> knowledgeReadTopic(DomainTools& tools, OrderedJson input) {
    const OrderedJson& state = tools.state().json();
    const QString sectionId = textInput(input, "sectionId");
    // The requested offset is only a wish: topicOffset lowers it to the point reached so far, so
    // no text is skipped unseen. With a recorded continuation at 3000, a request for 5000 reads
    // from 3000. A missing offset counts as 0.
    const qint64 offset = knowledge_evidence::topicOffset(state, sectionId, tool_values::integerInput(input, "offset", kBookFromZero).value_or(0));
    const QFuture<OrderedJson> read =
        tools.knowledgeTools().readTopic(knowledge_evidence::topicBudget(state), offset, sectionId);
    OrderedJson result = co_await async::wait(read);
    co_return knowledge_evidence::record(tools.state().json(), std::move(result));
}

// Takes a reading that the handler has already started and adds the evidence step. Page and
// section readings share it because they differ only in how the reading begins.
async::Task<OrderedJson> recorded(DomainTools& tools, QFuture<OrderedJson> reading) {
    OrderedJson result = co_await async::wait(reading);
    co_return knowledge_evidence::record(tools.state().json(), std::move(result));
}

// ---- books -----------------------------------------------------------------

BookTools::Checkpoint checkpointOf(DomainTools& tools) {
    // Gives BookTools a way to run the task's validation in the course of a search or reading. The
    // callback refers to the DomainTools, which must outlive it.
    return [&tools] { return tools.validate(); };
}

async::Task<OrderedJson> booksList(DomainTools& tools, OrderedJson input) {
    // Left-out filters stay empty, while limit and offset become 20 and 0: a call without input
    // asks for the first 20 books.
    const QFuture<OrderedJson> listing =
        tools.bookTools().list(optionalText(input, "query"), optionalText(input, "category"),
                               tool_values::integerInput(input, "limit", kBookListLimit).value_or(20), tool_values::integerInput(input, "offset", kBookFromZero).value_or(0));
    OrderedJson result = co_await async::wait(listing);
    // The artifact is a copy with a kind added; the model receives the result itself, without that
    // entry.
    tools.artifact(artifactOf("books", result));
    co_return result;
}

// Book text found for the model: shown as source cards, and scoped to the
// library when the user's words ask for it.
OrderedJson bookText(DomainTools& tools, OrderedJson result) {
    // Used by both booksSearch and booksReadPages, so the two cannot differ in what they record.
    // The result returns to the model unchanged.
    tools.artifact(artifactOf("bookSources", result));
    knowledge_evidence::recordBookLookup(tools.state().json(), tools.currentRequest(), result);
    return result;
}

async::Task<OrderedJson> booksSearch(DomainTools& tools, OrderedJson input) {
    // With only a book and a query given, the search starts at page 1, covers up to 80 pages and
    // asks for up to 6 hits. To go on, the model passes the returned nextPage as startPage.
    const QFuture<OrderedJson> searching = tools.bookTools().search(
        textInput(input, "bookId"), checkpointOf(tools), textInput(input, "query"),
        tool_values::integerInput(input, "startPage", kBookFromOne).value_or(1), tool_values::integerInput(input, "maxPages", kBookSearchMaxPages).value_or(80),
        tool_values::integerInput(input, "limit", kBookSearchLimit).value_or(6));
    OrderedJson result = co_await async::wait(searching);
    co_return bookText(tools, std::move(result));
}

async::Task<OrderedJson> booksReadPages(DomainTools& tools, OrderedJson input) {
    // startPage falls back to 1, but a missing endPage is passed on empty, leaving the extent of
    // the reading to BookTools.
    const QFuture<OrderedJson> reading =
        tools.bookTools().readPages(textInput(input, "bookId"), checkpointOf(tools),
                                    tool_values::integerInput(input, "startPage", kBookFromOne).value_or(1), tool_values::integerInput(input, "endPage", kBookFromOne));
    OrderedJson result = co_await async::wait(reading);
    co_return bookText(tools, std::move(result));
}

async::Task<OrderedJson> booksSaveCategory(DomainTools& tools, OrderedJson input) {
    // The list loads the library when no book tool has yet.
    const QFuture<OrderedJson> listing = tools.bookTools().list();
    // Only the completion matters; the listing itself is not used.
    co_await async::wait(listing);
    LocalBookLibrary& library = tools.bookTools().library();
    // Without a previous name this creates a category; with one it renames that category.
    const QFuture<void> saving = library.saveCategory(textInput(input, "name"), optionalText(input, "previous"));
    co_await async::wait(saving);
    OrderedJson categories = OrderedJson::array();
    // Read after the save has finished, so the answer shows the categories as they now stand.
    for (const QString& name : library.categories()) categories.push_back(toStd(name));
    co_return OrderedJson{{"categories", std::move(categories)}};
}

// Removes a book in four steps whose order matters: fetch its metadata, ask the user, validate the
// task again, delete.
async::Task<OrderedJson> booksDelete(DomainTools& tools, OrderedJson input) {
    const QString bookId = textInput(input, "bookId");
    // The metadata comes first because the dialog needs it to show which book is meant, and
    // because the title in the final answer can no longer be looked up once the book is gone.
    const QFuture<OrderedJson> getting = tools.bookTools().get(bookId);
    const OrderedJson book = co_await async::wait(getting);
    const QFuture<OrderedJson> asking =
        tools.presentation().present(QString::fromLatin1(presentation_kind::kConfirmDeleteBook), book);
    const OrderedJson answer = co_await async::wait(asking);
    // Only the JSON value true confirms. A missing entry, null or the string "true" cancels, and
    // the model gets an ordinary answer with "ok":false instead of an exception, since declining
    // is no failure.
    if (valueAt(answer, "confirmed") != true) co_return OrderedJson{{"ok", false}, {"error", "已取消删除"}};
    // The user may have taken a while: the task must still be bound to the
    // account and database it started with before anything is removed.
    const QFuture<void> checked = tools.validate();
    co_await async::wait(checked);
    // Deletes by the id from the input, the same one whose metadata the user was shown.
    const QFuture<void> deleting = tools.bookTools().library().deleteBook(bookId);
    co_await async::wait(deleting);
    co_return OrderedJson{{"deleted", true}, {"bookId", toStd(bookId)}, {"title", valueAt(book, "title")}};
}

}  // namespace

// The handlers keep a pointer to the DomainTools, so it has to outlive its registered tools.
void addKnowledgeTools(DomainTools& tools) {
    DomainTools* t = &tools;
    // The list of books goes straight back to the model. It is no evidence, so it neither passes
    // through record nor marks knowledge as attempted.
    tools.add(u"knowledge_books"_s, u"列出可用于专业分析的内置文献。"_s, toolObject(OrderedJson::object()),
              [t](const OrderedJson&, const QString&) { return t->knowledgeTools().listBooks(); });

    OrderedJson search = OrderedJson::object();
    search["query"] = boundedTextSchema(1, 2000);
    // Left out of the required list, like bookId, so a search may run over the whole corpus.
    search["domain"] = OrderedJson{{"type", "string"}, {"enum", {"bazi", "liuyao"}}};
    search["bookId"] = stringSchema();
    tools.add(u"knowledge_search"_s, u"搜索内置专业文献，返回原文与来源。可多次查询不同概念、前提和例外；不搜索用户PDF。"_s,
              toolObject(search, {"query"}), [t](const OrderedJson& input, const QString&) {
                  return async::startTask(knowledgeSearch(*t, input));
              });

    OrderedJson topic = OrderedJson::object();
    topic["sectionId"] = stringSchema();
    topic["offset"] = tool_values::integerSchema(kBookFromZero);
    tools.add(
        u"knowledge_read_topic"_s,
        u"当现有节选不足以回答当前问题时，按sectionId和offset补读相关正文。续读位置是可选导航；已有依据足够时直接回答，不需读完整章。完整分类、成立前提与例外仍须有原文支持。"_s,
        toolObject(topic, {"sectionId"}),
        [t](const OrderedJson& input, const QString&) { return async::startTask(knowledgeReadTopic(*t, input)); });

    OrderedJson pages = OrderedJson::object();
    pages["bookId"] = stringSchema();
    // The corpus pages use the range without explicit bounds, unlike the user's PDFs, whose pages
    // are declared from 1.
    pages["startPage"] = tool_values::integerSchema(kBookAnyPage);
    pages["endPage"] = tool_values::integerSchema(kBookAnyPage);
    tools.add(u"knowledge_read_pages"_s, u"读取内置文献指定PDF页序，补充相关规则与跨页条件。"_s,
              toolObject(pages, {"bookId", "startPage"}), [t](const OrderedJson& input, const QString&) {
                  // The input is read and the reading started here, before the coroutine exists.
                  // The dereference of startPage relies on the schema listing it as required;
                  // endPage is optional and stays an optional.
                  const QFuture<OrderedJson> reading = t->knowledgeTools().readPages(
                      textInput(input, "bookId"), *tool_values::integerInput(input, "startPage", kBookAnyPage), tool_values::integerInput(input, "endPage", kBookAnyPage));
                  return async::startTask(recorded(*t, reading));
              });

    OrderedJson section = OrderedJson::object();
    section["bookId"] = stringSchema();
    section["chapter"] = stringSchema();
    section["startPage"] = tool_values::integerSchema(kBookAnyPage);
    tools.add(u"knowledge_read_section"_s, u"按内置书籍和章节读取原文，可从指定页继续。"_s,
              toolObject(section, {"bookId", "chapter"}), [t](const OrderedJson& input, const QString&) {
                  // startPage serves to continue a chapter and may be missing, so it is passed on
                  // without a dereference.
                  const QFuture<OrderedJson> reading = t->knowledgeTools().readSection(
                      textInput(input, "bookId"), textInput(input, "chapter"), tool_values::integerInput(input, "startPage", kBookAnyPage));
                  return async::startTask(recorded(*t, reading));
              });
}

// As with the knowledge tools, the handlers hold a plain pointer and depend on the DomainTools
// staying alive.
void addBookTools(DomainTools& tools) {
    DomainTools* t = &tools;

    OrderedJson list = OrderedJson::object();
    list["query"] = stringSchema();
    list["category"] = stringSchema();
    list["limit"] = tool_values::integerSchema(kBookListLimit);
    list["offset"] = tool_values::integerSchema(kBookFromZero);
    tools.add(u"books_list"_s, u"按书名和分类查找用户导入PDF，仅返回书籍元数据。"_s, toolObject(list),
              [t](const OrderedJson& input, const QString&) { return async::startTask(booksList(*t, input)); });

    OrderedJson search = OrderedJson::object();
    search["bookId"] = stringSchema();
    // Far shorter than the 2000 characters of a corpus query, as this tool looks for keywords in
    // the text layer of one PDF.
    search["query"] = boundedTextSchema(1, 120);
    search["startPage"] = tool_values::integerSchema(kBookFromOne);
    search["maxPages"] = tool_values::integerSchema(kBookSearchMaxPages);
    search["limit"] = tool_values::integerSchema(kBookSearchLimit);
    tools.add(
        u"books_search"_s,
        u"在用户明确要求查阅书库时，在本机按关键词检索指定 PDF 的文字层。bookId 来自 books_list；每次最多 80 页、6 个命中页，nextPage 表示尚未检索的起点。返回真实 PDF 页序及摘录，自动展示可跳转来源卡片。扫描件无 OCR。摘录会提供给当前模型，不上传 PDF 文件。"_s,
        toolObject(search, {"bookId", "query"}),
        [t](const OrderedJson& input, const QString&) { return async::startTask(booksSearch(*t, input)); });

    OrderedJson read = OrderedJson::object();
    read["bookId"] = stringSchema();
    read["startPage"] = tool_values::integerSchema(kBookFromOne);
    read["endPage"] = tool_values::integerSchema(kBookFromOne);
    tools.add(
        u"books_read_pages"_s,
        u"用户明确要求查阅书库时读取指定 PDF 的连续 1–3 页文字，每页最多 4000 字。bookId 必须来自书库，页码为 PDF 实际页序。返回来源卡片，truncated 表示节选；扫描件请打开原 PDF。不上传 PDF 文件。"_s,
        toolObject(read, {"bookId", "startPage"}),
        [t](const OrderedJson& input, const QString&) { return async::startTask(booksReadPages(*t, input)); });

    // Metadata alone records no artifact and does not count as a book lookup, so no coroutine is
    // needed.
    tools.add(u"books_get"_s, u"读取书籍元数据，不读取正文。"_s,
              toolObject(OrderedJson{{"bookId", stringSchema()}}, {"bookId"}),
              [t](const OrderedJson& input, const QString&) { return t->bookTools().get(textInput(input, "bookId")); });

    OrderedJson update = OrderedJson::object();
    update["bookId"] = stringSchema();
    update["title"] = boundedTextSchema(1, 120);
    update["category"] = stringSchema();
    tools.add(u"books_update"_s, u"按用户要求修改书名或已有分类。"_s, toolObject(update, {"bookId"}),
              [t](const OrderedJson& input, const QString&) {
                  // Title and category are passed as optionals, which keeps a field the model left
                  // out distinct from one it wants changed.
                  return t->bookTools().update(textInput(input, "bookId"), optionalText(input, "title"),
                                               optionalText(input, "category"));
              });

    tools.add(u"books_import"_s, u"打开文件选择器导入用户选择的PDF，不读取正文。"_s, toolObject(OrderedJson::object()),
              [t](const OrderedJson&, const QString&) {
                  // The payload is empty because the user picks the file on the screen; the tool's
                  // answer is whatever the screen returns.
                  return t->presentation().present(QString::fromLatin1(presentation_kind::kImportBook),
                                                   OrderedJson::object());
              });

    OrderedJson category = OrderedJson::object();
    category["name"] = stringSchema();
    category["previous"] = stringSchema();
    tools.add(u"books_save_category"_s, u"新建或重命名书库分类。previous省略为新建。"_s, toolObject(category, {"name"}),
              [t](const OrderedJson& input, const QString&) { return async::startTask(booksSaveCategory(*t, input)); });

    // The description tells the model about the confirmation, but booksDelete is what enforces it,
    // whatever the model claims about the user's consent.
    tools.add(u"books_delete"_s, u"删除明确选定的书籍，执行前显示确认。"_s,
              toolObject(OrderedJson{{"bookId", stringSchema()}}, {"bookId"}),
              [t](const OrderedJson& input, const QString&) { return async::startTask(booksDelete(*t, input)); });
}

}  // namespace qiwu
