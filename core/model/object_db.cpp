#include "model/object_db.h"

#include "model/object_db_file.h"

#include "model/object_db_internal.h"
#include "model/object_db_log_fold.h"
#include "model/object_db_search.h"
#include "model/object_db_watch.h"
#include "utils/worker_pools.h"

#include "utils/future_util.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace qiwu {

using object_db_detail::bindParams;
using object_db_detail::bindValue;
using object_db_detail::compileQuery;
using object_db_detail::Connection;
using object_db_detail::quoted;
using object_db_detail::readValue;
using object_db_detail::selectColumns;
using object_db_detail::Statement;
using object_db_detail::throwSqlite;

namespace {

constexpr size_t kMaxIdleReaders = 4;
// A page written beside other writers (putAllYielding) fills the search
// index after at most this many characters of text (a case with the longest
// notes), or this many records, and may let a waiting writer in there: a
// writer waits for the record being stored and that fill, a few tens of
// milliseconds on an idle machine. Filled in such steps, a page takes no
// longer to store than filled at once.
constexpr qsizetype kIndexStepText = 50'000;
constexpr qsizetype kIndexStepRecords = 256;
// Write transactions a fold of the log lets go first while it waits for a
// moment without writers (WriterLock::lockWhenIdle).
constexpr int kFoldPatience = 4;
using object_db_detail::columnDefinition;
using object_db_detail::indexSql;
using object_db_detail::kMetaTable;
using object_db_detail::metaTableSql;
using object_db_detail::tableSql;

using ChangeMap = QHash<QString, CollectionChange>;

// One open transaction of one database on the current thread.
struct TxnFrame {
    const ObjectDatabase* db;
    Connection* conn;
    bool write;
    // Changes per nesting level; the outermost commit publishes level 0.
    std::vector<ChangeMap> changes;
};

// The transactions open on this thread, innermost last. A thread may hold
// transactions of several databases at once (the case database and the
// memory database, say).
thread_local std::vector<TxnFrame*> t_frames;

TxnFrame* currentFrame(const ObjectDatabase* db) {
    for (auto it = t_frames.rbegin(); it != t_frames.rend(); ++it)
        if ((*it)->db == db) return *it;
    return nullptr;
}

class FrameScope {
public:
    explicit FrameScope(TxnFrame* frame) : m_frame(frame) { t_frames.push_back(frame); }
    ~FrameScope() {
        // Transactions of one database nest strictly: the one ending is its innermost.
        Q_ASSERT(currentFrame(m_frame->db) == m_frame);
        t_frames.erase(std::find(t_frames.begin(), t_frames.end(), m_frame));
    }

private:
    TxnFrame* m_frame;
};

void merge(ChangeMap& into, const ChangeMap& from) {
    for (auto it = from.begin(); it != from.end(); ++it) {
        CollectionChange& c = into[it.key()];
        c.collection = it.key();
        c.ids.unite(it->ids);
        c.cleared = c.cleared || it->cleared;
    }
}

class RowReader : public object_db_detail::RecordReader {
public:
    // `read`: the properties the statement selects after the id, in order;
    // every property of the schema when null.
    RowReader(sqlite3_stmt* stmt, const CollectionSchemaBase& schema,
              const std::vector<const PropertyDef*>* read = nullptr)
        : m_stmt(stmt), m_schema(schema), m_read(read) {}

    qint64 id() const override { return sqlite3_column_int64(m_stmt, 0); }

    void fill(void* record) const override {
        m_schema.setId(record, sqlite3_column_int64(m_stmt, 0));
        int column = 1;
        if (m_read) {
            for (const PropertyDef* p : *m_read)
                p->set(record, readValue(m_stmt, column++, p->type, m_schema.name(), p->name));
            return;
        }
        for (const PropertyDef& p : m_schema.properties()) {
            p.set(record, readValue(m_stmt, column++, p.type, m_schema.name(), p.name));
        }
    }

private:
    sqlite3_stmt* m_stmt;
    const CollectionSchemaBase& m_schema;
    const std::vector<const PropertyDef*>* m_read;
};

// SQL texts of one collection, made once when the database opens.
struct CollectionSql {
    QByteArray select;  // every column, no condition
    QByteArray selectById;
    QByteArray upsert;
    QByteArray deleteById;
    QByteArray count;
    QByteArray clear;
    QHash<QString, QByteArray> selectByIndex;  // unique index name -> SELECT of the row holding a value
    QHash<QString, QByteArray> idByIndex;      // unique index name -> SELECT of that row's id
    // Unique indexes that replace: SELECT of the other rows holding a value.
    struct ReplaceIndex {
        qsizetype property;  // position in the schema's properties
        QByteArray holders;
    };
    std::vector<ReplaceIndex> replaceIndexes;
};

// The lock of the writer connection, held for each whole write transaction.
// It goes to waiting threads in the order they came, so a thread that lets
// it go between two transactions of a long write (a page of the sync) cannot
// take it straight back ahead of one that waits, and it tells the holder
// whether anyone waits, so that such a write knows when to let go.
class WriterLock {
public:
    void lock() {
        std::unique_lock guard(m_mutex);
        const quint64 ticket = m_next++;
        if (ticket == m_serving) return;
        m_waiting.fetch_add(1);
        m_turn.wait(guard, [&] { return m_serving == ticket; });
        m_waiting.fetch_sub(1);
    }
    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }
    // Takes the lock once no thread holds it or waits for it, so that nobody
    // is kept waiting or asked to let go for this; but once it has gone from
    // one holder to the next `patience` times without such a moment (writes
    // that follow each other), takes its turn as lock() does.
    void lockWhenIdle(int patience) {
        std::unique_lock guard(m_mutex);
        const quint64 start = m_serving;
        m_turn.wait(guard, [&] { return m_next == m_serving || m_serving - start >= quint64(patience); });
        const quint64 ticket = m_next++;
        if (ticket == m_serving) return;
        m_waiting.fetch_add(1);
        m_turn.wait(guard, [&] { return m_serving == ticket; });
        m_waiting.fetch_sub(1);
    }
    // Whether a thread waits for the lock now.
    bool wanted() const { return m_waiting.load() > 0; }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    quint64 m_next = 0;     // the ticket of the next thread to come; guarded by m_mutex
    quint64 m_serving = 0;  // the ticket whose turn it is; guarded by m_mutex
    std::atomic<int> m_waiting = 0;
};

}  // namespace

struct ObjectDatabase::Private {
    QString path;

    WriterLock writerLock;  // held for each whole write transaction
    // Declared before the writer, whose commits call it, so it is destroyed after it.
    std::shared_ptr<object_db_detail::LogFold> logFold;
    std::unique_ptr<Connection> writer;  // guarded by writerLock (and by being opened before publication)
    // The thread holding writerLock, for the checks that catch a thread
    // taking it twice (which would hang) or writing in a frame without it.
    std::atomic<std::thread::id> writerOwner;

