// Connects the application to the diagnostics log: Qt's message handler
// (warnings and worse become "error" records of source framework, by category,
// never by text), exceptions that reach the event loop (source platform), the
// application state (appState and the writer's foreground flag), pointer-down
// counting and slow-frame sampling. `start` also opens the log itself.
//
// Thread: UI thread. The message handler may run on any thread; it only hands
// a record to the log. The observer is owned by the application object.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <source_location>

#include "service/diagnostics/diagnostic_clock.h"

namespace qiwu {

// What became the current route, as the navigator reports it in `route` events.
enum class DiagnosticRouteKind {
    none = 0,       // no route, or the navigator's first route
    assistant = 1,  // the route "/ai-assistant"
    popup = 2,      // dialog, sheet, menu, drop-down, date or region picker
    page = 3,       // any other page
};

class AppDiagnostics : public QObject {
    Q_OBJECT
public:
    // Installs the hooks, then opens the log in application-support folder +
    // "/diagnostics" and makes it `DiagnosticLog::instance()`, reports the
    // foreground state and the build. At most once per process; later calls
    // return at once. Never throws: without a journal the application runs on
    // with the disabled log. Blocks for at most about 2 s.
    // Requires: a QCoreApplication (a QGuiApplication for state and pointers).
    static void start();

    // `start` without the wait: the log is in place and records at once (the
    // records queue until its worker has the journal), so start-up goes on
    // meanwhile. `confirmStart` then waits for what is left of the 2 s; when
    // the journal did not start it puts the disabled log back and says why on
    // the console. Start-up confirms once the first frame is on screen.
    static void startWithoutWaiting();
    static void confirmStart();

    // Ends the log as the program quits, last of all, so that what the
    // other workers report while they finish is journaled too (also records
    // made on other threads, still waiting for the ended event loop): the
    // writer journals what is queued and ends (waited for at most 3 s; a
    // writer stuck in the file system ends on its own). Later records are
    // dropped. Requires: UI thread, its event loop ended.
    static void finish();

    // The observer installed by `start`, or null before it.
    static AppDiagnostics* observer();

    // For the application's QApplication::notify override: records an exception
    // that escaped an event handler (type name and this call's location only).
    static void uncaughtException(const std::exception_ptr& error,
                                  std::source_location where = std::source_location::current());

    // For the UI's frame timing: the durations (µs) of one batch of frames.
    // Records `slowFrame` with the worst one when it took 250 ms or more, at
    // most once per 5 s.
    static void frames(const QList<qint64>& durationsUs);

    // For the navigator: records `route` with the kind of the route now on top.
    static void route(DiagnosticRouteKind kind);
    static DiagnosticRouteKind routeKindOf(bool isFirstOrNone, const QString& routeName, bool isPopup);

    // Qt's application state as the log numbers it: 1 active (resumed),
    // 2 inactive, 3 hidden, 4 suspended (paused).
    static int appStateNumber(Qt::ApplicationState state);

    explicit AppDiagnostics(std::shared_ptr<const DiagnosticClock> clock = {}, QObject* parent = nullptr);

    // The observer's own handlers, also called directly by tests.
    void onPointerDown();
    void onFrames(const QList<qint64>& durationsUs);
    void onApplicationStateChanged(Qt::ApplicationState state);

protected:
    // Counts pointer-down events anywhere in the application without consuming them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 nowMs() const;

    std::shared_ptr<const DiagnosticClock> m_clock;
    const qint64 m_originMs;
    qint64 m_lastSlowFrameMs = -5000;  // so the first slow frame is recorded at once
    qint64 m_lastPointerMs = -2000;
    qint64 m_pointerCount = 0;
};

}  // namespace qiwu
