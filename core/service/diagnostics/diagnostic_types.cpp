/*
 * Maps the enum values of the log to the fixed texts that go into records, and an error kind to
 * its exception message. The results are string literals, so callers may keep the pointers without
 * owning them.
 */
#include "service/diagnostics/diagnostic_types.h"

namespace qiwu {

// These texts are the record format: changing one changes what readers of the log must match. The
// switch has no default, so a compiler that warns about unhandled enumerators can point to a
// missing name; the return after it serves only values outside the enum.
const char* diagnosticName(DiagnosticOperation value) {
    switch (value) {
    case DiagnosticOperation::agentCheckpoint: return "agentCheckpoint";
    case DiagnosticOperation::agentTool: return "agentTool";
    case DiagnosticOperation::caseSync: return "caseSync";
    case DiagnosticOperation::chatRefresh: return "chatRefresh";
    case DiagnosticOperation::chatSave: return "chatSave";
    case DiagnosticOperation::chatSerialize: return "chatSerialize";
    case DiagnosticOperation::cloudSync: return "cloudSync";
    case DiagnosticOperation::contextPrepare: return "contextPrepare";
    case DiagnosticOperation::databaseOpen: return "databaseOpen";
    case DiagnosticOperation::databaseWrite: return "databaseWrite";
    case DiagnosticOperation::modelRequest: return "modelRequest";
    }
    return "unknown";
}

const char* diagnosticName(DiagnosticEvent value) {
    switch (value) {
    case DiagnosticEvent::aiState: return "aiState";
    case DiagnosticEvent::appState: return "appState";
    case DiagnosticEvent::caseLock: return "caseLock";
    case DiagnosticEvent::memoryPressure: return "memoryPressure";
    case DiagnosticEvent::damagedConversationDeleted: return "damagedConversationDeleted";
    case DiagnosticEvent::importLeftoverRemoved: return "importLeftoverRemoved";
    case DiagnosticEvent::memorySetAside: return "memorySetAside";
    case DiagnosticEvent::pointer: return "pointer";
    case DiagnosticEvent::route: return "route";
    case DiagnosticEvent::slowFrame: return "slowFrame";
    case DiagnosticEvent::syncRecordRepaired: return "syncRecordRepaired";
    case DiagnosticEvent::syncRecordSkipped: return "syncRecordSkipped";
    case DiagnosticEvent::tab: return "tab";
    }
    return "unknown";
}

const char* diagnosticName(DiagnosticDatabase value) {
    switch (value) {
    case DiagnosticDatabase::assistant: return "assistant";
    case DiagnosticDatabase::cases: return "cases";
    }
    // A value outside the enum counts as `cases`, in line with diagnosticDatabaseFor, which sends
    // every unknown name there.
    return "cases";
}

const char* diagnosticName(DiagnosticErrorSource value) {
    switch (value) {
    case DiagnosticErrorSource::framework: return "framework";
    case DiagnosticErrorSource::platform: return "platform";
    // The enumerator's trailing underscore must not reach the record.
    case DiagnosticErrorSource::export_: return "export";
    }
    return "platform";
}

DiagnosticDatabase diagnosticDatabaseFor(const QString& databaseName) {
    // The comparison is exact and case-sensitive, so "AI_Assistant" or a name with a file suffix
    // counts as `cases`.
    return databaseName == QLatin1String("ai_assistant") ? DiagnosticDatabase::assistant
                                                         : DiagnosticDatabase::cases;
}

namespace {
// Returns a literal, which the constructor can hand to std::runtime_error before m_kind is set.
const char* diagnosticKindText(DiagnosticError::Kind kind) {
    switch (kind) {
    case DiagnosticError::Kind::unavailable: return "diagnostics unavailable";
    case DiagnosticError::Kind::exportFailed: return "diagnostic export failed";
    case DiagnosticError::Kind::timedOut: return "diagnostics writer timed out";
    }
    return "diagnostics unavailable";
}
}  // namespace

// what() carries the text for people, kind() the value for code to branch on.
DiagnosticError::DiagnosticError(Kind kind) : std::runtime_error(diagnosticKindText(kind)), m_kind(kind) {}

}  // namespace qiwu