    std::mutex poolMutex;
    std::vector<std::unique_ptr<Connection>> idleReaders;  // guarded by poolMutex
    bool closed = false;                                   // guarded by poolMutex (and set under writerLock)
    // The opening found an index that a removal in steps set aside.
    bool setAsideLeft = false;
    // The records that removals in steps cut off were still removing and
    // the search index still holds, by collection: hidden from the opening
    // on, removed in steps after it. Fixed once opened.
    std::vector<std::pair<const CollectionSchemaBase*, QList<qint64>>> resumed;
    QFuture<void> resumedDone;  // set by open()
    // The database's own background work is to end after its step.
    std::atomic<bool> stopping = false;

    QHash<const CollectionSchemaBase*, CollectionSql> sql;  // fixed after initialize()

    // The records of removals in steps not through yet, which no read finds:
    // collection -> id -> how many such removals hold it; and each
    // collection's ids as a JSON array for the queries. Guarded by hiddenMutex.
    std::mutex hiddenMutex;
    QHash<QString, QHash<qint64, int>> hidden;
    QHash<QString, QByteArray> hiddenLists;
    // Whether any record is hidden: reads of a database without a removal
    // in steps take no lock.
    std::atomic<bool> anyHidden = false;

    // The JSON array of the hidden ids of `collection`, none when it has none.
    std::optional<QByteArray> hiddenListOf(const QString& collection) {
        if (!anyHidden.load()) return std::nullopt;
        std::lock_guard lock(hiddenMutex);
        const auto it = hiddenLists.constFind(collection);
        if (it == hiddenLists.cend()) return std::nullopt;
        return *it;
    }
    bool isHidden(const QString& collection, qint64 id) {
        if (!anyHidden.load()) return false;
        std::lock_guard lock(hiddenMutex);
        const auto it = hidden.constFind(collection);
        return it != hidden.cend() && it->contains(id);
    }

    const CollectionSql& sqlOf(const CollectionSchemaBase& s) const { return *sql.find(&s); }

    std::unique_ptr<Connection> acquireReader() {
        {
            std::lock_guard lock(poolMutex);
            if (closed) throw DbError(DbError::Kind::Misuse, 0, "the database is closed");
            if (!idleReaders.empty()) {
                auto conn = std::move(idleReaders.back());
                idleReaders.pop_back();
                return conn;
            }
        }
        auto conn = std::make_unique<Connection>(path, false);
        conn->exec("PRAGMA query_only=1");
        return conn;
    }

    void releaseReader(std::unique_ptr<Connection> conn) {
        conn->rollbackQuietly();
        {
            std::lock_guard lock(poolMutex);
            // Past the pool's size, or once the database has closed, the
            // connection closes here.
            if (!closed && idleReaders.size() < kMaxIdleReaders) idleReaders.push_back(std::move(conn));
        }
        if (logFold) logFold->readerDone();
    }
};

namespace {

// A reader borrowed from the pool for one call, or the connection of the
// thread's open transaction.
class ReadAccess {
public:
    ReadAccess(const ObjectDatabase* db, ObjectDatabase::Private& d) : m_d(d) {
        if (TxnFrame* f = currentFrame(db)) {
            m_conn = f->conn;
        } else {
            m_owned = d.acquireReader();
            m_conn = m_owned.get();
        }
    }
    ~ReadAccess() {
        if (m_owned) m_d.releaseReader(std::move(m_owned));
    }
    Connection& conn() const { return *m_conn; }

private:
    ObjectDatabase::Private& m_d;
    std::unique_ptr<Connection> m_owned;
    Connection* m_conn = nullptr;
};

}  // namespace

// ---- opening ----

ObjectDatabase::ObjectDatabase(QString directory, QString name)
    : m_directory(std::move(directory)), m_name(std::move(name)), d(std::make_unique<Private>()) {
    m_path = object_db_file::filePath(m_directory, m_name);
    d->path = m_path;
    qRegisterMetaType<qiwu::CollectionChange>();
}

ObjectDatabase::~ObjectDatabase() {
    // A fold that runs reads the file through a connection of its own: it
    // ends before the file closes.
    if (d->logFold) d->logFold->close();
}

void ObjectDatabase::close() {
    if (currentFrame(this)) throw DbError(DbError::Kind::Misuse, 0, "close inside a transaction of the database");
    stopBackgroundWork();
    // First, as the fold may wait for the writer lock taken below.
    if (d->logFold) d->logFold->close();
    std::lock_guard writing(d->writerLock);
    {
        std::lock_guard lock(d->poolMutex);
        d->closed = true;
        d->idleReaders.clear();
    }
    // The last connection of the file to close folds the log into it and
    // removes it (a reader another thread still holds closes as it is given
    // back).
    d->writer.reset();
}

// A step of a removal in steps (or of the emptying of an index it set
// aside) ends after this many rows at most, so that its commit stays short
// too; it ends sooner when another thread waits.
constexpr qsizetype kRemovalStepRows = 256;

std::shared_ptr<ObjectDatabase> ObjectDatabase::open(const SchemaList& schemas, const QString& directory,
                                                     const QString& name) {
    if (!object_db_file::isValidName(name)) throw DbError(DbError::Kind::Misuse, 0, "database name is not a plain file name");
    if (directory.isEmpty()) throw DbError(DbError::Kind::Misuse, 0, "database folder is empty");
    QSet<QString> names;
    for (const CollectionSchemaBase* s : schemas) {
        if (!s || names.contains(s->name()))
            throw DbError(DbError::Kind::Misuse, 0, "missing or repeated collection schema");
        names.insert(s->name());
    }
    std::shared_ptr<ObjectDatabase> db(new ObjectDatabase(directory, name));
    db->initialize(schemas);
    // Databases outlive the worker that may have opened them; their QObject
    // half belongs with the rest of the application.
    if (QCoreApplication* app = QCoreApplication::instance()) db->moveToThread(app->thread());
    // What a cut-off removal was still removing is never seen again, from
    // the first read on; it goes after the opening, in steps.
    for (const auto& [schema, ids] : db->d->resumed) db->setHidden(schema->name(), ids, true, true);
    const std::weak_ptr<ObjectDatabase> weak(db);
    if (!db->d->resumed.empty()) {
        db->d->resumedDone = future_util::runOnWorker([weak] {
            resumeRemovals(weak);
            worker_pools::background().start([weak] { emptySearchIndexesSetAside(weak); });
        });
    } else {
        db->d->resumedDone = QtFuture::makeReadyFuture();
        if (db->d->setAsideLeft) worker_pools::background().start([weak] { emptySearchIndexesSetAside(weak); });
    }
    return db;
}

