// Removing every local case of the case database (liuyao, bazi and qimen) on
// sign-out with "同时清除本地数据", and counting first the cases that would
// be lost for good: those that never reached the backend or still have
// changes waiting in the outbox. Backend records are not touched.
//
// Thread: UI thread (short database work).
#pragma once

#include "model/object_db.h"

namespace qiwu::local_case_clear {

// Cases without a backend id, plus cases with an outbox row.
int unsyncedCount(ObjectDatabase& db);

// Deletes every liuyao, bazi and qimen record in one traced write transaction.
void clearAll(ObjectDatabase& db);

}  // namespace qiwu::local_case_clear
