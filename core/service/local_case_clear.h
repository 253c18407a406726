// Removing every local case of the case database (liuyao, bazi and qimen) on
// sign-out with "同时清除本地数据", and counting first the cases that would
// be lost for good: those that never reached the backend or still have
// changes waiting in the outbox. Backend records are not touched, and every
// case the backend holds comes back at the next sign-in: what the clear
// loses is only what never reached the backend.
//
// Thread: UI thread (short database work).
#pragma once

#include "model/object_db.h"

namespace qiwu::local_case_clear {

// Cases without a backend id, plus cases with an outbox row, plus cases set
// aside for another account (cases_set_aside.h).
int unsyncedCount(ObjectDatabase& db);

// Deletes every liuyao, bazi and qimen record in one traced write transaction,
// with what the sync and the outbox push kept about them: outbox rows,
// backend-id mappings, tombstones, upload reservations and the cases set
// aside for another account. Left behind,
// such a row names a backend record that the full sync then leaves to a
// push that has no case to send, and the case never came back.
void clearAll(ObjectDatabase& db);

}  // namespace qiwu::local_case_clear
