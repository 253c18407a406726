#include "platform/steady_clock.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
#include <time.h>
#if defined(Q_OS_LINUX)
#include <QFile>
#else
#include <sys/sysctl.h>
#endif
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

namespace {

QString readBootId() {
#if defined(Q_OS_LINUX)
    // A random id the kernel makes at each boot.
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll()).trimmed();
#elif defined(Q_OS_MACOS)
    char uuid[64] = {};
    size_t size = sizeof(uuid) - 1;
    if (sysctlbyname("kern.bootsessionuuid", uuid, &size, nullptr, 0) != 0) return {};
    return QString::fromLatin1(uuid).trimmed();
#else
    return {};
#endif
}

}  // namespace

QString bootId() {
    // Read once: a process never outlives its boot, and the server clock's
    // keeper asks at every write.
    static const QString id = readBootId();
    return id;
}

}  // namespace qiwu::platform
