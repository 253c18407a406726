// The errors of the case store: a machine-readable code and one final
// Simplified-Chinese sentence that pages show and the assistant's tools
// return unchanged. Every error is one of the fixed pairs below.
//
// Thread: a plain value; copies share nothing.
#pragma once

#include <QString>
#include <stdexcept>

namespace qiwu {

class CaseStoreException : public std::runtime_error {
public:
    CaseStoreException(QString code, QString message);

    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }

    // "invalid_operation"
    static CaseStoreException invalidOperationId();  // empty or longer than 200
    static CaseStoreException notUndoable();         // the receipt holds no snapshot
    // "operation_conflict": an operation id reused with other input or by another account
    static CaseStoreException operationConflict();
    // "invalid_patch"
    static CaseStoreException invalidLabel();         // empty after trimming or longer than 200
    static CaseStoreException labelNotText();
    static CaseStoreException patchKeys();            // empty, or a key that cannot be patched
    static CaseStoreException invalidSummary();       // not text or longer than 50000
    static CaseStoreException invalidSummaryMode();
    static CaseStoreException summaryMissing();       // replace or append without a summary
    static CaseStoreException invalidTags();
    static CaseStoreException invalidRegion();        // longer than 200
    // "conflict"
    static CaseStoreException changedBeforeSave();    // no base; gone or at another version
    static CaseStoreException versionRequired();      // no expected version for a stored case
    static CaseStoreException caseReplaced();         // the base is another record
    static CaseStoreException changedBeforeOperation();
    static CaseStoreException changedSinceOperation();  // undo
    static CaseStoreException clearStale();
    // "not_found"
    static CaseStoreException deletedWhileEditing();
    static CaseStoreException caseNotFound();
    static CaseStoreException operationNotFound();
    static CaseStoreException visibleCaseGone();
    static CaseStoreException caseNotSaved();
    // "wrong_database"
    static CaseStoreException otherDatabaseRef();
    static CaseStoreException otherDatabasePreview();
    static CaseStoreException chartSavedElsewhere();
    // "invalid_ref", "invalid_type", "wrong_account"
    static CaseStoreException invalidRef();
    static CaseStoreException invalidType();
    static CaseStoreException wrongAccount();
    // "invalid_query"
    static CaseStoreException queryBounds();
    static CaseStoreException queryRange();
    // "wrong_context", "read_failed"
    static CaseStoreException wrongContext();
    static CaseStoreException readFailed();

private:
    QString m_code;
    QString m_message;
};

}  // namespace qiwu
