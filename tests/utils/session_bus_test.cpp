// The session bus connected ahead of the window: a quit while the connection
// is still being made waits for its thread, which then no longer runs.
#include "platform/session_bus.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <future>
#include <thread>

#include "support/test_registry.h"

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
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
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("bus")));
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listening >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    QCOMPARE(listen(listening, 1), 0);
    std::promise<void> taken;
    std::promise<void> hangUp;
    std::thread bus([&, hangingUp = hangUp.get_future()] {
        const int connection = accept(listening, nullptr, nullptr);
        taken.set_value();
        hangingUp.wait();
        if (connection >= 0) close(connection);
    });
    bool hungUp = false;
    const auto ending = qScopeGuard([&] {
        if (!hungUp) hangUp.set_value();
        shutdown(listening, SHUT_RDWR);  // an accept still waiting returns
        bus.join();
        close(listening);
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

    char program[] = "qiwu";
    char option[] = "-platform";
    char platform[] = "xcb";
    char* argv[] = {program, option, platform, nullptr};
    platform::connectSessionBusAhead(3, argv);
    QVERIFY(taken.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    QVERIFY(threadNamed("qiwu-dbus-ahead"));

    hangUp.set_value();
    hungUp = true;
    platform::finishSessionBusAhead();
    QVERIFY(!threadNamed("qiwu-dbus-ahead"));
    platform::finishSessionBusAhead();  // nothing left to wait for
#endif
}

QIWU_TEST_GUILESS_MAIN(SessionBusTest)
#include "session_bus_test.moc"
