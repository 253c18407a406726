/*
 * Brackets one page operation: start takes the enclosing lock, if there is one, and end gives it
 * back and runs the callback. The destructor also ends it, so dropping the last pointer is enough.
 * Failures become a snack bar sentence.
 */
#include "components/case_page_operation.h"

#include "components/case_operation_lock.h"
#include "components/snack_bar.h"
#include "service/case_store_exception.h"
#include "service/diagnostics/diagnostic_log.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

const QString kCaseSaveFailed = u"保存失败，请重试。"_s;
const QString kCaseDeleteFailed = u"删除失败，请重试。"_s;

CasePageOperation::CasePageOperation(CaseOperationLock* lock, std::function<void()> onEnd)
    : m_lock(lock), m_onEnd(std::move(onEnd)) {}

std::shared_ptr<CasePageOperation> CasePageOperation::start(const QWidget* page, std::function<void()> onEnd) {
    CaseOperationLock* lock = CaseOperationScope::maybeOf(page);
    // A null result means refused, and onEnd never runs for it.
    if (lock && !lock->acquire()) return nullptr;
    return std::shared_ptr<CasePageOperation>(new CasePageOperation(lock, std::move(onEnd)));
}

void CasePageOperation::end() {
    if (m_ended) return;
    // Set first, so a nested end from a lock listener or onEnd returns at once.
    m_ended = true;
    if (m_lock) m_lock->release();
    if (m_onEnd) m_onEnd();
}

CasePageOperation::~CasePageOperation() { end(); }

void showCaseOperationError(const QWidget* page, const std::exception_ptr& error, const QString& fallback) {
    try {
        // Needs a non-null error; rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const CaseStoreException& e) {
        snack_bar::show(page, e.message());
    } catch (...) {
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        snack_bar::show(page, fallback);
    }
}

}  // namespace qiwu::ui
