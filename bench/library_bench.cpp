// The book library's heavy paths on a 300-page PDF of about 30 MB: an import
// (streamed copy, digest, page count) followed by its cover, and the text of
// 50 pages through the page-text stream. While an import runs, a 1 ms timer
// on the UI thread measures the longest time the UI thread was held up
// ("ui_gap_ms"; the aim is below 16 ms).
//
//   build/bench/library_bench
#include "bench_books.h"
#include "service/local_book_library.h"
#include "service/local_pdf_text.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

using namespace qiwu;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kPages = 300;
constexpr int kTextPages = 50;

QTemporaryDir* g_dir = nullptr;
QString g_pdf;

QString makeBook() { return bench::writeHeavyBook(g_dir->filePath(u"book.pdf"_s), kPages); }

// Runs the event loop until `future` has finished, while a 1 ms timer notes
// the longest gap between its ticks. Returns that gap in milliseconds.
template <class T>
double runUntilDone(const QFuture<T>& future) {
    QEventLoop loop;
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    future_util::whenFinished(&loop, future, [&loop](const QFuture<T>&) { loop.quit(); });
    sinceTick.start();
    ticks.start();
    loop.exec();
    return longest;
}

void BM_ImportWithCover(benchmark::State& state) {
    double worstGap = 0;
    int round = 0;
    for (auto _ : state) {
        AppPaths::setOverrideRoot(g_dir->filePath(u"app%1"_s.arg(round++)));
        LocalBookLibrary library;
        runUntilDone(library.load());

        QElapsedTimer timer;
        timer.start();
        QFuture<LibraryBook> imported = library.importPdf(u"book.pdf"_s, g_pdf);
        worstGap = std::max(worstGap, runUntilDone(imported));
        QFuture<std::optional<QString>> cover = library.coverFile(imported.result());
        worstGap = std::max(worstGap, runUntilDone(cover));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!cover.result()) state.SkipWithError("no cover");
    }
    state.counters["ui_gap_ms"] = worstGap;
    state.counters["file_MB"] = QFileInfo(g_pdf).size() / 1e6;
}
BENCHMARK(BM_ImportWithCover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PageText50(benchmark::State& state) {
    qint64 characters = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        characters = 0;
        QFuture<void> done = local_pdf_text::consumePdfText(
            local_pdf_text::loadLocalPdfText(g_pdf, 1, kTextPages),
            [&characters](const PdfPageText& page) {
                characters += page.text.size();
                return QtFuture::makeReadyFuture(true);
            },
            [] { return QtFuture::makeReadyFuture(); });
        runUntilDone(done);
        done.waitForFinished();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["ms_per_page"] = timer.nsecsElapsed() / 1e6 / kTextPages;
    }
    if (characters == 0) state.SkipWithError("no text read");
}
BENCHMARK(BM_PageText50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    qiwu::PdfEngine::setDefaultHelperProgram(QStringLiteral(QIWU_PDF_HELPER_PATH));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    g_pdf = makeBook();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppPaths::setOverrideRoot(QString());
    return 0;
}
