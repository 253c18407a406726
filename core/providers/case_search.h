// The search text of a case list, debounced: the list, its search field and
// the list's tab share it, and it survives leaving and re-entering the tab.
// A burst of typing reaches the list once, 100 ms after its last keystroke;
// clearing the field reaches it at once.
//
// Thread: UI thread, through the state container.
#pragma once

#include "providers/provider_container.h"
#include "utils/timer_source.h"

#include <QString>
#include <memory>

namespace qiwu {

class CaseSearch : public Notifier<QString> {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 100;

    explicit CaseSearch(std::shared_ptr<TimerSource> timers = TimerSource::system());

    QString build(const Ref& ref) override;

    // A text that is not empty becomes the state kDelayMs after the last
    // call; the empty text at once. Each call drops the wait of the one
    // before. The list pages pass the field's text trimmed.
    void search(const QString& text);

private:
    std::shared_ptr<TimerSource> m_timers;
    std::unique_ptr<TimerHandle> m_pending;  // dropped with the notifier, so no text arrives late
};

// The search texts of the liuyao and the bazi list, "" at start, kept for
// the whole run and never stored.
inline const NotifierProvider<CaseSearch> liuyaoSearchProvider(HolderOptions{.name = "liuyaoSearchProvider"});
inline const NotifierProvider<CaseSearch> baziSearchProvider(HolderOptions{.name = "baziSearchProvider"});

}  // namespace qiwu
