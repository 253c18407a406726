// The cases of an account set aside while another account is signed in on
// this device, so that the other account never lists, opens or saves them
// and nothing of theirs is lost: each leaves the case collections for a row
// of its own and comes back under its id once its account signs in again.
// Two kinds of case are an account's this way:
//  - a case whose changes wait in outbox rows of that account, which only a
//    push of that account can send;
//  - a case that came from that account's records (it carries one of its
//    backend ids, or the push mapped it to one) and was changed while
//    signed out (outbox rows of the scope "local"): its change goes to that
//    record when the account's full sync comes (data_sync.h);
//  - a case without a backend id that the account's push or full sync
//    sent under an id it chose (its mapping, or the upload's reservation)
//    and whose answer never came: the record may stand on that account's
//    records, and the account's sync takes the case in as that record.
// The database keeps which account the cases with a backend id came from
// (kOwnerKey); as another account signs in, the previous account's cases
// that wait for nothing leave too (its records bring them back), so every
// case with a backend id here is the signed-in account's and a change made
// while signed out is known for that account's. A change made while signed
// out to a case whose change of an account still waits joins that change
// (its row becomes that account's as the account signs in), so the two go
// up as one. A case of an account's records deleted while signed out, or
// one such a send may have put there, has nothing left to set aside: the
// deletion's rows (and its tombstone) become that account's as any account
// next signs in, and its push deletes the record when it is back. A case
// made while signed out that no account sent, which never had an account,
// is not set aside: it goes, as always, to the account that signs in next.
//
// The row: "agent.aside." + type + "." + local id, its value the JSON object
// {"accountScope": the account, "case": the case's snapshot, "editedAt": its
// edit times as the record keeps them, or null}.
//
// Thread: the caller's (the UI thread, or a worker inside a write
// transaction for noteOwner); short database work, written in one traced
// write transaction only when something moves, but the removal of the
// previous owner's cases, which runs on a worker (followAccount).
#pragma once

#include "model/object_db.h"
#include "service/case_store.h"  // CaseModel

#include <QFuture>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace qiwu {

class SettingCollection;

namespace cases_set_aside {

inline constexpr QStringView kPrefix = u"agent.aside.";
// The setting row that names the account whose records the cases with a
// backend id in the collections came from; none in a database where no
// account synced yet (or from before it was kept).
inline constexpr QStringView kOwnerKey = u"sync.owner";

QString key(QStringView type, qint64 id);

// For the account signed in now: every case that outbox rows of another
// account hold, and none of this one, is set aside; the rows of changes
// made signed out to a case this account's rows hold become this account's.
// When the cases with a backend id came from another account's records:
// those of them changed while signed out are set aside for that account,
// the others (which its records hold as they are) are removed. Every case set aside for this
// account comes back, and this account is the owner from now on. Nothing
// for "local" or an empty scope. The moves but the removals are done as the
// call returns; the removals, which cost what the cases' notes hold, run on
// a worker in short steps (SteppedRemoval) while no read of the database
// finds those cases any more, and the account becomes the owner with the
// last step: a process killed before leaves the previous owner named, and
// the next opening, which hides every case still leaving before any read,
// removes them (ObjectDatabase::resumedRemovals). The future finishes once
// all is through; a call while an earlier follow of the database, or the
// removal an opening resumed, runs follows it. Never fails: a failure is
// recorded in the diagnostics log and the cases not removed yet are given
// back, where they were.
// Requires: called on the UI thread, which runs an event loop.
QFuture<void> followAccount(ObjectDatabase& db, const QString& accountScope);

// The follow of `db` that still runs, else the removal of the cases a
// cut-off run left leaving that the opening resumed, or a finished future:
// a sync or a push waits for it before it reads a case.
// Requires: called on the UI thread.
QFuture<void> settled(const ObjectDatabase& db);

// Names `accountScope` the owner when the database names none yet: a write
// that gives a case a backend id of that account calls it, so a database
// whose first cases came down or went up since the last followAccount knows
// them too. Requires: inside a write transaction.
void noteOwner(const SettingCollection& rows, const QString& accountScope);

// The case set aside as `type`/`id`, or none (also for a row that does not
// read back).
std::optional<CaseModel> caseOf(const SettingCollection& rows, QStringView type, qint64 id);
// Keeps `record` in place of the case set aside under its type and id, for
// the same account: a push of that account settled it meanwhile. Nothing
// when no such case is set aside.
// Requires: inside a write transaction.
void replaceCase(const SettingCollection& rows, const CaseModel& record);

// Called on the worker of a follow's removals before each of their steps,
// with its number from 0 (tests hold the removals there).
void setRemovalProbeForTesting(std::function<void(int step)> probe);

}  // namespace cases_set_aside
}  // namespace qiwu
