// Start-up as main runs it: the diagnostics log up before the window, the
// Chinese locale and Qt's Chinese texts, the delayed full sync, subscriptions
// and push of the outbox, and lists that scroll by mouse drag; the application's
// thread kept Qt's main thread however late it comes after the session bus's;
// and the quit as main runs it, in a child process whose window is closed,
// or that is sent quit signals (one, or a second as a session's end sends
// it, or one once the window's close has ended the loop), with writes queued.
#include "app_startup.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "support/test_registry.h"

#include "platform/session_bus.h"
#include "providers/provider_container.h"
#include "qiwu_application.h"
#include "service/diagnostics/diagnostic_log.h"
#include "support/manual_scheduler.h"
#include "support/silent_bus.h"
#include "support/test_env.h"
#include "support/writes_at_quit.h"
#include "utils/app_paths.h"
#include "utils/local_zone.h"
#include "utils/preferences.h"
#include "window_geometry.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr char kQuitChildRoot[] = "QIWU_TEST_QUIT_CHILD_ROOT";
// Set: the child is sent these signals (numbers joined by ","), one right
// after the other, instead of having its window closed.
constexpr char kQuitChildSignals[] = "QIWU_TEST_QUIT_CHILD_SIGNALS";
// Set: the child is sent this signal as its road out starts, once the event
// loop has ended.
constexpr char kQuitChildRoadSignal[] = "QIWU_TEST_QUIT_CHILD_ROAD_SIGNAL";
constexpr char kBusHeldChildRoot[] = "QIWU_TEST_BUS_HELD_CHILD_ROOT";
// The child's status when the window did not keep its place at the quit.
constexpr int kPlaceNotKept = 70;
// The child's status when Qt took another thread than main's as its main one.
constexpr int kNotQtMainThread = 71;

StartupOptions quietStartup() {
    StartupOptions options;
    options.fullSync = [] {};
    options.app.subscribe = [](ProviderContainer&, SyncDataType) {};
    options.app.pushOutbox = [](ProviderContainer&, QObject*) {};
    return options;
}

// The child: the program's application object and start-up; once the window
// is up, writes are left queued and the window is closed (or the process is
// sent the signals, as a kill would), and main's road out ends the run.
int runQuittingProgram(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kQuitChildRoot));
    QList<int> atOnce;
    for (const QString& number : qEnvironmentVariable(kQuitChildSignals).split(u',', Qt::SkipEmptyParts))
        atOnce.append(number.toInt());
    const int roadSignal = qEnvironmentVariableIntValue(kQuitChildRoadSignal);
    QiwuApplication app(argc, argv);
    std::unique_ptr<MyApp> root = startApplication(app, quietStartup());
    QTimer::singleShot(0, root.get(), [window = root.get(), atOnce] {
        test::issueWritesLeftQueuedAtQuit(providerContainer(), 200);
        for (const int signal : atOnce) ::kill(::getpid(), signal);
        if (atOnce.isEmpty()) window->close();
    });
    // The event loop has ended; the writes are still queued.
    if (roadSignal)
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [roadSignal] { ::kill(::getpid(), roadSignal); });
    const int code = runApplication(app, std::move(root));
    if (!Preferences::instance().getObject(window_geometry::kPreferenceKey)) return kPlaceNotKept;
    return code;
}

bool g_warnedOfAnotherMainThread = false;
QtMessageHandler g_nextMessageHandler = nullptr;

void watchForAnotherMainThread(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(u"not created in the main() thread"_s)) g_warnedOfAnotherMainThread = true;
    g_nextMessageHandler(type, context, message);
}

