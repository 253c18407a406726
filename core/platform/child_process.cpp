#include "platform/child_process.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QIWU_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIWU_ADDRESS_SANITIZER 1
#endif
#endif

namespace qiwu::platform {

QString programBeside(const QString& name) {
    QString path = QCoreApplication::applicationDirPath() + u'/' + name;
#if defined(Q_OS_WIN)
    path += QStringLiteral(".exe");
#endif
    return path;
}

bool limitAddressSpace(qint64 bytes) {
#if defined(Q_OS_LINUX) && !defined(QIWU_ADDRESS_SANITIZER)
    if (bytes <= 0) return false;
    rlimit limit{};
    limit.rlim_cur = rlim_t(bytes);
    limit.rlim_max = rlim_t(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
#else
    Q_UNUSED(bytes);
    return false;
#endif
}

void endWithParent() {
#if defined(Q_OS_LINUX)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was asked for.
    if (getppid() == 1) _exit(0);
#endif
}

void ignoreQuitSignals() {
#if defined(Q_OS_UNIX)
    for (const int number : {SIGTERM, SIGHUP, SIGINT}) std::signal(number, SIG_IGN);
#endif
}

int takeStandardOutput() {
#if defined(Q_OS_UNIX)
    std::fflush(stdout);
    const int replies = dup(STDOUT_FILENO);
    if (replies < 0) return STDOUT_FILENO;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return replies;
#else
    return 1;
#endif
}

void keepFreedMemory(qint64 bytes) {
#if defined(__GLIBC__) && !defined(QIWU_ADDRESS_SANITIZER)
    if (bytes <= 0) return;
    const int kept = int(std::min<qint64>(bytes, qint64(1) << 30));
    // Blocks up to 32 MB (glibc's ceiling for this setting) come from the
    // heap rather than from a mapping of their own, and the heap's free top
    // is given back only past `kept`.
    mallopt(M_MMAP_THRESHOLD, std::min(kept, 32 << 20));
    mallopt(M_TRIM_THRESHOLD, kept);
#else
    Q_UNUSED(bytes);
#endif
}

void returnFreedMemory() {
#if defined(__GLIBC__) && !defined(QIWU_ADDRESS_SANITIZER)
    malloc_trim(0);
#endif
}

void* allocatePages(qint64 bytes) {
    if (bytes <= 0) return nullptr;
#if defined(Q_OS_UNIX)
    // Populated in one call rather than by a page fault per page, which in
    // a virtual machine costs more than drawing what goes in them.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_POPULATE)
    flags |= MAP_POPULATE;
#endif
    void* address = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, flags, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
#else
    return std::malloc(size_t(bytes));
#endif
}

void freePages(void* address, qint64 bytes) {
    if (!address) return;
#if defined(Q_OS_UNIX)
    munmap(address, size_t(bytes));
#else
    Q_UNUSED(bytes);
    std::free(address);
#endif
}

void forgetMappedPages(const void* address, qint64 bytes) {
#if defined(Q_OS_UNIX)
    if (!address || bytes <= 0) return;
    // A mapping starts on a page boundary, so the address is one.
    madvise(const_cast<void*>(address), size_t(bytes), MADV_DONTNEED);
#else
    Q_UNUSED(address);
    Q_UNUSED(bytes);
#endif
}

}  // namespace qiwu::platform