void ObjectDatabase::initialize(const SchemaList& schemas) {
    d->writer = std::make_unique<Connection>(m_path, true);
    Connection& c = *d->writer;

    // SQLite reads the file lazily; reading the header here makes a file that
    // is no database fail now, before anything has been written into it.
    c.queryInt("PRAGMA schema_version");
    const qint64 appId = c.queryInt("PRAGMA application_id");
    const bool fresh = appId == 0 && c.queryInt("SELECT count(*) FROM sqlite_master") == 0;
    // A database of some other program is refused rather than filled with
    // our tables (an imported file could be anything).
    if (appId != object_db_detail::kApplicationId && !fresh)
        throw DbError(DbError::Kind::NotADatabase, 0, "the file is a database of another program");

    c.exec("PRAGMA journal_mode=WAL");
    // The log is folded into the file on a worker, not inside whichever
    // commit crosses SQLite's threshold: that may be the UI thread's.
    d->logFold = std::make_shared<object_db_detail::LogFold>(m_path, [d = d.get()](const std::function<void()>& fn) {
        // A page write going on is not cut short for the fold (which may
        // find that the page added too much to finish); writes that follow
        // each other without a pause let it in after a few.
        d->writerLock.lockWhenIdle(kFoldPatience);
        const auto unlock = qScopeGuard([&] { d->writerLock.unlock(); });
        fn();
    });
    d->logFold->attach(c.handle());
    // When a write starts the log again from its beginning, the file is cut
    // back to this: one long transaction (a page of downloaded cases) does
    // not leave a log of its length behind for good.
    c.exec(("PRAGMA journal_size_limit=" + QByteArray::number(qint64(object_db_detail::kLogFoldPages) * 4096)).constData());
    // Each commit is on disk before the call returns: the case store pushes
    // to the backend right after its commits, and a commit lost to a power
    // failure would leave the two apart.
    c.exec("PRAGMA synchronous=FULL");
    // What a savepoint must be able to undo stays in memory: a page of
    // records in a nested step (Collection::putAll) copies every database
    // page it touches there first, megabytes that would otherwise go to a
    // temporary file, write by write.
    c.exec("PRAGMA temp_store=MEMORY");

    m_schemas = schemas;
    for (const CollectionSchemaBase* s : schemas) {
        const QByteArray table = quoted(s->name());
        QByteArray columns;
        QByteArray excluded;
        QByteArray params = "?";
        for (const PropertyDef& p : s->properties()) {
            columns += ", " + quoted(p.name);
            excluded += (excluded.isEmpty() ? "" : ", ") + quoted(p.name) + " = excluded." + quoted(p.name);
            params += ", ?";
        }
        CollectionSql sql;
        sql.select = selectColumns(*s);
        sql.selectById = sql.select + " WHERE " + table + ".\"id\" = ?";
        sql.upsert = "INSERT INTO " + table + " (\"id\"" + columns + ") VALUES (" + params + ") ON CONFLICT (\"id\") " +
                     (excluded.isEmpty() ? QByteArray("DO NOTHING") : "DO UPDATE SET " + excluded);
        sql.deleteById = "DELETE FROM " + table + " WHERE \"id\" = ?";
        sql.count = "SELECT count(*) FROM " + table;
        sql.clear = "DELETE FROM " + table;
        for (const IndexDef& i : s->indexes()) {
            if (!i.unique) continue;
            const QByteArray where = " WHERE " + table + '.' + quoted(i.property) + " = ? ORDER BY \"id\" LIMIT 1";
            sql.selectByIndex.insert(i.name, sql.select + where);
            sql.idByIndex.insert(i.name, "SELECT " + table + ".\"id\" FROM " + table + where);
            if (i.onConflict == IndexConflict::Replace) {
                const auto& props = s->properties();
                const auto pos = std::find_if(props.begin(), props.end(),
                                              [&](const PropertyDef& p) { return p.name == i.property; });
                sql.replaceIndexes.push_back({qsizetype(pos - props.begin()),
                                              "SELECT \"id\" FROM " + table + " WHERE " + quoted(i.property) +
                                                  " = ? AND \"id\" IS NOT ?"});
            }
        }
        d->sql.insert(s, sql);
    }

    runWrite([&] {
        if (fresh) c.exec(("PRAGMA application_id=" + QByteArray::number(object_db_detail::kApplicationId)).constData());
        c.exec(metaTableSql(true));
    });
    for (const CollectionSchemaBase* s : schemas) ensureCollection(*s);
    runWrite([&] {
        for (const CollectionSchemaBase* s : schemas)
            for (const SearchIndexDef& i : s->searchIndexes()) object_db_detail::createSearchTriggers(c, *s, i);
    });
}

void ObjectDatabase::ensureCollection(const CollectionSchemaBase& s) {
    Connection& c = *d->writer;
    const QByteArray table = quoted(s.name());

    auto storedVersion = [&]() -> std::optional<qint64> {
        Statement st = c.prepare(QByteArray("SELECT version FROM ") + kMetaTable + " WHERE collection = ?");
        st.bindText(1, s.name().toUtf8());
        if (!st.step()) return std::nullopt;
        return sqlite3_column_int64(st.get(), 0);
    };
    // The steps below use the writer connection directly: each must run
    // inside this database's write transaction, so that it is undone with it.
    [[maybe_unused]] const auto inWriteTxn = [this] {
        const TxnFrame* f = currentFrame(this);
        return f && f->write;
    };
    auto setVersion = [&](int version) {
        Q_ASSERT(inWriteTxn());
        Statement st = c.prepare(QByteArray("INSERT OR REPLACE INTO ") + kMetaTable + " (collection, version) VALUES (?, ?)");
        st.bindText(1, s.name().toUtf8());
        st.bindInt(2, version);
        st.run();
    };
    auto tableExists = [&] {
        Statement st = c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        st.bindText(1, s.name().toUtf8());
        st.step();
        return sqlite3_column_int64(st.get(), 0) > 0;
    };
    // Columns and indexes the file lacks: a property added to an existing
    // collection becomes a column whose old rows read as absent.
    auto addMissing = [&] {
        Q_ASSERT(inWriteTxn());
        QSet<QString> present;
        {
            Statement st = c.prepare("PRAGMA table_info(" + table + ")");
            while (st.step())
                present.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1))));
        }
        if (!present.contains(u"id"_s))
            throw DbError(DbError::Kind::Schema, 0, "table without id column: " + s.name().toStdString());
        for (const PropertyDef& p : s.properties()) {
            if (!present.contains(p.name))
                c.exec("ALTER TABLE " + table + " ADD COLUMN " + columnDefinition(p));
        }
        for (const IndexDef& i : s.indexes()) {
            c.exec(indexSql(s, i, true));
        }
        // What a removal in steps cut off left behind: the rows it had not
        // reached yet (those the index was made anew without go now, the
        // others after the opening), and the index set aside.
        QList<qint64> leaving = object_db_detail::finishCutRemoval(c, s);
        const auto resumed = std::find_if(d->resumed.begin(), d->resumed.end(),
                                          [&](const auto& r) { return r.first == &s; });
        if (resumed != d->resumed.end()) d->resumed.erase(resumed);
        if (!leaving.isEmpty()) d->resumed.emplace_back(&s, std::move(leaving));
        for (const SearchIndexDef& i : s.searchIndexes()) {
            object_db_detail::ensureSearchIndex(c, s, i);
            // Dropped whole, it would hold the opening as long as it took to
            // write: it goes a few rows at a time once the database is open.
            if (object_db_detail::searchIndexSetAsideExists(c, s, i)) d->setAsideLeft = true;
        }
    };

    if (!writeTxn([&] {
            if (tableExists()) return true;
            QStringList columns;
            for (const PropertyDef& p : s.properties()) columns.append(p.name);
            c.exec(tableSql(s, columns));
            addMissing();
            setVersion(s.version());
            return false;
        }))
        return;

    const qint64 stored = writeTxn([&] { return storedVersion().value_or(1); });
    // Each upgrade step is one transaction: a failure keeps every earlier step.
    [[maybe_unused]] int declared = 1;
    for (const UpgradeDef& u : s.upgrades()) {
        // Steps run in the order of the versions they reach, one version each.
        Q_ASSERT(u.toVersion == declared + 1);
        declared = u.toVersion;
        if (u.toVersion <= stored) continue;
        runWrite([&] {
            addMissing();
            if (u.step) u.step(*this);
            setVersion(u.toVersion);
        });
    }
    runWrite(addMissing);
}

