// A short animation driven by a TimerSource: calls its frame function with
// the progress from 0 to 1 about sixty times a second for the given duration
// and ends with exactly 1. The progress is the time gone by on the source's
// clock, not a count of frames, so a frame that comes late (a busy machine)
// does not make the animation last longer. With a manual timer source a test
// moves it on by hand, so nothing in a test races a real timer.
//
// Thread: UI thread. Destroying the animation stops it (also from inside one
// of its own frames: a timer handle may be destroyed in its own callback).
#pragma once

#include <QtGlobal>
#include <cmath>
#include <functional>
#include <memory>

#include "utils/timer_source.h"

namespace qiwu::ui {

// A cubic ease-out for an animation's progress: quick at first, slowing into
// the end.
inline double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

class FrameAnimation {
public:
    static constexpr int kFrameMs = 16;

    explicit FrameAnimation(std::shared_ptr<TimerSource> timers = TimerSource::system());
    FrameAnimation(const FrameAnimation&) = delete;
    FrameAnimation& operator=(const FrameAnimation&) = delete;

    // Starts afresh (ending a running one without its last frame): `frame`
    // gets 0 at once, then the progress every frame, and 1 after `durationMs`;
    // `done` runs after that last frame.
    void start(int durationMs, std::function<void(double)> frame, std::function<void()> done = {});
    // Ends the animation where it is, without further frames or `done`.
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

private:
    void tick();

    std::shared_ptr<TimerSource> m_timers;
    std::unique_ptr<TimerHandle> m_timer;
    std::function<void(double)> m_frame;
    std::function<void()> m_done;
    int m_duration = 0;
    qint64 m_startedMs = 0;  // on the timer source's clock
    quint64 m_run = 0;  // counts starts: a frame of an earlier run does nothing
};

}  // namespace qiwu::ui
