#include "platform/resident_ahead.h"

#include <QtTest>

#include "support/test_registry.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace qiwu;

class ResidentAheadTest : public QObject {
    Q_OBJECT
private slots:
    void pagesOfTheRangeBecomeResidentAndKeepTheirBytes();
};

// The window's picture starts at no page boundary and ends at none: every page
// it touches must come in, and what was already written must stay.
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

    platform::makeResidentAhead(nullptr, page);  // nothing to do
    platform::makeResidentAhead(memory, 0);
    platform::makeResidentAhead(memory + 100, page * kPages - 200);

    auto residentPages = [&] {
        unsigned char resident[kPages] = {};
        if (mincore(memory, size_t(page) * kPages, resident) != 0) return -1;
        int count = 0;
        for (unsigned char r : resident) count += r & 1;
        return count;
    };
    QTRY_COMPARE(residentPages(), kPages);
    QCOMPARE(memory[page * 9 + 17], 0x5a);
    QCOMPARE(memory[page * 40], 0xa5);
    QCOMPARE(memory[0], 0);
    QCOMPARE(memory[page * 30], 0);
    munmap(memory, size_t(page) * kPages);
#else
    QSKIP("only Linux makes pages resident ahead");
#endif
}

QIWU_TEST_GUILESS_MAIN(ResidentAheadTest)
#include "resident_ahead_test.moc"
