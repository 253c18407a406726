// Typed handles over one collection of an open database: Collection<T> for
// get, put and delete by id and by unique index, Query<T> for filtered,
// sorted reads, counts and deletions, and the watches of both.
// Included by object_db.h; include that header, not this one.
//
// Thread: handles are cheap values that share the database; any thread may
// use them. Reads outside a transaction each see one consistent state; every
// write must run inside ObjectDatabase::writeTxn (else DbError, Misuse).
#pragma once

#include "model/object_db.h"

#include <QDebug>
#include <QList>

namespace qiwu {

// One stored record as a list reads it: the record, or, for a row whose
// stored values do not read back (a file damaged or written by someone
// else), its id and why. A list shows the readable records and marks the
// unreadable one rather than failing as a whole.
template <class T>
struct StoredRow {
    qint64 id = 0;
    std::optional<T> record;       // none when the row does not read back
    std::optional<DbError> error;  // why; set exactly when record is none (kind Corrupt)

    bool readable() const { return record.has_value(); }
};

template <class T>
class Query {
public:
    Query(std::shared_ptr<ObjectDatabase> db, const CollectionSchema<T>* schema)
        : m_db(std::move(db)), m_schema(schema) {}

    // Adds a condition; conditions of several calls must all hold.
    Query& where(const Filter& f) {
        m_spec.filter = m_spec.filter ? (*m_spec.filter && f) : f;
        return *this;
    }
    // Starts the order afresh with this key.
    Query& sortBy(QString property, Qt::SortOrder order = Qt::AscendingOrder) {
        m_spec.sort.clear();
        m_spec.sort.push_back(SortKey{std::move(property), order});
        return *this;
    }
    // Adds a further key to the order.
    Query& thenBy(QString property, Qt::SortOrder order = Qt::AscendingOrder) {
        m_spec.sort.push_back(SortKey{std::move(property), order});
        return *this;
    }
    Query& offset(qint64 n) {
        m_spec.offset = n;
        return *this;
    }
    Query& limit(qint64 n) {
        m_spec.limit = n;
        return *this;
    }
    // Reads the records without these properties: they keep the value a new
    // record has (none for an optional), and their stored values are not
    // read, so a list need not read long texts it does not show. Conditions
    // and orders may still name them. Throws DbError (Misuse) when the query
    // runs, for an unknown property.
    Query& omitting(const QStringList& properties) {
        m_spec.omitted += properties;
        return *this;
    }

    QList<T> findAll() const {
        QList<T> out;
        m_db->engineFind(*m_schema, m_spec, [&](const object_db_detail::RecordReader& row) {
            T record{};
            row.fill(&record);
            out.push_back(std::move(record));
        });
        return out;
    }

    std::optional<T> findFirst() const {
        QuerySpec plan = m_spec;
        plan.limit = plan.limit ? std::min<qint64>(*plan.limit, 1) : 1;
        std::optional<T> out;
        m_db->engineFind(*m_schema, plan, [&](const object_db_detail::RecordReader& row) {
            out.emplace();
            row.fill(&*out);
        });
        return out;
    }

    // As findAll, but a row that does not read back is kept as an
    // unreadable StoredRow in its place instead of failing the whole read.
    // Other failures (the file, the query) still throw DbError.
    QList<StoredRow<T>> findRows() const {
        QList<StoredRow<T>> out;
        m_db->engineFind(*m_schema, m_spec, [&](const object_db_detail::RecordReader& row) {
            StoredRow<T> stored;
            stored.id = row.id();
            try {
                T record{};
                row.fill(&record);
                stored.record = std::move(record);
            } catch (const DbError& e) {
                if (e.kind() != DbError::Kind::Corrupt) throw;
                stored.error = e;
            }
            out.push_back(std::move(stored));
        });
        return out;
    }

    // Hands the stored values of `properties` (and the id) of each matching
    // record to fn, in the query's order, without making records: for reads
    // of a few columns over many records.
    // Throws DbError (Misuse) for an unknown property.
    void forEachRow(const QStringList& properties, const std::function<void(const RowColumns&)>& fn) const {
        m_db->engineScan(*m_schema, m_spec, properties, fn);
    }

    // Counts the matching records (offset and limit apply).
    qint64 count() const { return m_db->engineCount(*m_schema, m_spec); }

