/*
 * Runs timers on QTimer and reads their clock from std::chrono::steady_clock. Each start makes a
 * handle that owns its own QTimer, so dropping the handle is what ends the callbacks.
 */
#include "utils/timer_source.h"

#include <QTimer>
#include <chrono>

namespace qiwu {
namespace {

class QtTimerHandle : public TimerHandle {
public:
    QtTimerHandle(int intervalMs, bool repeating, std::function<void()> fire) {
        m_timer.setInterval(intervalMs);
        m_timer.setSingleShot(!repeating);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer is also the connection's context object, so `fire` runs in the timer's thread
        // and the connection goes when the timer does.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class QtTimerSource : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(int intervalMs, bool repeating, std::function<void()> fire) override {
        return std::make_unique<QtTimerHandle>(intervalMs, repeating, std::move(fire));
    }
    qint64 nowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

std::shared_ptr<TimerSource> TimerSource::system() {
    static const auto source = std::make_shared<QtTimerSource>();
    return source;
}

}  // namespace qiwu
