#include "utils/scheduler.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTimer>

namespace qiwu {
namespace {

class SystemScheduler final : public Scheduler {
public:
    CallId callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        // A child of the context: it dies with it, and its call with it.
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        CallId id;
        {
            QMutexLocker lock(&m_mutex);
            id = ++m_lastId;
            m_timers.insert(id, timer);
        }
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
            forget(id);
            timer->deleteLater();
            fn();
        });
        QObject::connect(timer, &QObject::destroyed, [this, id] { forget(id); });
        timer->start(delay);
        return id;
    }

    void cancel(CallId id) override {
        QPointer<QTimer> timer;
        {
            QMutexLocker lock(&m_mutex);
            timer = m_timers.take(id);
        }
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    void forget(CallId id) {
        QMutexLocker lock(&m_mutex);
        m_timers.remove(id);
    }

    QMutex m_mutex;
    CallId m_lastId = 0;                      // guarded by m_mutex
    QHash<CallId, QPointer<QTimer>> m_timers;  // guarded by m_mutex
};

}  // namespace

Scheduler& Scheduler::system() {
    static SystemScheduler* scheduler = new SystemScheduler;  // never destroyed: timers may outlive statics
    return *scheduler;
}

}  // namespace qiwu
