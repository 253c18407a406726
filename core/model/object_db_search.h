// Full-text search indexes of the object database: the tokenizer that cuts
// texts into two-character pieces, the MATCH expression that finds a text as
// a substring through those pieces, and the FTS5 table with the triggers
// that keep it in step with its collection.
//
// The triggers are temporary ones of the database's writer connection: they
// are not stored in the file, so another program (or a test) writing the
// file without this tokenizer can still write; its changes reach the index
// at the record's next write here, or when a count shows that records were
// added or removed behind the index's back (checked at every opening).
//
// A write of many records at once pauses the triggers and fills the index
// once for all of them (refreshSearchEntries): each statement that writes
// the index makes SQLite ask FTS5 for a savepoint, and FTS5 answers by
// writing out everything it holds as a new segment, so row by row the index
// grows one segment per record and spends its time merging them.
//
// Thread: a tokenizer is registered per connection and used by that
// connection only; the other functions are pure or run on the connection
// they are given, inside the caller's transaction.
#pragma once

#include "model/object_db_internal.h"

#include <functional>
#include <optional>

namespace qiwu::object_db_detail {

// The separator between the texts of one record in the indexed text: no
// piece spans it, so a match never runs from one field into the next.
inline constexpr char16_t kSearchSeparator = 0x1F;

// Registers the tokenizer with the connection's FTS5.
// Throws DbError when the SQLite library was built without FTS5.
void registerSearchTokenizer(sqlite3* db);

// The MATCH expression that finds the records in which `text` occurs in one
// indexed text, ASCII letters compared without case; none when the index
// cannot answer it (an empty text, or one holding U+0000, the separator or
// a lone surrogate), in which case the caller scans instead.
std::optional<QByteArray> searchMatchExpression(const QString& text);

// `text` with ASCII letters lowered, as the index and SQLite's lower() fold.
QString asciiLower(const QString& text);

// The FTS5 table of a search index: "<collection>__<index>".
QString searchTableName(const CollectionSchemaBase& schema, const SearchIndexDef& index);

// One schema object as sqlite_master lists it.
struct SearchIndexObject {
    QString name;
    QString table;  // tbl_name
    QString sql;
};

// Every schema object the index stores in the file (its FTS5 table and the
// tables behind it), each a table, with the definitions this SQLite library
// gives them. Worked out once per index on a database in memory.
const std::vector<SearchIndexObject>& searchIndexObjects(const CollectionSchemaBase& schema,
                                                         const SearchIndexDef& index);

// Makes the index exist exactly as declared and complete: a missing index,
// one whose table differs from this version's (an older layout, or a file
// that was altered), or one holding another number of records than the
// collection is dropped, made anew and filled from the collection; with
// `rebuild` every index is.
// Requires: inside a write transaction on `conn`; the collection's table exists.
void ensureSearchIndex(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                       bool rebuild = false);

// Adds to the writer connection the temporary triggers that add, replace
// and remove a record's texts in the index with every write of the record,
// except while the connection has them paused.
// Requires: ensureSearchIndex ran; `conn` is the database's writer.
void createSearchTriggers(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index);

// A removal in steps of most of a collection's indexed text
// (ObjectDatabase's SteppedRemoval) sets the index aside under another name
// ("<table>__leaving") and makes it anew from the records that stay; the
// table set aside is then emptied a few rows a step, and dropped once small,
// since dropping it whole would take as long as writing it. A removal cut
// off leaves it in the file, which the next opening empties the same way on
// a worker.
QString setAsideSearchTableName(const CollectionSchemaBase& schema, const SearchIndexDef& index);

// Every schema object of an index set aside, as the file holds it then.
const std::vector<SearchIndexObject>& setAsideSearchIndexObjects(const CollectionSchemaBase& schema,
                                                                 const SearchIndexDef& index);

// Sets the index aside and makes it anew from the collection's records but
// those whose ids the JSON array `leaving` lists (an index set aside before
// is dropped first); the triggers write the new one.
// Requires: inside a write transaction on the writer `conn`, the triggers not paused.
void setSearchIndexAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                         const QByteArray& leaving);

// Deletes rows of the index set aside one at a time until `enough()` says
// so; once none is left drops it and returns true. Nothing set aside: true.
// Requires: inside a write transaction on `conn`.
bool emptySearchIndexSetAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                              const std::function<bool()>& enough);

// Whether the file holds the index set aside.
bool searchIndexSetAsideExists(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index);

// Drops the index set aside, whole, when the file holds one.
// Requires: inside a write transaction on `conn`.
void dropSearchIndexSetAside(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index);

// The ids of the records a removal in steps is removing, kept in the file
// (a plain table "<collection>__removal") from the transaction that started
// it until the step that deletes the last of their rows, or until the
// removal gives them back: a removal cut off leaves them listed, and the
// next opening finishes it (finishCutRemoval). Removals of one collection
// share the table, each adding and forgetting its own ids.
QString removalTableName(const CollectionSchemaBase& schema);
// The table as the file stores it.
QByteArray removalTableSql(const CollectionSchemaBase& schema);
// Lists the ids of the JSON array `leaving` as leaving.
// Requires: inside a write transaction on `conn`.
void recordRemoval(Connection& conn, const CollectionSchemaBase& schema, const QByteArray& leaving);
// Forgets the ids of the JSON array `leaving`; the table goes with its last id.
// Requires: inside a write transaction on `conn`.
void forgetRemoval(Connection& conn, const CollectionSchemaBase& schema, const QByteArray& leaving);
// What a removal cut off left, as the file opens: the listed rows the search
// index was made anew without (a step set the old one aside) are deleted
// now, without the triggers (which an opening adds only afterwards), and
// the listed rows that are gone are forgotten. Returns the ids of the
// listed rows still there, which the index still holds: they are still
// leaving, for the opening to hide and remove in steps.
// Requires: inside a write transaction on `conn`, before the triggers exist.
QList<qint64> finishCutRemoval(Connection& conn, const CollectionSchemaBase& schema);

// Brings the index entries of the records with these ids in step with the
// rows, as the triggers would have left them after the writes that paused
// them: every entry of these ids goes, and a row that exists gets its entry
// anew. Two statements, whatever the number of ids.
// Requires: inside a write transaction on `conn`, the triggers not paused.
void refreshSearchEntries(Connection& conn, const CollectionSchemaBase& schema, const SearchIndexDef& index,
                          const std::vector<qint64>& ids);

}  // namespace qiwu::object_db_detail
