// Builds the diagnostics export: one text file "vek-diagnostics-<UTC µs>.txt"
// with a header line and every schema-1 journal line of the last 7 days,
// re-encoded. Keeps at most 4 exports in the folder and none older than a day.
//
// Thread: the writer worker only, so an export never interleaves with an append.
#pragma once

#include <QString>

#include "service/diagnostics/diagnostic_clock.h"

namespace qiwu {

// Returns the export file's path, or an empty text when any step failed. The
// file appears under its final name only when complete.
QString buildDiagnosticExport(const QString& journalFolder, const QString& exportFolder,
                              const DiagnosticClock& clock);

}  // namespace qiwu
