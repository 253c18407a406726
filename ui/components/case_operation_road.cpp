#include "components/case_operation_road.h"

#include <QLoggingCategory>
#include <QPromise>
#include <QPushButton>

#include "components/alert_dialog.h"
#include "components/case_edit_form.h"
#include "components/case_operation_lock.h"
#include "components/case_pager.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "providers/agent_case_store_provider.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/failure_sentence.h"
#include "utils/async_task.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcCaseRoad, "qiwu.ui.case_road")

const QString kCaseSaveFailed = u"保存失败，请重试。"_s;
const QString kCaseDeleteFailed = u"删除失败，请重试。"_s;

// Holds the page's running flag and the pager's lock for one operation and
// gives both back however it ends.
class CaseRoadHold {
public:
    CaseRoadHold(std::shared_ptr<bool> running, CaseOperationLock* lock)
        : m_running(std::move(running)), m_lock(lock) {
        *m_running = true;
    }
    ~CaseRoadHold() { release(); }
    // Gives both back before the operation ends: another page of the pager
    // may have to save as the route closes.
    void release() {
        if (std::exchange(m_released, true)) return;
        *m_running = false;
        if (m_lock) m_lock->release();
    }
    CaseRoadHold(const CaseRoadHold&) = delete;
    CaseRoadHold& operator=(const CaseRoadHold&) = delete;

private:
    std::shared_ptr<bool> m_running;
    QPointer<CaseOperationLock> m_lock;
    bool m_released = false;
};

// Whether an operation may start: not while this page runs one, nor while
// another page of the pager holds its lock.
bool caseRoadMayStart(bool running, const QWidget* page, CaseOperationLock*& lock) {
    if (running || !page) return false;
    lock = CaseOperationScope::maybeOf(page);
    return !(lock && lock->busy());
}

// Closes the page's route. A deleted case's page goes also when another
// route covers it; a saved one only from the top. Other pages of the route
// (a case browser's) holding unsaved work are asked about first.
void closeCasePage(QWidget* page, bool evenWhenCovered) {
    Navigator* nav = Navigator::of(page);
    Route* route = Navigator::routeOf(page);
    if (!nav || !route) return;
    nav->closeRoute(route, page, evenWhenCovered);
}

// A refusal of the store carries its own sentence; any other failure is the
// operation's own sentence (and a fault worth a diagnostics record).
QString caseRoadFailure(const std::exception_ptr& error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const CaseStoreException&) {
        return failureSentence(error, fallback);
    } catch (...) {
        qCWarning(lcCaseRoad) << "a case operation failed";
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
    }
    return fallback;
}

}  // namespace

struct CaseOperationRoad::Steps {
    // The road itself may go with its page while a step waits: the steps
    // keep the flag and the container, never the road.
    static async::Task<bool> save(std::shared_ptr<bool> running, ProviderContainer* container, QPointer<QWidget> page,
                                  SaveRequest request) {
        CaseOperationLock* lock = nullptr;
        if (!caseRoadMayStart(*running, page, lock)) co_return false;
        if (lock && !lock->acquire()) co_return false;
        CaseRoadHold hold(running, lock);
        std::exception_ptr error;
        try {
            const CaseStorePointer store = co_await async::wait(container->readFuture(agentCaseStoreProvider));
            if (!page) co_return false;
            const std::optional<CaseModel> record = request.assemble ? request.assemble() : std::nullopt;
            if (!record) co_return false;
            if (request.key) requireVisibleCase(*container, *request.key);
            const bool saved = co_await async::wait(case_edit_form::saveCaseDraft(page, request.session, store, *record));
            if (saved && page) {
                if (request.onSaved) request.onSaved();
                hold.release();
                if (page && request.closePage) closeCasePage(page, false);
            }
            co_return saved;
        } catch (...) {
            error = std::current_exception();
        }
        if (page) snack_bar::show(page, caseRoadFailure(error, kCaseSaveFailed));
        co_return false;
    }

