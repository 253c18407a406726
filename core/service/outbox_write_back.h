// The case database's side of the outbox push, for many cases at once: the
// backend ids chosen before sending, and the write-back after sending (the
// case takes its backend id and time, its outbox rows go, their receipts
// read "synced"). Each is one traced write transaction for a whole batch of
// cases, because a write transaction is a flush of the file to disk and, one
// or two per case, cost the push more than its requests did. Every case is
// still tested on its own inside the transaction, as a push of that case
// alone would test it.
//
// Thread: UI thread (like the push); the transactions wait for the writer.
#pragma once

#include "model/object_db.h"
#include "service/case_store.h"  // CaseModel
#include "utils/json_util.h"  // the structs hold JSON values; only the push and its tests include this

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qiwu {

class SettingCollection;

namespace outbox_write_back {

// One case the push is about to send: its type ("liuyao" or "bazi"), local
// id and net change (the first outbox row's "before", the last one's
// "after"; either may be null).
struct CaseToSend {
    QString type;
    qint64 id = 0;
    OrderedJson before;
    OrderedJson after;
};

struct BackendId {
    QString id;
    // Drawn just now: never sent, so no backend record can stand under it.
    bool chosenNow = false;
};

// The backend id of each case, in the order given, chosen once per case for
// good and kept before anything is sent: the id its mapping row
// ("agent.remote.", see agent_case_sync::remoteKey) holds; else the
// "objectId" of "after", else of "before"; else the id the full sync's
// upload of this account reserved for it (whose row goes); else a new one.
// The mapping row is written for each case, in one traced write transaction.
QList<BackendId> reserveBackendIds(ObjectDatabase& db, const QString& accountScope, const QList<CaseToSend>& cases);

// An outbox row of a pushed case.
struct OutboxRow {
    QString key;
    QString operationId;
};

// What the push learnt of one case that went through.
struct PushedCase {
    QString type;
    qint64 id = 0;
    QString backendId;
    // The "after" the push sent; null for a deletion.
    OrderedJson after;
    // The record both sides settled on when the backend record had changed
    // too, with the edit times of the settlement; none when "after" went as
    // it was.
    std::optional<CaseModel> settled;
    // The backend record's "updated" when that record holds what the case
    // keeps (settled, else after); invalid otherwise.
    QDateTime backendTime;
    QList<OutboxRow> rows;
    // Runs inside the transaction, just before the case is stored, with the
    // local case as it stands: where a push keeps what else goes with the
    // case (the version that lost to a newer one, say). May be empty.
    std::function<void(const OrderedJson& localSnapshot)> beforeStore;
};

// Writes back, in one traced write transaction and in the order given, for
// each case:
//  - when "after" is set and the local case still has the version of
//    "after": the case (settled when given, else its own) with objectId =
//    backendId and updatedAt = backendTime when that is valid, else the
//    local case's own; a case changed meanwhile is left as it is (its newer
//    change has its own outbox row); a case set aside for its account
//    (cases_set_aside.h) is changed so where it waits; a case stored here
//    names the account the owner when the database names none yet
//    (cases_set_aside::noteOwner);
//  - when "after" is set: the tombstone of its type and backendId goes;
//  - every row of the case goes, and its receipt's "syncStatus" becomes
//    "synced".
// The cases are stored in pages (Collection::putAll), so the search index
// is filled once per batch; a case given twice is tested the second time
// against what the first left. All of it or, when anything throws, nothing.
// Requires: `database` holds the Liuyao, Bazi and Setting collections.
void settlePushed(const std::shared_ptr<ObjectDatabase>& database, const QString& accountScope,
                  const QList<PushedCase>& cases);

// Sets "syncStatus" in the "result" of the receipt of `operationId` (making
// "result" an object when it is not one); a missing receipt, or one whose
// value is no JSON object, is left alone.
// Requires: inside a write transaction of the rows' database.
void setReceiptStatus(const SettingCollection& rows, const QString& operationId, const QString& status);

}  // namespace outbox_write_back
}  // namespace qiwu
