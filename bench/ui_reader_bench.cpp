// The PDF reader on a 300-page book of about 30 MB, in an 800 by 1000
// window on the offscreen platform:
//   - opening at page 150 until that page is drawn sharp on screen, with an
//     engine of its own each time so that its helper process starts afresh
//     (the aim is below 150 ms);
//   - the same as a whole process: `reader_open_child`, linked as the
//     shipped program is, started afresh to open the book at page 150, draw
//     that page and exit, beside `mutool draw` and `pdftoppm` drawing the
//     same page of the same file at the same width into raw pixels and
//     encoding nothing, each timed from its start to its exit, round by
//     round in the same run, as medians of 15 rounds (a peer that is not
//     installed is left out; "x" is ours over the faster peer, the aim is
//     within twice);
//   - a page turn with the pages around the current one already drawn, up to
//     the repainted view (the aim is below 50 ms);
//   - paging through all 300 pages, each drawn sharp, with the resident
//     memory of the process and of the engine's helper together at its
//     highest ("peak_rss_MB", the aim is below 120 MB at 1920 by 1200; each
//     on its own in "reader_MB" and "helper_MB"; the two share the pages
//     of the program and its libraries, which "peak_pss_MB" counts once) and
//     the page images kept ("cache_MB"), in that window and in a 1920 by
//     1200 one.
//
//   build/bench/ui_reader_bench
#include "bench_books.h"
#include "bench_median.h"
#include "components/pdf_page_view.h"
#include "components/theme.h"
#include "pages/pdf_reader_page.h"
#include "platform/diagnostic_platform.h"
#include "service/local_book_library.h"
#include "service/pdf_engine.h"
#include "utils/app_paths.h"
#include "utils/future_util.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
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
QString g_folder;  // the temporary folder: the book and the library's root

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