// ---- transactions ----

void ObjectDatabase::runRead(const std::function<void()>& fn) const {
    if (currentFrame(this)) {
        fn();
        return;
    }
    ReadAccess access(this, *d);
    Connection& conn = access.conn();
    conn.exec("BEGIN");
    TxnFrame frame{this, &conn, false, {}};
    FrameScope scope(&frame);
    try {
        fn();
    } catch (...) {
        conn.rollbackQuietly();
        throw;
    }
    conn.rollbackQuietly();  // nothing to keep; ends the snapshot
}

void ObjectDatabase::runWrite(const std::function<void()>& fn) {
    if (TxnFrame* f = currentFrame(this)) {
        if (!f->write) throw DbError(DbError::Kind::Misuse, 0, "write transaction inside a read transaction");
        // A transaction that an error already rolled back is over: a
        // savepoint now would begin a transaction of its own and commit the
        // step's writes at its end, whatever became of the outer one.
        if (sqlite3_get_autocommit(f->conn->handle()))
            throw DbError(DbError::Kind::Unknown, 0, "the write transaction was already rolled back by an earlier error");
        // Nested: a savepoint, so a failing inner step undoes only itself.
        Q_ASSERT(f->conn == d->writer.get() && d->writerOwner.load() == std::this_thread::get_id());
        const size_t depth = f->changes.size();
        const QByteArray sp = "qiwu_step_" + QByteArray::number(qsizetype(depth));
        f->conn->exec("SAVEPOINT " + sp);
        f->changes.emplace_back();
        try {
            fn();
        } catch (...) {
            // Every savepoint opened inside this one has ended, so the
            // changes popped here are exactly the ones rolled back.
            Q_ASSERT(f->changes.size() == depth + 1);
            try {
                f->conn->exec("ROLLBACK TO " + sp);
                f->conn->exec("RELEASE " + sp);
            } catch (const DbError&) {
                // SQLite already rolled the whole transaction back; every
                // later write of it refuses to run (see writeFrame).
            }
            f->changes.pop_back();
            throw;
        }
        Q_ASSERT(f->changes.size() == depth + 1);
        f->conn->exec("RELEASE " + sp);
        ChangeMap inner = std::move(f->changes.back());
        f->changes.pop_back();
        merge(f->changes.back(), inner);
        return;
    }

    ChangeMap committed;
    {
        Q_ASSERT_X(d->writerOwner.load() != std::this_thread::get_id(), "ObjectDatabase::writeTxn",
                   "the writer lock is already held by this thread outside its transaction");
        std::unique_lock lock(d->writerLock);
        if (!d->writer) throw DbError(DbError::Kind::Misuse, 0, "the database is closed");
        Q_ASSERT(d->writerOwner.load() == std::thread::id());
        d->writerOwner.store(std::this_thread::get_id());
        const auto release = qScopeGuard([&] { d->writerOwner.store(std::thread::id()); });
        Connection& conn = *d->writer;
        // The last write transaction ended (committed or rolled back) before
        // it let go of the lock, and no page write left the search index
        // triggers paused.
        Q_ASSERT(sqlite3_get_autocommit(conn.handle()));
        Q_ASSERT(!conn.searchTriggersPaused());
        conn.exec("BEGIN IMMEDIATE");
        TxnFrame frame{this, &conn, true, {ChangeMap{}}};
        FrameScope scope(&frame);
        try {
            fn();
            Q_ASSERT(!conn.searchTriggersPaused());
            conn.exec("COMMIT");
        } catch (...) {
            conn.rollbackQuietly();
            throw;
        }
        committed = std::move(frame.changes.front());
    }
    // After the lock is released: a directly connected slot may write again.
    // Only a committed outermost transaction gets here; a rollback threw above.
    Q_ASSERT(!currentFrame(this));
    for (auto it = committed.cbegin(); it != committed.cend(); ++it) Q_EMIT collectionChanged(*it);
}

void ObjectDatabase::verifyRecords() const {
    runRead([&] {
        for (const CollectionSchemaBase* s : m_schemas) {
            engineFind(*s, QuerySpec{}, [&](const object_db_detail::RecordReader& row) { s->readAndDrop(row); });
        }
    });
}

void ObjectDatabase::rebuildSearchIndexes() {
    runWrite([&] {
        for (const CollectionSchemaBase* s : m_schemas)
            for (const SearchIndexDef& i : s->searchIndexes())
                object_db_detail::ensureSearchIndex(*currentFrame(this)->conn, *s, i, true);
    });
}

bool ObjectDatabase::isInWriteTxn() const {
    const TxnFrame* f = currentFrame(this);
    return f && f->write;
}

QByteArray ObjectDatabase::exportBytes() const {
    if (isInWriteTxn()) throw DbError(DbError::Kind::Misuse, 0, "export inside a write transaction");
    QByteArray bytes;
    runRead([&] {
        Connection& conn = *currentFrame(this)->conn;
        conn.queryInt("SELECT count(*) FROM sqlite_master");  // fixes the read snapshot
        sqlite3_int64 size = 0;
        unsigned char* data = sqlite3_serialize(conn.handle(), "main", &size, 0);
        if (!data) throwSqlite(sqlite3_errcode(conn.handle()), conn.handle(), "export");
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
        sqlite3_free(data);
    });
    return bytes;
}

void ObjectDatabase::checkSchema(const CollectionSchemaBase& schema) const {
    if (std::find(m_schemas.begin(), m_schemas.end(), &schema) == m_schemas.end())
        throw DbError(DbError::Kind::Misuse, 0,
                      "collection " + schema.name().toStdString() + " is not part of database " + m_name.toStdString());
}

Watch ObjectDatabase::watchChanges(const QString& collection, std::optional<qint64> id, std::function<void()> onChange) {
    return Watch(new object_db_detail::WatchReceiver(shared_from_this(), collection, id, std::move(onChange)));
}