// The child: main's start-up on a machine whose scheduler holds the main
// thread back once the session bus's thread has started, until that thread
// is in the middle of connecting (as it is while `dbus-launch` starts): the
// bus answers nothing until the window is closed. The bus is connected as on
// a desktop, where the program draws with the platform "xcb"; the window is
// drawn offscreen. Then main's road out. Qt tells, as it makes the
// application object, when that is not on the thread it took as its main one.
int runProgramHeldBehindTheBus(int argc, char** argv) {
    const QString folder = qEnvironmentVariable(kBusHeldChildRoot);
    AppPaths::setOverrideRoot(folder);
    g_nextMessageHandler = qInstallMessageHandler(watchForAnotherMainThread);
    test::SilentBus bus(folder + u"/bus"_s);
    if (!bus.isListening()) return 1;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());

    local_zone::keepSystemZone();
    char program[] = "qiwu";
    char option[] = "-platform";
    char desktop[] = "xcb";
    char* onDesktop[] = {program, option, desktop, nullptr};
    platform::connectSessionBusAhead(3, onDesktop);
    if (!bus.waitUntilTaken(std::chrono::minutes(1))) return 1;

    QiwuApplication app(argc, argv);
    std::unique_ptr<MyApp> root = startApplication(app, quietStartup());
    QTimer::singleShot(0, root.get(), [&bus, window = root.get()] {
        bus.hangUp();
        window->close();
    });
    const int code = runApplication(app, std::move(root));
    return g_warnedOfAnotherMainThread ? kNotQtMainThread : code;
}

}  // namespace

class AppStartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsInOrderAndRunsTheDelayedStartsOnce();
    void listsScrollByMouseDrag();
    void theApplicationThreadStaysQtsMainThreadBehindTheSessionBus();
    void closingTheWindowLandsTheQueuedWrites();
    void aQuitSignalLandsTheQueuedWrites_data();
    void aQuitSignalLandsTheQueuedWrites();
    void ctrlCPressedAgainEndsAtOnce();

private:
    test::TempAppEnv m_env;
};

void AppStartupTest::startsInOrderAndRunsTheDelayedStartsOnce() {
    qiwu::test::ManualScheduler clock;
    int syncs = 0;
    int pushes = 0;
    QList<SyncDataType> subscribed;
    StartupOptions options;
    options.syncDelay = 3s;
    options.fullSync = [&syncs] { ++syncs; };
    options.app.scheduler = &clock;
    options.app.subscribeDelay = 3s;
    options.app.subscribe = [&subscribed](ProviderContainer&, SyncDataType t) { subscribed << t; };
    options.app.pushOutbox = [&pushes](ProviderContainer&, QObject*) { ++pushes; };

    auto root = startApplication(*qApp, options);
    QVERIFY(DiagnosticLog::instance()->isEnabled());
    QVERIFY(root->isVisible());
    QCOMPARE(root->windowTitle(), u"栖梧"_s);
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    clock.advance(2999ms);
    QCOMPARE(syncs, 0);
    QVERIFY(subscribed.isEmpty());
    QCOMPARE(pushes, 0);

    clock.advance(1ms);
    QCOMPARE(syncs, 1);
    QCOMPARE(subscribed.size(), 3);
    QCOMPARE(pushes, 1);
    clock.advance(1h);
    QCOMPARE(syncs, 1);
    QCOMPARE(subscribed.size(), 3);
    QCOMPARE(pushes, 1);
}

void AppStartupTest::listsScrollByMouseDrag() {
    QScrollArea area;
    auto* tall = new QWidget;
    tall->setMinimumSize(200, 3000);
    area.setWidget(tall);
    area.resize(240, 300);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QVERIFY(QScroller::hasScroller(area.viewport()));
    QVERIFY(QScroller::grabbedGesture(area.viewport()) != Qt::GestureType(0));

    // The drag as the mouse gesture hands it to the scroller, with explicit
    // times (the recognizer's own timing depends on the machine's load).
    // Positions are global, as the gesture reports them.
    QWidget* vp = area.viewport();
    QScroller* scroller = QScroller::scroller(vp);
    scroller->handleInput(QScroller::InputPress, vp->mapToGlobal(QPointF(100, 250)), 0);
    QCOMPARE(scroller->state(), QScroller::Pressed);
    for (int step = 1; step <= 20; ++step) {
        scroller->handleInput(QScroller::InputMove, vp->mapToGlobal(QPointF(100, 250 - step * 10)), step * 16);
    }
    QCOMPARE(scroller->state(), QScroller::Dragging);
    QTRY_VERIFY(area.verticalScrollBar()->value() > 100);  // applied on the scroller's frame tick
    scroller->handleInput(QScroller::InputRelease, vp->mapToGlobal(QPointF(100, 50)), 21 * 16);
    scroller->stop();

    // Text editors keep the drag for selecting.
    QTextEdit editor;
    editor.show();
    QVERIFY(!QScroller::hasScroller(editor.viewport()));
}

