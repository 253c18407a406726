// Start-up of 栖梧: the time from starting the process to the first painted
// frame of the root view, and the resident memory at that moment, beside the
// same for a bare Qt window in the same run (the floor any Qt program pays).
// Each iteration runs this program again as a child ("--child <folder>", or
// "--bare") that starts the application over a private folder, reports when
// its first frame is painted, and exits. The first child creates the
// databases and is not timed, so the figures are those of an ordinary (warm)
// start. Children paint offscreen unless QT_QPA_PLATFORM says otherwise; on
// an X server:
//
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/bench/startup_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app_startup.h"
#include "qiwu_application.h"
#include "utils/app_paths.h"
#include "platform/brightness.h"
#include "utils/common.h"

namespace {

QString g_self;
QString g_folder;

qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void reportFrame() {
    std::printf("frame %lld\n", static_cast<long long>(residentBytes()));
    std::fflush(stdout);
}

// A window that paints its background and nothing else.
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        if (!m_reported) {
            m_reported = true;
            // After this frame reaches the window system, as the root view's report.
            QTimer::singleShot(0, qApp, [] {
                reportFrame();
                qApp->exit(0);
            });
        }
    }

private:
    bool m_reported = false;
};

int runBare(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(1100, 760);
    window.show();
    QTimer::singleShot(20000, &app, [&app] { app.exit(2); });
    return app.exec();
}

int runChild(int argc, char** argv, const char* folder) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qiwu::ui::QiwuApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qiwu"));
    qiwu::AppPaths::setOverrideRoot(QString::fromLocal8Bit(folder));
    qiwu::platform::setSystemBrightnessOverride(false);
    const std::unique_ptr<qiwu::ui::MyApp> root = qiwu::ui::startApplication(app);
    QObject::connect(root.get(), &qiwu::ui::MyApp::firstFrameShown, &app, [&app] {
        reportFrame();
        app.exit(0);
    });
    // A start that never paints is a failure, not a hang.
    QTimer::singleShot(20000, &app, [&app] { app.exit(2); });
    return app.exec();
}

// Runs one child; returns the seconds to its first frame and its resident bytes.
bool runOnce(double* seconds, qint64* rss, bool bare = false) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    child.start(g_self, bare ? QStringList{QStringLiteral("--bare")} : QStringList{QStringLiteral("--child"), g_folder});
    QByteArray out;
    while (!out.contains('\n')) {
        if (!child.waitForReadyRead(30000)) return false;
        out += child.readAllStandardOutput();
    }
    *seconds = timer.nsecsElapsed() / 1e9;
    child.waitForFinished(30000);
    const QList<QByteArray> parts = out.trimmed().split(' ');
    if (parts.value(0) != "frame") return false;
    *rss = parts.value(1).toLongLong();
    return true;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    double seconds = 0;
    qint64 rss = 0;
    if (!runOnce(&seconds, &rss)) {  // creates the databases
        state.SkipWithError("the application did not paint a first frame");
        return;
    }
    double rssSum = 0;
    for (auto _ : state) {
        if (!runOnce(&seconds, &rss)) {
            state.SkipWithError("the application did not paint a first frame");
            return;
        }
        state.SetIterationTime(seconds);
        rssSum += double(rss);
    }
    state.counters["rss_MiB"] = benchmark::Counter(rssSum / double(state.iterations()) / (1024.0 * 1024.0));
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: a bare Qt window in the same run. The target is the root view
// within 1.3 times this.
void BM_BareWindowToFirstFrame(benchmark::State& state) {
    double seconds = 0;
    qint64 rss = 0;
    double rssSum = 0;
    for (auto _ : state) {
        if (!runOnce(&seconds, &rss, true)) {
            state.SkipWithError("the bare window did not paint a first frame");
            return;
        }
        state.SetIterationTime(seconds);
        rssSum += double(rss);
    }
    state.counters["rss_MiB"] = benchmark::Counter(rssSum / double(state.iterations()) / (1024.0 * 1024.0));
}
BENCHMARK(BM_BareWindowToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return runChild(argc, argv, argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--bare") == 0) return runBare(argc, argv);
    QCoreApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    QTemporaryDir folder;
    g_folder = folder.path();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
