// One save or delete started on a case page: it holds the enclosing case
// browser's lock while it runs and ends exactly once, also when the page
// goes away while it waits, so the browser is never left locked; and the one
// way such an operation's failure is told to the user.
//
// Thread: UI thread.
#pragma once

#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace qiwu::ui {

class CaseOperationLock;

class CasePageOperation {
public:
    // Takes the lock of the case browser around `page`, if there is one; none
    // when that lock is held by another operation. `onEnd` runs when the
    // operation ends (keep what it touches alive, or guard it).
    static std::shared_ptr<CasePageOperation> start(const QWidget* page, std::function<void()> onEnd);

    // Ends the operation: gives the lock back and runs onEnd, once.
    void end();
    ~CasePageOperation();

    CasePageOperation(const CasePageOperation&) = delete;
    CasePageOperation& operator=(const CasePageOperation&) = delete;

private:
    CasePageOperation(CaseOperationLock* lock, std::function<void()> onEnd);

    QPointer<CaseOperationLock> m_lock;
    std::function<void()> m_onEnd;
    bool m_ended = false;
};

// Shows a failed save or delete on `page`: a case-store error's own
// sentence, anything else as `fallback` (and logged by type and place).
void showCaseOperationError(const QWidget* page, const std::exception_ptr& error, const QString& fallback);

// What a case page says when a save or a delete failed with an error that has
// no sentence of its own: one wording wherever a case is saved or deleted.
extern const QString kCaseSaveFailed;
extern const QString kCaseDeleteFailed;

}  // namespace qiwu::ui
