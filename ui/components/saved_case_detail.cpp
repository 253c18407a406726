#include "components/saved_case_detail.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/centred_box.h"
#include "components/circular_progress_indicator.h"
#include "components/theme.h"
#include "providers/agent_case_store_provider.h"
#include "providers/isar_provider.h"
#include "service/data_sync.h"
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
    m_banner = new QLabel(this);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setObjectName(u"savedCaseBanner"_s);
    m_banner->setWordWrap(true);
    m_banner->setContentsMargins(metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm, metrics::kSpaceSm);
    m_banner->setAutoFillBackground(true);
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

QString SavedCaseDetail::bannerText() const { return m_banner->isHidden() ? QString() : m_banner->text(); }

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
    // another's) is shown once, until the detail closes.
    if (state.hasValue() && state.value() && m_notice.isEmpty()) takeNotice();
    // Once the editor exists only the banner follows the stored case.
    if (m_editor && state.hasError()) {
        m_banner->setText(kReadFailedBanner);
        m_banner->show();
    } else if (m_editor && gone) {
        m_banner->setText(kGoneBanner);
        m_banner->show();
    } else if (!m_notice.isEmpty()) {
        m_banner->setText(m_notice);
        m_banner->show();
    } else {
        m_banner->hide();
    }
}

void SavedCaseDetail::takeNotice() {
    const CaseStoreFuture& store = *m_key->store;
    if (!store.isFinished() || store.isCanceled() || store.resultCount() == 0) return;
    const CaseStorePointer pointer = store.result();
    if (!pointer) return;
    try {
        if (std::optional<QString> text = data_sync::takeNotice(*pointer->database(), m_type, m_id))
            m_notice = *text;
    } catch (const std::exception&) {
        // A note that cannot be read is not worth more than the case itself.
    }
}

void SavedCaseDetail::colourBanner() {
    const ColorScheme& colors = Theme::current().colors();
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, colors.errorContainer);
    palette.setColor(QPalette::WindowText, colors.onErrorContainer);
    m_banner->setPalette(palette);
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
