// The quit signals, in a child process of their own: the first reaches the
// event loop with its number and the program goes on to its road out; while
// that road runs a SIGTERM or SIGHUP changes nothing, and a SIGINT (Ctrl+C
// pressed again) ends the process at once, by that signal. A helper program
// started while the pipe is made never holds the pipe.
#include "platform/quit_signals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "support/test_registry.h"

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

using namespace qiwu;

namespace {

constexpr char kSignalChildFirst[] = "QIWU_TEST_SIGNAL_CHILD_FIRST";
constexpr char kSignalChildSecond[] = "QIWU_TEST_SIGNAL_CHILD_SECOND";
constexpr char kPipeChild[] = "QIWU_TEST_QUIT_PIPE_CHILD";
// The child's statuses when it outlived what should have ended it.
constexpr int kFirstNotRouted = 70;
constexpr int kSecondTaken = 71;
// The pipe child's statuses.
constexpr int kPipeNotWatched = 72;
constexpr int kPipeHeldByHelper = 73;

// The child: the first signal is sent once the event loop runs; the loop
// ends with 128 + the number it was handed. The road out that follows says
// "road" and sends the second; outliving it, the child returns the first's
// status, as main would.
int runSignalledChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int first = qEnvironmentVariableIntValue(kSignalChildFirst);
    const int second = qEnvironmentVariableIntValue(kSignalChildSecond);
    platform::routeQuitSignals(&app, [](int signal) { QCoreApplication::exit(128 + signal); });
    QTimer::singleShot(0, &app, [first] { ::kill(::getpid(), first); });
    if (app.exec() != 128 + first) return kFirstNotRouted;
    std::fputs("road\n", stdout);
    std::fflush(stdout);
    ::kill(::getpid(), second);
    // The same request: the first stays the one taken.
    if (platform::takenQuitSignal() != first) return kSecondTaken;
    return 128 + first;
}

#ifdef Q_OS_LINUX
// Armed in the pipe child only: each pipe made in this process starts a
// helper program at once, before its maker can do anything more, as the
// session bus's launcher or the PDF helper may start on another thread.
std::atomic<bool> g_helperAtEachPipe{false};
std::atomic<int> g_pipesWatched{0};
std::atomic<int> g_pipesHeldByHelper{0};

void startHelperOver(const int ends[2]) {
    // Disarmed meanwhile, should starting the helper make a pipe itself.
    if (!g_helperAtEachPipe.exchange(false)) return;
    ++g_pipesWatched;
    const QByteArray probe = "[ -e /proc/self/fd/" + QByteArray::number(ends[0]) + " ] || [ -e /proc/self/fd/" +
                             QByteArray::number(ends[1]) + " ]";
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* arguments[] = {shell, option, const_cast<char*>(probe.constData()), nullptr};
    pid_t helper = 0;
    if (::posix_spawn(&helper, shell, nullptr, nullptr, arguments, environ) != 0) {
        g_helperAtEachPipe = true;
        return;
    }
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++g_pipesHeldByHelper;
    g_helperAtEachPipe = true;
}

template <class Real>
Real realPipeCall(const char* name) {
    return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
}
#endif

// The pipe child: signals are routed, the pipe made, and no helper started
// in the meantime held either of its ends.
int runPipeChild(int argc, char** argv) {
#ifdef Q_OS_LINUX
    QCoreApplication app(argc, argv);
    g_helperAtEachPipe = true;
    platform::routeQuitSignals(&app, [](int) {});
    g_helperAtEachPipe = false;
    if (g_pipesWatched == 0) return kPipeNotWatched;
    return g_pipesHeldByHelper > 0 ? kPipeHeldByHelper : 0;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return 0;
#endif
}

}  // namespace

#ifdef Q_OS_LINUX
// The test program's own pipe calls: the C library's, and in the armed
// child a helper started over each new pipe.
extern "C" int pipe(int ends[2]) noexcept {
    static const auto real = realPipeCall<int (*)(int*)>("pipe");
    const int result = real(ends);
    if (result == 0) startHelperOver(ends);
    return result;
}

extern "C" int pipe2(int ends[2], int flags) noexcept {
    static const auto real = realPipeCall<int (*)(int*, int)>("pipe2");
    const int result = real(ends, flags);
    if (result == 0) startHelperOver(ends);
    return result;
}
#endif

class QuitSignalsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSecondSignalDuringTheRoad_data();
    void aSecondSignalDuringTheRoad();
    void aHelperStartedAsThePipeIsMadeHoldsNoEnd();
};

void QuitSignalsTest::aSecondSignalDuringTheRoad_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("endsAtOnce");
    QTest::newRow("SIGTERM, then SIGHUP: a session's end") << int(SIGTERM) << int(SIGHUP) << false;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM) << false;
    QTest::newRow("SIGHUP, then SIGTERM") << int(SIGHUP) << int(SIGTERM) << false;
    QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM) << false;
    QTest::newRow("SIGINT twice: Ctrl+C again") << int(SIGINT) << int(SIGINT) << true;
    QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << int(SIGINT) << true;
}

void QuitSignalsTest::aSecondSignalDuringTheRoad() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, endsAtOnce);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSignalChildFirst), QString::number(first));
    environment.insert(QString::fromLatin1(kSignalChildSecond), QString::number(second));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(child.readAllStandardOutput(), QByteArray("road\n"));
    if (endsAtOnce) {
        // Ended by the second signal itself, as without a handler.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), second);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 128 + first);
    }
}

void QuitSignalsTest::aHelperStartedAsThePipeIsMadeHoldsNoEnd() {
#ifndef Q_OS_LINUX
    QSKIP("reads the helper's descriptors in /proc");
#endif
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPipeChild), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() != kPipeNotWatched, "the pipe was made where the test could not see it");
    QVERIFY2(child.exitCode() != kPipeHeldByHelper, "a helper started as the pipe was made holds an end of it");
    QCOMPARE(child.exitCode(), 0);
}

static int runQuitSignalsTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kSignalChildFirst)) return runSignalledChild(argc, argv);
    if (qEnvironmentVariableIsSet(kPipeChild)) return runPipeChild(argc, argv);
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runQuitSignalsTest)

#include "quit_signals_test.moc"
