// This device's reading of the backend's clock. Every answer of the backend
// bounds the offset between the two clocks (server minus device): the server
// stamped it at some moment between the device times at which the request
// left and the answer came back. The bounds of all answers are intersected,
// so the estimate is never worse than the best single answer and narrows
// with each; the middle of what is left is the offset in use, because it is
// off by at most half the width wherever the truth lies within the bounds.
// An answer whose bounds cannot hold together with the earlier ones means
// that the device's clock was set meanwhile, and counts alone from then on.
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

    // Takes in one answer's bounds. True when the offset in use changed.
    bool observe(const Bounds& answer);
    // Bounds kept from an earlier run; later answers refine them.
    void restore(const Bounds& kept);

private:
    Bounds widenedTo(qint64 deviceMs) const;

    DeviceClock m_device;
    std::optional<Bounds> m_bounds;
};

}  // namespace qiwu
