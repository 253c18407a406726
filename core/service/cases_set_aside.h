// The cases of an account whose changes still wait for the backend, set
// aside while another account is signed in on this device: such a case has
// outbox rows of its account that only a push of that account can send, so
// it is taken out of the case collections (into a row of its own) and comes
// back under its id once that account signs in again. The other account
// never lists, opens or saves it, and the change is not lost. A case waiting
// with no account's change (one saved while signed out, "local") is not set
// aside: it goes, as always, to the account that signs in next.
//
// The row: "agent.aside." + type + "." + local id, its value the JSON object
// {"accountScope": the account, "case": the case's snapshot, "editedAt": its
// edit times as the record keeps them, or null}.
//
// Thread: the caller's (the UI thread); short database work, written in one
// traced write transaction only when a case moves.
#pragma once

#include "model/object_db.h"
#include "service/case_store.h"  // CaseModel

#include <QString>
#include <QStringView>
#include <optional>

namespace qiwu {

class SettingCollection;

namespace cases_set_aside {

inline constexpr QStringView kPrefix = u"agent.aside.";

QString key(QStringView type, qint64 id);

// For the account signed in now: every case that outbox rows of another
// account hold, and none of this one, is set aside; every case set aside
// for this account comes back. Nothing for "local" or an empty scope.
// Never throws: a failure is recorded in the diagnostics log and the cases
// stay where they are.
void followAccount(ObjectDatabase& db, const QString& accountScope);

// The case set aside as `type`/`id`, or none (also for a row that does not
// read back).
std::optional<CaseModel> caseOf(const SettingCollection& rows, QStringView type, qint64 id);
// Keeps `record` in place of the case set aside under its type and id, for
// the same account: a push of that account settled it meanwhile. Nothing
// when no such case is set aside.
// Requires: inside a write transaction.
void replaceCase(const SettingCollection& rows, const CaseModel& record);

// How many cases are set aside, for whichever account.
int count(ObjectDatabase& db);

}  // namespace cases_set_aside
}  // namespace qiwu
