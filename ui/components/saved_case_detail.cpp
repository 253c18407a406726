#include "components/saved_case_detail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/centred_box.h"
#include "components/circular_progress_indicator.h"
#include "components/icon_button.h"
#include "components/theme.h"
#include "providers/agent_case_store_provider.h"
#include "providers/isar_provider.h"
#include "service/case_store_exception.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/failure_sentence.h"
#include "utils/future_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

const QString kReadFailedBanner = u"读取案例失败，当前输入已保留。"_s;
const QString kGoneBanner = u"原案例已删除或变更，当前输入已保留。"_s;

}  // namespace

SavedCaseDetail::SavedCaseDetail(ProviderContainer& container, qint64 id, QString type, Builder builder,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_id(id), m_type(std::move(type)), m_builder(std::move(builder)) {
    setObjectName(u"savedCaseDetail"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_banner = new QWidget(this);
    m_banner->setObjectName(u"savedCaseBanner"_s);
    m_banner->setAutoFillBackground(true);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm);
    bannerRow->setSpacing(metrics::kSpaceSm);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setObjectName(u"savedCaseBannerText"_s);
    m_bannerText->setWordWrap(true);
    bannerRow->addWidget(m_bannerText, 1);
    m_bannerUndo = makeButton(u"撤销这次同步"_s, ButtonVariant::text, m_banner);
    m_bannerUndo->setObjectName(u"savedCaseUndoSync"_s);
    connect(m_bannerUndo, &QPushButton::clicked, this, &SavedCaseDetail::undoSync);
    bannerRow->addWidget(m_bannerUndo, 0, Qt::AlignVCenter);
    m_bannerClose = new IconButton(MaterialIcon::close, u"关闭"_s, m_banner);
    m_bannerClose->setObjectName(u"savedCaseBannerClose"_s);
    connect(m_bannerClose, &QAbstractButton::clicked, this, &SavedCaseDetail::closeNotice);
    bannerRow->addWidget(m_bannerClose, 0, Qt::AlignVCenter);
    m_banner->hide();
    colourBanner();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this, &SavedCaseDetail::colourBanner);
    column->addWidget(m_banner);
    // The editor keeps its place (and its state) when the banner comes or goes.
    m_content = new QWidget(this);
    m_content->setObjectName(u"case-content"_s);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_content, 1);

    m_key = SavedCaseKey::make(m_id, m_type, m_container.readFuture(agentCaseStoreProvider));
    follow();
}

QString SavedCaseDetail::bannerText() const { return m_banner->isHidden() ? QString() : m_bannerText->text(); }

void SavedCaseDetail::follow() {
    delete m_watch;
    m_watch = new QObject(this);
    show(m_container.watch(caseRecordProvider(*m_key), m_watch,
                           [this](const AsyncValue<std::optional<CaseModel>>& state) { show(state); }));
}

void SavedCaseDetail::show(const AsyncValue<std::optional<CaseModel>>& state) {
    const bool gone = !state.hasError() && !state.isLoading() && state.hasValue() && !state.value();
    if (!m_editor) {
        if (state.hasError()) {
            auto* retryButton = makeButton(u"重新读取案例"_s, ButtonVariant::text);
            retryButton->setObjectName(u"savedCaseRetry"_s);
            connect(retryButton, &QPushButton::clicked, this, &SavedCaseDetail::retry);
            setContent(centredBox(retryButton));
        } else if (gone) {
            auto* text = new QLabel(u"这条案例已被删除。"_s);
            text->setObjectName(u"savedCaseDeleted"_s);
            setContent(centredBox(text));
        } else if (state.hasValue() && state.value()) {
            m_editor = m_builder(*state.value(), *m_key);
            setContent(m_editor);
        } else {
            setContent(centredBox(new CircularProgressIndicator));
        }
    }
    // A note the sync left on this case (a change of this device gave way to
    // another's) stays until the user acts on it; a new one may come with
    // any later change of the case.
    if (state.hasValue() && state.value()) readNotice();
    // Once the editor exists only the banner follows the stored case.
    if (m_editor && state.hasError()) {
        showBanner(kReadFailedBanner, false, false);
    } else if (m_editor && gone) {
        showBanner(kGoneBanner, false, false);
    } else if (m_notice) {
        showBanner(m_undoFailure.isEmpty() ? m_notice->text : m_undoFailure,
                   m_notice->undoOperationId.has_value() && (m_undoFailure.isEmpty() || m_undoRetryable), true);
    } else {
        m_banner->hide();
    }
}