// ---- engine ----

namespace {

// The thread's write transaction of `db`, ready for one more write.
TxnFrame& writeFrame(const ObjectDatabase* db) {
    TxnFrame* f = currentFrame(db);
    if (!f || !f->write) throw DbError(DbError::Kind::Misuse, 0, "writes need a write transaction");
    // After some errors (disk full, I/O) SQLite rolls the whole transaction
    // back by itself. A caller that caught such an error and went on would
    // otherwise write outside any transaction, one statement at a time.
    if (sqlite3_get_autocommit(f->conn->handle()))
        throw DbError(DbError::Kind::Unknown, 0, "the write transaction was already rolled back by an earlier error");
    return *f;
}

CollectionChange& changeOf(TxnFrame& f, const QString& collection) {
    CollectionChange& c = f.changes.back()[collection];
    c.collection = collection;
    return c;
}

QByteArray whereSql(const CollectionSchemaBase& s, const object_db_detail::CompiledQuery& q) {
    return " FROM " + quoted(s.name()) + " WHERE " + q.where + q.orderBy + q.limit;
}

}  // namespace

bool ObjectDatabase::engineGet(const CollectionSchemaBase& s, qint64 id, const RowSink& sink) const {
    if (d->isHidden(s.name(), id)) return false;
    ReadAccess access(this, *d);
    Statement st = access.conn().prepare(d->sqlOf(s).selectById);
    st.bindInt(1, id);
    if (!st.step()) return false;
    sink(RowReader(st.get(), s));
    return true;
}

namespace {

// Stores one record through `upsert`, the collection's upsert statement
// borrowed by the caller, after deleting the other records that hold one of
// its values of a unique index that replaces. Every id stored or deleted
// goes into `change` and, when given, `touched`; the characters of the
// record's texts are added to `text` when given.
qint64 storeRow(Connection& conn, const CollectionSchemaBase& s, const CollectionSql& sql, const void* record,
                Statement& upsert, CollectionChange& change, std::vector<qint64>* touched, qsizetype* text = nullptr) {
    const qint64 id = s.idOf(record);
    const bool autoId = id == kAutoIncrement;
    const auto& props = s.properties();

    std::vector<DbValue> values;
    values.reserve(props.size());
    for (const PropertyDef& p : props) values.push_back(p.get(record));
    if (text) {
        for (const DbValue& v : values) {
            if (const auto* t = std::get_if<QString>(&v.storage())) *text += t->size();
            if (const auto* l = std::get_if<QStringList>(&v.storage()))
                for (const QString& e : *l) *text += e.size();
        }
    }

    for (const CollectionSql::ReplaceIndex& idx : sql.replaceIndexes) {
        const PropertyDef& p = props[size_t(idx.property)];
        const DbValue& value = values[size_t(idx.property)];
        if (value.isNull()) continue;  // absent values never collide
        std::vector<qint64> holders;
        {
            Statement st = conn.prepare(idx.holders);
            bindValue(st, 1, p.type, value, p.name);
            if (autoId) {
                st.bindNull(2);
            } else {
                st.bindInt(2, id);
            }
            while (st.step()) holders.push_back(sqlite3_column_int64(st.get(), 0));
        }
        for (qint64 other : holders) {
            Statement del = conn.prepare(sql.deleteById);
            del.bindInt(1, other);
            del.run();
            change.ids.insert(other);
            if (touched) touched->push_back(other);
        }
    }

    if (autoId) {
        upsert.bindNull(1);
    } else {
        upsert.bindInt(1, id);
    }
    for (size_t i = 0; i < props.size(); ++i) bindValue(upsert, int(i) + 2, props[i].type, values[i], props[i].name);
    upsert.run();
    upsert.reset();
    const qint64 stored = autoId ? sqlite3_last_insert_rowid(conn.handle()) : id;
    change.ids.insert(stored);
    if (touched) touched->push_back(stored);
    return stored;
}

// Pauses the search index triggers of the writer for one page write; they
// run again however the page ends.
class SearchTriggersPause {
public:
    explicit SearchTriggersPause(Connection& conn) : m_conn(conn) {
        // Page writes never nest: nothing runs between a page's rows.
        Q_ASSERT(!conn.searchTriggersPaused());
        conn.setSearchTriggersPaused(true);
    }
    ~SearchTriggersPause() { m_conn.setSearchTriggersPaused(false); }
    SearchTriggersPause(const SearchTriggersPause&) = delete;
    SearchTriggersPause& operator=(const SearchTriggersPause&) = delete;

private:
    Connection& m_conn;
};

}  // namespace

qint64 ObjectDatabase::enginePut(const CollectionSchemaBase& s, const void* record) {
    TxnFrame& f = writeFrame(this);
    Q_ASSERT(!f.conn->searchTriggersPaused());
    const CollectionSql& sql = d->sqlOf(s);
    Statement upsert = f.conn->prepare(sql.upsert);
    return storeRow(*f.conn, s, sql, record, upsert, changeOf(f, s.name()), nullptr);
}

QList<qint64> ObjectDatabase::enginePutPage(const CollectionSchemaBase& s, qsizetype count,
                                            const std::function<const void*(qsizetype)>& recordAt, bool yielding) {
    QList<qint64> ids;
    ids.reserve(count);
    auto storePage = [&] {
        TxnFrame& f = writeFrame(this);
        Connection& conn = *f.conn;
        const CollectionSql& sql = d->sqlOf(s);
        const bool indexed = !s.searchIndexes().empty();
        Statement upsert = conn.prepare(sql.upsert);
        CollectionChange& change = changeOf(f, s.name());
        // In steps: a step's records are stored with the triggers paused,
        // then the index gets their entries at once. Written in one go, the
        // page is one step.
        qsizetype next = 0;
        while (next < count) {
            std::vector<qint64> touched;
            {
                std::optional<SearchTriggersPause> pause;
                if (indexed) pause.emplace(conn);
                qsizetype text = 0;
                qsizetype records = 0;
                while (next < count) {
                    ids.push_back(storeRow(conn, s, sql, recordAt(next++), upsert, change,
                                           indexed ? &touched : nullptr, yielding ? &text : nullptr));
                    if (yielding && (++records >= kIndexStepRecords || text >= kIndexStepText ||
                                     d->writerLock.wanted()))
                        break;
                }
            }
            if (indexed) {
                std::sort(touched.begin(), touched.end());
                touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
                for (const SearchIndexDef& index : s.searchIndexes())
                    object_db_detail::refreshSearchEntries(conn, s, index, touched);
            }
            // The caller commits what is stored; the waiting writer goes next.
            if (yielding && d->writerLock.wanted()) break;
        }
    };

    TxnFrame& f = writeFrame(this);
    if (f.changes.size() > 1) {
        // Inside a nested step: a savepoint of the page's own, so that a
        // failure undoes the page alone and the step may go on.
        runWrite(storePage);
        return ids;
    }
    // Directly in the outermost transaction, a failure undoes that whole
    // transaction instead: its later writes and its commit then fail, as
    // after a disk error. A savepoint here would cost the page a sixth of
    // its time: every statement of a row ends by cutting the savepoint's
    // in-memory journal back, which SQLite walks from its start.
    try {
        storePage();
    } catch (...) {
        f.conn->rollbackQuietly();
        throw;
    }
    return ids;
}

