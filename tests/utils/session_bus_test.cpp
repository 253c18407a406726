// The session bus connected ahead of the window: a quit while the connection
// is still being made waits for its thread, which then no longer runs.
#include "platform/session_bus.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

#include "support/test_registry.h"

#ifdef Q_OS_LINUX
#include "support/silent_bus.h"
#endif

using namespace qiwu;

namespace {

#ifdef Q_OS_LINUX
// Whether a thread of this process carries the name.
bool threadNamed(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) return true;
    }
    return false;
}
#endif

}  // namespace

class SessionBusTest : public QObject {
    Q_OBJECT
private slots:
    void quitWaitsForTheConnectionUnderWay();
};

void SessionBusTest::quitWaitsForTheConnectionUnderWay() {
#ifndef Q_OS_LINUX
    QSKIP("the session bus is connected ahead on Linux only");
#else
    // A bus that takes the connection and answers nothing until it is told
    // to hang up, so the connection is surely under way when the quit comes.
    QTemporaryDir dir;
    test::SilentBus bus(dir.filePath(QStringLiteral("bus")));
    QVERIFY(bus.isListening());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address());

    char program[] = "qiwu";
    char option[] = "-platform";
    char platform[] = "xcb";
    char* argv[] = {program, option, platform, nullptr};
    platform::connectSessionBusAhead(3, argv);
    QVERIFY(bus.waitUntilTaken(std::chrono::seconds(60)));
    QVERIFY(threadNamed("qiwu-dbus-ahead"));

    // The quit waits while the connection is under way, and returns once
    // the bus hangs up and the thread has ended. The kernel may show the
    // ended thread's entry a moment longer than the join takes.
    auto finished = std::async(std::launch::async, [] { platform::finishSessionBusAhead(); });
    QVERIFY(finished.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout);
    QVERIFY(threadNamed("qiwu-dbus-ahead"));
    bus.hangUp();
    QVERIFY(finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    QTRY_VERIFY(!threadNamed("qiwu-dbus-ahead"));
    platform::finishSessionBusAhead();  // nothing left to wait for
#endif
}

QIWU_TEST_GUILESS_MAIN(SessionBusTest)
#include "session_bus_test.moc"
