// The PDF reader on a 300-page book of about 30 MB, in an 800 by 1000
// window on the offscreen platform:
//   - opening at page 150 until that page is drawn sharp on screen
//     (the aim is below 300 ms);
//   - a page turn with the pages around the current one already drawn, up to
//     the repainted view (the aim is below 50 ms);
//   - paging through all 300 pages, each drawn sharp, with the resident
//     memory of the process at its highest ("peak_rss_MB", the aim is below
//     150 MB) and the page images kept ("cache_MB"), in that window and in
//     a 1920 by 1200 one.
//
//   build/bench/ui_reader_bench
#include "bench_books.h"
#include "components/pdf_page_view.h"
#include "components/theme.h"
#include "pages/pdf_reader_page.h"
#include "platform/diagnostic_platform.h"
#include "service/local_book_library.h"
#include "service/pdf_helper.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPages = 300;
constexpr int kStartPage = 150;
const QSize kWindow(800, 1000);

LocalBookLibrary* g_library = nullptr;
LibraryBook g_book;

// Runs the event loop until `done` holds; false after a minute without.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60'000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

std::unique_ptr<PdfReaderPage> openReader(int page, QSize window = kWindow) {
    PdfReaderPage::Options options;
    options.initialPage = page;
    auto reader = std::make_unique<PdfReaderPage>(g_book, *g_library, options);
    reader->resize(window);
    reader->show();
    return reader;
}

bool sharp(PdfReaderPage& reader, int page) { return reader.pageView()->hasSharpImage(page - 1); }

bool neighboursSharp(PdfReaderPage& reader, int page) {
    for (int p = std::max(1, page - 1); p <= std::min(kPages, page + 1); ++p)
        if (!sharp(reader, p)) return false;
    return true;
}

void BM_OpenAtPage150(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<PdfReaderPage> reader = openReader(kStartPage);
        if (!waitUntil([&] { return reader->isReady() && sharp(*reader, kStartPage); })) {
            state.SkipWithError("page not drawn");
            return;
        }
        reader->pageView()->viewport()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        reader.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAtPage150)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PageTurn(benchmark::State& state) {
    std::unique_ptr<PdfReaderPage> reader = openReader(kStartPage);
    int page = kStartPage;
    if (!waitUntil([&] { return reader->isReady() && neighboursSharp(*reader, page); })) {
        state.SkipWithError("pages not drawn");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        page = page < kPages ? page + 1 : kStartPage;
        reader->goToPage(page, 0);
        reader->pageView()->viewport()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!sharp(*reader, page)) state.SkipWithError("turned to a page not yet drawn");
        state.PauseTiming();
        waitUntil([&] { return neighboursSharp(*reader, page); });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PagingMemory(benchmark::State& state) {
    qint64 peak = 0;
    qint64 cache = 0;
    for (auto _ : state) {
        std::unique_ptr<PdfReaderPage> reader = openReader(1, QSize(int(state.range(0)), int(state.range(1))));
        for (int page = 1; page <= kPages; ++page) {
            reader->goToPage(page, 0);
            if (!waitUntil([&] { return reader->isReady() && sharp(*reader, page); })) {
                state.SkipWithError("page not drawn");
                return;
            }
            reader->pageView()->viewport()->repaint();
            peak = std::max(peak, diagnostic_platform::residentMemoryBytes());
            cache = std::max(cache, reader->pageView()->cachedBytes());
        }
    }
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["cache_MB"] = cache / 1e6;
}
// The window of the other benches, and a wide one whose larger page images
// lean on the cache's budget.
BENCHMARK(BM_PagingMemory)
    ->Args({kWindow.width(), kWindow.height()})
    ->Args({1920, 1200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> helper = qiwu::pdf_helper::runIfAsked(argc, argv)) return *helper;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(Theme::light());
    QTemporaryDir dir;
    AppPaths::setOverrideRoot(dir.filePath(u"app"_s));
    const QString pdf = bench::writeHeavyBook(dir.filePath(u"book.pdf"_s), kPages);
    LocalBookLibrary library;
    g_library = &library;
    try {
        // The library's answers arrive on this thread: wait with its events running.
        QFuture<void> loaded = library.load();
        waitUntil([&] { return loaded.isFinished(); });
        future_util::awaitResult(loaded);
        QFuture<LibraryBook> imported = library.importPdf(u"book.pdf"_s, pdf);
        waitUntil([&] { return imported.isFinished(); });
        g_book = future_util::awaitResult(imported);
    } catch (...) {
        qFatal("the bench book could not be imported");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppPaths::setOverrideRoot(QString());
    return 0;
}