bool ObjectDatabase::engineRemove(const CollectionSchemaBase& s, qint64 id) {
    TxnFrame& f = writeFrame(this);
    Statement st = f.conn->prepare(d->sqlOf(s).deleteById);
    st.bindInt(1, id);
    st.run();
    if (sqlite3_changes(f.conn->handle()) == 0) return false;
    changeOf(f, s.name()).ids.insert(id);
    return true;
}

namespace {

// Removals of fewer records than this take their pieces out of the search
// index one by one, without weighing the alternative.
constexpr qsizetype kRemovalWeighed = 16;

// Whether removing the records `ids` leaves the search indexes faster made
// anew from the records that stay than with each removed record's pieces
// taken out. Taking a record's pieces out re-reads its text and costs more
// per character than putting them in (a case with the longest notes some
// 27 ms against 18 ms), so a removal of at least as much indexed text as
// stays is the rebuild's.
bool searchIndexCheaperRebuilt(Connection& conn, const CollectionSchemaBase& s, const QList<qint64>& ids) {
    const QByteArray list = object_db_detail::idArrayJson(ids);
    qint64 removed = 0;
    qint64 total = 0;
    for (const SearchIndexDef& index : s.searchIndexes()) {
        const QByteArray table = quoted(object_db_detail::searchTableName(s, index));
        Statement part = conn.prepare("SELECT coalesce(sum(length(text)), 0) FROM " + table +
                                      " WHERE rowid IN (SELECT value FROM json_each(?1))");
        part.bindText(1, list);
        if (part.step()) removed += sqlite3_column_int64(part.get(), 0);
        Statement all = conn.prepare("SELECT coalesce(sum(length(text)), 0) FROM " + table);
        if (all.step()) total += sqlite3_column_int64(all.get(), 0);
    }
    return removed > 0 && removed >= total - removed;
}

}  // namespace

qint64 ObjectDatabase::engineRemoveAll(const CollectionSchemaBase& s, const QList<qint64>& ids) {
    TxnFrame& f = writeFrame(this);
    Connection& conn = *f.conn;
    Q_ASSERT(!conn.searchTriggersPaused());
    const bool rebuild =
        !s.searchIndexes().empty() && ids.size() >= kRemovalWeighed && searchIndexCheaperRebuilt(conn, s, ids);
    qint64 removed = 0;
    {
        std::optional<SearchTriggersPause> pause;
        if (rebuild) pause.emplace(conn);
        Statement st = conn.prepare(d->sqlOf(s).deleteById);
        CollectionChange& change = changeOf(f, s.name());
        for (qint64 id : ids) {
            st.bindInt(1, id);
            st.run();
            st.reset();
            if (sqlite3_changes(conn.handle()) == 0) continue;
            change.ids.insert(id);
            ++removed;
        }
    }
    if (rebuild)
        for (const SearchIndexDef& index : s.searchIndexes()) object_db_detail::ensureSearchIndex(conn, s, index, true);
    return removed;
}

void ObjectDatabase::engineClear(const CollectionSchemaBase& s) {
    TxnFrame& f = writeFrame(this);
    Connection& conn = *f.conn;
    Q_ASSERT(!conn.searchTriggersPaused());
    {
        // The index is made anew below: taking each record's pieces out
        // would re-read every text the collection holds.
        std::optional<SearchTriggersPause> pause;
        if (!s.searchIndexes().empty()) pause.emplace(conn);
        Statement st = conn.prepare(d->sqlOf(s).clear);
        st.run();
    }
    for (const SearchIndexDef& index : s.searchIndexes()) object_db_detail::ensureSearchIndex(conn, s, index, true);
    changeOf(f, s.name()).cleared = true;
}

void ObjectDatabase::stopBackgroundWork() { d->stopping.store(true); }

bool ObjectDatabase::backgroundWorkStopped() const { return d->stopping.load(); }

QFuture<void> ObjectDatabase::resumedRemovals() const { return d->resumedDone; }

// The opening's work on a worker: the records a removal cut off was still
// removing go in steps. A failed step gives the rest back, as any removal
// in steps that cannot go on does; a giving back that fails leaves them
// unseen and listed. Like the emptying of an index set aside (below), it
// holds the database only for a step and ends after it once the database
// closes (or stops its background work) or is gone: the rest waits for the
// next opening.
void ObjectDatabase::resumeRemovals(const std::weak_ptr<ObjectDatabase>& weak) {
    std::vector<std::pair<const CollectionSchemaBase*, QList<qint64>>> resumed;
    if (const std::shared_ptr<ObjectDatabase> db = weak.lock()) resumed = db->d->resumed;
    for (const auto& [schema, ids] : resumed) {
        SteppedRemoval::Progress removal{schema, ids};
        for (bool done = false; !done;) {
            const std::shared_ptr<ObjectDatabase> db = weak.lock();
            if (!db || db->d->stopping.load()) return;
            try {
                if (!removal.indexSetAside) removal.indexSetAside = db->engineIndexCheaperRebuilt(*schema, ids);
                db->runWrite([&] { done = db->engineRemovalStep(removal); });
            } catch (const DbError& e) {
                qWarning("the removal a cut-off run left failed: %s", e.what());
                try {
                    db->engineGiveBack(removal);
                } catch (const DbError& again) {
                    qWarning("records left leaving stay for the next opening: %s", again.what());
                    break;
                }
                done = true;
            }
            if (done) db->setHidden(schema->name(), ids, false);
        }
    }
}

// Empties the indexes a removal in steps cut off left set aside, a few rows
// a write transaction: each step ends as soon as another thread waits for
// the writer. A failure leaves the rest to the next opening.
void ObjectDatabase::emptySearchIndexesSetAside(const std::weak_ptr<ObjectDatabase>& weak) {
    for (bool done = false; !done;) {
        const std::shared_ptr<ObjectDatabase> db = weak.lock();
        if (!db || !db->d->setAsideLeft || db->d->stopping.load()) return;
        try {
            db->runWrite([&] {
                Connection& conn = *writeFrame(db.get()).conn;
                qsizetype rows = 0;
                auto enough = [&] { return db->d->writerLock.wanted() || ++rows >= kRemovalStepRows; };
                done = true;
                for (const CollectionSchemaBase* s : db->m_schemas) {
                    for (const SearchIndexDef& i : s->searchIndexes()) {
                        if (object_db_detail::emptySearchIndexSetAside(conn, *s, i, enough)) continue;
                        done = false;
                        return;
                    }
                }
            });
        } catch (const DbError& e) {
            qWarning("an index set aside stays for the next opening: %s", e.what());
            return;
        }
    }
}

