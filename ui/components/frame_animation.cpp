/*
 * Runs one animation at a time: start() replaces the run before it, tick() turns the time gone by
 * into progress, and the run number tells a tick whether its run still stands.
 */
#include "components/frame_animation.h"

#include <algorithm>

namespace qiwu::ui {

FrameAnimation::FrameAnimation(std::shared_ptr<TimerSource> timers) : m_timers(std::move(timers)) {}

void FrameAnimation::start(int durationMs, std::function<void(double)> frame, std::function<void()> done) {
    m_timer.reset();
    ++m_run;
    m_frame = std::move(frame);
    m_done = std::move(done);
    m_duration = std::max(1, durationMs);
    m_startedMs = m_timers->nowMs();
    m_timer = m_timers->start(kFrameMs, true, [this] { tick(); });
    auto first = m_frame;
    first(0);
}

void FrameAnimation::stop() {
    ++m_run;
    m_timer.reset();
}

void FrameAnimation::tick() {
    const quint64 run = m_run;
    const qint64 elapsed = m_timers->nowMs() - m_startedMs;
    const double t = std::clamp(double(elapsed) / double(m_duration), 0.0, 1.0);
    // A copy: the frame function may start or stop this animation.
    auto frame = m_frame;
    frame(t);
    // After a restart or stop within the frame, m_done and m_timer no longer belong to this run.
    if (t < 1.0 || run != m_run) return;
    auto done = std::move(m_done);
    // Released before done(), which may then start a new run.
    m_timer.reset();
    if (done) done();
}

}  // namespace qiwu::ui
