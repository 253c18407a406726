// The liuyao screens: a cast handed on by the casting input until its chart
// panel is painted in a shown window (target: under 30 ms), a saved case
// whose 断语 has the longest length a case may hold opened from its id to
// its painted panel (target: under 200 ms), and a chart JSON
// drawn off screen as an image 1280 pixels wide by LiuyaoChartView::snapshot
// (target: under 50 ms). The glossary is loaded before timing, as it is once
// per run of the program.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui_liuyao_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "bench_notes.h"
#include "components/liuyao_chart_view.h"
#include "components/liuyao_panel.h"
#include "components/theme.h"
#include "model/liuyao_collection.h"
#include "pages/liuyao_page.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/case_limits.h"
#include "service/diagnostics/diagnostic_database.h"
#include "service/ai_chart.h"
#include "service/ai_liuyao.h"
#include "service/chart_glossary.h"
#include "utils/app_paths.h"
#include "utils/json_util.h"
#include "utils/preferences.h"

using namespace qiwu;
using namespace qiwu::ui;

namespace {

const QDateTime kCastAt(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);

void loadGlossary() {
    QFuture<std::shared_ptr<const ChartGlossary>> loading = ChartGlossary::load();
    while (!loading.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_CastToPaintedPanel(benchmark::State& state) {
    ProviderContainer container;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(1000, 1100);
    window.show();
    const QList<YaoType> lines{YaoType::shaoyang, YaoType::shaoyin, YaoType::laoyang,
                               YaoType::shaoyin,  YaoType::shaoyang, YaoType::laoyin};
    for (auto _ : state) {
        LiuyaoPanelArgs args;
        args.yaos = lines;
        args.date = kCastAt;
        args.onBack = [] {};
        auto* panel = new LiuyaoPanel(container, args);
        layout->addWidget(panel);
        layout->activate();
        benchmark::DoNotOptimize(window.grab());
        state.PauseTiming();
        delete panel;
        QCoreApplication::sendPostedEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CastToPaintedPanel)->Unit(benchmark::kMillisecond);

void BM_OpenSavedCaseWithLongestNotes(benchmark::State& state) {
    ProviderContainer container;
    const std::shared_ptr<ObjectDatabase> db = isarClient();
    Liuyao record;
    record.question = QStringLiteral("问事业发展");
    record.zhuaGua = QStringLiteral("乾");
    record.yaoList = QList<YaoType>(6, YaoType::shaoyang);
    record.date = kCastAt;
    record.summary = bench::longNotes(case_limits::kMaxSummaryLength);
    record.createdAt = kCastAt;
    DiagnosticTransactions::diagnosticWriteTxn(db, [&] { liuyaos(*db).put(record); });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(1000, 1100);
    window.show();
    for (auto _ : state) {
        LiuyaoPageArgs args;
        args.caseId = record.id;
        auto* page = new LiuyaoPage(container, args);
        layout->addWidget(page);
        // The panel comes with the record and shows on a later turn; its
        // layout and the notes' height follow from the events that showing
        // posts.
        while (!page->form() || !page->form()->panel() || !page->form()->panel()->isVisible())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
BENCHMARK(BM_OpenSavedCaseWithLongestNotes)->Unit(benchmark::kMillisecond);

void BM_SnapshotAt1280(benchmark::State& state) {
    const AiChart chart(AiLiuyao().fromCountsJson({3, 2, 1, 0, 2, 1}, kCastAt));
    for (auto _ : state) {
        const auto view = LiuyaoChartView::snapshot(chart);
        benchmark::DoNotOptimize(view->toImage(1280, 2.0));
    }
}
BENCHMARK(BM_SnapshotAt1280)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The panel opens the case database: keep it out of the user's folders.
    QTemporaryDir folder;
    AppPaths::setOverrideRoot(folder.path());
    Preferences::instance().reload();
    Theme::apply(Theme::light());
    loadGlossary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