std::unique_ptr<SteppedRemoval> ObjectDatabase::engineRemoveInSteps(const CollectionSchemaBase& s, QList<qint64> ids) {
    checkSchema(s);
    // Listed in the caller's transaction: from its commit on, a process cut
    // off anywhere leaves the next opening to finish the removal, for every
    // collection that had one going, not only one a step reached.
    object_db_detail::recordRemoval(*writeFrame(this).conn, s, object_db_detail::idArrayJson(ids));
    return std::unique_ptr<SteppedRemoval>(new SteppedRemoval(shared_from_this(), &s, std::move(ids)));
}

bool ObjectDatabase::engineRemovalStep(SteppedRemoval::Progress& r) {
    using Stage = SteppedRemoval::Stage;
    TxnFrame& f = writeFrame(this);
    Connection& conn = *f.conn;
    Q_ASSERT(!conn.searchTriggersPaused());
    const CollectionSchemaBase& s = *r.schema;
    qsizetype rows = 0;
    auto enough = [&] { return d->writerLock.wanted() || ++rows >= kRemovalStepRows; };
    if (r.stage == Stage::start) {
        // Made anew from what stays, the index costs what stays; the old one
        // then goes a few rows a step instead of each record's pieces being
        // taken out (see searchIndexCheaperRebuilt).
        if (!r.indexSetAside) r.indexSetAside = engineIndexCheaperRebuilt(s, r.ids);
        if (*r.indexSetAside) {
            const QByteArray list = object_db_detail::idArrayJson(r.ids);
            for (const SearchIndexDef& index : s.searchIndexes())
                object_db_detail::setSearchIndexAside(conn, s, index, list);
        }
        r.stage = Stage::rows;
        if (d->writerLock.wanted()) return false;
    }
    if (r.stage == Stage::rows) {
        {
            std::optional<SearchTriggersPause> pause;
            if (*r.indexSetAside) pause.emplace(conn);
            Statement st = conn.prepare(d->sqlOf(s).deleteById);
            CollectionChange& change = changeOf(f, s.name());
            while (r.next < r.ids.size()) {
                const qint64 id = r.ids.at(r.next++);
                st.bindInt(1, id);
                st.run();
                st.reset();
                if (sqlite3_changes(conn.handle()) > 0) change.ids.insert(id);
                if (enough()) break;
            }
        }
        if (r.next < r.ids.size()) return false;
        object_db_detail::forgetRemoval(conn, s, object_db_detail::idArrayJson(r.ids));
        r.stage = Stage::index;
        if (d->writerLock.wanted()) return false;
    }
    if (r.stage == Stage::index) {
        for (const SearchIndexDef& index : s.searchIndexes())
            if (!object_db_detail::emptySearchIndexSetAside(conn, s, index, enough)) return false;
        r.stage = Stage::done;
    }
    return true;
}

bool ObjectDatabase::engineIndexCheaperRebuilt(const CollectionSchemaBase& s, const QList<qint64>& ids) const {
    if (s.searchIndexes().empty() || ids.size() < kRemovalWeighed) return false;
    ReadAccess access(this, *d);
    return searchIndexCheaperRebuilt(access.conn(), s, ids);
}

void ObjectDatabase::setHidden(const QString& collection, const QList<qint64>& ids, bool hide, bool quietly) {
    if (ids.isEmpty()) return;
    {
        std::lock_guard lock(d->hiddenMutex);
        QHash<qint64, int>& of = d->hidden[collection];
        for (qint64 id : ids) {
            if (hide) {
                ++of[id];
            } else if (const auto it = of.find(id); it != of.end() && --*it == 0) {
                of.erase(it);
            }
        }
        if (of.isEmpty()) {
            d->hidden.remove(collection);
            d->hiddenLists.remove(collection);
        } else {
            d->hiddenLists.insert(collection, object_db_detail::idArrayJson(of.keys()));
        }
        d->anyHidden.store(!d->hidden.isEmpty());
    }
    if (!quietly) Q_EMIT collectionChanged(CollectionChange{collection, QSet<qint64>(ids.cbegin(), ids.cend()), false});
}

void ObjectDatabase::engineGiveBack(const SteppedRemoval::Progress& r) {
    runWrite([&] {
        Connection& conn = *writeFrame(this).conn;
        const CollectionSchemaBase& s = *r.schema;
        object_db_detail::forgetRemoval(conn, s, object_db_detail::idArrayJson(r.ids));
        // The index made anew lacks them (also when the step that made it
        // did not commit, their entries are written again the same).
        if (r.indexSetAside.value_or(false)) {
            const std::vector<qint64> ids(r.ids.cbegin(), r.ids.cend());
            for (const SearchIndexDef& index : s.searchIndexes())
                object_db_detail::refreshSearchEntries(conn, s, index, ids);
        }
    });
}

SteppedRemoval::SteppedRemoval(std::shared_ptr<ObjectDatabase> db, const CollectionSchemaBase* schema,
                               QList<qint64> ids)
    : m_db(std::move(db)), m_progress{schema, std::move(ids)} {
    m_db->setHidden(m_progress.schema->name(), m_progress.ids, true);
}

SteppedRemoval::~SteppedRemoval() {
    // Left unfinished and listed, the records stay unseen: the next opening
    // removes them, so nobody may change them meanwhile.
    if (finished() || m_givenBack) m_db->setHidden(m_progress.schema->name(), m_progress.ids, false);
}

bool SteppedRemoval::step() { return m_db->engineRemovalStep(m_progress); }

void SteppedRemoval::giveBack() {
    if (finished() || m_givenBack) return;
    if (m_db->isInWriteTxn()) throw DbError(DbError::Kind::Misuse, 0, "giving back inside a write transaction");
    m_db->engineGiveBack(m_progress);
    m_givenBack = true;
}

void SteppedRemoval::weigh() {
    if (m_db->isInWriteTxn()) throw DbError(DbError::Kind::Misuse, 0, "weighing a removal inside a write transaction");
    if (!m_progress.indexSetAside)
        m_progress.indexSetAside = m_db->engineIndexCheaperRebuilt(*m_progress.schema, m_progress.ids);
}

void ObjectDatabase::engineFind(const CollectionSchemaBase& s, const QuerySpec& plan, const RowSink& sink) const {
    const std::optional<QByteArray> hidden = d->hiddenListOf(s.name());
    const auto q = compileQuery(s, plan, hidden ? &*hidden : nullptr);
    QByteArray select = d->sqlOf(s).select;
    std::vector<const PropertyDef*> read;
    if (!plan.omitted.isEmpty()) {
        for (const QString& name : plan.omitted)
            if (!s.findProperty(name)) throw DbError(DbError::Kind::Misuse, 0, "unknown property " + name.toStdString());
        const QByteArray table = quoted(s.name());
        select = "SELECT " + table + ".\"id\"";
        for (const PropertyDef& p : s.properties()) {
            if (plan.omitted.contains(p.name)) continue;
            read.push_back(&p);
            select += ", " + table + '.' + quoted(p.name);
        }
        select += " FROM " + table;
    }
    ReadAccess access(this, *d);
    Statement st = access.conn().prepare(select + " WHERE " + q.where + q.orderBy + q.limit);
    bindParams(st, q);
    const RowReader row(st.get(), s, plan.omitted.isEmpty() ? nullptr : &read);
    while (st.step()) sink(row);
}

