// The quit signals, in a child process of their own: the first reaches the
// event loop with its number and the program goes on to its road out; a
// second while that road runs ends the process at once, by that signal.
#include "platform/quit_signals.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "support/test_registry.h"

using namespace qiwu;

namespace {

constexpr char kSignalChildFirst[] = "QIWU_TEST_SIGNAL_CHILD_FIRST";
constexpr char kSignalChildSecond[] = "QIWU_TEST_SIGNAL_CHILD_SECOND";
// The child's statuses when it outlived what should have ended it.
constexpr int kFirstNotRouted = 70;
constexpr int kOutlivedTheSecond = 71;

// The child: the first signal is sent once the event loop runs; the loop
// ends with 128 + the number it was handed. The road out that follows says
// "road" and sends the second, which must not return.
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
    return kOutlivedTheSecond;
}

}  // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFirstReachesTheLoopASecondEndsAtOnce_data();
    void theFirstReachesTheLoopASecondEndsAtOnce();
};

void QuitSignalsTest::theFirstReachesTheLoopASecondEndsAtOnce_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("SIGINT, then SIGTERM") << int(SIGINT) << int(SIGTERM);
    QTest::newRow("SIGHUP, then SIGINT") << int(SIGHUP) << int(SIGINT);
}

void QuitSignalsTest::theFirstReachesTheLoopASecondEndsAtOnce() {
    QFETCH(int, first);
    QFETCH(int, second);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSignalChildFirst), QString::number(first));
    environment.insert(QString::fromLatin1(kSignalChildSecond), QString::number(second));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(60'000));
    QCOMPARE(child.readAllStandardOutput(), QByteArray("road\n"));
    // Ended by the second signal itself, as without a handler.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), second);
}

static int runQuitSignalsTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kSignalChildFirst)) return runSignalledChild(argc, argv);
    QCoreApplication app(argc, argv);
    QuitSignalsTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runQuitSignalsTest)

#include "quit_signals_test.moc"
