// A SQLite file layer for tests that fails writes on demand: it passes every
// call to the system's layer until armed, then fails the n-th write from then
// on, and every write after it, with the chosen error (a disk stays full
// until it is cleared). Installed as the default layer for the life of the
// object, so every connection opened meanwhile goes through it.
//
// Thread: arm and clear from the test's thread; the counters are atomic, so
// connections on other threads see them.
#pragma once

#include <sqlite3.h>

#include <thread>
#include <vector>

namespace qiwu::test {

class FaultVfs {
public:
    FaultVfs();
    ~FaultVfs();
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // Lets `writesBefore` more writes through, then fails each later write
    // with `code` (SQLITE_FULL, SQLITE_IOERR_WRITE, ...); with `failures`,
    // only that many, after which writes go through again (a fault that
    // passes, as space freed elsewhere).
    void failWritesAfter(int writesBefore, int code, int failures = -1);
    // Every write goes through again.
    void clear();
    // Whether a write has failed since the last arming.
    bool hasFailed() const;
    // Writes that went through since construction.
    long long writes() const;

    // The threads that wrote a database's own file (not its log or another
    // file beside it) since the last call of forgetMainFileWriters: in WAL
    // mode only a fold of the log into the file (a checkpoint) writes it.
    std::vector<std::thread::id> mainFileWriters() const;
    void forgetMainFileWriters();
};

}  // namespace qiwu::test
