// Folding a database's write-ahead log back into its file, away from the
// threads that write. SQLite's own automatic checkpoint runs inside the
// commit that crosses its threshold, whichever thread commits: after a
// large download that is the UI thread's next small write, which then
// copies the whole log and waits for the disk. Here the writer's commits
// only report the log's size; once it has grown past the threshold, a worker
// of the log folds' pool folds it with a connection of its own (a passive checkpoint:
// it takes no write lock, so writers go on meanwhile, and it stops short of
// what a reader still reads). The next write after a complete fold starts
// the log from its beginning again, so it grows no further than a fold
// leaves behind.
//
// Thread: attach() and close() on the owner's thread; the commit hook on
// whichever thread commits; a fold runs on one worker at a time.
// Lifetime: owned by its database; close() before the writer connection.
#pragma once

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace qiwu::object_db_detail {

class Connection;

// Pages in the log from which a commit asks for a fold: SQLite's default
// threshold for its automatic checkpoint.
inline constexpr int kLogFoldPages = 1000;

class LogFold : public std::enable_shared_from_this<LogFold> {
public:
    explicit LogFold(QString path);
    ~LogFold();
    LogFold(const LogFold&) = delete;
    LogFold& operator=(const LogFold&) = delete;

    // Takes the automatic checkpoint off `writer`: its commits ask for a fold
    // here instead. Also asks for one at once when the file's log is already
    // that long (one a previous run left behind).
    // Requires: `writer` is in WAL mode; this outlives it or close() came first.
    void attach(sqlite3* writer);

    // A fold soon, on a worker; one asked for while another runs follows it.
    void request();

    // No fold starts after this; one that runs is interrupted and waited
    // for, then the fold's connection closes.
    void close();

private:
    void run();
    void fold();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_queued = false;   // a run is handed to the pool and has not begun
    bool m_folding = false;  // a run is folding
    bool m_again = false;    // asked for while folding
    bool m_closed = false;
    // The worker's: opened by the first fold (set under m_mutex), closed by close().
    std::unique_ptr<Connection> m_conn;
};

}  // namespace qiwu::object_db_detail
