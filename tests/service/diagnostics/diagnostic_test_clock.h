// The wall clock of the diagnostics tests: file times and record times are
// set against it in microseconds since the epoch, as the journal keeps them.
#pragma once

#include <QtGlobal>
#include <chrono>

namespace qiwu::test {

inline constexpr qint64 kDayMicros = 24LL * 3600 * 1'000'000;

inline qint64 realNowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace qiwu::test
