// The local object database: one SQLite file (WAL mode) per named database,
// one table per collection with a column per property, typed collections of
// plain records, read and write transactions, and change watching. Include
// this header for the whole API (schemas, filters, Collection<T>, Query<T>).
//
// Thread: an ObjectDatabase may be used from any thread.
//  - Private::writerLock is held for each whole write transaction and guards
//    the writer connection: one writer at a time in the process, taking
//    turns in the order they came. SQLite's file lock covers other
//    processes; a writer waits up to 5 s for it, then fails with DbError
//    (Busy).
//  - Private::poolMutex guards the list of idle reader connections; a reader
//    is used by one thread at a time, so reads never wait for a writer.
//  - A thread's open transactions are kept in thread-local state: calls made
//    inside readTxn/writeTxn on the same thread use that transaction.
//  - A thread that nests write transactions of two databases must always
//    take them in the same order (as with any two locks).
//  - The write-ahead log is folded into the file on a worker of the log
//    folds' pool (object_db_log_fold.h), never inside a commit, and kept
//    small: a few MB once writes pause.
// Change signals are emitted on the committing thread after the write lock
// is released; Watch delivers on the thread that created it.
// Lifetime: shared; an instance closes its file when the last owner drops it,
// or at close(), after which every use fails with DbError.
#pragma once

#include "model/object_db_error.h"
#include "model/object_db_query.h"
#include "model/object_db_schema.h"
#include "model/object_db_value.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

QT_BEGIN_NAMESPACE
template <typename T>
class QFuture;
QT_END_NAMESPACE

namespace qiwu {

namespace object_db_detail {
class Connection;
class WatchReceiver;
class RecordReader;
}  // namespace object_db_detail

template <class T>
class Collection;
template <class T>
class Query;

using SchemaList = std::vector<const CollectionSchemaBase*>;

// One row of Query<T>::forEachRow: the record's id and the stored values of
// the properties asked for, by their position in that list. It is valid only
// during the call that hands it over.
class RowColumns {
public:
    virtual ~RowColumns() = default;
    virtual qint64 id() const = 0;
    virtual bool isNull(int column) const = 0;
    // An Int or Bool as stored, a DateTime as UTC microseconds since the
    // epoch; 0 for an absent value.
    virtual qint64 integer(int column) const = 0;
    // The UTF-8 bytes of a Text, the JSON text of a TextList; empty for an
    // absent value.
    virtual QByteArrayView utf8(int column) const = 0;
    // Whether the stored value is a text (as a Text or a TextList is); a
    // damaged file may hold something else.
    virtual bool isText(int column) const = 0;
    // The value as a record reads it. Throws DbError (Corrupt) when the
    // stored value has the wrong type.
    virtual DbValue value(int column) const = 0;
    // Each element of a stored TextList as UTF-8 (valid during the call),
    // without making the list; nothing for an absent value. Throws DbError
    // (Corrupt) where value() would.
    virtual void forEachElement(int column, const std::function<void(QByteArrayView utf8)>& fn) const = 0;
};

// What one committed write transaction changed in one collection.
struct CollectionChange {
    QString collection;
    QSet<qint64> ids;      // ids stored or deleted
    bool cleared = false;  // the whole collection was cleared
};

// A running watch. Destroying it (or calling cancel) stops deliveries.
// Requires: created, used and destroyed on one thread, which runs a Qt event
// loop (deliveries after the first are queued events of that thread).
class Watch {
public:
    Watch();
    Watch(Watch&&) noexcept;
    Watch& operator=(Watch&&) noexcept;
    ~Watch();

    void cancel();
    bool isActive() const { return m_receiver != nullptr; }

private:
    friend class ObjectDatabase;
    explicit Watch(object_db_detail::WatchReceiver* receiver);
    object_db_detail::WatchReceiver* m_receiver = nullptr;  // owned
};

// The removal of many records of one collection in steps, each in a write
// transaction of its own, for records with long texts removed on a worker
// while other threads may want to write (Collection::removeInSteps). From its
// start no read of the database finds the records, and the file lists them
// as leaving ("<collection>__removal") until their rows are gone: an opening
// after a process was cut off finishes the removal of the rows still listed
// (hidden from the first read on), so what was leaving never shows again.
// Each step removes some of the records and ends as soon as another thread
// waits for the writer, so the caller commits and that writer goes in. A
// step that found most of the collection's indexed text leaving made the
// search index anew from the records that stay, and the old one goes a few
// rows a step.
// Thread: made on any thread; its steps run on one thread at a time.
// Lifetime: once finished or given back (giveBack), reads find whatever
// records it left. Destroyed otherwise (stopped as the database closes, or
// its giving back failed), the records it had not removed stay unseen and
// listed: the next opening removes them, and nothing anyone could have
// changed since goes with them.
class SteppedRemoval {
public:
    ~SteppedRemoval();
    SteppedRemoval(const SteppedRemoval&) = delete;
    SteppedRemoval& operator=(const SteppedRemoval&) = delete;

