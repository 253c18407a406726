#include "platform/quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qiwu::platform {

#ifdef Q_OS_UNIX
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the handler to the UI thread: made once, never closed (a
// signal may come while the process ends), and never blocking, so that the
// handler cannot hang on a full pipe.
int g_quitPipe[2] = {-1, -1};
// The first signal's number, 0 before one; set by the handler, which may
// only use what is lock-free.
std::atomic<int> g_takenSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in whatever thread the signal interrupts: only calls that are safe
// there (write, signal, raise) and no memory, lock or Qt.
void takeQuitSignal(int number) {
    const int savedErrno = errno;
    int none = 0;
    if (g_takenSignal.compare_exchange_strong(none, number)) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(g_quitPipe[1], &byte, 1);
    } else if (number == SIGINT) {
        // Back to the default and again: delivered as this handler returns,
        // it ends the process.
        std::signal(number, SIG_DFL);
        std::raise(number);
    }
    // A SIGTERM or SIGHUP after the first asks for what is under way.
    errno = savedErrno;
}

bool makeQuitPipe() {
#if defined(Q_OS_DARWIN)
    // No pipe2 there: the flags follow at once.
    if (::pipe(g_quitPipe) != 0) return false;
    for (const int end : g_quitPipe) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
#else
    // Close-on-exec from the start: a helper program started meanwhile on
    // another thread (the session bus's launcher, the PDF helper) would
    // otherwise keep an end open for as long as it runs.
    return ::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
}

QPointer<QSocketNotifier>& quitNotifier() {
    static QPointer<QSocketNotifier> notifier;
    return notifier;
}

}  // namespace

void routeQuitSignals(QObject* context, std::function<void(int signal)> onSignal) {
    static const bool piped = makeQuitPipe();
    if (!piped) return;
    // What an earlier routing left unread is not this one's.
    unsigned char stale = 0;
    while (::read(g_quitPipe[0], &stale, 1) == 1) {
    }
    delete quitNotifier().data();
    g_takenSignal = 0;

    auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, context);
    quitNotifier() = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, onSignal = std::move(onSignal)] {
                         unsigned char number = 0;
                         if (::read(g_quitPipe[0], &number, 1) != 1) return;
                         // One call: what follows is the same request.
                         notifier->setEnabled(false);
                         onSignal(number);
                     });

    struct sigaction action {};
    action.sa_handler = takeQuitSignal;
    // One handler at a time; interrupted system calls of other threads go on.
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals) sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (const int number : kQuitSignals) sigaction(number, &action, nullptr);
}

int takenQuitSignal() { return g_takenSignal; }
#else
void routeQuitSignals(QObject*, std::function<void(int)>) {}

int takenQuitSignal() { return 0; }
#endif

}  // namespace qiwu::platform
