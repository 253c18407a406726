// Start-up of 栖梧 beside a bare Qt window, both as whole processes on the same
// window system, in one run: the time from starting the process to its first
// painted frame, the time until the process has ended, the processor time it
// used and its peak resident memory. The program is the shipped `qiwu` binary, started with
// QIWU_EXIT_AFTER_FIRST_FRAME (it writes "frame" once its first frame is on
// screen and quits); the peer is `bare_window`, a program of its own linked to
// Qt Widgets only. The two alternate run by run and the figures are medians.
//
// Every child runs with a fresh temporary HOME and XDG folders, so the user's
// own cases and settings are never touched; one untimed start first creates
// the databases, so the figures are those of an ordinary (warm) start.
// Children draw on a private Xvfb server when one is installed (and
// QT_QPA_PLATFORM is not set), else offscreen.
//
//   build/bench/startup_bench
#include "bench_median.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kStartupRuns = 25;

struct ChildRun {
    double frameSeconds = 0;    // start to the "frame" line
    double processSeconds = 0;  // start to the end of the process
    double peakMiB = 0;         // the child's peak resident memory
    double cpuSeconds = 0;      // user and system time of all its threads: steadier than the
                                // clock on a busy machine
};

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Starts `argv` with its standard output on a new pipe (standard error
// discarded); returns the process id and the pipe's read end.
std::optional<std::pair<pid_t, int>> spawnWithOutput(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    return std::pair{pid, fds[0]};
}

// Reads from `fd` until a whole line has come (or 30 s have passed).
std::optional<std::string> readLine(int fd) {
    std::string line;
    const double deadline = monotonicSeconds() + 30;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int left = int((deadline - monotonicSeconds()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        line.append(buffer, size_t(n));
    }
    return line.substr(0, line.find('\n'));
}

std::optional<ChildRun> runOnce(const std::string& program) {
    ChildRun run;
    const double start = monotonicSeconds();
    const auto child = spawnWithOutput({program});
    if (!child) return std::nullopt;
    const std::optional<std::string> line = readLine(child->second);
    run.frameSeconds = monotonicSeconds() - start;
    if (!line) kill(child->first, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(child->first, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.processSeconds = monotonicSeconds() - start;
    close(child->second);
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!line || *line != "frame" || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return run;
}

void BM_StartupBesideBareWindow(benchmark::State& state) {
    const std::string program = QIWU_PROGRAM_PATH;
    const std::string bare = QIWU_BARE_WINDOW_PATH;
    if (!runOnce(program)) {  // creates the databases
        state.SkipWithError("qiwu did not paint a first frame (or did not end cleanly)");
        return;
    }
    std::vector<ChildRun> ours, peer;
    for (auto _ : state) {
        // Alternating which goes first spreads any drift of the machine evenly.
        const bool bareFirst = ours.size() % 2 == 0;
        std::optional<ChildRun> a = runOnce(bareFirst ? bare : program);
        std::optional<ChildRun> b = runOnce(bareFirst ? program : bare);
        if (!a || !b) {
            state.SkipWithError("a child did not paint a first frame (or did not end cleanly)");
            return;
        }
        ours.push_back(bareFirst ? *b : *a);
        peer.push_back(bareFirst ? *a : *b);
        state.SetIterationTime(ours.back().frameSeconds);
    }
    auto medianOf = [](const std::vector<ChildRun>& runs, double ChildRun::*field, double scale) {
        std::vector<double> values;
        for (const ChildRun& r : runs) values.push_back(r.*field * scale);
        return qiwu::bench::median(values);
    };
    const double frame = medianOf(ours, &ChildRun::frameSeconds, 1000);
    const double bareFrame = medianOf(peer, &ChildRun::frameSeconds, 1000);
    const double process = medianOf(ours, &ChildRun::processSeconds, 1000);
    const double bareProcess = medianOf(peer, &ChildRun::processSeconds, 1000);
    const double mib = medianOf(ours, &ChildRun::peakMiB, 1);
    const double bareMib = medianOf(peer, &ChildRun::peakMiB, 1);
    state.counters["frame_ms"] = frame;
    state.counters["bare_frame_ms"] = bareFrame;
    state.counters["frame_x"] = bareFrame > 0 ? frame / bareFrame : 0;  // target <= 1.5
    state.counters["process_ms"] = process;
    state.counters["bare_process_ms"] = bareProcess;
    state.counters["process_x"] = bareProcess > 0 ? process / bareProcess : 0;
    const double cpu = medianOf(ours, &ChildRun::cpuSeconds, 1000);
    const double bareCpu = medianOf(peer, &ChildRun::cpuSeconds, 1000);
    state.counters["cpu_ms"] = cpu;
    state.counters["bare_cpu_ms"] = bareCpu;
    state.counters["peak_MiB"] = mib;
    state.counters["bare_peak_MiB"] = bareMib;
}
BENCHMARK(BM_StartupBesideBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kStartupRuns);

// A private X server for the children, on a display it picks itself; ended
// with the bench.
class PrivateXServer {
public:
    bool start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return false;
        const auto child = spawnWithOutput(
            {xvfb.toStdString(), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1920x1200x24"});
        if (!child) return false;
        m_pid = child->first;
        const std::optional<std::string> display = readLine(child->second);
        close(child->second);
        if (!display || display->empty()) return false;
        setenv("DISPLAY", (":" + *display).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    ~PrivateXServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A fresh home for every child of this run: nothing of the user's is read or written.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QDir root(home.path());
    for (const char* sub : {"config", "data", "cache", "state", "Documents"}) root.mkpath(QString::fromLatin1(sub));
    auto in = [&](const char* sub) { return root.filePath(QString::fromLatin1(sub)).toStdString(); };
    setenv("HOME", home.path().toStdString().c_str(), 1);
    setenv("XDG_CONFIG_HOME", in("config").c_str(), 1);
    setenv("XDG_DATA_HOME", in("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", in("cache").c_str(), 1);
    setenv("XDG_STATE_HOME", in("state").c_str(), 1);
    setenv("QIWU_EXIT_AFTER_FIRST_FRAME", "1", 1);

    PrivateXServer server;
    const char* platform = "as set";
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        if (server.start()) {
            platform = "Xvfb";
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            platform = "offscreen";
        }
    }
    std::fprintf(stderr, "children paint on: %s (QT_QPA_PLATFORM=%s)\n", platform, qgetenv("QT_QPA_PLATFORM").constData());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