std::unique_ptr<PdfReaderPage> openReader(int page, QSize window = kWindow,
                                          PdfEngine& engine = PdfEngine::shared()) {
    PdfReaderPage::Options options;
    options.initialPage = page;
    PdfReaderPage::Collaborators collaborators = PdfReaderPage::Collaborators::defaults();
    collaborators.open = engine.opener();
    auto reader = std::make_unique<PdfReaderPage>(g_book, *g_library, options, collaborators);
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

// The resident bytes of another process; 0 when it is gone.
qint64 residentBytesOf(qint64 pid) {
    if (pid <= 0) return 0;
    QFile statm(u"/proc/%1/statm"_s.arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

// The proportional set size of a process (0 for this one): its resident
// memory with each page shared with others counted in part; 0 when unknown.
qint64 proportionalBytesOf(qint64 pid) {
    QFile rollup(pid > 0 ? u"/proc/%1/smaps_rollup"_s.arg(pid) : u"/proc/self/smaps_rollup"_s);
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void BM_OpenAtPage150(benchmark::State& state) {
    for (auto _ : state) {
        // A warm program, but a helper of its own started by this open.
        state.PauseTiming();
        auto engine = std::make_unique<PdfEngine>();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<PdfReaderPage> reader = openReader(kStartPage, kWindow, *engine);
        if (!waitUntil([&] { return reader->isReady() && sharp(*reader, kStartPage); })) {
            state.SkipWithError("page not drawn");
            return;
        }
        reader->pageView()->viewport()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        reader.reset();
        engine.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAtPage150)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// Wall time from starting `program` until it ended, its output thrown away
// unless `drawnLine` asks that it printed "drawn" first; a negative time when
// it failed.
double timeProcess(const QString& program, const QStringList& arguments, bool drawnLine) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    if (!drawnLine) child.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    child.start(program, arguments);
    if (!child.waitForStarted(30'000)) return -1;
    if (!child.waitForFinished(30'000)) return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) return -1;
    if (drawnLine && !child.readAllStandardOutput().startsWith("drawn")) return -1;
    return seconds;
}

// One program of the whole-process row and its times.
struct Opener {
    std::string name;
    QString program;
    QStringList arguments;
    bool drawnLine = false;
    std::vector<double> seconds;
};

// A book opened at page 150 by a program started afresh, the page drawn and
// the program ended: `reader_open_child` (linked as the shipped program is,
// so it loads what the user's program loads) beside `mutool draw` and
// `pdftoppm` drawing the same page of the same file at the same width. Each
// side is timed from its start to its exit: a peer's drawing cannot be told
// apart from its exit from outside, so the child's exit (its helper ended,
// its objects torn down) counts too. The child's "drawn" line only tells a
// run that drew the page from one that did not. The child's helper hands
// the page on as raw pixels and nothing is encoded, so the peers do the
// same: each draws the page in full colour and writes it as a raw PPM to the
// null device, which costs no measurable time, where a PNG would spend most
// of theirs on compressing the page's image. Neither side connects to a
// display either (the child runs on the offscreen platform): the user's
// program does, so its wait is longer than the child's by that connection,
// which the ratio leaves out of both sides. Each round runs all of them, in
// an order that rotates from round to round so that any drift of the machine
// spreads evenly; the figures are medians, and "x" is ours over the faster
// peer (the aim is 2 or less).
void BM_OpenWholeProcess(benchmark::State& state) {
    const QString book = g_folder + u"/book.pdf"_s;
    const QString page = QString::number(kStartPage);
    const QString width = QString::number(kWindow.width());
    std::vector<Opener> openers;
    openers.push_back({"qiwu", QStringLiteral(QIWU_OPEN_CHILD_PATH),
                       {g_folder, QStringLiteral(QIWU_PDF_HELPER_PATH)}, true, {}});
    // mutool's PNM is grey unless told otherwise; "-c rgb" draws the pixels
    // its PNG would hold.
    if (const QString mutool = QStandardPaths::findExecutable(u"mutool"_s); !mutool.isEmpty())
        openers.push_back({"mutool", mutool,
                           {u"draw"_s, u"-q"_s, u"-w"_s, width, u"-c"_s, u"rgb"_s, u"-F"_s, u"pnm"_s, u"-o"_s,
                            QProcess::nullDevice(), book, page}});
    // Without a file name pdftoppm writes its PPM to its output, the null
    // device here.
    if (const QString pdftoppm = QStandardPaths::findExecutable(u"pdftoppm"_s); !pdftoppm.isEmpty())
        openers.push_back({"pdftoppm", pdftoppm,
                           {u"-f"_s, page, u"-l"_s, page, u"-scale-to-x"_s, width, u"-scale-to-y"_s, u"-1"_s, book}});
    // A first run of each warms the files.
    for (const Opener& o : openers) {
        if (timeProcess(o.program, o.arguments, o.drawnLine) < 0) {
            state.SkipWithError((o.name + ": the page was not drawn").c_str());
            return;
        }
    }
    size_t round = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < openers.size(); ++i) {
            Opener& o = openers[(round + i) % openers.size()];
            const double seconds = timeProcess(o.program, o.arguments, o.drawnLine);
            if (seconds < 0) {
                state.SkipWithError((o.name + ": the page was not drawn").c_str());
                return;
            }
            o.seconds.push_back(seconds);
        }
        state.SetIterationTime(openers.front().seconds.back());
        ++round;
    }
    const double ours = bench::median(openers.front().seconds) * 1000;
    double fastestPeer = 0;
    for (size_t i = 1; i < openers.size(); ++i) {
        const double ms = bench::median(openers[i].seconds) * 1000;
        state.counters[openers[i].name + "_ms"] = ms;
        fastestPeer = fastestPeer > 0 ? std::min(fastestPeer, ms) : ms;
    }
    state.counters["qiwu_ms"] = ours;
    if (fastestPeer > 0) state.counters["x"] = ours / fastestPeer;
    if (openers.size() == 1) state.SetLabel("no peer installed");
}
BENCHMARK(BM_OpenWholeProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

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
    qint64 pssPeak = 0;
    qint64 readerPeak = 0;
    qint64 helperPeak = 0;
    qint64 cache = 0;
    for (auto _ : state) {
        // A helper of its own, whose memory counts from its start.
        PdfEngine engine;
        std::unique_ptr<PdfReaderPage> reader =
            openReader(1, QSize(int(state.range(0)), int(state.range(1))), engine);
        for (int page = 1; page <= kPages; ++page) {
            reader->goToPage(page, 0);
            if (!waitUntil([&] { return reader->isReady() && sharp(*reader, page); })) {
                state.SkipWithError("page not drawn");
                return;
            }
            reader->pageView()->viewport()->repaint();
            const qint64 own = diagnostic_platform::residentMemoryBytes();
            const qint64 helper = residentBytesOf(engine.helperProcessId());
            peak = std::max(peak, own + helper);
            pssPeak = std::max(pssPeak, proportionalBytesOf(0) + proportionalBytesOf(engine.helperProcessId()));
            readerPeak = std::max(readerPeak, own);
            helperPeak = std::max(helperPeak, helper);
            cache = std::max(cache, reader->pageView()->cachedBytes());
        }
    }
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["peak_pss_MB"] = pssPeak / 1e6;
    state.counters["reader_MB"] = readerPeak / 1e6;
    state.counters["helper_MB"] = helperPeak / 1e6;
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
    qiwu::PdfEngine::setDefaultHelperProgram(QStringLiteral(QIWU_PDF_HELPER_PATH));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::apply(Theme::light());
    QTemporaryDir dir;
    g_folder = dir.path();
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
