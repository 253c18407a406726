// Synchronisation of the saved cases with the backend, for the signed-in
// account: one run of one case type takes in records that are new on the
// backend, settles a case that differs on the two sides part by part as the
// outbox push does (case_sync_merge.h: parts changed on one side are taken
// from it, a part changed on both goes to the edit made last, and an edit of
// this device that gives way is kept to be brought back), uploads local
// records that never reached the backend and removes local records whose
// backend record is gone, unless changed here while the run went on (told
// by the record itself, not by its time against this device's clock). A case
// changed while signed out (outbox rows of the scope "local") is settled
// against the version its first such change started from; one that came
// from another account's records waits for that account, set aside
// (cases_set_aside.h). It leaves alone every case that the outbox push still owns (an
// outbox row of the signed-in account, or a tombstone); a case the push has
// mapped to a backend id is synced under that id once its rows are settled,
// and its backend record never comes down as a second copy. It never
// deletes a backend record, and skips a malformed backend record with
// a diagnostics event instead of stopping; a record the listing could read
// only in part is taken without its unreadable parts when the case is not
// read from any of them, also with a diagnostics event. A run that goes to
// its end leaves a point (SyncPoint) from which a catch-up asks the backend
// only what changed since. The driver that decides when runs happen (flags,
// account, real-time events, catch-ups) is providers/sync_state_provider.
//
// Thread: UI thread, but for what grows with the text of the account: a run
// reads its local cases, compares each listed page's records with their
// local copies, and makes and stores the page's new cases, on Qt's thread
// pool, its results coming back to the UI thread. A run's
// writes each go in a traced write transaction that tests again, inside it,
// that account and database are current and that the record did not change
// meanwhile.
#pragma once

#include "model/bazi.h"
#include "model/liuyao.h"
#include "model/object_db.h"
#include "model/qimen.h"
#include "utils/json_types.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qiwu {

class PbClient;
struct PbListedRecord;

// The synchronised case types in sync order; each name is also its backend
// collection's.
enum class SyncDataType { liuyao, bazi, qimen };

