/*
 * Holds the search text behind a restartable timer, whose handle is reset ahead of either branch
 * so an older text cannot overwrite a newer one.
 */
#include "providers/case_search.h"

namespace qiwu {

CaseSearch::CaseSearch(std::shared_ptr<TimerSource> timers) : m_timers(std::move(timers)) {}

QString CaseSearch::build(const Ref&) { return QString(); }

void CaseSearch::search(const QString& text) {
    m_pending.reset();
    if (text.isEmpty()) {
        set(QString());
        return;
    }
    m_pending = m_timers->start(kDelayMs, false, [this, text] { set(text); });
}

}  // namespace qiwu
