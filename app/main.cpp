// Entry point of 栖梧: makes the application object and hands over to the
// start-up sequence, which shows the root window.
#include <cstdio>

#include "app_startup.h"
#include "qiwu_application.h"
#include "platform/session_bus.h"
#include "utils/local_zone.h"

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[]) {
    // First, while this is the only thread: every local time made or read
    // afterwards (several per case in a sync) comes from the zone read once,
    // instead of from a look at the zone file each time.
    qiwu::local_zone::keepSystemZone();
    // The session bus connects on a thread while the application object and
    // the window are made: the window's accessibility bridge asks for it as
    // soon as the first widget is named, and would otherwise wait for it then.
    // This thread becomes Qt's main thread before that one can touch Qt.
    qiwu::platform::connectSessionBusAhead(argc, argv);
    qiwu::ui::QiwuApplication app(argc, argv);
    QApplication::setApplicationName(u"qiwu"_s);
    QApplication::setApplicationDisplayName(u"栖梧"_s);
    QApplication::setApplicationVersion(QStringLiteral(QIWU_VERSION));

    std::unique_ptr<qiwu::ui::MyApp> root = qiwu::ui::startApplication(app);
    // For timing start-up from outside: write "frame" once the first frame is
    // on screen, then quit (before the delayed sync, which never runs).
    if (qEnvironmentVariableIsSet("QIWU_EXIT_AFTER_FIRST_FRAME")) {
        QObject::connect(root.get(), &qiwu::ui::MyApp::firstFrameShown, &app, [] {
            std::fputs("frame\n", stdout);
            std::fflush(stdout);
            QApplication::quit();
        }, Qt::SingleShotConnection);
    }
    // Every worker ends, its queued work done, before the statics it uses go.
    return qiwu::ui::runApplication(app, std::move(root));
}