namespace data_sync {

// One run for `type`, or for all three types, on the application's state
// container: the driver of providers/sync_state_provider.h, which also takes
// a container of one's own. Completes when the run ends; never fails for
// what happens inside the run.
QFuture<void> syncData(std::optional<SyncDataType> type = std::nullopt);

// "liuyao", "bazi", "qimen".
QString typeName(SyncDataType type);
// "SyncDataType.liuyao" …, as the debug log writes a type.
QString typeLogName(SyncDataType type);

// Where a run that went to its end left one type, for a catch-up (catchUpType)
// to start from instead of listing the collection again.
struct SyncPoint {
    QString userId;
    // The backend stamps every change it took after the run began listing
    // at least this late: the server's time then as the client's answers
    // tell it (PbClient::serverTimeFloorMs, and the Date of the listing's
    // own first answer, carried back to the listing's start), less
    // kCatchUpMarginMs for a write stamped before it landed. Invalid when no
    // answer told the server's time; a catch-up then looks at the newest
    // records only.
    QDateTime changedSince;
    // The records the run saw on the backend less those of them that have
    // a local copy under their backend id (records it could not take, or
    // that the outbox push holds): while the backend's count of records less
    // the local records with a backend id stays at this, no record was
    // deleted, nor made without reaching here. The listing lists every
    // record that exists while it runs (PbClient::listPages); one made
    // meanwhile is among the changes since changedSince, and one deleted
    // meanwhile keeps its local copy, which the count then tells of.
    qint64 surplus = 0;
};

// The records a catch-up takes in with one request at most; more changes
// than that since the point, and only a full run can take them.
inline constexpr int kCatchUpPage = 100;
// How long before the server's time at a run's start a later catch-up looks
// from: the backend stamps a record before its write lands (well within
// this), and a write that lands later still while the live channel is up
// comes as an event.
inline constexpr qint64 kCatchUpMarginMs = 5000;

// What one run works on.
struct SyncContext {
    std::shared_ptr<PbClient> client;
    std::shared_ptr<ObjectDatabase> database;
    // Whether `database` is still the program's current case database.
    std::function<bool()> databaseCurrent;
    // At most this many backend calls of a run are in flight at once. Once
    // one of them gets no answer at all, the run sends nothing more: a
    // backend out of reach costs a run one wait (PbClient::stallLimit), not
    // one for each call in turn.
    int concurrency = 8;
    // Told where a run of a type left it as the run ends: its point when it
    // went to its end, none when it stopped early or failed.
    std::function<void(SyncDataType, const std::optional<SyncPoint>&)> reached = {};
};

// One run of one type. Completes when the run ends; fails when listing the
// collection or a write transaction failed (nothing of that transaction is
// stored), and when a call got no answer at all (pbUnanswered: the backend
// is out of reach). Single failed updates and uploads are logged and retried
// by the next run.
QFuture<void> syncType(const SyncContext& context, SyncDataType type);

// A catch-up of one type from the point where a run left it, for a device
// whose live channel was down: two small requests, whatever the number of
// cases. The records changed since (updated from the point's changedSince
// on, newest first, at most kCatchUpPage) are taken in as a run takes them,
// and the backend's count of records, set beside the local ones, tells
// whether any was deleted meanwhile. Resolves true when that settled the
// type (`reached` has the new point), false when only a full run can: a
// deletion, more changes than one request takes, a record it could not
// take, outbox work of the type or a local case without backend id waiting,
// another account. Fails when a request or a write failed.
QFuture<bool> catchUpType(const SyncContext& context, SyncDataType type, const SyncPoint& from);

// A backend record that breaks the rules of its type's fields.
class SyncRecordError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Backend "updated"/"created" texts ("2024-01-02 03:04:05.678Z", with a
// blank or "T"); invalid when the text does not parse.
QDateTime parseBackendTime(const QString& text);

// The local record for a backend record: its fields, "id" as objectId,
// "updated" as updatedAt, "editedAt" as its edit times (liuyao and bazi;
// "updated" for every part without one); existing's id and createdAt when
// given, else a new record created at "created". Throw SyncRecordError.
Liuyao liuyaoFromRemote(const OrderedJson& record, const std::optional<Liuyao>& existing = std::nullopt);
Bazi baziFromRemote(const OrderedJson& record, const std::optional<Bazi>& existing = std::nullopt);
Qimen qimenFromRemote(const OrderedJson& record, const std::optional<Qimen>& existing = std::nullopt);

// Whether a backend record the client could read only in part
// (backend/pb_listing.h) is taken for a case of `type` ("liuyao", "bazi",
// "qimen"). A part the case is not read from (its edit times, a field of no
// use here) is left out and the record goes on without it: without edit
// times it reads as a record from before they were kept, every part last
// edited at its "updated", and the next change sent from this device writes
// sound ones. A part the case is read from is not guessed at: the record is
// not taken. A text that held half a character keeps U+FFFD in its place,
// as the backend itself stores such a text; only an id so changed no longer
// names its record. A record taken is recorded in the diagnostics log
// (`syncRecordRepaired`, with the number of such parts).
bool takesReadInPart(const QString& type, const PbListedRecord& record);

// Whether outbox work of the signed-in account (its rows, and the backend
// ids the push mapped those rows' cases to) or a tombstone concerns the case
// with local `id` or backend `objectId`. Rows of the scope "local" (saved
// while signed out) hold nothing.
// Requires: inside a transaction of `db`, or on the UI thread.
bool hasCaseOutbox(ObjectDatabase& db, SyncDataType type, std::optional<qint64> id,
                   const std::optional<QString>& objectId);

}  // namespace data_sync
}  // namespace qiwu
