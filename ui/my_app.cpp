#include "my_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

#include "components/assets.h"
#include "components/case_operation_road.h"
#include "components/case_pager.h"
#include "components/diagnostic_navigator_observer.h"
#include "components/frame_timing.h"
#include "components/global_ai_entry.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "main_navi.h"
#include "pages/ai_chat_page.h"
#include "providers/agent_case_store_provider.h"
#include "platform/brightness.h"
#include "utils/async_task.h"
#include "utils/common.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kThemeFadeMs = 200;

// The window as it looked before a theme change, fading out over the new
// theme, so the colours change smoothly instead of all at once.
class ThemeFade : public QWidget {
public:
    ThemeFade(const QPixmap& before, QWidget* parent) : QWidget(parent), m_before(before) {
        setObjectName(u"themeFade"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kThemeFadeMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_opacity = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_before);
    }

private:
    QPixmap m_before;
    double m_opacity = 1.0;
};

// Saves the work of each page in turn; true once every one is saved. A
// page gone meanwhile, or holding nothing any more, needs no save; the
// first save that fails ends it, having shown its own message.
async::Task<bool> saveEachPageBeforeClosing(QList<QPointer<LeaveGuard>> guards) {
    for (const QPointer<LeaveGuard>& guard : guards) {
        if (!guard || !guard->holdsWork()) continue;
        const QFuture<bool> save = guard->saveWork();
        const bool saved = co_await async::wait(save);
        if (!saved) co_return false;
    }
    co_return true;
}

}  // namespace

