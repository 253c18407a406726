#include "service/backend/server_clock.h"

#include <algorithm>
#include <cmath>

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
    return widened(*m_bounds, deviceNowMs());
}

ServerClock::Bounds ServerClock::widened(const Bounds& b, qint64 deviceMs) {
    // A clock set back makes the elapsed time negative; it widens all the same.
    // Plausible bounds and a device time keep this far from overflowing.
    const auto slack = qint64(std::ceil(std::fabs(double(deviceMs) - double(b.atMs)) * kDriftPerMs));
    return Bounds{b.low - slack, b.high + slack, deviceMs};
}

bool ServerClock::plausible(const Bounds& b) {
    return -kMaxOffsetMs <= b.low && b.low <= b.high && b.high <= kMaxOffsetMs && -kMaxAtMs <= b.atMs &&
           b.atMs <= kMaxAtMs;
}

std::optional<ServerClock::Bounds> ServerClock::answerBounds(qint64 serverMs, qint64 resolutionMs, qint64 sentMs,
                                                             qint64 receivedMs) {
    if (receivedMs < sentMs || resolutionMs < 1) return std::nullopt;
    // The stamped moment T lies in [serverMs, serverMs + resolutionMs - 1]
    // and was the device's [sentMs, receivedMs]: offset = T - device time.
    return Bounds{serverMs - receivedMs, serverMs + resolutionMs - 1 - sentMs, receivedMs};
}

bool ServerClock::observe(const Bounds& answer) {
    if (!plausible(answer)) return false;
    const std::optional<qint64> before = offsetMs();
    if (!m_bounds) {
        m_bounds = answer;
    } else if (const Bounds known = widened(*m_bounds, answer.atMs); overlap(known, answer)) {
        m_bounds = intersect(known, answer);
        // The one that disagreed was the odd one out.
        m_heldBack.reset();
    } else if (m_heldBack && overlap(widened(*m_heldBack, answer.atMs), answer)) {
        // Two answers agree against what was known: a clock was set.
        m_bounds = intersect(widened(*m_heldBack, answer.atMs), answer);
        m_heldBack.reset();
    } else {
        m_heldBack = answer;
    }
    return offsetMs() != before;
}

void ServerClock::restore(const Bounds& kept) {
    if (plausible(kept)) m_bounds = kept;
}

}  // namespace qiwu