    // Weighs, on a reader, whether the search index is to be made anew from
    // what stays (most of its text leaving) or to have each record's pieces
    // taken out, so that no step holds the writer for a read of the whole
    // index; a first step that finds it not done weighs itself.
    // Requires: outside a write transaction of the database.
    void weigh();
    // Removes some of the records. True once they are all gone and the
    // search index holds none of them: the caller commits and drops it.
    // Throws DbError, which leaves the records of the failed step in place.
    // Requires: inside a write transaction of the database, committed
    // after each step.
    bool step();
    // Gives the records not removed yet back, in a write transaction of its
    // own: the file no longer lists them as leaving, those the search index
    // was made anew without go back into it, and reads find them again once
    // it has committed. What a removal that cannot go on (a failed step)
    // does, so that a later opening never removes a record its owner has
    // been able to change since. Nothing once finished.
    // Throws DbError: the records then stay unseen and listed.
    // Requires: outside a write transaction of the database.
    void giveBack();
    bool finished() const { return m_progress.stage == Stage::done; }

private:
    friend class ObjectDatabase;
    enum class Stage { start, rows, index, done };
    // How far a removal has come: what its steps work on.
    struct Progress {
        const CollectionSchemaBase* schema = nullptr;
        QList<qint64> ids;
        qsizetype next = 0;  // the first id not removed yet
        Stage stage = Stage::start;
        std::optional<bool> indexSetAside;  // weighed: the index is made anew, the old one set aside
    };
    SteppedRemoval(std::shared_ptr<ObjectDatabase> db, const CollectionSchemaBase* schema, QList<qint64> ids);

    std::shared_ptr<ObjectDatabase> m_db;
    Progress m_progress;
    bool m_givenBack = false;
};

class ObjectDatabase : public QObject, public std::enable_shared_from_this<ObjectDatabase> {
    Q_OBJECT
public:
    // Opens (creating when missing) "<directory>/<name>.isar" with these
    // collections, creating and upgrading their tables. Fails with DbError:
    // NotADatabase for a file that is not one of this program's databases
    // (the file is left untouched), Io when the folder is missing or the file
    // cannot be opened. Most callers want isar_database::openIsarDatabase,
    // which reuses open instances.
    // Requires: `name` is a plain file name; the schemas outlive the database
    // and have distinct names.
    static std::shared_ptr<ObjectDatabase> open(const SchemaList& schemas, const QString& directory,
                                                const QString& name);
    ~ObjectDatabase() override;

    // Closes every connection of the database now; the last one folds the
    // log into the file and removes it. Waits for a write transaction of
    // another thread and for a fold. Afterwards every transaction, read and
    // write fails with DbError (Misuse). A second call does nothing.
    // Requires: not inside a transaction of this database on this thread.
    void close();

    QString name() const { return m_name; }
    QString directory() const { return m_directory; }
    // directory + "/" + name + ".isar"
    QString path() const { return m_path; }

    // The typed handle of one of the collections this database was opened
    // with. Throws DbError (Misuse) when `schema` is not one of them.
    template <class T>
    Collection<T> collection(const CollectionSchema<T>& schema);

    // Runs fn over one consistent state of the database and returns its
    // result. Inside a transaction of this database on the same thread, fn
    // simply joins it.
    template <class F>
    auto readTxn(F&& fn) -> std::invoke_result_t<F&>;

    // Runs fn in one write transaction and returns its result: all of fn's
    // writes are committed together, or none when fn throws (the exception
    // is rethrown unchanged) or the commit fails (DbError). Waits while
    // another thread writes. A writeTxn inside a writeTxn on the same thread
    // joins it as a nested step: if the inner fn throws, only its own writes
    // are undone. A writeTxn inside a readTxn throws DbError (Misuse).
    // Change signals follow the outermost commit; a rollback emits nothing.
    template <class F>
    auto writeTxn(F&& fn) -> std::invoke_result_t<F&>;

    // True when the calling thread is inside a write transaction of this database.
    bool isInWriteTxn() const;

    // Reads every record of every collection through its record reader, in
    // one read transaction, keeping none: a file whose rows do not all read
    // back (a value of the wrong type, a text list that is no list) is found
    // before anyone uses it. Throws DbError, Corrupt naming the collection
    // and property of the first row that does not read.
    void verifyRecords() const;

    // The whole database as the bytes of one file, taken from one consistent
    // state: what a backup must save. Reading path() directly is not enough,
    // because recent commits may still sit in the "-wal" file beside it.
    // Throws DbError; Misuse inside a write transaction of this database.
    QByteArray exportBytes() const;

    // Calls onChange on the calling thread after each committed write
    // transaction that touched `collection` (or, with `id`, that record or
    // the whole collection). Several commits before the thread gets to the
    // queued call are delivered as one. Used by Collection<T> and Query<T>.
    Watch watchChanges(const QString& collection, std::optional<qint64> id, std::function<void()> onChange);

    // Makes every search index anew from the collections' records, for a
    // file whose index cannot be trusted (one that came from elsewhere).
    // Throws DbError.
    void rebuildSearchIndexes();

