#include "platform/session_bus.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX) && defined(QIWU_HAS_QTDBUS)
#include <QByteArray>
#include <QDBusConnection>
#include <cstring>
#include <thread>
#define QIWU_SESSION_BUS_AHEAD 1
#endif

namespace qiwu::platform {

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

}  // namespace

void connectSessionBusAhead(int argc, char** argv) {
    const QByteArray platform = chosenPlatform(argc, argv);
    if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return;
    // Detached: the connection belongs to Qt's bus manager, not to this
    // thread, which ends as soon as the connection is made or has failed.
    std::thread([] { QDBusConnection::sessionBus(); }).detach();
}
#else
void connectSessionBusAhead(int, char**) {}
#endif

}  // namespace qiwu::platform
