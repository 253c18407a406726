/*
 * Reads the process's resident memory and pushes a file's written bytes to disk through the native
 * calls of the system it is built for; the two functions share no state and report failure through
 * their return values.
 */
#include "platform/diagnostic_platform.h"

#include <QFileDevice>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#include <psapi.h>
#elif defined(Q_OS_MACOS)
#include <mach/mach.h>
#include <unistd.h>
#else
#include <QFile>
#include <unistd.h>
#endif

namespace qiwu::diagnostic_platform {

qint64 residentMemoryBytes() {
#if defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters{};
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<qint64>(counters.WorkingSetSize);
#elif defined(Q_OS_MACOS)
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS)
        return -1;
    return static_cast<qint64>(info.resident_size);
#else
    // statm: total program size, then resident pages, in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2) return -1;
    bool ok = false;
    // The second field counts resident pages, so it is scaled by the page size: 500 pages of 4096
    // bytes give 2,048,000.
    const qint64 pages = fields[1].toLongLong(&ok);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!ok || pages < 0 || pageSize <= 0) return -1;
    return pages * pageSize;
#endif
}

bool flushToDisk(QFileDevice& file) {
    // Must come before the sync, which covers only what the system already holds; bytes still in
    // Qt's buffer would be missed.
    if (!file.flush()) return false;
    const int fd = file.handle();
    if (fd < 0) return false;
#if defined(Q_OS_WIN)
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

}  // namespace qiwu::diagnostic_platform
