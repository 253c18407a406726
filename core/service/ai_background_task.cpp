/*
 * Remembers whether the application was hidden or paused during a turn and lets callers wait for
 * its return. Lifecycle changes set the flag, which is never cleared, or answer the wait with
 * true. Cancelling and closing answer the same wait with false, so every ending goes through
 * answer().
 */
#include "service/ai_background_task.h"

namespace qiwu {
namespace {

bool outOfSight(AppLifecycleState state) {
    return state == AppLifecycleState::hidden || state == AppLifecycleState::paused;
}

}  // namespace

std::unique_ptr<AiBackgroundTask> AiBackgroundTask::begin(AppLifecycle& lifecycle) {
    return std::unique_ptr<AiBackgroundTask>(new AiBackgroundTask(lifecycle));
}

AiBackgroundTask::AiBackgroundTask(AppLifecycle& lifecycle) : m_lifecycle(&lifecycle) {
    connect(&lifecycle, &AppLifecycle::stateChanged, this, &AiBackgroundTask::didChangeAppLifecycleState);
    // The signal reports only later changes, so a task begun while out of sight has to read the
    // current state itself.
    const std::optional<AppLifecycleState> now = lifecycle.state();
    m_backgrounded = now && outOfSight(*now);
}

AiBackgroundTask::~AiBackgroundTask() { close(); }

void AiBackgroundTask::didChangeAppLifecycleState(AppLifecycleState state) {
    if (m_closed) return;
    if (outOfSight(state))
        m_backgrounded = true;
    else if (state == AppLifecycleState::resumed)
        answer(true);
}

QFuture<bool> AiBackgroundTask::waitUntilResumed() {
    if (m_closed) return QtFuture::makeReadyFuture(false);
    const std::optional<AppLifecycleState> now = m_lifecycle ? m_lifecycle->state() : std::nullopt;
    if (!now || *now == AppLifecycleState::resumed) return QtFuture::makeReadyFuture(true);
    if (m_resumeWaiter) return m_resumeFuture;
    m_resumeWaiter = std::make_shared<QPromise<bool>>();
    m_resumeWaiter->start();
    m_resumeFuture = m_resumeWaiter->future();
    return m_resumeFuture;
}

void AiBackgroundTask::cancelWait() { answer(false); }

void AiBackgroundTask::close() {
    if (m_closed) return;
    // Set before the wait is answered, so a continuation that asks to wait again gets false at
    // once.
    m_closed = true;
    cancelWait();
    if (m_lifecycle) disconnect(m_lifecycle, nullptr, this, nullptr);
}

void AiBackgroundTask::answer(bool resumed) {
    // The waiter is detached before it is finished, so a continuation can start a new wait and a
    // second answer does nothing.
    const std::shared_ptr<QPromise<bool>> waiter = std::exchange(m_resumeWaiter, nullptr);
    if (!waiter) return;
    waiter->addResult(resumed);
    waiter->finish();
}

}  // namespace qiwu
