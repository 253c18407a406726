// This device's reading of the backend's clock. Every answer of the backend
// bounds the offset between the two clocks (server minus device): the server
// stamped it at some moment between the device times at which the request
// left and the answer came back.
//
// Within one run, device time is the wall clock as it read when this clock
// was made, carried on by the steady clock (platform/steady_clock.h): the time
// since the last answer counts as it passed, and a wall clock set between
// answers (by hand, by a bad time server) moves no stamp. The wall clock is
// read only to see where it now stands against that line: the offset goes out
// against it (offsetMs, bounds: what is kept across runs) and comes back
// against it (restore), and it is the time while nothing is known. A later
// run of the same boot can take the bounds against the steady clock instead
// (steadyBounds, restoreSteady), which no wall clock set in between moves.
//
// An answer that agrees with the bounds known narrows them to what both
// allow: right after it they are no wider than that answer's own. Between
// answers they widen by the drift a clock may have over the time passed. The
// middle of the bounds is the offset in use, off by at most half their width
// wherever the truth lies within them. An answer whose bounds cannot hold
// together with the known ones means that the server's clock was set (or,
// with bounds kept from an earlier run, the device's between the runs), or
// that the answer is wrong (a proxy's page, a server clock that jumped and
// came back). It is held back: one such answer moves nothing, and the bounds
// start over from it only once the next one that disagrees with them agrees
// with it. Until then the offset in use stays what the known bounds give,
// which is wrong by as much as the clock was set.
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
    // The device's wall clock; the system clock when empty.
    using WallClock = std::function<QDateTime()>;
    // Milliseconds from any origin, on a clock nobody sets that counts time
    // asleep; platform::steadyClockMs when empty.
    using SteadyClock = std::function<qint64()>;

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
    // A move of the wall clock against the steady one this large is a clock
    // set, which observe() reports; smaller ones are slewing and ticks.
    static constexpr qint64 kWallSetMs = 1000;

    explicit ServerClock(WallClock wall = {}, SteadyClock steady = {});

    // This run's device time (see the header comment): the times an answer's
    // bounds are given in.
    qint64 deviceNowMs() const;
    // The server's time now as this device reckons it: the device time moved
    // by the offset in use, or the wall clock while nothing is known.
    qint64 nowMs() const;
    // The offset in use against the wall clock as it reads now, or none.
    std::optional<qint64> offsetMs() const;
    // The bounds as of now (widened since they were learnt), against the
    // wall clock as it reads now, or none.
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

    // Takes in one answer's bounds, in device times (implausible ones count
    // as nothing). True when the offset against the wall clock changed since
    // it last said so: the offset in use moved, or the wall clock was set by
    // kWallSetMs or more meanwhile.
    bool observe(const Bounds& answer);
    // Bounds kept from an earlier run, against the wall clock; later answers
    // refine them. Implausible ones are ignored.
    void restore(const Bounds& kept);

    // The bounds as of now against the steady clock (the server's time minus
    // the steady clock's reading, learnt at a steady reading), or none. A
    // later run of the same boot reads them right whatever the wall clock
    // did in between, set while this run was offline or while none ran.
    std::optional<Bounds> steadyBounds() const;
    // Bounds a run of this boot kept (steadyBounds), taken as restore()
    // takes wall-clock ones. Requires: the steady clock counts from the
    // same origin as the run that kept them (the same boot). False, and
    // nothing taken, when they are implausible or were learnt at a steady
    // reading later than now, which only another boot's readings are.
    bool restoreSteady(const Bounds& kept);

private:
    static Bounds widened(const Bounds& b, qint64 deviceMs);
    qint64 wallNowMs() const;
    // How far the wall clock now stands from the device time.
    qint64 wallShiftMs() const { return wallNowMs() - deviceNowMs(); }
    // Device time minus the steady clock's reading: fixed for the run.
    qint64 steadyShiftMs() const { return m_originWallMs - m_originSteadyMs; }
    std::optional<qint64> middle() const;

    WallClock m_wall;
    SteadyClock m_steady;
    qint64 m_originWallMs = 0;
    qint64 m_originSteadyMs = 0;
    // In device times.
    std::optional<Bounds> m_bounds;
    // The last answer that disagreed with m_bounds, while no answer since has
    // agreed with either.
    std::optional<Bounds> m_heldBack;
    // The wall clock's shift when observe() last reported a change.
    qint64 m_reportedShiftMs = 0;
};

}  // namespace qiwu
