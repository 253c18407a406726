#include "platform/resident_ahead.h"

#include <QtTest>

#include "support/test_registry.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace qiwu;

class ResidentAheadTest : public QObject {
    Q_OBJECT
private slots:
    void pagesOfTheRangeBecomeResidentAndKeepTheirBytes();
};

// The window's picture starts at no page boundary and ends at none: every page
// it touches must come in, writable, and what was already written must stay.
void ResidentAheadTest::pagesOfTheRangeBecomeResidentAndKeepTheirBytes() {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    const long page = sysconf(_SC_PAGESIZE);
    constexpr int kPages = 64;
    auto* memory = static_cast<unsigned char*>(
        mmap(nullptr, size_t(page) * kPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(memory != MAP_FAILED);
    void* probe = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    QVERIFY(probe != MAP_FAILED);
    const bool supported = madvise(probe, size_t(page), MADV_POPULATE_WRITE) == 0;
    munmap(probe, size_t(page));
    if (!supported) QSKIP("this kernel cannot make pages resident ahead (Linux 5.14 or later can)");
    // The first and the last page are only partly in the range and are not
    // written here.
    memory[page * 9 + 17] = 0x5a;
    memory[page * 40] = 0xa5;

    { platform::ResidentAhead nothing(nullptr, page); }
    { platform::ResidentAhead nothing(memory, 0); }
    { platform::ResidentAhead all(memory + 100, page * kPages - 200); }

    QCOMPARE(memory[page * 9 + 17], 0x5a);
    QCOMPARE(memory[page * 40], 0xa5);
    QCOMPARE(memory[0], 0);
    QCOMPARE(memory[page * 30], 0);
    // Resident and writable: a write to each page now costs no fault.
    auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    const long before = faults();
    for (int i = 0; i < kPages; ++i) memory[page * i] = 1;
    QCOMPARE(faults() - before, 0L);
    munmap(memory, size_t(page) * kPages);
#else
    QSKIP("only Linux makes pages resident ahead");
#endif
}

QIWU_TEST_GUILESS_MAIN(ResidentAheadTest)
#include "resident_ahead_test.moc"