    // Deletes the matching records and returns how many.
    // Requires: inside a write transaction.
    qint64 deleteAll() const { return m_db->engineDeleteWhere(*m_schema, m_spec); }

    // Calls onResult with the current result at once, then again after each
    // committed change of the collection. A failing read calls onError
    // instead (or logs its kind when there is no onError).
    Watch watch(std::function<void(const QList<T>&)> onResult,
                std::function<void(const DbError&)> onError = {}) const {
        Query self = *this;
        auto deliver = [self, onResult = std::move(onResult), onError = std::move(onError)] {
            std::optional<QList<T>> result;
            try {
                result = self.findAll();
            } catch (const DbError& e) {
                if (onError)
                    onError(e);
                else
                    qWarning("object db: watched query failed: %s", dbErrorKindName(e.kind()));
                return;
            }
            onResult(*result);
        };
        deliver();
        return m_db->watchChanges(m_schema->name(), std::nullopt, std::move(deliver));
    }

    // As watch, delivering findRows: one unreadable row does not stop the
    // list from arriving.
    Watch watchRows(std::function<void(const QList<StoredRow<T>>&)> onResult,
                    std::function<void(const DbError&)> onError = {}) const {
        Query self = *this;
        auto deliver = [self, onResult = std::move(onResult), onError = std::move(onError)] {
            std::optional<QList<StoredRow<T>>> result;
            try {
                result = self.findRows();
            } catch (const DbError& e) {
                if (onError)
                    onError(e);
                else
                    qWarning("object db: watched query failed: %s", dbErrorKindName(e.kind()));
                return;
            }
            onResult(*result);
        };
        deliver();
        return m_db->watchChanges(m_schema->name(), std::nullopt, std::move(deliver));
    }

    const QuerySpec& plan() const { return m_spec; }

private:
    std::shared_ptr<ObjectDatabase> m_db;
    const CollectionSchema<T>* m_schema;
    QuerySpec m_spec;
};

template <class T>
class Collection {
public:
    Collection(std::shared_ptr<ObjectDatabase> db, const CollectionSchema<T>* schema)
        : m_db(std::move(db)), m_schema(schema) {}

    ObjectDatabase& database() const { return *m_db; }
    const CollectionSchema<T>& schema() const { return *m_schema; }

    std::optional<T> get(qint64 id) const {
        std::optional<T> out;
        m_db->engineGet(*m_schema, id, [&](const object_db_detail::RecordReader& row) {
            out.emplace();
            row.fill(&*out);
        });
        return out;
    }

    // The records of these ids in the same order, none where there is none.
    QList<std::optional<T>> getAll(const QList<qint64>& ids) const {
        return m_db->readTxn([&] {
            QList<std::optional<T>> out;
            out.reserve(ids.size());
            for (qint64 id : ids) out.push_back(get(id));
            return out;
        });
    }

    // Stores the record: one carrying kAutoIncrement gets the next free id
    // (ids of deleted records are never handed out again), one with another
    // id replaces the record stored under it, or is stored under it. The id
    // is written back into `record`. A unique index with replace first
    // deletes the other record holding the same value.
    // Requires: inside a write transaction.
    qint64 put(T& record) const {
        const qint64 id = m_db->enginePut(*m_schema, &record);
        m_schema->setId(&record, id);
        return id;
    }
    // As put(T&), for a record that is not to be updated with its id.
    qint64 put(const T& record) const { return m_db->enginePut(*m_schema, &record); }

