/*
 * Opens the span before the transaction starts, so the wait for the database counts towards the
 * write's trace.
 */
#include "service/diagnostics/diagnostic_database.h"

namespace qiwu {

DiagnosticSpan DiagnosticTransactions::beginWrite(const ObjectDatabase& db, std::source_location where) {
    return DiagnosticLog::instance()->begin(DiagnosticOperation::databaseWrite,
                                            {.database = diagnosticDatabaseFor(db.name())}, where);
}

}  // namespace qiwu
