#include "service/diagnostics/diagnostic_clock.h"

#include <chrono>

namespace qiwu {
namespace {

class SystemDiagnosticClock final : public DiagnosticClock {
public:
    qint64 monotonicMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    // std::chrono rather than QDateTime: QDateTime stops at milliseconds, and two
    // exports within one millisecond would otherwise share a file name.
    qint64 utcMicros() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<const DiagnosticClock> DiagnosticClock::system() {
    static const std::shared_ptr<const DiagnosticClock> clock = std::make_shared<SystemDiagnosticClock>();
    return clock;
}

}  // namespace qiwu