    // Stores the records in order, each as put would, as one page: all of
    // them, or none when one fails. The search indexes are brought up to
    // date once for the page instead of with every record, so this is the
    // way to store many records at once. Their ids are written back into
    // `records` once the page is stored; the change watchers see the commit
    // as with put.
    // A failure directly in the outermost writeTxn undoes that whole
    // transaction (its later writes and its commit fail, as after a disk
    // error); inside a nested writeTxn it undoes the page alone, and the
    // step may go on. Wrap the call in a writeTxn of its own to keep going
    // after a page that fails.
    // Requires: inside a write transaction (unless `records` is empty).
    QList<qint64> putAll(QList<T>& records) const {
        const QList<qint64> ids = putAll(std::as_const(records));
        for (qsizetype i = 0; i < records.size(); ++i) m_schema->setId(&records[i], ids[i]);
        return ids;
    }
    // As putAll(QList<T>&), for records that are not to be updated with their ids.
    QList<qint64> putAll(const QList<T>& records) const {
        if (records.isEmpty()) return {};
        return m_db->enginePutPage(*m_schema, records.size(),
                                   [&](qsizetype i) -> const void* { return &records.at(i); });
    }
    // As putAll, for a long page written on a worker while other threads may
    // want to write: the search indexes are brought up to date every few
    // records, and as soon as another thread waits for the writer the call
    // ends there, between two records, so that the caller can commit what
    // is stored and let that writer in. Returns the ids of the records
    // stored: those of the first ids.size() of `records`, at least one. The
    // caller stores the rest in a write transaction of its own, after it has
    // tested again there whatever it tested in this one.
    // Requires: inside a write transaction (unless `records` is empty).
    QList<qint64> putAllYielding(const QList<T>& records) const {
        if (records.isEmpty()) return {};
        return m_db->enginePutPage(
            *m_schema, records.size(), [&](qsizetype i) -> const void* { return &records.at(i); }, true);
    }

    // Requires for the deletions: inside a write transaction.
    bool remove(qint64 id) const { return m_db->engineRemove(*m_schema, id); }
    // Removing most of a collection's indexed text costs what indexing the
    // rest anew costs, not what taking each record's pieces out would.
    qint64 removeAll(const QList<qint64>& ids) const { return m_db->engineRemoveAll(*m_schema, ids); }
    void clear() const { m_db->engineClear(*m_schema); }
    // Starts removing these records in steps (SteppedRemoval): from now on
    // no read of the database finds them, and the file lists them as
    // leaving from the commit of the caller's transaction; the caller runs
    // the steps, each in a write transaction of its own, typically on a
    // worker. Requires: inside a write transaction.
    std::unique_ptr<SteppedRemoval> removeInSteps(QList<qint64> ids) const {
        return m_db->engineRemoveInSteps(*m_schema, std::move(ids));
    }

    qint64 count() const { return m_db->engineCount(*m_schema, QuerySpec{}); }

    // Lookups through a unique index: the record whose indexed property
    // equals `value` exactly, or none / false.
    std::optional<T> getByIndex(const QString& index, const DbValue& value) const {
        std::optional<T> out;
        m_db->engineGetByIndex(*m_schema, index, value, [&](const object_db_detail::RecordReader& row) {
            out.emplace();
            row.fill(&*out);
        });
        return out;
    }
    // Requires: inside a write transaction.
    bool deleteByIndex(const QString& index, const DbValue& value) const {
        return m_db->engineDeleteByIndex(*m_schema, index, value);
    }

    Query<T> query() const { return Query<T>(m_db, m_schema); }
    Query<T> where(const Filter& f) const { return query().where(f); }

    // Calls onValue with the record (or none) at once, then again after each
    // committed transaction that stored or deleted it or cleared the collection.
    Watch watchObject(qint64 id, std::function<void(const std::optional<T>&)> onValue,
                      std::function<void(const DbError&)> onError = {}) const {
        Collection self = *this;
        auto deliver = [self, id, onValue = std::move(onValue), onError = std::move(onError)] {
            std::optional<T> value;
            try {
                value = self.get(id);
            } catch (const DbError& e) {
                if (onError)
                    onError(e);
                else
                    qWarning("object db: watched record failed: %s", dbErrorKindName(e.kind()));
                return;
            }
            onValue(value);
        };
        deliver();
        return m_db->watchChanges(m_schema->name(), id, std::move(deliver));
    }

    // Calls onChange after each committed change of the collection (not at once).
    Watch watchLazy(std::function<void()> onChange) const {
        return m_db->watchChanges(m_schema->name(), std::nullopt, std::move(onChange));
    }

private:
    std::shared_ptr<ObjectDatabase> m_db;
    const CollectionSchema<T>* m_schema;
};

template <class T>
void CollectionSchema<T>::readAndDrop(const object_db_detail::RecordReader& row) const {
    T record{};
    row.fill(&record);
}

template <class T>
Collection<T> ObjectDatabase::collection(const CollectionSchema<T>& schema) {
    checkSchema(schema);
    return Collection<T>(shared_from_this(), &schema);
}

}  // namespace qiwu
