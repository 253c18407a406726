#include "app_startup.h"

#include <QApplication>
#include <QBackingStore>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QTranslator>

#include <optional>

#include "components/material_icon.h"
#include "components/scroll_behavior.h"
#include "components/theme.h"
#include "providers/app_shutdown.h"
#include "providers/isar_provider.h"
#include "providers/provider_container.h"
#include "service/database_backup.h"
#include "service/diagnostics/app_diagnostics.h"
#include "platform/brightness.h"
#include "platform/quit_signals.h"
#include "platform/resident_ahead.h"
#include "utils/common.h"
#include "utils/worker_pools.h"
#include "window_geometry.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcStartup, "qiwu.startup")

// Before it reads any picture, even one of a format of its own, Qt lists the
// image format plugins of the system, opening each file to learn what it
// reads (without loading it). The list is kept for every thread, so once made
// here the window's first picture (the sidebar's icon) finds it ready. A PNG
// reader over nothing makes the list and loads no plugin.
void listImageFormatPlugins() {
    QBuffer nothing;
    QImageReader reader(&nothing, "png");
    reader.setAutoDetectImageFormat(false);
    reader.canRead();
}

// The first frame is painted into the window's backing store, a picture of
// the window's size that Qt otherwise makes at the first paint. Made here,
// with the native window it belongs to and at the size that paint asks for,
// its pages are made resident on another thread while the UI thread shows
// the window (polish, layout, mapping): the paint then writes into memory
// that is already there. The caller keeps the picture until the work is
// over; nothing replaces it before the first paint.
std::optional<platform::ResidentAhead> makeFirstFramePictureAhead(QWidget& window) {
    window.winId();
    QBackingStore* store = window.backingStore();
    if (!store) return std::nullopt;
    store->resize(window.size());
    const auto* picture = dynamic_cast<const QImage*>(store->paintDevice());
    if (!picture) return std::nullopt;
    return std::make_optional<platform::ResidentAhead>(picture->constBits(), picture->sizeInBytes());
}

}  // namespace

void installChineseLocale(QApplication& app) {
    // Chinese is the only language of the program: dates, numbers and Qt's
    // own dialog buttons all follow it, whatever the system's locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(&app);
    if (translator->load(u"qtbase_zh_CN"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    } else {
        qCWarning(lcStartup) << "Qt's Chinese translations not found; its dialogs stay in English";
        delete translator;
    }
}

std::unique_ptr<MyApp> startApplication(QApplication& app, StartupOptions options) {
    // A worker adds the icon font, reading the platform's font list on the
    // way: the first text or icon waits for it only when it comes sooner.
    // Then it has Qt list the image format plugins for the window's first
    // picture. (The quit road waits for the pool's work.) The window icon's
    // sizes are decoded once the first frame is on screen.
    worker_pools::background().start([] {
        ensureMaterialIconFont();
        listImageFormatPlugins();
    });

    // 1. The diagnostics log: everything after this may report to it. Its
    //    worker opens the journal while the window is built; whether it did
    //    is asked once the first frame is on screen.
    AppDiagnostics::startWithoutWaiting();
    // The case database opens on a worker while the window is built; its
    // readers (the colour mode, the first list) show their loading state
    // until it lands.
    openCaseDatabaseAhead(providerContainer());
    // What database imports that a kill cut off left beside it goes; an
    // import under way (another copy of the program's, or one this run
    // begins meanwhile) holds its lock and keeps its copy. The quit waits
    // for it.
    worker_pools::background().start(&database_backup::removeLeftoverImports);

    // 2. What the root view's look depends on, read before the theme replaces
    //    the application's font and palette.
    platformTextScale();
    platform::isSystemDark();
    installChineseLocale(app);
    MyCustomScrollBehavior::install(app);

    // 3. The root view over the one application-wide container.
    auto root = std::make_unique<MyApp>(providerContainer(), options.app);
    // Where it was closed last time; the platform's placement at this size
    // the first time, or when that place is gone.
    root->resize(1100, 760);
    window_geometry::restore(*root);
    window_geometry::saveOnClose(*root);
    QObject::connect(root.get(), &MyApp::firstFrameShown, &app, &AppDiagnostics::confirmStart,
                     Qt::SingleShotConnection);
    // A session that ends, a kill or Ctrl+C ends the program as closing the
    // window does, short of asking anything (whoever sent it is not there to
    // answer): the window's place is kept, the event loop ends, with any
    // dialog's nested in it, and runApplication's road lands every write
    // asked for before. The program then returns the status the signal
    // would have left (128 + its number). A SIGTERM or SIGHUP that follows
    // (a session's end sends both) changes nothing; Ctrl+C pressed again ends
    // the program at once.
    platform::routeQuitSignals(root.get(), [window = root.get()](int signal) {
        window_geometry::save(*window);
        QCoreApplication::exit(128 + signal);
    });
    {
        // Waited for (at the end of this block) before the event loop can
        // paint; by then it is over, or nearly.
        const std::optional<platform::ResidentAhead> picture = makeFirstFramePictureAhead(*root);
        root->show();
    }

    // 4. The full cloud sync, 3 s later; nobody waits for it.
    std::function<void()> sync = options.fullSync ? options.fullSync : [] { data_sync::syncData(); };
    Scheduler& scheduler = options.app.scheduler ? *options.app.scheduler : Scheduler::system();
    scheduler.callAfter(options.syncDelay, &app, std::move(sync));
    return root;
}

int runApplication(QApplication& app, std::unique_ptr<MyApp> root) {
    const int code = app.exec();
    // The window's pages go first: what they ask for as they go is finished
    // with the rest.
    root.reset();
    app_shutdown::finishWork(providerContainer());
    // A quit signal that came once the window's close had ended the loop
    // found this road already running, and was taken into it: the program
    // still ends as that signal asks.
    if (const int signal = platform::takenQuitSignal()) return 128 + signal;
    return code;
}

}  // namespace qiwu::ui
