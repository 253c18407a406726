// Brings 栖梧 up in the order the rest depends on: the diagnostics log first
// (its journal opens on a worker meanwhile and is awaited once the first
// frame is on screen; the program runs on without one when it cannot start), the
// case database opening on a worker, the Chinese locale with Qt's own Chinese
// texts, then the root view over the one application-wide state container,
// and 3 s later a full cloud sync. At quit (the window closed, or SIGTERM,
// SIGINT or SIGHUP) it takes everything down in order.
//
// Thread: UI thread, after the QApplication exists (startApplication before
// its event loop; runApplication runs it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "my_app.h"

class QApplication;

namespace qiwu::ui {

struct StartupOptions {
    // How long after start-up the full cloud sync runs.
    std::chrono::milliseconds syncDelay{3000};
    // The full sync; data_sync::syncData for all types when empty.
    std::function<void()> fullSync;
    // The root view's options; its scheduler also times the sync.
    MyAppOptions app;
};

// Runs the start-up and returns the shown root view. The delayed sync is a
// call on `app`: quitting before it falls due runs no sync. From then on the
// first SIGTERM, SIGINT or SIGHUP keeps the window's place and ends the event
// loop with 128 + the signal's number, asking nothing; a SIGTERM or SIGHUP
// after it changes nothing, a SIGINT ends the process at once.
std::unique_ptr<MyApp> startApplication(QApplication& app, StartupOptions options = {});

// Runs the event loop until the application quits, then lets the root view
// go and ends every worker the program started, with what it was asked to
// do finished (app_shutdown::finishWork). Returns the event loop's code, or
// 128 + the number of the quit signal taken (also one that came while this
// road ran after the window's close), for `main` to return while the
// application object still exists.
int runApplication(QApplication& app, std::unique_ptr<MyApp> root);

// Installs the Chinese locale and Qt's Chinese texts for its own dialogs.
void installChineseLocale(QApplication& app);

}  // namespace qiwu::ui
