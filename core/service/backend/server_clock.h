// This device's reading of the backend's clock. Every answer of the backend
// bounds the offset between the two clocks (server minus device): the server
// stamped it at some moment between the device times at which the request
// left and the answer came back. The bounds of all answers are intersected,
// so the estimate is never worse than the best single answer and narrows
// with each; the middle of what is left is the offset in use, because it is
// off by at most half the width wherever the truth lies within the bounds.
// An answer whose bounds cannot hold together with the earlier ones means
// that a clock was set meanwhile, or that the answer is wrong (a proxy's
// page, a server clock that jumped and came back). It is held back: one such
// answer moves nothing, and the bounds start over from it only once the next
// one that disagrees with them agrees with it, so a device clock the user
// really set is followed from the second answer on.
//
// Thread: UI thread (the client's answers arrive there).
// Lifetime: a plain value inside its client.
#pragma once

#include <QDateTime>
#include <algorithm>
#include <functional>
#include <optional>

namespace qiwu {

class ServerClock {
public:
    // The device's clock; the system clock when empty.
    using DeviceClock = std::function<QDateTime()>;

    // The offset (milliseconds, server minus device) lies in [low, high], as
    // of the device time `atMs`. Bounds widen with the device time since
    // they were learnt, by kDriftPerMs each way.
    struct Bounds {
        qint64 low = 0;
        qint64 high = 0;
        qint64 atMs = 0;
        friend bool operator==(const Bounds&, const Bounds&) = default;
    };

    // 500 ppm: the most a time service slews a clock, above any quartz's
    // own drift.
    static constexpr double kDriftPerMs = 500e-6;
    // The farthest the two clocks are believed apart: a century, which still
    // covers a device clock reset to 1970. Beyond it, bounds are a damaged
    // value or a server gone wrong, and count as nothing.
    static constexpr qint64 kMaxOffsetMs = 100LL * 366 * 86'400'000;
    // The latest device time bounds are taken as learnt at (the year 10000).
    static constexpr qint64 kMaxAtMs = 253'402'300'800'000;

    explicit ServerClock(DeviceClock device = {});

    qint64 deviceNowMs() const;
    // The server's time now as this device reckons it: its own clock moved
    // by the offset in use, or its own clock while nothing is known.
    qint64 nowMs() const;
    // The offset in use (the middle of the bounds), or none.
    std::optional<qint64> offsetMs() const;
    // The bounds as of now (widened since they were learnt), or none.
    std::optional<Bounds> bounds() const;

    // The bounds one answer gives: the server's stamp `serverMs` stands for
    // a moment in [serverMs, serverMs + resolutionMs) (1000 for the Date
    // header, which keeps whole seconds; 1 for a record's "updated"), seen
    // by the device between `sentMs` and `receivedMs`. None when the device
    // clock went back between the two.
    static std::optional<Bounds> answerBounds(qint64 serverMs, qint64 resolutionMs, qint64 sentMs,
                                              qint64 receivedMs);
    static bool overlap(const Bounds& a, const Bounds& b) { return a.low <= b.high && b.low <= a.high; }
    // What both allow, as of b's device time. Requires: overlap(a, b).
    static Bounds intersect(const Bounds& a, const Bounds& b) {
        return Bounds{std::max(a.low, b.low), std::min(a.high, b.high), b.atMs};
    }
    // Ordered bounds within kMaxOffsetMs, learnt at a device time within
    // kMaxAtMs of the epoch.
    static bool plausible(const Bounds& b);

    // Takes in one answer's bounds (implausible ones count as nothing). True
    // when the offset in use changed.
    bool observe(const Bounds& answer);
    // Bounds kept from an earlier run; later answers refine them. Implausible
    // ones are ignored.
    void restore(const Bounds& kept);

private:
    static Bounds widened(const Bounds& b, qint64 deviceMs);

    DeviceClock m_device;
    std::optional<Bounds> m_bounds;
    // The last answer that disagreed with m_bounds, while no answer since has
    // agreed with either.
    std::optional<Bounds> m_heldBack;
};

}  // namespace qiwu
