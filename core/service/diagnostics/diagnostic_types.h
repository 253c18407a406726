// The names the diagnostics log writes: traced operations, events, databases and
// error sources, each written into records by its value name, and the one error
// type the log itself raises.
//
// Thread: any; everything here is an immutable value.
#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace qiwu {

enum class DiagnosticOperation {
    agentCheckpoint,
    agentTool,
    caseSync,
    chatRefresh,
    chatSave,
    chatSerialize,
    cloudSync,
    contextPrepare,
    databaseOpen,
    databaseWrite,
    modelRequest,
};

enum class DiagnosticEvent {
    aiState,
    appState,
    caseLock,
    // A conversation whose stored messages did not read back was deleted.
    damagedConversationDeleted,
    // What database imports cut off by a kill left in the documents folder
    // was removed at start: "count" files, "value" bytes.
    importLeftoverRemoved,
    memoryPressure,
    // A stored long-term memory row could not be read and was kept aside.
    memorySetAside,
    pointer,
    route,
    slowFrame,
    // A backend record the sync could read only in part: its unreadable
    // parts were left out or mended, and the rest was taken.
    syncRecordRepaired,
    syncRecordSkipped,
    tab,
};

// `assistant` is the database "ai_assistant"; every other database counts as `cases`.
enum class DiagnosticDatabase {
    assistant,
    cases,
};

// Where an error was caught. `export_` is written as "export" (a C++ keyword).
enum class DiagnosticErrorSource {
    framework,
    platform,
    export_,
};

const char* diagnosticName(DiagnosticOperation value);
const char* diagnosticName(DiagnosticEvent value);
const char* diagnosticName(DiagnosticDatabase value);
const char* diagnosticName(DiagnosticErrorSource value);

// `assistant` for "ai_assistant", `cases` for any other database name.
DiagnosticDatabase diagnosticDatabaseFor(const QString& databaseName);

// Raised by the log's own operations (opening, exporting); recording never raises.
class DiagnosticError : public std::runtime_error {
public:
    enum class Kind {
        unavailable,   // no writer: "diagnostics unavailable"
        exportFailed,  // the writer could not build the export: "diagnostic export failed"
        timedOut,      // the writer did not answer in time
    };
    explicit DiagnosticError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace qiwu
