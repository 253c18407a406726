// Removing the local cases of the case database (liuyao, bazi and qimen) on
// sign-out with "同时清除本地数据", and counting first the cases that would
// be lost for good: those that never reached the backend or still have
// changes waiting in the outbox. Backend records are not touched, and every
// case the backend holds comes back at the next sign-in: what the clear
// loses is only what never reached the backend. What waits on this device
// for another account (its cases set aside, cases_set_aside.h, and every
// row that brings its changes to its records: outbox rows, tombstones,
// backend-id mappings, upload reservations) is not the signing-out
// account's to clear: it stays, and is neither counted nor removed.
//
// Thread: UI thread (short database work).
#pragma once

#include "model/object_db.h"

#include <QString>

namespace qiwu::local_case_clear {

// For `accountScope` signing out: its cases and the account-less ones that
// the clear removes and that never reached the backend or have a change
// waiting (cases without a backend id, cases with an outbox row, and cases
// set aside for no other account).
int unsyncedCount(ObjectDatabase& db, const QString& accountScope);

// Deletes every liuyao, bazi and qimen record in one traced write transaction,
// with what the sync and the outbox push kept about them: outbox rows,
// backend-id mappings, tombstones and upload reservations. Left behind,
// such a row names a backend record that the full sync then leaves to a
// push that has no case to send, and the case never came back. Kept: what
// waits for an account other than `accountScope` (see above).
void clearAll(ObjectDatabase& db, const QString& accountScope);

}  // namespace qiwu::local_case_clear
