#include "model/object_db_log_fold.h"

#include "model/object_db_internal.h"
#include "utils/worker_pools.h"

#include <QFileInfo>
#include <QThreadPool>

namespace qiwu::object_db_detail {
namespace {

// Rounds of the unlocked copy a fold makes before it gives up on catching
// the writers (the next commit past the threshold asks again).
constexpr int kFoldRounds = 4;

}  // namespace

LogFold::LogFold(QString path, UnderWriterLock underWriterLock)
    : m_path(std::move(path)), m_underWriterLock(std::move(underWriterLock)) {}

LogFold::~LogFold() = default;

// SQLite calls this after each commit of the writer that added to the log,
// on the committing thread, with the log's length in pages.
int LogFold::onCommit(void* fold, sqlite3*, const char*, int pages) {
    auto* self = static_cast<LogFold*>(fold);
    self->m_logPages.store(pages);
    if (pages >= kLogFoldPages) self->request();
    return SQLITE_OK;
}

void LogFold::attach(sqlite3* writer) {
    // Replaces SQLite's automatic checkpoint, which is a hook of the same kind.
    sqlite3_wal_hook(writer, &LogFold::onCommit, this);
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

void LogFold::readerDone() {
    if (m_heldByReaders.load(std::memory_order_relaxed) && m_heldByReaders.exchange(false)) request();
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

int LogFold::addedSince(int seen) const {
    const int now = m_logPages.load();
    // Shorter than it was: a writer has started the log again meanwhile, and
    // all of it came since.
    return now >= seen ? now - seen : now;
}

void LogFold::fold() {
    try {
        if (!m_conn) {
            auto conn = std::make_unique<Connection>(m_path, false);
            // The fold writes the database file: each step on disk before
            // the next, as the writer's own commits are.
            conn->exec("PRAGMA synchronous=FULL");
            // Reading the file once puts this connection into WAL mode, so
            // the checkpoints below have a log to fold.
            conn->queryInt("PRAGMA schema_version");
            std::lock_guard lock(m_mutex);
            m_conn = std::move(conn);
        }
        sqlite3* const db = m_conn->handle();
        // Busy: another connection folds right now, and the next commit asks
        // again; interrupted: the database closes, and its last connection
        // folds what is left.
        const auto failed = [](int rc) {
            if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && rc != SQLITE_INTERRUPT)
                qWarning("object db: folding the log failed: %s", sqlite3_errstr(rc));
        };

        // The copy that takes long, without any lock; again while commits
        // added more meanwhile than the locked step should copy.
        int logPages = 0;
        int folded = 0;
        for (int round = 0;; ++round) {
            const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &folded);
            if (rc != SQLITE_OK) return failed(rc);
            if (folded < logPages) {
                // A read still needs pages the file would overwrite; its end
                // asks again.
                m_heldByReaders = true;
                return;
            }
            if (addedSince(logPages) <= kLogFoldPages) break;
            if (round + 1 == kFoldRounds) return;
        }

        // The rest, and the log started again, with the writers held back.
        m_underWriterLock([&] {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed) return;
                // Commits that came while this waited for its turn: copied
                // first without the lock.
                if (addedSince(logPages) > kLogFoldPages) {
                    m_again = true;
                    return;
                }
            }
            // Truncating waits for the readers of the log to end; here it
            // waits for nothing, and leaves the log whole when one reads.
            sqlite3_busy_timeout(db, 0);
            int left = 0;
            int copied = 0;
            const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &left, &copied);
            sqlite3_busy_timeout(db, kBusyTimeoutMs);
            if ((rc & 0xff) == SQLITE_BUSY) {
                m_heldByReaders = true;
                return;
            }
            failed(rc);
            if (rc == SQLITE_OK) m_logPages = 0;
        });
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