    // The database's own work on a worker (the removals in steps a cut-off
    // run left, which the opening resumes, and the emptying of an index set
    // aside) ends after the step it is in, and removals in steps run by
    // others are told to stop too (backgroundWorkStopped): what is left goes
    // on at the next opening. close() does this first; the quit does it
    // before it waits for the workers, which then wait for one step, not for
    // the whole of such work.
    void stopBackgroundWork();
    bool backgroundWorkStopped() const;
    // Finishes once the removals in steps that a cut-off run left and this
    // opening resumed are through (or stopped, or given back); finished at
    // once when there were none. A sync waits for it, as for any removal.
    QFuture<void> resumedRemovals() const;

    struct Private;  // connections and prepared SQL; object_db.cpp only

Q_SIGNALS:
    // Once per collection touched by each committed write transaction,
    // emitted on the committing thread.
    void collectionChanged(const qiwu::CollectionChange& change);

private:
    template <class T>
    friend class Collection;
    template <class T>
    friend class Query;
    friend class object_db_detail::WatchReceiver;
    friend class SteppedRemoval;

    using RowSink = std::function<void(const object_db_detail::RecordReader&)>;
    using RowColumnsSink = std::function<void(const RowColumns&)>;

    ObjectDatabase(QString directory, QString name);
    void initialize(const SchemaList& schemas);
    static void resumeRemovals(const std::weak_ptr<ObjectDatabase>& weak);
    static void emptySearchIndexesSetAside(const std::weak_ptr<ObjectDatabase>& weak);
    void ensureCollection(const CollectionSchemaBase& schema);

    void runRead(const std::function<void()>& fn) const;
    void runWrite(const std::function<void()>& fn);
    void checkSchema(const CollectionSchemaBase& schema) const;

    // Type-erased operations behind Collection<T> and Query<T>.
    bool engineGet(const CollectionSchemaBase& s, qint64 id, const RowSink& sink) const;
    qint64 enginePut(const CollectionSchemaBase& s, const void* record);
    // Stores recordAt(0) … recordAt(count - 1) as enginePut would, in a
    // savepoint of their own, the search indexes filled once at the end.
    // `yielding`: the indexes are filled every few records, and the call
    // ends there once another thread waits for the writer; it returns the
    // ids of the records stored, the first ones.
    QList<qint64> enginePutPage(const CollectionSchemaBase& s, qsizetype count,
                                const std::function<const void*(qsizetype)>& recordAt, bool yielding = false);
    bool engineRemove(const CollectionSchemaBase& s, qint64 id);
    qint64 engineRemoveAll(const CollectionSchemaBase& s, const QList<qint64>& ids);
    std::unique_ptr<SteppedRemoval> engineRemoveInSteps(const CollectionSchemaBase& s, QList<qint64> ids);
    bool engineRemovalStep(SteppedRemoval::Progress& removal);
    void engineGiveBack(const SteppedRemoval::Progress& removal);
    bool engineIndexCheaperRebuilt(const CollectionSchemaBase& s, const QList<qint64>& ids) const;
    // Hides the records `ids` of `collection` from every read, or shows
    // them again; the collection's watchers read anew unless `quietly`.
    void setHidden(const QString& collection, const QList<qint64>& ids, bool hidden, bool quietly = false);
    void engineClear(const CollectionSchemaBase& s);
    void engineFind(const CollectionSchemaBase& s, const QuerySpec& plan, const RowSink& sink) const;
    void engineScan(const CollectionSchemaBase& s, const QuerySpec& plan, const QStringList& properties,
                    const RowColumnsSink& sink) const;
    qint64 engineCount(const CollectionSchemaBase& s, const QuerySpec& plan) const;
    qint64 engineDeleteWhere(const CollectionSchemaBase& s, const QuerySpec& plan);
    bool engineGetByIndex(const CollectionSchemaBase& s, const QString& index, const DbValue& value,
                          const RowSink& sink) const;
    bool engineDeleteByIndex(const CollectionSchemaBase& s, const QString& index, const DbValue& value);

    QString m_directory;
    QString m_name;
    QString m_path;
    SchemaList m_schemas;
    std::unique_ptr<Private> d;  // connections; see the thread notes above
};

namespace object_db_detail {

// Gives one stored row to a record during a read.
class RecordReader {
public:
    virtual ~RecordReader() = default;
    // The stored row's id; always readable.
    virtual qint64 id() const = 0;
    // Sets the record's id and every property. Throws DbError (Corrupt)
    // when a stored value has the wrong type.
    virtual void fill(void* record) const = 0;
};

}  // namespace object_db_detail

template <class F>
auto ObjectDatabase::readTxn(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        runRead([&] { fn(); });
    } else {
        std::optional<R> result;
        runRead([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

template <class F>
auto ObjectDatabase::writeTxn(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        runWrite([&] { fn(); });
    } else {
        std::optional<R> result;
        runWrite([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

}  // namespace qiwu

Q_DECLARE_METATYPE(qiwu::CollectionChange)

#include "model/object_db_collection.h"
