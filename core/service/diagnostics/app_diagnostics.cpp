#include "service/diagnostics/app_diagnostics.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "service/diagnostics/diagnostic_log.h"
#include "service/diagnostics/diagnostic_safe_fields.h"
#include "service/diagnostics/diagnostic_writer.h"
#include "utils/app_paths.h"
#include "utils/package_info.h"

namespace qiwu {
namespace {

Q_LOGGING_CATEGORY(lcAppDiagnostics, "qiwu.diagnostics")

constexpr qint64 kSlowFrameMs = 250;
constexpr qint64 kSlowFrameGapMs = 5000;
constexpr qint64 kPointerGapMs = 2000;

std::atomic<QtMessageHandler> g_previousHandler{nullptr};
QPointer<AppDiagnostics> g_observer;
thread_local bool t_inHandler = false;

// The category names a developer gave the message (never the message itself);
// the default category says only how severe it was.
std::string messageTypeName(QtMsgType type, const char* category) {
    if (category && *category && std::string_view(category) != "default") {
        std::string name(category);
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
        return name;
    }
    switch (type) {
    case QtCriticalMsg: return "QtCritical";
    case QtFatalMsg: return "QtFatal";
    default: return "QtWarning";
    }
}

void diagnosticMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool serious = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    // Not from the writer's own thread, and not re-entered from inside the log:
    // either would feed the log its own troubles in a loop.
    if (serious && !t_inHandler && !DiagnosticWriter::isWriterThread()) {
        t_inHandler = true;
        QList<DiagnosticCodeFrame> stack;
        if (context.file) stack.append({QString::fromUtf8(context.file), context.line, 0});
        DiagnosticLog::instance()->error(DiagnosticErrorSource::framework,
                                         messageTypeName(type, context.category), stack);
        t_inHandler = false;
    }
    if (QtMessageHandler previous = g_previousHandler.load()) previous(type, context, message);
}

// The log started without waiting, until its start is confirmed. UI thread;
// never destroyed, as the log must not be torn down after the application.
std::shared_ptr<DiagnosticLog>& pendingLog() {
    static auto* log = new std::shared_ptr<DiagnosticLog>;
    return *log;
}

// No journal: the application runs on with the disabled log, so the console
// is the only place left to say why (type and place only).
void noLog(const std::exception_ptr& error) {
    qCWarning(lcAppDiagnostics).noquote() << "diagnostics log did not start:" << diagnostic_safe::errorType(error);
}

}  // namespace

AppDiagnostics::AppDiagnostics(std::shared_ptr<const DiagnosticClock> clock, QObject* parent)
    : QObject(parent),
      m_clock(clock ? std::move(clock) : DiagnosticClock::system()),
      m_originMs(m_clock->monotonicMs()) {}

qint64 AppDiagnostics::nowMs() const { return m_clock->monotonicMs() - m_originMs; }

AppDiagnostics* AppDiagnostics::observer() { return g_observer.data(); }

void AppDiagnostics::start() {
    startWithoutWaiting();
    confirmStart();
}

void AppDiagnostics::startWithoutWaiting() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;

    // Qt returns its default handler when none was installed, so chaining
    // always keeps the console output.
    g_previousHandler = qInstallMessageHandler(diagnosticMessageHandler);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    g_observer = new AppDiagnostics(DiagnosticClock::system(), app);
    app->installEventFilter(g_observer);
    bool active = true;
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        connect(gui, &QGuiApplication::applicationStateChanged, g_observer.data(),
                &AppDiagnostics::onApplicationStateChanged);
        active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    }

    try {
        DiagnosticWriterConfig config;
        config.folder = AppPaths::applicationSupportDir() + QStringLiteral("/diagnostics");
        std::shared_ptr<DiagnosticLog> log = DiagnosticLog::openPending(config);
        pendingLog() = log;
        DiagnosticLog::setInstance(log);
        log->foreground(active);
        const PackageInfo package = currentPackageInfo();
        log->metadata(package.version, package.buildNumber);
    } catch (...) {
        noLog(std::current_exception());
    }
}

void AppDiagnostics::confirmStart() {
    const std::shared_ptr<DiagnosticLog> log = std::exchange(pendingLog(), nullptr);
    if (!log) return;
    try {
        log->confirmOpen();
    } catch (...) {
        if (DiagnosticLog::instance() == log) DiagnosticLog::setInstance(nullptr);
        noLog(std::current_exception());
    }
}

void AppDiagnostics::finish() {
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::instance();
    // Records made on other threads wait for this thread's event loop, which
    // has ended: they are handed over here. Then the writer journals what is
    // queued before the process ends.
    QCoreApplication::sendPostedEvents(log.get(), QEvent::MetaCall);
    log->dispose();
}

void AppDiagnostics::uncaughtException(const std::exception_ptr& error, std::source_location where) {
    DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, error, where);
}

void AppDiagnostics::frames(const QList<qint64>& durationsUs) {
    if (AppDiagnostics* o = observer()) o->onFrames(durationsUs);
}

void AppDiagnostics::route(DiagnosticRouteKind kind) {
    DiagnosticLog::instance()->event(DiagnosticEvent::route, static_cast<qint64>(kind));
}

DiagnosticRouteKind AppDiagnostics::routeKindOf(bool isFirstOrNone, const QString& routeName, bool isPopup) {
    if (isFirstOrNone) return DiagnosticRouteKind::none;
    if (routeName == QLatin1String("/ai-assistant")) return DiagnosticRouteKind::assistant;
    if (isPopup) return DiagnosticRouteKind::popup;
    return DiagnosticRouteKind::page;
}

int AppDiagnostics::appStateNumber(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return 1;
    case Qt::ApplicationInactive: return 2;
    case Qt::ApplicationHidden: return 3;
    case Qt::ApplicationSuspended: return 4;
    }
    return 2;
}

void AppDiagnostics::onApplicationStateChanged(Qt::ApplicationState state) {
    const std::shared_ptr<DiagnosticLog> log = DiagnosticLog::instance();
    log->foreground(state == Qt::ApplicationActive);
    log->event(DiagnosticEvent::appState, appStateNumber(state));
}

void AppDiagnostics::onPointerDown() {
    ++m_pointerCount;
    const qint64 now = nowMs();
    if (now - m_lastPointerMs < kPointerGapMs) return;
    m_lastPointerMs = now;
    DiagnosticLog::instance()->event(DiagnosticEvent::pointer, DiagnosticEventFields{.count = m_pointerCount});
}

void AppDiagnostics::onFrames(const QList<qint64>& durationsUs) {
    if (durationsUs.isEmpty()) return;
    const qint64 worstMs = *std::max_element(durationsUs.begin(), durationsUs.end()) / 1000;
    if (worstMs < kSlowFrameMs) return;
    const qint64 now = nowMs();
    if (now - m_lastSlowFrameMs < kSlowFrameGapMs) return;
    m_lastSlowFrameMs = now;
    DiagnosticLog::instance()->event(DiagnosticEvent::slowFrame, DiagnosticEventFields{.elapsedMs = worstMs});
}

bool AppDiagnostics::eventFilter(QObject* watched, QEvent* event) {
    // Each press reaches exactly one window before Qt hands it on to widgets,
    // so counting at the window counts it once. Mouse presses that Qt made up
    // from touch or tablet input were already counted as those.
    if (watched->isWindowType()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->source() == Qt::MouseEventNotSynthesized) onPointerDown();
            break;
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            onPointerDown();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qiwu
