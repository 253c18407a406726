#include "components/case_ai_button.h"

#include <QApplication>
#include <QHBoxLayout>

#include "components/button_variant.h"
#include "components/case_operation_lock.h"
#include "components/circular_progress_indicator.h"
#include "components/global_ai_entry.h"
#include "components/material_icon.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "providers/agent_case_store_provider.h"
#include "providers/agent_provider.h"
#include "providers/ai_chat_controller.h"
#include "providers/ai_provider.h"
#include "providers/provider_container.h"
#include "service/ai_case_context.h"
#include "service/ai_request_exception.h"
#include "service/case_editor_session.h"
#include "service/case_store.h"
#include "service/failure_sentence.h"
#include "utils/async_task.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

const QString kCaseChatNotOpened = u"无法打开 AI 助理，请重试。"_s;

// The result a route's page was closed with.
QFuture<void> routeClosed(Route* route) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(route, &Route::finished, route, [promise] { promise->finish(); });
    return promise->future();
}

// Whether the page the tap was on is still the top page of the navigator it
// was in.
bool caseButtonStillOnTop(const QPointer<CaseAiButton>& self, const QPointer<Navigator>& pressedIn,
                          const QPointer<Route>& pressedOn) {
    if (!self || !pressedIn || !pressedOn) return false;
    return Navigator::of(self) == pressedIn && pressedIn->topRoute() == pressedOn;
}

}  // namespace

CaseAiButton::CaseAiButton(ProviderContainer& container, RecordSource record, bool compact,
                           std::optional<QString> createdAt, CaseEditorSession* session,
                           QWidget* parent)
    : QPushButton(u"问 AI"_s, parent),
      m_container(container),
      m_record(std::move(record)),
      m_compact(compact),
      m_createdAt(std::move(createdAt)),
      m_session(session) {
    setObjectName(u"caseAiButton"_s);
    setButtonVariant(this, compact ? ButtonVariant::text : ButtonVariant::filled);
    setIcon(sparkle());
    setIconSize(QSize(18, 18));
    if (compact) {
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    // The spinner stands where the icon is while a tap is handled.
    m_spinner = new CircularProgressIndicator(18, 2, this);
    m_spinner->hide();
    connect(this, &QPushButton::clicked, this, &CaseAiButton::open);
}

// The ✦ in the colour of the button's text, in whichever mode is current
// when it is painted.
QIcon CaseAiButton::sparkle() const {
    return materialIcon(MaterialIcon::autoAwesome, m_compact ? &ColorScheme::primary : &ColorScheme::onPrimary);
}

void CaseAiButton::setOpening(bool opening) {
    m_opening = opening;
    setEnabled(!opening);
    if (opening) {
        const QRect iconBox(m_compact ? 12 : 16, (height() - 18) / 2, 18, 18);
        m_spinner->setGeometry(iconBox);
        setIcon(QIcon());
        m_spinner->show();
    } else {
        m_spinner->hide();
        setIcon(sparkle());
    }
}

void CaseAiButton::open() {
    if (m_opening) return;
    if (CaseOperationLock* lock = CaseOperationScope::maybeOf(this); lock && lock->busy()) return;
    setOpening(true);
    // The chat opens over the page the tap was on, and only while that page
    // is still on top: another page pushed while the context was being built
    // must not get a chat it did not ask for.
    QPointer<Navigator> pressedIn = Navigator::of(this);
    QPointer<Route> pressedOn = Navigator::routeOf(this);
    auto run = [](QPointer<CaseAiButton> self, QPointer<Navigator> pressedIn,
                  QPointer<Route> pressedOn) -> async::Task<void> {
        ProviderContainer& container = self->m_container;
        const std::optional<CaseModel> read = self->m_record ? self->m_record() : std::nullopt;
        if (!read) co_return;
        const CaseModel record = CaseStore::modelFromSnapshot(CaseStore::snapshotOf(*read));
        std::shared_ptr<CaseStore> store;
        try {
            QFuture<std::shared_ptr<CaseStore>> storeFuture = container.readFuture(agentCaseStoreProvider);
            store = co_await async::wait(storeFuture);
        } catch (...) {
        }
        if (!store) throw AiRequestException(u"无法读取案例，请重试。"_s);
        if (!self) co_return;
        if (CaseEditorSession* session = self->m_session) {
            QFuture<void> checked = session->checkContext(store);
            co_await async::wait(checked);
        }
        const QString databaseId = store->databaseId();
        if (!self) co_return;
        // A case not saved goes with its session's chart, which the session
        // follows should the assistant save it.
        CaseEditorSession* session = self->m_createdAt ? self->m_session : nullptr;
        const AiCaseContext context = AiCaseContext::fromModel(
            record, store->accountScope(), databaseId, store->database() ? store->database()->name() : QString(),
            self->m_createdAt, session ? session->chartRecordId() : std::nullopt);
        if (session) session->handOver(record, store);
        store->ensureCurrent();
        if (!self) co_return;
        QFuture<std::shared_ptr<AiRepository>> repositoryFuture = container.readFuture(aiRepositoryProvider);
        const std::shared_ptr<AiRepository> repository = co_await async::wait(repositoryFuture);
        if (!self) co_return;
        // A page covered meanwhile (the chat opened from the floating entry,
        // say) must not have the shared chat switched to this case.
        if (!caseButtonStillOnTop(self, pressedIn, pressedOn)) co_return;
        const std::shared_ptr<AiChatController> controller = container.read(agentChatControllerProvider(repository));
        QFuture<bool> bound = controller->openCase(context);
        if (!co_await async::wait(bound)) {
            throw AiRequestException(controller->errorText().value_or(u"AI 正在处理其他会话，请稍后再试。"_s));
        }
        if (!self) co_return;
        if (!caseButtonStillOnTop(self, pressedIn, pressedOn)) co_return;
        Navigator* navigator = pressedIn;
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        // The app defines the chat page; without it there is nothing to open.
        Route* route = navigator->pushNamed(QString::fromLatin1(kAiAssistantRoute));
        if (!route) throw AiRequestException(kCaseChatNotOpened);
        QFuture<void> closed = routeClosed(route);
        co_await async::wait(closed);
    };
    QPointer<CaseAiButton> self(this);
    // The application is the context: the button may go with its page
    // before the task's last step (the chat closed and the page saved and
    // closed in one turn), and this Qt asserts that a continuation's context
    // is still there when the task ends.
    async::startTask(run(self, pressedIn, pressedOn))
        .then(qApp, [self] {
            if (self) self->setOpening(false);
        })
        .onFailed(qApp, [self] {
            if (!self) return;
            // Called inside the future's catch: the failure is the current exception.
            snack_bar::show(self, failureSentence(std::current_exception(), kCaseChatNotOpened));
            self->setOpening(false);
        });
}

}  // namespace qiwu::ui
