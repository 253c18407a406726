// The traced write transaction: every write of the case database and of the
// assistant database runs through it, so the log shows how long each write
// waited for the database, how long it took, and how it failed.
//
// Thread: any thread that may write the database; the span's records reach the
// log's thread as described in diagnostic_log.h.
#pragma once

#include <memory>
#include <source_location>
#include <type_traits>

#include "model/object_db.h"
#include "service/diagnostics/diagnostic_log.h"

namespace qiwu {

class DiagnosticTransactions {
public:
    // Runs `callback` in one write transaction of `db`, inside a `databaseWrite`
    // span on `DiagnosticLog::instance()` (database `assistant` for
    // "ai_assistant", else `cases`). The span notes the moment the transaction
    // is entered. The callback's writes are committed together and its result
    // returned; when it (or the commit) throws, nothing it wrote survives, the
    // span records the error's type, and the very same exception propagates.
    // The callback runs synchronously: a write transaction holds the
    // database's writer for its whole length.
    template <class F>
    static std::invoke_result_t<F&> diagnosticWriteTxn(ObjectDatabase& db, F&& callback,
                                                       std::source_location where = std::source_location::current());

    template <class F>
    static std::invoke_result_t<F&> diagnosticWriteTxn(const std::shared_ptr<ObjectDatabase>& db, F&& callback,
                                                       std::source_location where = std::source_location::current()) {
        return diagnosticWriteTxn(*db, std::forward<F>(callback), where);
    }

private:
    static DiagnosticSpan beginWrite(const ObjectDatabase& db, std::source_location where);
};

template <class F>
std::invoke_result_t<F&> DiagnosticTransactions::diagnosticWriteTxn(ObjectDatabase& db, F&& callback,
                                                                    std::source_location where) {
    using Result = std::invoke_result_t<F&>;
    DiagnosticSpan span = beginWrite(db, where);
    try {
        if constexpr (std::is_void_v<Result>) {
            db.writeTxn([&] {
                span.entered();
                std::invoke(callback);
            });
            span.finish();
        } else {
            Result result = db.writeTxn([&]() -> Result {
                span.entered();
                return std::invoke(callback);
            });
            span.finish();
            return result;
        }
    } catch (...) {
        span.finish(std::current_exception(), {DiagnosticCodeFrame::from(where)});
        throw;
    }
}

}  // namespace qiwu
