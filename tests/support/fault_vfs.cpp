/*
 * Puts a SQLite VFS in front of the default one that forwards calls to it, but can make xWrite
 * fail after a set number of writes. FaultVfs registers the wrapper as the default; faultOpen then
 * pairs each file with a real one and installs kMethods, through which SQLite reaches faultWrite.
 * The fault settings, counters and writer list are globals shared by all files and threads, hence
 * the atomics and the mutex. Create the FaultVfs before opening the databases it should affect,
 * since a connection keeps the VFS it was opened with.
 */
#include "support/fault_vfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace qiwu::test {
namespace {

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
std::atomic<long long> g_remaining{-1};  // writes still allowed; -1: no fault armed
std::atomic<int> g_code{SQLITE_OK};
std::atomic<bool> g_failed{false};
std::atomic<long long> g_failuresLeft{-1};  // failures before writes go through again; -1: until cleared
// Counts writes passed on to the real VFS, for any kind of file. It is not reset, so compare two
// readings.
std::atomic<long long> g_writes{0};
std::mutex g_writersMutex;
std::vector<std::thread::id> g_mainFileWriters;  // guarded by g_writersMutex

// SQLite sees this as a plain sqlite3_file, so base must stay the first member for the casts to
// hold.
struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
    bool mainDb;
};

// Lists a thread once, and for the main database file only. In WAL mode an ordinary commit writes
// to the WAL, so it adds no entry here.
void noteWriter(sqlite3_file* f) {
    if (!reinterpret_cast<FaultFile*>(f)->mainDb) return;
    std::lock_guard lock(g_writersMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (std::find(g_mainFileWriters.begin(), g_mainFileWriters.end(), self) == g_mainFileWriters.end())
        g_mainFileWriters.push_back(self);
}

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// Frees nothing: the real file lies inside the allocation that SQLite itself made and releases.
int faultClose(sqlite3_file* f) {
    sqlite3_file* r = realOf(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int faultRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, off);
}
// After failWritesAfter(2, SQLITE_FULL, 1), g_remaining goes 2, 1, 0 while two writes pass; the
// third returns SQLITE_FULL and disarms the fault, and the fourth passes. A refused write does not
// reach the real file, the counter or the writer list. Journal and WAL writes use up the allowance
// too.
int faultWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    long long left = g_remaining.load();
    while (left >= 0) {
        if (left == 0) {
            g_failed = true;
            const int code = g_code.load();
            // With failures at zero or below this does not run, and writes keep failing until
            // clear.
            if (g_failuresLeft.load() > 0 && --g_failuresLeft == 0) g_remaining = -1;
            return code;
        }
        // If another thread changed the count, the exchange reloads left and the loop decides
        // again, so two writers cannot spend the same allowance.
        if (g_remaining.compare_exchange_weak(left, left - 1)) break;
    }
    ++g_writes;
    noteWriter(f);
    return realOf(f)->pMethods->xWrite(realOf(f), buf, n, off);
}
// Truncates, syncs and locks are forwarded uncounted; an armed fault does not touch them.
int faultTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int faultSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int faultFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int faultLock(sqlite3_file* f, int lock) { return realOf(f)->pMethods->xLock(realOf(f), lock); }
int faultUnlock(sqlite3_file* f, int lock) { return realOf(f)->pMethods->xUnlock(realOf(f), lock); }
int faultCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int faultFileControl(sqlite3_file* f, int op, void* arg) {
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int faultSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int faultDeviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
// The WAL index lives in this shared memory, so changes to it do not count as writes.
int faultShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int faultShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void faultShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int faultShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int faultFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    // No memory-mapped reads: every page goes through xRead and xWrite.
    *out = nullptr;
    return SQLITE_OK;
}
// faultFetch hands out no mapping, so there is nothing to release.
int faultUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Filled by position, so the order must match sqlite3_io_methods. Version 3 tells SQLite that the
// shared-memory and fetch entries are present.
const sqlite3_io_methods kMethods = {
    3,
    faultClose,
    faultRead,
    faultWrite,
    faultTruncate,
    faultSync,
    faultFileSize,
    faultLock,
    faultUnlock,
    faultCheckReservedLock,
    faultFileControl,
    faultSectorSize,
    faultDeviceCharacteristics,
    faultShmMap,
    faultShmLock,
    faultShmBarrier,
    faultShmUnmap,
    faultFetch,
    faultUnfetch,
};

int faultOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<FaultFile*>(file);
    // The real file starts right behind this struct, in the extra room that szOsFile asks for.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // Zeroed so that pMethods reads as null if the real xOpen fails without setting it.
    std::memset(f->real, 0, size_t(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set: leave it null on failure.
    file->pMethods = rc == SQLITE_OK && f->real->pMethods ? &kMethods : nullptr;
    return rc;
}

// These forwarders pass g_real instead of the VFS they were given, because the real functions
// expect their own object.
int faultDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_real->xDelete(g_real, name, syncDir); }
int faultAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int faultFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* faultDlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void faultDlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
// Returns a pointer to a function taking and returning void, the shape that xDlSym requires.
void (*faultDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_real->xDlSym(g_real, handle, symbol);
}
void faultDlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int faultRandomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int faultSleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int faultCurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int faultGetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int faultCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

FaultVfs::FaultVfs() {
    sqlite3_initialize();
    // Must come before the registration below: afterwards the default is g_vfs itself, and calls
    // would forward to themselves. For the same reason, keep one FaultVfs alive at a time.
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    // Version 2 covers xCurrentTimeInt64; SQLite then leaves alone the version 3 system-call
    // entries, which the memset made null.
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: with a 24-byte FaultFile and, say, a 120-byte
    // real file, 144.
    g_vfs.szOsFile = int(sizeof(FaultFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "qiwu-fault";
    g_vfs.xOpen = faultOpen;
    g_vfs.xDelete = faultDelete;
    g_vfs.xAccess = faultAccess;
    g_vfs.xFullPathname = faultFullPathname;
    g_vfs.xDlOpen = faultDlOpen;
    g_vfs.xDlError = faultDlError;
    g_vfs.xDlSym = faultDlSym;
    g_vfs.xDlClose = faultDlClose;
    g_vfs.xRandomness = faultRandomness;
    g_vfs.xSleep = faultSleep;
    g_vfs.xCurrentTime = faultCurrentTime;
    g_vfs.xGetLastError = faultGetLastError;
    g_vfs.xCurrentTimeInt64 = faultCurrentTimeInt64;
    clear();
    // The 1 makes it the default, so connections that name no VFS go through it.
    sqlite3_vfs_register(&g_vfs, 1);
}

FaultVfs::~FaultVfs() {
    // The fault is global and would otherwise stay armed for files still open.
    clear();
    sqlite3_vfs_unregister(&g_vfs);
}

// With writesBefore at 0 the very next write fails; a negative value arms nothing.
void FaultVfs::failWritesAfter(int writesBefore, int code, int failures) {
    g_code = code;
    g_failed = false;
    g_failuresLeft = failures;
    // Stored last because it arms the fault: a writer that sees the new count also finds the new
    // code and failure limit.
    g_remaining = writesBefore;
}

// Leaves g_failed as it is, so hasFailed still answers after the fault is lifted; failWritesAfter
// resets it.
void FaultVfs::clear() { g_remaining = -1; }

bool FaultVfs::hasFailed() const { return g_failed; }

long long FaultVfs::writes() const { return g_writes; }

// Returns a copy, so the caller needs no lock while other threads go on writing.
std::vector<std::thread::id> FaultVfs::mainFileWriters() const {
    std::lock_guard lock(g_writersMutex);
    return g_mainFileWriters;
}

void FaultVfs::forgetMainFileWriters() {
    std::lock_guard lock(g_writersMutex);
    g_mainFileWriters.clear();
}

}  // namespace qiwu::test
