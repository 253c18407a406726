// A scheduler whose clock moves only when the test says so: calls fall due
// when advance() passes their time, in time order, and never otherwise.
#pragma once

#include "utils/scheduler.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <utility>

namespace qiwu::test {

class ManualScheduler final : public Scheduler {
public:
    CallId callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override {
        const CallId id = ++m_lastId;
        m_calls.emplace(std::make_pair(m_now + delay, id), Call{context, std::move(fn)});
        return id;
    }

    void cancel(CallId id) override {
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
            if (it->first.second == id) {
                m_calls.erase(it);
                return;
            }
        }
    }

    // Moves the clock on by `by`, running each call that falls due on the
    // way (calls those make run too when they fall within the step).
    void advance(std::chrono::milliseconds by) {
        const std::chrono::milliseconds end = m_now + by;
        while (!m_calls.empty() && m_calls.begin()->first.first <= end) {
            auto node = m_calls.extract(m_calls.begin());
            m_now = node.key().first;
            if (node.mapped().context) node.mapped().fn();
        }
        m_now = end;
    }

    // Calls not yet run whose context is still alive.
    int pending() const {
        int n = 0;
        for (const auto& [key, call] : m_calls) n += call.context ? 1 : 0;
        return n;
    }

private:
    struct Call {
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::chrono::milliseconds m_now{0};
    CallId m_lastId = 0;
    std::map<std::pair<std::chrono::milliseconds, CallId>, Call> m_calls;
};

}  // namespace qiwu::test
