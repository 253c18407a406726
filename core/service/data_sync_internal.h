// Pieces of the sync shared by its files and its tests.
#pragma once

#include "model/object_db.h"
#include "utils/json_util.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace qiwu::data_sync {

inline constexpr auto kOutboxPrefix = "agent.outbox.";
inline constexpr QStringView kUploadPrefix = u"sync.upload.";
inline constexpr QStringView kDeletedPrefix = u"sync.deleted.";

// The row that holds the backend id an upload of the case chose before
// sending it: "sync.upload." + SHA-256 of "<userId>/<type>/<id>". A create
// whose answer never came back is found under that id by the next run
// instead of being made a second time.
QString uploadKey(const QString& userId, const QString& type, qint64 id);

// "sync.deleted.<type>.<backend id>": the "created" text of a backend record
// the outbox push deleted.
QString deletedKey(const QString& type, const QString& objectId);

// One write transaction of a page of new cases on a run's worker: as it
// begins (inside it, before it stores) and once it is committed.
struct PageWriteStep {
    QString type;          // the case type's name
    qsizetype stored = 0;  // records of the page dealt with before the step begins, or once it is committed
    qsizetype total = 0;   // the page's new records
    bool committed = false;
};
using PageWriteProbe = std::function<void(const PageWriteStep&)>;

// Test seam: while set, every page write of every run calls `probe` on its
// worker at each step; a probe that waits holds the page there.
void setPageWriteProbeForTesting(PageWriteProbe probe);
void notePageWriteStep(const PageWriteStep& step);

// The outbox rows of one moment, read once: which cases they hold out of the
// sync and which rows of the scope "local" the sync settles.
struct OutboxView {
    struct LocalRow {
        QString key;
        QString operationId;
        OrderedJson before;  // the case before the row's change, or null
        QString createdAt;
    };
    QSet<QString> heldIds;        // "type/id"
    QSet<QString> heldObjectIds;  // "type/objectId"
    QSet<QString> namedObjectIds;  // "type/objectId" named by any row, whatever its account
    QHash<QString, QList<LocalRow>> localRows;  // "type/id"

    static OutboxView load(ObjectDatabase& db);
    // Tombstones are looked up here, by key.
    bool holds(ObjectDatabase& db, const QString& type, std::optional<qint64> id,
               const std::optional<QString>& objectId) const;
    // Whether the backend record `objectId` is one this account deleted from
    // the backend here (its tombstone, and the deleted record's "created" in
    // deletedKey) and that another device's edit has made anew since (no row
    // names it any more, and it was created at another moment): the edit
    // outweighs the deletion, and the record comes down again.
    bool revives(ObjectDatabase& db, const QString& type, const QString& objectId, const QString& userId,
                 const QString& remoteCreated) const;
    // The case as it was before its first change while signed out: the
    // base both sides started from. None without such rows, or when that
    // change made the case.
    std::optional<OrderedJson> localBase(const QString& type, qint64 id) const;
    bool hasLocalRows(const QString& type, qint64 id) const {
        return localRows.contains(type + u'/' + QString::number(id));
    }
    // Deletes the "local" rows of the case and marks their receipts synced.
    // Requires: inside a write transaction.
    void settle(ObjectDatabase& db, const QString& type, qint64 id) const;
};

}  // namespace qiwu::data_sync
