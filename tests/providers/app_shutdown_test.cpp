// The program's way out, lived as the program lives it: a child process
// leaves writes queued in the chat store and the book library it holds for
// the whole run, takes the quit road and returns from main, and every write
// is in the files afterwards. In the checked build the child's exit, with
// its statics destroyed, is also watched by the sanitizers.
#include "providers/app_shutdown.h"

#include <QCoreApplication>
#include <QtTest>

#include "providers/provider_container.h"
#include "support/test_registry.h"
#include "support/writes_at_quit.h"
#include "utils/app_paths.h"

using namespace Qt::Literals::StringLiterals;
using namespace qiwu;

namespace {

constexpr char kQuitChildRoot[] = "QIWU_TEST_SHUTDOWN_CHILD_ROOT";
constexpr char kQuitChildRewrites[] = "QIWU_TEST_SHUTDOWN_CHILD_REWRITES";

// The child: the services as the program holds them, writes left queued,
// then the road main takes once its event loop has ended.
int runQuittingChild(int argc, char** argv) {
    AppPaths::setOverrideRoot(qEnvironmentVariable(kQuitChildRoot));
    QCoreApplication app(argc, argv);
    test::issueWritesLeftQueuedAtQuit(providerContainer(), qEnvironmentVariableIntValue(kQuitChildRewrites));
    app_shutdown::finishWork(providerContainer());
    return 0;
}

}  // namespace

class AppShutdownTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queuedWritesLandBeforeTheProcessEnds_data();
    void queuedWritesLandBeforeTheProcessEnds();
};

void AppShutdownTest::queuedWritesLandBeforeTheProcessEnds_data() {
    QTest::addColumn<int>("rewrites");
    QTest::newRow("one rewrite before the last two") << 1;
    QTest::newRow("200 rewrites queued") << 200;
}

void AppShutdownTest::queuedWritesLandBeforeTheProcessEnds() {
    QFETCH(int, rewrites);
    QProcessEnvironment variables;
    variables.insert(QString::fromLatin1(kQuitChildRewrites), QString::number(rewrites));
    const QStringList missing = test::writesMissingAfterChildQuits(QString::fromLatin1(kQuitChildRoot), variables);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u"; "_s)));
}

static int runAppShutdownTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kQuitChildRoot)) return runQuittingChild(argc, argv);
    QCoreApplication app(argc, argv);
    AppShutdownTest test;
    return QTest::qExec(&test, argc, argv);
}
QIWU_TEST_RUNNER(runAppShutdownTest)

#include "app_shutdown_test.moc"
