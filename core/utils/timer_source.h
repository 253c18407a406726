// Timers behind an interface, so that work driven by time (a deadline, a
// periodic check) can be run by a test on a clock it moves by hand.
//
// Thread: `start` is called on a thread with an event loop; the timer fires
// there. A handle is destroyed on that thread.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace qiwu {

// A running timer; destroying the handle stops it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class TimerSource {
public:
    virtual ~TimerSource() = default;

    // Calls `fire` after `intervalMs`, and again every `intervalMs` when
    // `repeating`, until the handle is destroyed.
    virtual std::unique_ptr<TimerHandle> start(int intervalMs, bool repeating, std::function<void()> fire) = 0;
    // The clock the timers run on, in milliseconds from an arbitrary start;
    // it never goes back. Work that lasts a given time (an animation) reads
    // it, since a timer under load fires late.
    virtual qint64 nowMs() const = 0;

    // Qt's timers on the calling thread.
    static std::shared_ptr<TimerSource> system();
};

}  // namespace qiwu
