#include "model/object_db_log_fold.h"

#include "model/object_db_internal.h"
#include "utils/worker_pools.h"

#include <QFileInfo>
#include <QThreadPool>

namespace qiwu::object_db_detail {
namespace {

// SQLite calls this after each commit of the writer that added to the log,
// on the committing thread, with the log's length in pages.
int onCommit(void* fold, sqlite3*, const char*, int pages) {
    if (pages >= kLogFoldPages) static_cast<LogFold*>(fold)->request();
    return SQLITE_OK;
}

}  // namespace

LogFold::LogFold(QString path) : m_path(std::move(path)) {}

LogFold::~LogFold() = default;

void LogFold::attach(sqlite3* writer) {
    // Replaces SQLite's automatic checkpoint, which is a hook of the same kind.
    sqlite3_wal_hook(writer, &onCommit, this);
    // 4096-byte pages or larger: a log this long holds at least as many.
    if (QFileInfo(m_path + QStringLiteral("-wal")).size() >= qint64(kLogFoldPages) * 4096) request();
}

void LogFold::request() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_queued) return;
        if (m_folding) {
            m_again = true;
            return;
        }
        m_queued = true;
    }
    // The run holds this object, not the database: one still queued when
    // the database closes finds it closed and does nothing.
    worker_pools::logFolds().start([self = shared_from_this()] { self->run(); });
}

void LogFold::run() {
    std::unique_lock lock(m_mutex);
    m_queued = false;
    if (m_closed) return;
    m_folding = true;
    do {
        m_again = false;
        lock.unlock();
        fold();
        lock.lock();
    } while (m_again && !m_closed);
    m_folding = false;
    m_idle.notify_all();
}

void LogFold::fold() {
    try {
        if (!m_conn) {
            auto conn = std::make_unique<Connection>(m_path, false);
            // The fold writes the database file: each step on disk before
            // the next, as the writer's own commits are.
            conn->exec("PRAGMA synchronous=FULL");
            // Reading the file once puts this connection into WAL mode, so
            // the checkpoint below has a log to fold.
            conn->queryInt("PRAGMA schema_version");
            std::lock_guard lock(m_mutex);
            m_conn = std::move(conn);
        }
        int logPages = 0;
        int folded = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_conn->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &folded);
        // Busy: another connection folds right now, and the next commit asks
        // again; interrupted: the database closes, and its last connection
        // folds what is left.
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && rc != SQLITE_INTERRUPT)
            qWarning("object db: folding the log failed: %s", sqlite3_errstr(rc));
    } catch (const DbError& e) {
        // Nothing is lost: the log keeps every commit, and the next commit
        // past the threshold asks again.
        qWarning("object db: folding the log failed: %s", dbErrorKindName(e.kind()));
    }
}

void LogFold::close() {
    std::unique_lock lock(m_mutex);
    m_closed = true;
    // A fold stopped part way loses nothing: the log keeps every page until
    // a fold has copied all of them.
    if (m_folding && m_conn) sqlite3_interrupt(m_conn->handle());
    m_idle.wait(lock, [this] { return !m_folding; });
    m_conn.reset();
}

}  // namespace qiwu::object_db_detail
