// Test fixture: timers that fire only when the test moves the clock on, so
// no check races a real timer.
#pragma once

#include "utils/timer_source.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

namespace qiwu::test {

class ManualTimerSource : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(int intervalMs, bool repeating, std::function<void()> fire) override;

    // Moves the clock on by `ms`, firing every timer that falls due on the
    // way, in time order.
    void advance(qint64 ms);
    qint64 nowMs() const override { return m_now; }
    // Timers started and not yet stopped or spent.
    int activeCount() const;

private:
    struct Timer {
        qint64 due;
        int interval;
        bool repeating;
        bool alive = true;
        std::function<void()> fire;
    };
    class Handle;

    qint64 m_now = 0;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

}  // namespace qiwu::test
