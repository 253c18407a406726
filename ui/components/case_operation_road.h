// How a case page saves and deletes: the steps both chart panels and both
// case pages take, with the page's own running flag, the pager's lock, the
// check that the case on screen is still the stored one, the save with its
// conflict dialog or the delete with its confirmation, closing the page on
// success and one sentence in a snack bar on failure.
//
// Thread: UI thread. Owned by its page; an operation that is still running
// when the page goes ends quietly and gives the lock back.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "providers/case_record_provider.h"
#include "service/case_editor_session.h"

class QWidget;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class CaseOperationRoad : public QObject {
    Q_OBJECT
public:
    // `page`: the panel or page the operations belong to; its route closes
    // after a save or delete.
    CaseOperationRoad(QWidget* page, ProviderContainer& container);

    // A save or delete of this page is running.
    bool running() const { return *m_running; }

    struct SaveRequest {
        // The panel's session (copies share it, so its operation ids last
        // from one save to the next).
        CaseEditorSession session;
        // The saved case the page shows; none for a new case or a draft.
        std::optional<SavedCaseKey> key;
        // The record from the page's inputs, or none to end the save quietly
        // (an incomplete draft, a chart not cast yet).
        std::function<std::optional<CaseModel>()> assemble;
        // Runs once the case is saved, before the page closes.
        std::function<void()> onSaved;
        // Whether the page's route closes once saved (not when the save is
        // the way out of the page, which its navigator then takes).
        bool closePage = true;
    };

    // True once saved (the page's route is then closed, once the route's
    // other pages holding unsaved work have been asked about). Nothing
    // happens while an operation of this page runs, or while the pager's
    // lock is busy or refused.
    QFuture<bool> save(SaveRequest request);

    // Deletes the saved case `key` after `confirm` answered true; true once
    // deleted (the page's route is then closed as after a save, also when
    // another route covers it). Without `confirm` the case pages' own
    // question is asked.
    QFuture<bool> deleteCase(SavedCaseKey key, std::function<QFuture<bool>()> confirm = {});

    // The case pages' question before a delete: "确定要删除吗？" with "取消"
    // and "确定"; true only for "确定" (false when dismissed or without a
    // navigator).
    static QFuture<bool> confirmDelete(QWidget* page);

    // The question before a user goes back from a page holding unsaved work:
    // "保存" runs `save` and lets the page go once it answers true (a failed
    // save shows its message and keeps the page), "放弃" lets it go, "取消"
    // or dismissing the dialog keeps it. True when the page may go.
    static QFuture<bool> askBeforeLeaving(QWidget* page, std::function<QFuture<bool>()> save);

    struct Steps;

private:
    QPointer<QWidget> m_page;
    ProviderContainer& m_container;
    // Shared with the running operation, which may outlive the page.
    std::shared_ptr<bool> m_running = std::make_shared<bool>(false);
};

}  // namespace qiwu::ui