void AppStartupTest::theApplicationThreadStaysQtsMainThreadBehindTheSessionBus() {
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kBusHeldChildRoot), root.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(120'000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void AppStartupTest::closingTheWindowLandsTheQueuedWrites() {
    const QStringList missing = test::writesMissingAfterChildQuits(QString::fromLatin1(kQuitChildRoot));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; "_s)));
}

void AppStartupTest::aQuitSignalLandsTheQueuedWrites_data() {
    QTest::addColumn<QString>("atOnce");  // sent at once, in this order; none: the window is closed
    QTest::addColumn<int>("roadSignal");  // sent once the event loop has ended; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM: a kill") << u"15"_s << 0 << 128 + SIGTERM;
    QTest::newRow("SIGINT: Ctrl+C in a terminal") << u"2"_s << 0 << 128 + SIGINT;
    QTest::newRow("SIGHUP: the terminal gone") << u"1"_s << 0 << 128 + SIGHUP;
    // The second is the same request as the first.
    QTest::newRow("SIGTERM, then SIGHUP at once: a session's end") << u"15,1"_s << 0 << 128 + SIGTERM;
    QTest::newRow("SIGTERM, and again on the road out") << u"15"_s << int(SIGTERM) << 128 + SIGTERM;
    QTest::newRow("SIGHUP, then SIGTERM on the road out") << u"1"_s << int(SIGTERM) << 128 + SIGHUP;
    // The window's close had ended the loop: the signal joins its road.
    QTest::newRow("window closed, SIGTERM on the road out") << QString() << int(SIGTERM) << 128 + SIGTERM;
    QTest::newRow("window closed, SIGHUP on the road out") << QString() << int(SIGHUP) << 128 + SIGHUP;
}

void AppStartupTest::aQuitSignalLandsTheQueuedWrites() {
    QFETCH(QString, atOnce);
    QFETCH(int, roadSignal);
    QFETCH(int, exitCode);
    QProcessEnvironment variables;
    variables.insert(QString::fromLatin1(kQuitChildSignals), atOnce);
    variables.insert(QString::fromLatin1(kQuitChildRoadSignal), QString::number(roadSignal));
    // main returns what the signal would have left, after the road out.
    const QStringList missing =
        test::writesMissingAfterChildQuits(QString::fromLatin1(kQuitChildRoot), variables, exitCode);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; "_s)));
}

// A person who presses Ctrl+C again while the program is on its way out
// wants it gone now: the second SIGINT ends it where it stands.
void AppStartupTest::ctrlCPressedAgainEndsAtOnce() {
    QTemporaryDir root;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kQuitChildRoot), root.path());
    environment.insert(QString::fromLatin1(kQuitChildSignals), QString::number(SIGINT));
    environment.insert(QString::fromLatin1(kQuitChildRoadSignal), QString::number(SIGINT));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), test::testProgramArguments());
    QVERIFY(child.waitForFinished(120'000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), int(SIGINT));
}

static int runAppStartupTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kQuitChildRoot)) return runQuittingProgram(argc, argv);
    if (qEnvironmentVariableIsSet(kBusHeldChildRoot)) return runProgramHeldBehindTheBus(argc, argv);
    QTEST_MAIN_SETUP()
    AppStartupTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runAppStartupTest)
#include "app_startup_test.moc"
