/*
 * Guards case operations with one busy flag, found by walking up the widget tree. Each successful
 * acquire needs a release; dispose refuses later takers but leaves a running operation to release
 * as usual.
 */
#include "components/case_operation_lock.h"

#include <QVBoxLayout>

#include "service/diagnostics/diagnostic_log.h"

namespace qiwu::ui {
namespace {

void record(qint64 value) { DiagnosticLog::instance()->event(DiagnosticEvent::caseLock, value); }

}  // namespace

bool CaseOperationLock::acquire() {
    if (m_busy || m_disposed) return false;
    m_busy = true;
    record(1);
    // The flag is already set here, so a listener calling acquire from its slot is refused.
    Q_EMIT changed();
    return true;
}

void CaseOperationLock::release() {
    if (m_busy) record(0);
    m_busy = false;
    if (!m_disposed) Q_EMIT changed();
}

void CaseOperationLock::dispose() {
    if (m_disposed) return;
    if (m_busy) record(2);
    m_disposed = true;
    disconnect(this, &CaseOperationLock::changed, nullptr, nullptr);
}

CaseOperationScope::CaseOperationScope(CaseOperationLock* lock, QWidget* child, QWidget* parent)
    : QWidget(parent), m_lock(lock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

CaseOperationLock* CaseOperationScope::maybeOf(const QWidget* context) {
    // Starts at context itself; the nearest scope decides, even if its lock is gone and the answer
    // is null.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const CaseOperationScope*>(w)) return scope->lock();
    }
    return nullptr;
}

}  // namespace qiwu::ui
