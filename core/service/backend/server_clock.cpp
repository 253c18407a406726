#include "service/backend/server_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qiwu {

ServerClock::ServerClock(DeviceClock device) : m_device(std::move(device)) {}

qint64 ServerClock::deviceNowMs() const {
    return (m_device ? m_device() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

std::optional<qint64> ServerClock::offsetMs() const {
    if (!m_bounds) return std::nullopt;
    // Bounds widen evenly on both sides: the middle stays where it is.
    return m_bounds->low + (m_bounds->high - m_bounds->low) / 2;
}

qint64 ServerClock::nowMs() const { return deviceNowMs() + offsetMs().value_or(0); }

std::optional<ServerClock::Bounds> ServerClock::bounds() const {
    if (!m_bounds) return std::nullopt;
    return widenedTo(deviceNowMs());
}

ServerClock::Bounds ServerClock::widenedTo(qint64 deviceMs) const {
    // A clock set back makes the elapsed time negative; it widens all the same.
    const auto slack = qint64(std::ceil(double(std::llabs(deviceMs - m_bounds->atMs)) * kDriftPerMs));
    return Bounds{m_bounds->low - slack, m_bounds->high + slack, deviceMs};
}

std::optional<ServerClock::Bounds> ServerClock::answerBounds(qint64 serverMs, qint64 resolutionMs, qint64 sentMs,
                                                             qint64 receivedMs) {
    if (receivedMs < sentMs || resolutionMs < 1) return std::nullopt;
    // The stamped moment T lies in [serverMs, serverMs + resolutionMs - 1]
    // and was the device's [sentMs, receivedMs]: offset = T - device time.
    return Bounds{serverMs - receivedMs, serverMs + resolutionMs - 1 - sentMs, receivedMs};
}

bool ServerClock::observe(const Bounds& answer) {
    const std::optional<qint64> before = offsetMs();
    Bounds next = answer;
    if (m_bounds) {
        const Bounds known = widenedTo(answer.atMs);
        if (overlap(known, answer))
            next = Bounds{std::max(known.low, answer.low), std::min(known.high, answer.high), answer.atMs};
    }
    m_bounds = next;
    return offsetMs() != before;
}

void ServerClock::restore(const Bounds& kept) {
    if (kept.low <= kept.high) m_bounds = kept;
}

}  // namespace qiwu
