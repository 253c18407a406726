// The knowledge and book tools through their handlers, as a task calls them:
// a first knowledge_search of a task on the shipped corpus (the user's
// question, the task's evidence record, the caution excerpts), and a
// books_search over 80 pages of a generated 300-page PDF that holds no hit,
// so every page of the span is read and searched.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "agent/book_tools.h"
#include "agent/domain_tools.h"
#include "agent/knowledge_tools.h"
#include "agent/memory_tools.h"
#include "agent/presentation_coordinator.h"
#include "model/setting.h"
#include "providers/isar_provider.h"
#include "service/ai_knowledge.h"
#include "service/ai_memory_store.h"
#include "service/case_store.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"
#include "utils/json_util.h"

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the search tools by name through a registry, as an agent run would, and checks each
// result's ok flag. Both benchmarks make a two-message run state with taskFor(), wire tools to it
// with buildFor() and block in waitFor() until the handler's future ends. The databases, the
// generated book and the library's root all lie under g_dir, which main sets before any benchmark
// runs. The knowledge benchmark resets its run state in each iteration, while the book benchmark
// prepares its library once and times only the calls.
constexpr int kBookPages = 300;

// Points to a local of main, so it is valid only while the benchmarks run; Setup, makeBook() and
// the book benchmark dereference it without a check.
QTemporaryDir* g_dir = nullptr;

const QStringList kQuestions{
    u"六爻里什么是用神？"_s,       u"反吟伏吟怎么理解"_s,     u"进神退神有什么区别"_s, u"卦身是什么意思"_s,
    u"伤官见官为什么不好"_s,       u"七杀有制是什么意思"_s,   u"正月丙火怎么看"_s,     u"三冬甲木如何理解"_s,
    u"六爻旬空什么情况下不算空"_s, u"月破的爻能不能用"_s,     u"动爻化回头克怎么断"_s, u"世应如何判断"_s,
    u"八字身弱能否用财"_s,         u"八字从格的条件有哪些"_s, u"伏神什么情况下有用"_s, u"六亲持世是什么意思"_s,
    u"八字食神生财如何理解"_s,     u"独发独静是什么"_s,       u"暗动是什么意思"_s,     u"八字羊刃驾杀怎么理解"_s};

// The initialisers run in declaration order and read g_dir, so the first setup() call must come
// after main has set it, and caseDb must stay above store.
struct Setup {
    std::shared_ptr<ObjectDatabase> caseDb =
        ObjectDatabase::open(caseCollectionSchemas(), g_dir->path(), QStringLiteral("default"));
    std::shared_ptr<AiMemoryStore> memory = std::make_shared<AiMemoryStore>(
        ObjectDatabase::open({&settingSchema()}, g_dir->path(), QStringLiteral("ai_memory")), QStringLiteral("local"),
        AiMemoryStore::Guard{});
    std::shared_ptr<CaseStore> store = std::make_shared<CaseStore>(caseDb, QStringLiteral("local"));
    std::shared_ptr<PresentationCoordinator> presentation = std::make_shared<PresentationCoordinator>();
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

// Runs the event loop until the future has finished; a future finished on a
// worker wakes the loop through its watcher.
template <class T>
T waitFor(QFuture<T> future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        // The callback refers to the local loop, so this block must not be left before it has run;
        // exec() holds the thread here until quit().
        future_util::whenFinished(&loop, future, [&loop](const QFuture<T>&) { loop.quit(); });
        loop.exec();
    }
    return future_util::awaitResult(future);
}

AgentRunState taskFor(const QString& request) {
    AgentRunState state;
    state.json()["id"] = "bench";
    OrderedJson messages = OrderedJson::array();
    messages.push_back(agentTextMessage(std::string("system"), std::string("提示")));
    messages.push_back(agentTextMessage(u"user"_s, request));
    state.json()["messages"] = messages;
    // Index 1 is the user message, right after the system message. BM_KnowledgeSearchHandler
    // relies on this layout when it replaces messages[1].
    state.setContextStart(1);
    return state;
}

// The tools read the state through a pointer, so the caller's state must outlive the registry.
// Without books, the bookTools service stays null, as in the knowledge benchmark.
std::shared_ptr<const ToolRegistry> buildFor(AgentRunState& state, std::shared_ptr<BookTools> books = {}) {
    Setup& s = setup();
    AgentRunState* st = &state;
    auto memoryTools =
        std::make_shared<MemoryTools>(s.memory, state, [st] { return DomainTools::currentRequestOf(st->json()); });
    memoryTools->refresh();
    DomainTools::Services services;
    services.caseStore = s.store;
    services.presentation = s.presentation;
    services.memoryTools = memoryTools;
    services.bookTools = std::move(books);
    return std::make_shared<DomainTools>(state, services)->build();
}

