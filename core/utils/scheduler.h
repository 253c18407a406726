// Runs a function once after a delay, on the event loop of the thread that
// owns a context object. Components that act on a timer take a Scheduler, so
// a test advances a manual clock instead of waiting for real time.
//
// Thread: a call is made and runs on the context's thread. The system
// scheduler's bookkeeping is guarded by its own mutex.
#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>

class QObject;

namespace qiwu {

class Scheduler {
public:
    using CallId = quint64;

    virtual ~Scheduler() = default;

    // Runs `fn` once, `delay` from now, unless `context` is destroyed or the
    // call is cancelled first. Never runs it before this function returns.
    // Requires: `context` is not null; called on the context's thread.
    virtual CallId callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
    // Drops a call that has not run yet; an id that ran or is unknown is ignored.
    virtual void cancel(CallId id) = 0;

    // Real time, through single-shot timers. Lives for the whole process.
    static Scheduler& system();
};

}  // namespace qiwu
