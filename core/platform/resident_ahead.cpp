#include "platform/resident_ahead.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#endif

namespace qiwu::platform {

ResidentAhead::ResidentAhead(const void* data, qsizetype bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    if (!data || bytes <= 0) return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = std::uintptr_t(data) & ~(page - 1);
    const auto end = (std::uintptr_t(data) + std::uintptr_t(bytes) + page - 1) & ~(page - 1);
    const auto first = std::uintptr_t(data);
    const auto last = std::uintptr_t(data) + std::uintptr_t(bytes) - 1;
    try {
        m_thread = std::thread([start, end, first, last, page] {
            // A kernel without the call leaves the pages to fault in where
            // they are first written, as they would have.
            if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0) return;
            // One byte of each page, inside the range the caller keeps
            // mapped; the value is thrown away.
            for (std::uintptr_t at = first; at <= last; at = (at & ~(page - 1)) + page)
                (void)*reinterpret_cast<const volatile unsigned char*>(at);
        });
    } catch (const std::system_error&) {
        // No thread to spare: the pages fault in where they are first written.
    }
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

ResidentAhead::~ResidentAhead() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace qiwu::platform
