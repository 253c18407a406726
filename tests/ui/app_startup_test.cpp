// Start-up as main runs it: the diagnostics log up before the window, the
// Chinese locale and Qt's Chinese texts, the delayed full sync and
// subscriptions, and lists that scroll by mouse drag; and the quit as main
// runs it, in a child process whose window is closed with writes queued.
#include "app_startup.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

#include "support/test_registry.h"

#include "providers/provider_container.h"
#include "qiwu_application.h"
#include "service/diagnostics/diagnostic_log.h"
#include "support/manual_scheduler.h"
#include "support/test_env.h"
#include "support/writes_at_quit.h"
#include "utils/app_paths.h"

using namespace qiwu;
using namespace qiwu::ui;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr char kQuitChildRoot[] = "QIWU_TEST_QUIT_CHILD_ROOT";

// The child: the program's application object and start-up; once the window
// is up, writes are left queued and the window is closed, and main's road
// out ends the run.
int runQuittingProgram(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kQuitChildRoot));
    QiwuApplication app(argc, argv);
    StartupOptions options;
    options.fullSync = [] {};
    options.app.subscribe = [](ProviderContainer&, SyncDataType) {};
    std::unique_ptr<MyApp> root = startApplication(app, options);
    QTimer::singleShot(0, root.get(), [window = root.get()] {
        test::issueWritesLeftQueuedAtQuit(providerContainer(), 200);
        window->close();
    });
    return runApplication(app, std::move(root));
}

}  // namespace

class AppStartupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsInOrderAndRunsTheDelayedStartsOnce();
    void listsScrollByMouseDrag();
    void closingTheWindowLandsTheQueuedWrites();

private:
    test::TempAppEnv m_env;
};

void AppStartupTest::startsInOrderAndRunsTheDelayedStartsOnce() {
    qiwu::test::ManualScheduler clock;
    int syncs = 0;
    QList<SyncDataType> subscribed;
    StartupOptions options;
    options.syncDelay = 3s;
    options.fullSync = [&syncs] { ++syncs; };
    options.app.scheduler = &clock;
    options.app.subscribeDelay = 3s;
    options.app.subscribe = [&subscribed](ProviderContainer&, SyncDataType t) { subscribed << t; };

    auto root = startApplication(*qApp, options);
    QVERIFY(DiagnosticLog::instance()->isEnabled());
    QVERIFY(root->isVisible());
    QCOMPARE(root->windowTitle(), u"栖梧"_s);
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    clock.advance(2999ms);
    QCOMPARE(syncs, 0);
    QVERIFY(subscribed.isEmpty());

    clock.advance(1ms);
    QCOMPARE(syncs, 1);
    QCOMPARE(subscribed.size(), 3);
    clock.advance(1h);
    QCOMPARE(syncs, 1);
    QCOMPARE(subscribed.size(), 3);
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

void AppStartupTest::closingTheWindowLandsTheQueuedWrites() {
    const QStringList missing = test::writesMissingAfterChildQuits(QString::fromLatin1(kQuitChildRoot));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; "_s)));
}

static int runAppStartupTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kQuitChildRoot)) return runQuittingProgram(argc, argv);
    QTEST_MAIN_SETUP()
    AppStartupTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runAppStartupTest)
#include "app_startup_test.moc"
