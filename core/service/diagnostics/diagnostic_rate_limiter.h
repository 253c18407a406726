// The flood guard of the diagnostics log: at most 80 records per second of the
// log's clock and at most 128 records that the writer has not yet acknowledged.
// Dropped records are counted and reported by the first record of a later second.
//
// Thread: not thread-safe; the log uses it on its own thread only.
#pragma once

#include <QtGlobal>
#include <optional>

namespace qiwu {

class DiagnosticRateLimiter {
public:
    static constexpr int kPerSecond = 80;
    static constexpr int kMaxUnacknowledged = 128;

    struct Decision {
        // Send a "rate_limited" record with this count before the record.
        std::optional<qint64> report;
        // Send the record itself.
        bool send = false;
    };

    // Decides the fate of one record offered at `nowMs` on the log's clock and
    // counts whatever is sent as unacknowledged.
    Decision admit(qint64 nowMs);

    // The writer confirmed one record.
    void acknowledged();

    int unacknowledged() const { return m_unacknowledged; }

private:
    qint64 m_windowSecond = 0;
    int m_windowCount = 0;
    qint64 m_dropped = 0;
    int m_unacknowledged = 0;
};

}  // namespace qiwu