void SavedCaseDetail::showBanner(const QString& text, bool undoable, bool closable) {
    m_bannerText->setText(text);
    m_bannerUndo->setVisible(undoable);
    m_bannerClose->setVisible(closable);
    m_banner->show();
}

std::shared_ptr<CaseStore> SavedCaseDetail::readyStore() const {
    const CaseStoreFuture& store = *m_key->store;
    if (!store.isFinished() || store.isCanceled() || store.resultCount() == 0) return nullptr;
    return store.result();
}

void SavedCaseDetail::readNotice() {
    const std::shared_ptr<CaseStore> store = readyStore();
    if (!store) return;
    try {
        std::optional<sync_notice::Notice> notice = sync_notice::read(*store->database(), m_type, m_id);
        if (notice != m_notice) m_undoFailure.clear();
        m_notice = std::move(notice);
    } catch (const std::exception&) {
        // A note that cannot be read is not worth more than the case itself.
    }
}

void SavedCaseDetail::undoSync() {
    const std::shared_ptr<CaseStore> store = readyStore();
    if (!store || !m_notice) return;
    try {
        // An edit like any other: the case changes here (the editor takes it
        // in) and the store's hook sends it to the backend.
        sync_notice::bringBack(*store, m_type, m_id);
        m_notice.reset();
        m_undoFailure.clear();
        m_banner->hide();
    } catch (const CaseStoreException&) {
        // The case changed since or the kept version is gone: a second tap
        // would say the same, so only closing the note is offered.
        failUndo(std::current_exception(), false);
    } catch (...) {
        // Anything else (the database busy, a full disk) may pass: the user
        // can try again without leaving the case.
        failUndo(std::current_exception(), true);
    }
}

void SavedCaseDetail::failUndo(std::exception_ptr error, bool retryable) {
    m_undoFailure = failureSentence(error, u"撤销失败，请重试。"_s);
    m_undoRetryable = retryable;
    showBanner(m_undoFailure, retryable, true);
}

void SavedCaseDetail::closeNotice() {
    if (const std::shared_ptr<CaseStore> store = readyStore()) {
        try {
            sync_notice::dismiss(*store->database(), m_type, m_id);
        } catch (...) {
            // It shows again next time; nothing else depends on it.
            DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
        }
    }
    m_notice.reset();
    m_undoFailure.clear();
    m_banner->hide();
}

void SavedCaseDetail::colourBanner() {
    const ColorScheme& colors = Theme::current().colors();
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, colors.errorContainer);
    palette.setColor(QPalette::WindowText, colors.onErrorContainer);
    m_banner->setPalette(palette);
    m_bannerClose->setIconColor(colors.onErrorContainer);
}

void SavedCaseDetail::setContent(QWidget* content) {
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        if (QWidget* w = item->widget(); w && w != content) w->deleteLater();
        delete item;
    }
    if (content) m_contentLayout->addWidget(content);
}

// Only reachable before the editor exists, from the error state: a store
// that failed to open is made anew (and the database or backend client that
// failed under it); else the watch starts over.
void SavedCaseDetail::retry() {
    const SavedCaseKey tried = *m_key;
    future_util::whenFinished(this, *tried.store, [this, tried](const CaseStoreFuture& store) {
        bool failed = false;
        try {
            future_util::awaitResult(store);
        } catch (...) {
            failed = true;
        }
        if (!(*m_key == tried)) return;
        if (failed) {
            if (m_editor) return;
            if (m_container.exists(isarClientProvider) && m_container.read(isarClientProvider).hasError())
                m_container.invalidate(isarClientProvider);
            m_container.invalidate(agentCaseStoreProvider);
            m_key = SavedCaseKey::make(m_id, m_type, m_container.readFuture(agentCaseStoreProvider));
            follow();
            return;
        }
        m_container.invalidate(caseRecordProvider(tried));
    });
}

}  // namespace qiwu::ui
