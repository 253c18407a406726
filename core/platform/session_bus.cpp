#include "platform/session_bus.h"

#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(QIWU_HAS_QTDBUS)
#include <QByteArray>
#include <QDBusConnection>
#include <pthread.h>
#include <cstring>
#include <thread>
#include <utility>
#define QIWU_SESSION_BUS_AHEAD 1
#endif

namespace qiwu::platform {
namespace {

// Qt takes the first thread that asks after its own thread (as making any
// QObject does) as its main thread for the rest of the process, and the
// application object made on another one runs without its events. The
// connecting thread makes Qt's bus manager, a QObject, at once; were it first,
// the window would come up over a dead thread, taking no click and no close.
// Asked here, before that thread exists, the answer is this thread.
void takeQtMainThread() { QThread::currentThread(); }

}  // namespace

#ifdef QIWU_SESSION_BUS_AHEAD
namespace {

// The platform plugin the application object will pick: "-platform NAME" on
// the command line wins over QT_QPA_PLATFORM, as Qt reads them.
QByteArray chosenPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// The connecting thread until the program waits for it at quit. Never
// destroyed: a program that never quits that way must not end in
// std::thread's check for a thread nobody waited for.
std::thread*& connectingThread() {
    static std::thread* thread = nullptr;
    return thread;
}

}  // namespace

void connectSessionBusAhead(int argc, char** argv) {
    takeQtMainThread();
    const QByteArray platform = chosenPlatform(argc, argv);
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return;
    // The connection belongs to Qt's bus manager, not to this thread, which
    // ends as soon as the connection is made or has failed.
    connectingThread() = new std::thread([] {
        // Named like the program's other threads, to be told apart among them.
        pthread_setname_np(pthread_self(), "qiwu-dbus-ahead");
        QDBusConnection::sessionBus();
    });
}

void finishSessionBusAhead() {
    std::thread* thread = std::exchange(connectingThread(), nullptr);
    if (!thread) return;
    thread->join();
    delete thread;
}
#else
void connectSessionBusAhead(int, char**) { takeQtMainThread(); }
void finishSessionBusAhead() {}
#endif

}  // namespace qiwu::platform
