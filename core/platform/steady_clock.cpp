#include "platform/steady_clock.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
#include <time.h>
#else
#include <chrono>
#endif

namespace qiwu::platform {

qint64 steadyClockMs() {
#if defined(Q_OS_WIN)
    // The interrupt time in milliseconds, sleep and hibernation included.
    return qint64(GetTickCount64());
#elif defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    // CLOCK_MONOTONIC stops while a Linux machine is suspended; the boot
    // time does not. On macOS CLOCK_MONOTONIC keeps counting asleep.
#if defined(Q_OS_LINUX)
    constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    clock_gettime(kClock, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
#else
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
#endif
}

}  // namespace qiwu::platform
