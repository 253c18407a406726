/*
 * Admits or drops each offered record by two limits, a count per clock second and a count of
 * unconfirmed sends. Each admit raises the counters that later calls test, and only acknowledged()
 * lowers the unconfirmed one.
 */
#include "service/diagnostics/diagnostic_rate_limiter.h"

namespace qiwu {

DiagnosticRateLimiter::Decision DiagnosticRateLimiter::admit(qint64 nowMs) {
    Decision decision;
    // A writer this far behind gets nothing, not even the report of the drop.
    if (m_unacknowledged >= kMaxUnacknowledged) {
        ++m_dropped;
        return decision;
    }
    const qint64 second = nowMs / 1000;
    if (second != m_windowSecond) {
        m_windowSecond = second;
        m_windowCount = 0;
        if (m_dropped > 0) {
            decision.report = m_dropped;
            ++m_unacknowledged;
            // The report uses a slot too. After 81 offers in one second, the next second's first
            // record carries report 1 and leaves the window count at 2.
            m_windowCount = 1;
            m_dropped = 0;
        }
    }
    ++m_windowCount;
    if (m_windowCount <= kPerSecond && m_unacknowledged < kMaxUnacknowledged) {
        ++m_unacknowledged;
        decision.send = true;
    } else {
        ++m_dropped;
    }
    return decision;
}

void DiagnosticRateLimiter::acknowledged() {
    if (m_unacknowledged > 0) --m_unacknowledged;
}

}  // namespace qiwu
