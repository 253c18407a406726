// The bazi screens: a saved case opened from its id to its chart panel
// painted in a shown window (target: under 50 ms; with a 断语 of the longest
// length a case may hold, under 200 ms), and one frame of scrolling
// through a list of 10 000 saved cases, cards built as they come into view
// and dropped far out of it (target: under 16.7 ms a frame, 60 frames a second, also deep in the list).
// The glossary and the case database are ready before timing, as they are
// once the program runs.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui_bazi_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <vector>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "bench_notes.h"
#include "components/bazi_list_item.h"
#include "components/bazi_panel.h"
#include "components/case_list_scaffold.h"
#include "components/theme.h"
#include "model/bazi_collection.h"
#include "pages/bazi_list_page.h"
#include "pages/bazi_page.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/case_limits.h"
#include "service/chart_glossary.h"
#include "service/diagnostics/diagnostic_database.h"
#include "utils/app_paths.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::ui;

namespace {

void waitFor(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Bazi sample(int i) {
    Bazi b = Bazi::create(QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i * 60));
    b.name = QStringLiteral("命主%1").arg(i);
    b.gender = i % 2;
    b.date = QDateTime(QDate(1950, 1, 1), QTime(8, 30)).addSecs(qint64(i) * 86400 * 3 + i * 600);
    b.isLunar = i % 3 == 0;
    b.summary = QStringLiteral("身弱，喜木火");
    if (i % 2) b.tags = QStringList{QStringLiteral("事业"), QStringLiteral("婚姻")};
    b.siZhu = QStringLiteral("庚午 庚辰 丙寅 乙未");
    return b;
}

// From the case's id to its panel painted with the notes in view.
void openSavedCaseToPaintedPanel(benchmark::State& state, std::optional<QString> summary) {
    ProviderContainer container;
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    Bazi record = sample(7);
    if (summary) record.summary = std::move(summary);
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { bazis(*db).put(record); });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(1000, 1400);
    window.show();
    for (auto _ : state) {
        BaziPageArgs args;
        args.caseId = record.id;
        auto* page = new BaziPage(container, args);
        layout->addWidget(page);
        // The panel comes with the record and shows on a later turn; its
        // layout and the notes' height follow from the events that showing
        // posts.
        waitFor([page] { return page->form() && page->form()->panel() && page->form()->panel()->isVisible(); });
        QCoreApplication::sendPostedEvents();
        layout->activate();
        benchmark::DoNotOptimize(window.grab());
        state.PauseTiming();
        delete page;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
void BM_OpenSavedCaseToPaintedPanel(benchmark::State& state) { openSavedCaseToPaintedPanel(state, std::nullopt); }
BENCHMARK(BM_OpenSavedCaseToPaintedPanel)->Unit(benchmark::kMillisecond);

void BM_OpenSavedCaseWithLongestNotes(benchmark::State& state) {
    openSavedCaseToPaintedPanel(state, bench::longNotes(case_limits::kMaxSummaryLength));
}
BENCHMARK(BM_OpenSavedCaseWithLongestNotes)->Unit(benchmark::kMillisecond);



// One frame: the list moves on by a fast flick's step, the posted events of
// the turn are handled and the window paints what came into view (building
// the cards that did). The counters give the 99th-percentile and the slowest
// frame, how many cards were built by the end and how many are alive.
void BM_ScrollListOf10000(benchmark::State& state) {
    ProviderContainer container;
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] {
        bazis(*db).clear();
        for (int i = 0; i < 10000; ++i) {
            Bazi b = sample(i);
            bazis(*db).put(b);
        }
    });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new BaziListPage(container);
    layout->addWidget(page);
    window.resize(1000, 1000);
    window.show();
    waitFor([page] { return page->rows().size() == 10000 && page->scaffold()->builtCount() > 0; });
    QScrollBar* bar = page->scaffold()->list()->verticalScrollBar();
    QWidget* viewport = page->scaffold()->list()->viewport();
    QCoreApplication::processEvents();
    std::vector<double> frames;
    frames.reserve(size_t(state.max_iterations));
    QElapsedTimer frame;
    for (auto _ : state) {
        frame.start();
        if (bar->value() >= bar->maximum()) bar->setValue(0);
        else bar->setValue(bar->value() + 240);
        QCoreApplication::sendPostedEvents();
        viewport->repaint();
        frames.push_back(frame.nsecsElapsed() / 1e6);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["slowest_ms"] = frames.back();
    state.counters["cards_built"] = page->scaffold()->builtCount();
    state.counters["cards_alive"] = double(page->findChildren<BaziListItem*>().size());
}
BENCHMARK(BM_ScrollListOf10000)->Unit(benchmark::kMillisecond)->Iterations(4000);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    AppPaths::setOverrideRoot(dir.path());
    Preferences::instance().reload();
    Theme::apply(Theme::light());
    QFuture<std::shared_ptr<const ChartGlossary>> glossary = ChartGlossary::load();
    waitFor([&] { return glossary.isFinished(); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppPaths::setOverrideRoot(QString());
    return 0;
}
