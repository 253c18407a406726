#include "platform/resident_ahead.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <thread>
#endif

namespace qiwu::platform {

void makeResidentAhead(const void* data, qsizetype bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    if (!data || bytes <= 0) return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = std::uintptr_t(data) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + std::uintptr_t(bytes) + page - 1) & ~(page - 1);
    // Detached: the call holds nothing of the caller's, and a failure (no
    // thread to spare, an older kernel, a range gone meanwhile) only means the
    // pages fault in where they are first written, as they would have.
    try {
        std::thread([start, end] {
            madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
        }).detach();
    } catch (const std::system_error&) {
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

}  // namespace qiwu::platform
