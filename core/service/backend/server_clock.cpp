#include "service/backend/server_clock.h"

#include "platform/steady_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qiwu {

ServerClock::ServerClock(WallClock wall, SteadyClock steady)
    : m_wall(std::move(wall)), m_steady(steady ? std::move(steady) : SteadyClock(&platform::steadyClockMs)) {
    m_originWallMs = wallNowMs();
    m_originSteadyMs = m_steady();
}

qint64 ServerClock::wallNowMs() const {
    return (m_wall ? m_wall() : QDateTime::currentDateTimeUtc()).toMSecsSinceEpoch();
}

qint64 ServerClock::deviceNowMs() const { return m_originWallMs + (m_steady() - m_originSteadyMs); }

std::optional<qint64> ServerClock::middle() const {
    if (!m_bounds) return std::nullopt;
    // Bounds widen evenly on both sides: the middle stays where it is.
    return m_bounds->low + (m_bounds->high - m_bounds->low) / 2;
}

qint64 ServerClock::nowMs() const {
    if (const std::optional<qint64> offset = middle()) return deviceNowMs() + *offset;
    return wallNowMs();
}

std::optional<qint64> ServerClock::offsetMs() const {
    if (const std::optional<qint64> offset = middle()) return *offset - wallShiftMs();
    return std::nullopt;
}

std::optional<ServerClock::Bounds> ServerClock::bounds() const {
    if (!m_bounds) return std::nullopt;
    const Bounds now = widened(*m_bounds, deviceNowMs());
    const qint64 shift = wallShiftMs();
    return Bounds{now.low - shift, now.high - shift, now.atMs + shift};
}

ServerClock::Bounds ServerClock::widened(const Bounds& b, qint64 deviceMs) {
    // Kept bounds learnt after this run's time (the wall clock was set back
    // between the runs) widen all the same. Plausible bounds and a device
    // time keep this far from overflowing.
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
    const std::optional<qint64> before = middle();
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
    const qint64 shift = wallShiftMs();
    const bool wallSet = std::llabs(shift - m_reportedShiftMs) >= kWallSetMs;
    if (middle() == before && !(middle().has_value() && wallSet)) return false;
    m_reportedShiftMs = shift;
    return true;
}

void ServerClock::restore(const Bounds& kept) {
    if (!plausible(kept)) return;
    const qint64 shift = wallShiftMs();
    m_bounds = Bounds{kept.low + shift, kept.high + shift, kept.atMs - shift};
    m_reportedShiftMs = shift;
}

std::optional<ServerClock::Bounds> ServerClock::steadyBounds() const {
    if (!m_bounds) return std::nullopt;
    const Bounds now = widened(*m_bounds, deviceNowMs());
    const qint64 shift = steadyShiftMs();
    return Bounds{now.low + shift, now.high + shift, now.atMs - shift};
}

bool ServerClock::restoreSteady(const Bounds& kept) {
    // Beyond these, the values are damaged and the sums below could overflow.
    constexpr qint64 kLimit = kMaxAtMs + kMaxOffsetMs;
    for (qint64 v : {kept.low, kept.high, kept.atMs})
        if (v < -kLimit || v > kLimit) return false;
    if (kept.atMs > m_steady()) return false;
    const qint64 shift = steadyShiftMs();
    const Bounds device{kept.low - shift, kept.high - shift, kept.atMs + shift};
    if (!plausible(device)) return false;
    m_bounds = device;
    m_reportedShiftMs = wallShiftMs();
    return true;
}

}  // namespace qiwu
