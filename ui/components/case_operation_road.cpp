#include "components/case_operation_road.h"

#include <QLoggingCategory>

#include "components/case_edit_form.h"
#include "components/case_operation_lock.h"
#include "components/case_page_operation.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "providers/agent_case_store_provider.h"
#include "service/diagnostics/diagnostic_log.h"
#include "utils/async_task.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

Q_LOGGING_CATEGORY(lcCaseRoad, "qiwu.ui.case_road")

// Holds the page's running flag and the pager's lock for one operation and
// gives both back however it ends.
class Hold {
public:
    Hold(std::shared_ptr<bool> running, CaseOperationLock* lock) : m_running(std::move(running)), m_lock(lock) {
        *m_running = true;
    }
    ~Hold() {
        *m_running = false;
        if (m_lock) m_lock->release();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    std::shared_ptr<bool> m_running;
    QPointer<CaseOperationLock> m_lock;
};

// Whether an operation may start, taking the pager's lock when there is one.
bool mayStart(bool running, const QWidget* page, CaseOperationLock*& lock) {
    if (running || !page) return false;
    lock = CaseOperationScope::maybeOf(page);
    if (lock && lock->busy()) return false;
    return true;
}

void closePage(QWidget* page) {
    Navigator* nav = Navigator::of(page);
    Route* route = Navigator::routeOf(page);
    if (nav && route && nav->topRoute() == route) nav->pop();
}

QString failureText(const std::exception_ptr& error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const CaseStoreException& e) {
        return e.message();
    } catch (...) {
        qCWarning(lcCaseRoad) << "a case operation failed";
        DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        return fallback;
    }
}

}  // namespace

struct CaseOperationRoad::Steps {
    // The road itself may go with its page while a step waits: the steps
    // keep the flag and the container, never the road.
    static async::Task<bool> save(std::shared_ptr<bool> running, ProviderContainer* container, QPointer<QWidget> page,
                                  SaveRequest request) {
        CaseOperationLock* lock = nullptr;
        if (!mayStart(*running, page, lock)) co_return false;
        if (request.validate && !request.validate()) co_return false;
        if (lock && !lock->acquire()) co_return false;
        Hold hold(running, lock);
        std::exception_ptr error;
        try {
            const CaseStorePointer store = co_await async::wait(container->readFuture(agentCaseStoreProvider));
            if (!page) co_return false;
            const std::optional<CaseModel> record = request.assemble ? request.assemble() : std::nullopt;
            if (!record) co_return false;
            if (request.key) requireVisibleCase(*container, *request.key);
            const bool saved = co_await async::wait(case_edit_form::saveCaseDraft(page, request.session, store, *record));
            if (saved && page) closePage(page);
            co_return saved;
        } catch (...) {
            error = std::current_exception();
        }
        if (page) snack_bar::show(page, failureText(error, kCaseSaveFailed));
        co_return false;
    }

    static async::Task<bool> remove(std::shared_ptr<bool> running, ProviderContainer* container,
                                    QPointer<QWidget> page, SavedCaseKey key, std::function<QFuture<bool>()> confirm) {
        CaseOperationLock* lock = nullptr;
        if (!mayStart(*running, page, lock)) co_return false;
        if (lock && !lock->acquire()) co_return false;
        Hold hold(running, lock);
        std::exception_ptr error;
        try {
            const CaseModel visible = requireVisibleCase(*container, key);
            // A session of its own, on the case as it is on screen.
            CaseEditorSession session(visible, *key.store);
            const bool confirmed = confirm ? co_await async::wait(confirm()) : true;
            if (!confirmed || !page) co_return false;
            const CaseStorePointer store = co_await async::wait(container->readFuture(agentCaseStoreProvider));
            co_await async::wait(session.deleteCase(store));
            if (page) closePage(page);
            co_return true;
        } catch (...) {
            error = std::current_exception();
        }
        if (page) snack_bar::show(page, failureText(error, kCaseDeleteFailed));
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

}  // namespace qiwu::ui
