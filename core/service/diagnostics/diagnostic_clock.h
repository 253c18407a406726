// The clocks the diagnostics log and its writer read: a monotonic clock for
// durations, rate-limit windows and the watchdog, and the UTC wall clock for
// session ids, line times, file names and file ages. Tests inject a manual one.
//
// Thread: any; both implementations may be read from several threads at once.
#pragma once

#include <QtGlobal>
#include <atomic>
#include <memory>

namespace qiwu {

class DiagnosticClock {
public:
    virtual ~DiagnosticClock() = default;
    // Milliseconds from an arbitrary origin; never goes backwards.
    virtual qint64 monotonicMs() const = 0;
    // Microseconds since the Unix epoch, UTC.
    virtual qint64 utcMicros() const = 0;

    // The process-wide real clock.
    static std::shared_ptr<const DiagnosticClock> system();
};

// A clock that moves only when told to. Monotonic time starts at 0.
class ManualDiagnosticClock : public DiagnosticClock {
public:
    explicit ManualDiagnosticClock(qint64 utcMicros = 1'700'000'000'000'000) : m_utcMicros(utcMicros) {}
    qint64 monotonicMs() const override { return m_monotonicMs.load(); }
    qint64 utcMicros() const override { return m_utcMicros.load(); }

    // Moves both clocks forward together.
    void advanceMs(qint64 ms) {
        m_monotonicMs += ms;
        m_utcMicros += ms * 1000;
    }
    // Moves only the wall clock, as a clock adjustment or a sleep would.
    void advanceWallMicros(qint64 us) { m_utcMicros += us; }

private:
    std::atomic<qint64> m_monotonicMs{0};
    std::atomic<qint64> m_utcMicros;
};

}  // namespace qiwu
