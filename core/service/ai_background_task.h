// One chat turn's watch on the application's lifecycle: whether the
// application went out of sight (hidden or paused) at any moment of the turn,
// and a wait for its return to the foreground, so that a turn that failed
// for a passing reason while out of sight can be resumed once the user is
// back.
//
// Thread: UI thread; lifecycle changes arrive there.
// Lifetime: from `begin` to `close`; after `close` the task hears no more
// changes and every wait answers false at once.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <memory>

#include "utils/app_lifecycle.h"

namespace qiwu {

class AiBackgroundTask : public QObject {
    Q_OBJECT
public:
    // A task that watches `lifecycle`; backgrounded when the application is
    // hidden or paused right now.
    static std::unique_ptr<AiBackgroundTask> begin(AppLifecycle& lifecycle = AppLifecycle::instance());
    ~AiBackgroundTask() override;

    // The application was hidden or paused at some moment since `begin`.
    bool backgrounded() const { return m_backgrounded; }

    // true at once in the foreground (or with no state yet), false at once
    // after `close`; otherwise the one shared wait, answered true when the
    // application is resumed and false when the wait is cancelled.
    QFuture<bool> waitUntilResumed();
    // Answers a pending wait with false; nothing without one.
    void cancelWait();
    // Stops watching and answers a pending wait with false; only the first
    // call does anything.
    void close();

    void didChangeAppLifecycleState(AppLifecycleState state);

private:
    explicit AiBackgroundTask(AppLifecycle& lifecycle);
    void answer(bool resumed);

    QPointer<AppLifecycle> m_lifecycle;
    bool m_backgrounded = false;
    bool m_closed = false;
    std::shared_ptr<QPromise<bool>> m_resumeWaiter;
    QFuture<bool> m_resumeFuture;
};

}  // namespace qiwu
