/*
 * Keeps a clock that advance moves from one due time to the next, calling each timer's callback
 * with the clock at that time.
 */
#include "support/manual_timer_source.h"

#include <algorithm>

namespace qiwu::test {

// Ending a handle only marks its timer; advance removes marked ones between callbacks, so a
// callback may destroy a handle without upsetting the list.
class ManualTimerSource::Handle : public TimerHandle {
public:
    explicit Handle(std::shared_ptr<Timer> timer) : m_timer(std::move(timer)) {}
    ~Handle() override { m_timer->alive = false; }

private:
    std::shared_ptr<Timer> m_timer;
};

std::unique_ptr<TimerHandle> ManualTimerSource::start(int intervalMs, bool repeating, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>(Timer{m_now + intervalMs, intervalMs, repeating, true, std::move(fire)});
    m_timers.push_back(timer);
    return std::make_unique<Handle>(timer);
}

void ManualTimerSource::advance(qint64 ms) {
    const qint64 target = m_now + ms;
    for (;;) {
        std::erase_if(m_timers, [](const auto& t) { return !t->alive; });
        auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                     [](const auto& a, const auto& b) { return a->due < b->due; });
        if (next == m_timers.end() || (*next)->due > target) break;
        std::shared_ptr<Timer> timer = *next;
        m_now = timer->due;
        // The next due time is set before the callback runs: with an interval of 100, advance(250)
        // from 0 fires at 100 and 200 and leaves 300. An interval of 0 steps by 1, so the loop
        // still ends.
        if (timer->repeating)
            timer->due += std::max(1, timer->interval);
        else
            timer->alive = false;
        std::function<void()> fire = timer->fire;  // the callback may stop its own timer
        fire();
    }
    m_now = target;
}

int ManualTimerSource::activeCount() const {
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& t) { return t->alive; }));
}

}  // namespace qiwu::test