// A new task's first search: the user's question is what is searched.
void BM_KnowledgeSearchHandler(benchmark::State& state) {
    // Loads the shared catalog before timing, so the first iteration does not include parsing and
    // indexing the corpus.
    waitFor(BundledAiKnowledge::instance().catalog());
    AgentRunState run = taskFor(kQuestions[0]);
    const auto registry = buildFor(run);
    qint64 n = 0;
    qint64 sources = 0;
    for (auto _ : state) {
        OrderedJson& task = run.json();
        // What a search recorded in the run state would make the next call a later search of the
        // same task. Erasing these keys makes each iteration a first search; on the first pass
        // there may be nothing to erase.
        for (const char* key : {"knowledgeAttempted", "knowledgeOutline", "knowledgeCandidates", "knowledgePending",
                                "knowledgeCompleted", "sources"})
            task.erase(key);
        // n is still the count of finished calls here and rises only in the call below: the first
        // iteration takes question 0 with id bench:1, and the 21st takes question 0 again, since
        // 20 % 20 is 0.
        task["messages"][1] = agentTextMessage(u"user"_s, kQuestions[n % kQuestions.size()]);
        const OrderedJson result = waitFor(registry->execute(u"knowledge_search"_s, OrderedJson{{"query", "用神"}},
                                                             u"bench:%1"_s.arg(++n)));
        if (result.value("ok", false) != true) state.SkipWithError("search failed");
        sources += qint64(result.at("sources").size());
    }
    state.counters["sources_per_call"] = double(sources) / double(n);
}
BENCHMARK(BM_KnowledgeSearchHandler)->Unit(benchmark::kMillisecond);

// Text pages only: the search cost is the text layer, not the file size.
QString makeBook() {
    const QString path = g_dir->filePath(u"book.pdf"_s);
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(150);
    QPainter painter(&writer);
    painter.setFont(QFont(u"Noto Sans CJK SC"_s, 11));
    // The text must not contain the searched word 用神, or the search could end before it has read
    // the full span.
    const QString text = u"宇宙洪荒，寒来暑往，秋收冬藏。闰余成岁，律吕调阳。云腾致雨，露结为霜。"_s.repeated(8);
    for (int page = 0; page < kBookPages; ++page) {
        // The writer opens with a page already started, so a break before page 0 would leave a
        // blank page and make 301.
        if (page > 0) writer.newPage();
        painter.drawText(QRect(60, 60, 700, 1000), Qt::TextWordWrap, u"第%1面 "_s.arg(page + 1) + text);
    }
    // Completes the PDF on disk before its path is handed to the import.
    painter.end();
    return path;
}

void BM_BooksSearch80Pages(benchmark::State& state) {
    // Set before the library is created and loaded, so that paths taken from AppPaths fall inside
    // the temporary directory.
    AppPaths::setOverrideRoot(g_dir->filePath(u"app"_s));
    // Never deleted, so the reference BookTools receives stays valid for as long as any registry
    // uses it.
    static LocalBookLibrary* library = new LocalBookLibrary;
    waitFor(library->load());
    const LibraryBook book = waitFor(library->importPdf(u"bench.pdf"_s, makeBook()));
    AgentRunState run = taskFor(u"在书库里查一下"_s);
    const auto registry = buildFor(run, std::make_shared<BookTools>(*library));
    qint64 n = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const OrderedJson result =
            waitFor(registry->execute(u"books_search"_s, OrderedJson{{"bookId", book.id.toStdString()}, {"query", "用神"}},
                                      u"bench:%1"_s.arg(++n)));
        // Manual timing expects seconds: 250,000,000 ns is reported as 0.25. The checks below are
        // left out of the time.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // A missing searchedThrough reads as 0 and fails too, so a search that stopped early
        // cannot pass as a fast one.
        if (result.value("ok", false) != true || result.value("searchedThrough", 0) != 80)
            state.SkipWithError("search did not read 80 pages");
    }
}
BENCHMARK(BM_BooksSearch80Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qiwu::PdfEngine::setDefaultHelperProgram(QStringLiteral(QIWU_PDF_HELPER_PATH));
    // Qt picks its platform plugin while QGuiApplication is constructed, so this must come before
    // it. Offscreen needs no display, yet still allows the fonts and painting makeBook() uses.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
