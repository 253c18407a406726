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
        // Not a child of the context: the call may delete the context, and
        // with it a child timer whose signal is still being delivered.
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        CallId id;
        {
            QMutexLocker lock(&m_mutex);
            id = ++m_lastId;
            m_timers.insert(id, timer);
        }
        QPointer<QObject> guard(context);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, guard, fn = std::move(fn)] {
            forget(id);
            timer->deleteLater();
            if (guard) fn();
        });
        // A context that goes first takes its pending call with it.
        QObject::connect(context, &QObject::destroyed, timer, [this, id, timer] {
            forget(id);
            timer->stop();
            timer->deleteLater();
        });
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
