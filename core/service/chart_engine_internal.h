// The record-id counter behind ChartEngine::recordId with the clock reading
// passed in, so that tests can issue ids "within one microsecond" or with a
// clock that stepped back.
//
// Thread: any; one atomic step.
#pragma once

#include <QtGlobal>

namespace qiwu::chart_engine_internal {

// max(nowMicros, last + 1), stored as the new last id of the process.
qint64 issueRecordId(qint64 nowMicros);

}  // namespace qiwu::chart_engine_internal