MyApp::MyApp(ProviderContainer& container, MyAppOptions options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_options(std::move(options)),
      m_scheduler(m_options.scheduler ? m_options.scheduler : &Scheduler::system()) {
    setObjectName(u"myApp"_s);
    setWindowTitle(u"栖梧"_s);
    setMinimumSize(kMinimumSize);
    if (!m_options.subscribe) m_options.subscribe = &data_sync::subscribeDataChange;
    if (!m_options.pushOutbox) m_options.pushOutbox = &keepOutboxPushed;

    // The platform's own text scale and brightness are read before the
    // program's theme replaces the application font and palette.
    m_textScale = clampTextScale(platformTextScale());
    m_dark = platform::isSystemDark();
    applyTheme(false);

    m_navigator = new Navigator;
    new BackKeys(this, m_navigator);
    m_aiObserver = new AiEntryNavigatorObserver(this);
    m_diagnosticObserver = std::make_unique<DiagnosticNavigatorObserver>();
    m_navigator->addObserver(m_aiObserver);
    m_navigator->addObserver(m_diagnosticObserver.get());
    m_navigator->defineRoute(QString::fromLatin1(kAiAssistantRoute), [this] { return new AiChatPage(m_container); });
    m_aiEntry = new GlobalAiEntry(m_navigator, m_aiObserver,
                                  GlobalAiEntryOptions{.chatPage = [this](QTextDocument* draft) -> QWidget* {
                                      return new AiChatPage(m_container, draft);
                                  }},
                                  this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_aiEntry);
    m_snackBars = new SnackBarHost(this, *m_scheduler);

    // The colour mode waits for the case database: at start-up that opens on
    // a worker (startApplication), elsewhere this first read opens it. Until
    // it is known the window follows the system.
    const AsyncValue<int> mode =
        m_container.watch(themeProvider, this, [this](const AsyncValue<int>& v) { applyColorMode(v); });
    applyColorMode(mode);

    m_mainNavigation = new MainNavigation(m_container);
    m_navigator->push(m_mainNavigation, u"/"_s);

    m_frames = new FrameTimingReporter(this);
    connect(m_frames, &FrameTimingReporter::firstFrameFinished, this, [this] { m_firstFrameShown = true; });
    connect(m_frames, &FrameTimingReporter::firstFrameFinished, this, &MyApp::firstFrameShown);
    // The window's icon is decoded and goes to the window system once the
    // first frame is on screen: decoding, converting and sending its seven
    // sizes while the window is made held that frame up, and nothing in the
    // window shows it.
    connect(m_frames, &FrameTimingReporter::firstFrameFinished, this, &MyApp::applyWindowIcon,
            Qt::QueuedConnection);
    // The hidden tabs are built once the window is on screen, one per turn
    // of the event loop, so they are ready before the user picks one and
    // input is never held up for long.
    connect(m_frames, &FrameTimingReporter::firstFrameFinished, this, &MyApp::buildNextHiddenTab,
            Qt::QueuedConnection);

    // A close that came while a question about leaving a page was open
    // waited for its answer: "取消" (or a save that failed) keeps the window
    // as it keeps the page; once the page has gone the close goes on, and
    // asks about what other pages still hold.
    connect(m_navigator, &Navigator::leaveSettled, this, [this](bool agreed) {
        if (!m_closeWaits) return;
        if (!agreed) {
            m_closeWaits = false;
            return;
        }
        if (m_navigator->isAskingBeforeLeaving()) return;
        m_closeWaits = false;
        // After the answer's own steps, with the page's route gone.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    });

    // The application's quit asks each window to close: a quit the user did
    // not choose here (a signal's among them) must not wait on a question.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);

    m_subscribeCall = m_scheduler->callAfter(m_options.subscribeDelay, this, [this] {
        m_subscribeCall.reset();
        startSubscriptions();
        // A change left in the outbox by the program's last run (a quit that
        // cut its push off, a backend out of reach) reaches the backend and
        // the other devices without waiting for a page to need the case store.
        m_options.pushOutbox(m_container, this);
    });
}

MyApp::~MyApp() {
    if (m_subscribeCall) m_scheduler->cancel(*m_subscribeCall);
    m_aiObserver->dispose();
    // The navigator dies with this widget; it must not report to observers
    // that are gone by then.
    m_navigator->removeObserver(m_aiObserver);
    m_navigator->removeObserver(m_diagnosticObserver.get());
}

void MyApp::buildNextHiddenTab() {
    for (int i = 0; i < m_mainNavigation->tabCount(); ++i) {
        if (m_mainNavigation->isBuilt(i)) continue;
        m_mainNavigation->screen(i);
        QMetaObject::invokeMethod(this, &MyApp::buildNextHiddenTab, Qt::QueuedConnection);
        return;
    }
}

void MyApp::applyWindowIcon() {
    if (std::exchange(m_iconApplied, true)) return;
    if (const QIcon icon = appWindowIcon(); !icon.isNull()) setWindowIcon(icon);
}

void MyApp::startSubscriptions() {
    for (SyncDataType type : {SyncDataType::liuyao, SyncDataType::bazi, SyncDataType::qimen}) {
        m_options.subscribe(m_container, type);
    }
}

void MyApp::applyColorMode(const AsyncValue<int>& value) {
    // While loading or after a failure no mode is given: follow the system.
    if (value.hasError() || !value.hasValue()) m_mode.reset();
    else m_mode = colorModeFromSetting(value.value());
    // The stored mode landing before the first frame (the database opens
    // meanwhile) is simply that frame's look: only what was seen fades out.
    const bool seen = m_modeSettled || m_firstFrameShown;
    m_modeSettled = m_modeSettled || value.hasValue() || value.hasError();
    const ColorMode mode = m_mode.value_or(ColorMode::system);
    const bool dark = common::isDarkMode(mode);
    if (dark == m_dark && m_themeApplied) return;
    m_dark = dark;
    applyTheme(seen);
}

void MyApp::platformBrightnessChanged() { applyColorMode(m_container.read(themeProvider)); }

void MyApp::applyTheme(bool animate) {
    if (animate && isVisible() && width() > 0 && height() > 0) new ThemeFade(grab(), this);
    Theme::apply(m_dark ? Theme::dark(m_textScale) : Theme::light(m_textScale));
    m_themeApplied = true;
    update();
    Q_EMIT themeApplied(m_dark);
}

bool MyApp::event(QEvent* event) {
    if (event->type() == QEvent::ThemeChange) platformBrightnessChanged();
    // A window started minimized paints no frame until it is restored, and
    // the taskbar shows its icon all the while.
    if (event->type() == QEvent::WindowStateChange && isMinimized()) applyWindowIcon();
    return QWidget::event(event);
}

bool MyApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) m_quitting = true;
    return QWidget::eventFilter(watched, event);
}

void MyApp::closeEvent(QCloseEvent* event) {
    if (m_quitting || std::exchange(m_closeAgreed, false)) {
        event->accept();
        return;
    }
    // One question at a time: with one about leaving a page open (going
    // back, or a case browser closing after a save or delete), its answer
    // decides the close too instead of a second question over it.
    if (m_navigator->isAskingBeforeLeaving()) {
        event->ignore();
        m_closeWaits = true;
        return;
    }
    const QList<LeaveGuard*> holding = m_navigator->guardsHoldingWork();
    if (holding.isEmpty()) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_closeAsked) return;
    m_closeAsked = true;
    const QList<QPointer<LeaveGuard>> guards(holding.cbegin(), holding.cend());
    QWidget* asker = holding.first()->owner();
    revealInCasePager(asker);
    QFuture<bool> answer = CaseOperationRoad::askBeforeLeaving(
        asker, [guards] { return async::startTask(saveEachPageBeforeClosing(guards)); });
    answer
        .then(this,
              [this](bool go) {
                  m_closeAsked = false;
                  if (!go) return;
                  m_closeAgreed = true;
                  close();
              })
        .onCanceled(this, [this] { m_closeAsked = false; });
}

void MyApp::mousePressEvent(QMouseEvent* event) {
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
    QWidget::mousePressEvent(event);
}

}  // namespace qiwu::ui
