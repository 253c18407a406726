// Folding a database's write-ahead log back into its file, away from the
// threads that write, and keeping the log small. SQLite's own automatic
// checkpoint runs inside the commit that crosses its threshold, whichever
// thread commits: after a large download that is the UI thread's next small
// write, which then copies the whole log and waits for the disk. Here the
// writer's commits only report the log's length; once it has grown past the
// threshold, a worker of the log folds' pool folds it with a connection of
// its own, in two steps:
//  - a passive checkpoint copies what has been committed into the file
//    without any lock, so writers go on meanwhile (it stops short of what a
//    reader still reads: the end of that read asks for the fold again);
//  - then, holding the database's writer lock, taken at a moment no writer
//    holds or waits for it (or, when writes follow each other without such
//    a moment, in its turn after a few of them), it copies the little that
//    commits added meanwhile and starts the log again from nothing (a
//    truncating checkpoint that waits for no one: with a reader still in the
//    log it leaves the log as it is). A writer that comes meanwhile waits
//    for that short step only; the copy that takes long is the first step's,
//    and a page write is never cut short for the fold.
// Without the second step a log that writes follow each other into never
// starts again, however often it is folded, and grows by every commit.
//
// Thread: attach() and close() on the owner's thread; the commit hook on
// whichever thread commits; readerDone() on any; a fold runs on one worker
// at a time.
// Lifetime: owned by its database; close() before the writer connection
// and before the writer lock it was given goes.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace qiwu::object_db_detail {

class Connection;

// Pages in the log from which a commit asks for a fold: SQLite's default
// threshold for its automatic checkpoint. Commits that land while a fold
// copies add at most about as many again before the log starts anew.
inline constexpr int kLogFoldPages = 1000;

class LogFold : public std::enable_shared_from_this<LogFold> {
public:
    // Runs its argument while holding the database's writer lock, taken as
    // the comment above says.
    using UnderWriterLock = std::function<void(const std::function<void()>&)>;

    LogFold(QString path, UnderWriterLock underWriterLock);
    ~LogFold();
    LogFold(const LogFold&) = delete;
    LogFold& operator=(const LogFold&) = delete;

    // Takes the automatic checkpoint off `writer`: its commits ask for a fold
    // here instead. Also asks for one at once when the file's log is already
    // long (one a previous run left behind).
    // Requires: `writer` is in WAL mode; this outlives it or close() came first.
    void attach(sqlite3* writer);

    // A fold soon, on a worker; one asked for while another runs follows it.
    void request();

    // A read of the database has ended: a fold that a read kept from
    // finishing is asked for again.
    void readerDone();

    // No fold starts after this; one that runs is interrupted and waited
    // for, then the fold's connection closes.
    void close();

private:
    static int onCommit(void* fold, sqlite3*, const char*, int pages);
    void run();
    void fold();
    // What commits added to the log since a fold found it `seen` pages long.
    int addedSince(int seen) const;

    const QString m_path;
    const UnderWriterLock m_underWriterLock;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_queued = false;   // a run is handed to the pool and has not begun
    bool m_folding = false;  // a run is folding
    bool m_again = false;    // asked for while folding
    bool m_closed = false;
    // The log's length in pages after the writer's last commit.
    std::atomic<int> m_logPages = 0;
    // A read kept the last fold from copying the whole log.
    std::atomic<bool> m_heldByReaders = false;
    // The worker's: opened by the first fold (set under m_mutex), closed by close().
    std::unique_ptr<Connection> m_conn;
};

}  // namespace qiwu::object_db_detail