namespace {

class RowColumnsReader : public RowColumns {
public:
    RowColumnsReader(sqlite3_stmt* stmt, const CollectionSchemaBase& schema, std::vector<const PropertyDef*> columns)
        : m_stmt(stmt), m_schema(schema), m_columns(std::move(columns)) {}

    qint64 id() const override { return sqlite3_column_int64(m_stmt, 0); }
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column + 1) == SQLITE_NULL; }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_stmt, column + 1); }
    QByteArrayView utf8(int column) const override {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column + 1));
        return QByteArrayView(text, text ? sqlite3_column_bytes(m_stmt, column + 1) : 0);
    }
    bool isText(int column) const override { return sqlite3_column_type(m_stmt, column + 1) == SQLITE_TEXT; }
    DbValue value(int column) const override {
        const PropertyDef& p = *m_columns[size_t(column)];
        return readValue(m_stmt, column + 1, p.type, m_schema.name(), p.name);
    }
    void forEachElement(int column, const std::function<void(QByteArrayView)>& fn) const override {
        const PropertyDef& p = *m_columns[size_t(column)];
        const int type = sqlite3_column_type(m_stmt, column + 1);
        if (type == SQLITE_NULL) return;
        if (p.type != PropertyType::TextList || type != SQLITE_TEXT ||
            !object_db_detail::forEachListText(utf8(column), fn))
            throw DbError(DbError::Kind::Corrupt, 0,
                          "stored value of the wrong type in " + m_schema.name().toStdString() + "." +
                              p.name.toStdString());
    }

private:
    sqlite3_stmt* m_stmt;
    const CollectionSchemaBase& m_schema;
    std::vector<const PropertyDef*> m_columns;
};

}  // namespace

void ObjectDatabase::engineScan(const CollectionSchemaBase& s, const QuerySpec& plan, const QStringList& properties,
                                const RowColumnsSink& sink) const {
    const QByteArray table = quoted(s.name());
    QByteArray sql = "SELECT " + table + ".\"id\"";
    std::vector<const PropertyDef*> columns;
    for (const QString& name : properties) {
        const PropertyDef* p = s.findProperty(name);
        if (!p) throw DbError(DbError::Kind::Misuse, 0, "unknown property " + name.toStdString());
        columns.push_back(p);
        sql += ", " + table + '.' + quoted(p->name);
    }
    const std::optional<QByteArray> hidden = d->hiddenListOf(s.name());
    const auto q = compileQuery(s, plan, hidden ? &*hidden : nullptr);
    ReadAccess access(this, *d);
    Statement st = access.conn().prepare(sql + whereSql(s, q));
    bindParams(st, q);
    const RowColumnsReader row(st.get(), s, std::move(columns));
    while (st.step()) sink(row);
}

qint64 ObjectDatabase::engineCount(const CollectionSchemaBase& s, const QuerySpec& plan) const {
    ReadAccess access(this, *d);
    const std::optional<QByteArray> hidden = d->hiddenListOf(s.name());
    if (!plan.filter && !plan.limit && plan.offset <= 0 && !hidden) {
        Statement st = access.conn().prepare(d->sqlOf(s).count);
        st.step();
        return sqlite3_column_int64(st.get(), 0);
    }
    const auto q = compileQuery(s, plan, hidden ? &*hidden : nullptr);
    const bool window = plan.limit || plan.offset > 0;
    QByteArray sql;
    if (!window && !q.countSql.isEmpty()) {
        sql = q.countSql;
    } else if (!window) {
        sql = "SELECT count(*) FROM " + quoted(s.name()) + " WHERE " + q.where;
    } else {
        sql = "SELECT count(*) FROM (SELECT " + quoted(s.name()) + ".\"id\"" + whereSql(s, q) + ")";
    }
    Statement st = access.conn().prepare(sql);
    bindParams(st, q);
    st.step();
    return sqlite3_column_int64(st.get(), 0);
}

qint64 ObjectDatabase::engineDeleteWhere(const CollectionSchemaBase& s, const QuerySpec& plan) {
    TxnFrame& f = writeFrame(this);
    const std::optional<QByteArray> hidden = d->hiddenListOf(s.name());
    const auto q = compileQuery(s, plan, hidden ? &*hidden : nullptr);
    std::vector<qint64> ids;
    {
        Statement st = f.conn->prepare("SELECT " + quoted(s.name()) + ".\"id\"" + whereSql(s, q));
        bindParams(st, q);
        while (st.step()) ids.push_back(sqlite3_column_int64(st.get(), 0));
    }
    CollectionChange& change = changeOf(f, s.name());
    for (qint64 id : ids) {
        Statement del = f.conn->prepare(d->sqlOf(s).deleteById);
        del.bindInt(1, id);
        del.run();
        change.ids.insert(id);
    }
    return qint64(ids.size());
}

namespace {

const PropertyDef& uniqueIndexProperty(const CollectionSchemaBase& s, const QString& index) {
    const IndexDef* idx = s.findIndex(index);
    if (!idx || !idx->unique)
        throw DbError(DbError::Kind::Misuse, 0, "no unique index " + index.toStdString() + " in " + s.name().toStdString());
    return *s.findProperty(idx->property);
}

}  // namespace

bool ObjectDatabase::engineGetByIndex(const CollectionSchemaBase& s, const QString& index, const DbValue& value,
                                      const RowSink& sink) const {
    const PropertyDef& p = uniqueIndexProperty(s, index);
    if (value.isNull()) return false;
    ReadAccess access(this, *d);
    Statement st = access.conn().prepare(d->sqlOf(s).selectByIndex.value(index));
    bindValue(st, 1, p.type, value, p.name);
    if (!st.step() || d->isHidden(s.name(), sqlite3_column_int64(st.get(), 0))) return false;
    sink(RowReader(st.get(), s));
    return true;
}

bool ObjectDatabase::engineDeleteByIndex(const CollectionSchemaBase& s, const QString& index, const DbValue& value) {
    const PropertyDef& p = uniqueIndexProperty(s, index);
    TxnFrame& f = writeFrame(this);
    if (value.isNull()) return false;
    std::optional<qint64> id;
    {
        Statement st = f.conn->prepare(d->sqlOf(s).idByIndex.value(index));
        bindValue(st, 1, p.type, value, p.name);
        if (st.step()) id = sqlite3_column_int64(st.get(), 0);
    }
    return id && engineRemove(s, *id);
}

}  // namespace qiwu