    static async::Task<bool> remove(std::shared_ptr<bool> running, ProviderContainer* container,
                                    QPointer<QWidget> page, SavedCaseKey key, std::function<QFuture<bool>()> confirm) {
        CaseOperationLock* lock = nullptr;
        if (!caseRoadMayStart(*running, page, lock)) co_return false;
        if (lock && !lock->acquire()) co_return false;
        CaseRoadHold hold(running, lock);
        std::exception_ptr error;
        try {
            const CaseModel visible = requireVisibleCase(*container, key);
            // A session of its own, on the case as it is on screen.
            CaseEditorSession session(visible, *key.store);
            // The question about a case is asked over that case: a page of a
            // pager is brought into sight first, as before leaving.
            revealInCasePager(page);
            // Asked outside the co_await: the compiler mixes up the branches
            // of a conditional inside one.
            QFuture<bool> answer;
            if (confirm) answer = confirm();
            else answer = confirmDelete(page);
            const bool confirmed = co_await async::wait(answer);
            if (!confirmed || !page) co_return false;
            const CaseStorePointer store = co_await async::wait(container->readFuture(agentCaseStoreProvider));
            if (!page) co_return false;
            co_await async::wait(session.deleteCase(store));
            hold.release();
            if (page) closeCasePage(page, true);
            co_return true;
        } catch (...) {
            error = std::current_exception();
        }
        if (page) snack_bar::show(page, caseRoadFailure(error, kCaseDeleteFailed));
        co_return false;
    }
};

CaseOperationRoad::CaseOperationRoad(QWidget* page, ProviderContainer& container)
    : QObject(page), m_page(page), m_container(container) {}

QFuture<bool> CaseOperationRoad::save(SaveRequest request) {
    return async::startTask(Steps::save(m_running, &m_container, m_page, std::move(request)));
}

QFuture<bool> CaseOperationRoad::deleteCase(SavedCaseKey key, std::function<QFuture<bool>()> confirm) {
    return async::startTask(Steps::remove(m_running, &m_container, m_page, std::move(key), std::move(confirm)));
}

QFuture<bool> CaseOperationRoad::confirmDelete(QWidget* page) {
    auto* dialog = new AlertDialog(u"提醒"_s, u"确定要删除吗？"_s);
    dialog->addAction(u"取消"_s, false);
    dialog->addAction(u"确定"_s, true);
    Route* route = showAlertDialog(page, dialog, u"/delete-case"_s);
    if (!route) return QtFuture::makeReadyFuture(false);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QObject::connect(route, &Route::finished, route, [answer](const QVariant& result) {
        answer->addResult(result == QVariant(true));
        answer->finish();
    });
    return answer->future();
}

QFuture<bool> CaseOperationRoad::askBeforeLeaving(QWidget* page, std::function<QFuture<bool>()> save) {
    enum LeaveChoice { stay, discard, keep };
    auto* dialog = new AlertDialog(u"离开此页？"_s, u"有内容尚未保存，离开后将会丢失。"_s);
    dialog->setObjectName(u"unsavedCaseDialog"_s);
    dialog->addAction(u"取消"_s, int(stay))->setObjectName(u"unsavedCaseStay"_s);
    dialog->addAction(u"放弃"_s, int(discard))->setObjectName(u"unsavedCaseDiscard"_s);
    dialog->addAction(u"保存"_s, int(keep), ButtonVariant::filled)->setObjectName(u"unsavedCaseSave"_s);
    Route* route = showAlertDialog(page, dialog, u"/unsaved-case"_s);
    if (!route) return QtFuture::makeReadyFuture(false);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    const QPointer<QWidget> asker(page);
    QObject::connect(route, &Route::finished, route, [answer, asker, save](const QVariant& result) {
        // Dismissed (Escape, a click beside it) is "取消".
        const int choice = result.typeId() == QMetaType::Int ? result.toInt() : int(stay);
        if (choice != keep || !asker || !save) {
            answer->addResult(choice == discard);
            answer->finish();
            return;
        }
        save().then(asker, [answer](bool saved) {
                  answer->addResult(saved);
                  answer->finish();
              })
            .onFailed(asker, [answer] {
                answer->addResult(false);
                answer->finish();
            });
    });
    return answer->future();
}

}  // namespace qiwu::ui
