/*
 * Turns a feature id into a newly built page and hands that page to the caller. The ids are tested
 * in turn and the first match returns, so an unknown id reaches the final throw with no page made.
 * Bazi creation is the special case: its page sits in a ScopedPage with a child container that
 * holds a fresh record, while the others use the given container or the shared book library.
 */
#include "pages/agent_feature_page.h"

#include "components/file_dialog_service.h"
#include "model/bazi.h"
#include "pages/bazi_list_page.h"
#include "pages/bazi_page.h"
#include "pages/book_library_page.h"
#include "pages/linked_pages.h"
#include "pages/liuyao_list_page.h"
#include "pages/liuyao_page.h"
#include "pages/mine_page.h"
#include "pages/settings_page.h"
#include "providers/bazi_create_provider.h"
#include "providers/provider_container.h"
#include "service/ai_request_exception.h"
#include "service/local_book_library.h"

#include <QDateTime>
#include <QVBoxLayout>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::agent_feature_page {

namespace {

// A page inside a state scope of its own: the scope lives exactly as long as
// the page, which goes first.
class ScopedPage : public QWidget {
public:
    // The container is stored before `make` runs, so the reference the page receives stays good
    // for as long as the page lives.
    ScopedPage(std::unique_ptr<ProviderContainer> scope, const std::function<QWidget*(ProviderContainer&)>& make)
        : m_scope(std::move(scope)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = make(*m_scope);
        layout->addWidget(m_page);
    }
    // Deletes the page before m_scope goes. Left to QWidget's own child cleanup, which runs after
    // the members are destroyed, the page would outlive the container it refers to.
    ~ScopedPage() override { delete m_page; }

private:
    std::unique_ptr<ProviderContainer> m_scope;
    QWidget* m_page;
};

}  // namespace

// Uses the platform's file dialogs; the other overload lets the caller supply the service.
QWidget* buildAgentFeaturePage(ProviderContainer& container, const QString& featureId) {
    return buildAgentFeaturePage(container, featureId, FileDialogService::platform());
}

QWidget* buildAgentFeaturePage(ProviderContainer& container, const QString& featureId, FileDialogService& dialogs) {
    if (featureId == QLatin1StringView(kLiuyaoCreate)) return new LiuyaoPage(container);
    if (featureId == QLatin1StringView(kBaziCreate)) {
        // A new record of its own, created now: the birth form starts empty
        // and the bazi tab's form keeps what the user entered there.
        auto scope = std::make_unique<ProviderContainer>(
            &container, QList<ProviderOverride>{chatBaziCreateOverride(Bazi::create(QDateTime::currentDateTime()))});
        auto* page = new ScopedPage(std::move(scope), [](ProviderContainer& own) { return new BaziPage(own); });
        page->setObjectName(u"agentBaziCreatePage"_s);
        return page;
    }
    if (featureId == QLatin1StringView(kLiuyaoCases)) return new LiuyaoListPage(container);
    if (featureId == QLatin1StringView(kBaziCases)) return new BaziListPage(container);
    if (featureId == QLatin1StringView(kBooks)) return new BookLibraryPage(LocalBookLibrary::shared(), dialogs);
    if (featureId == QLatin1StringView(kSettings)) return new SettingsPage(container, dialogs);
    if (featureId == QLatin1StringView(kAiSettings)) return linked_pages::aiSettingsPage(container);
    if (featureId == QLatin1StringView(kMine)) return new MinePage(container, dialogs);
    throw AiRequestException(u"暂不支持打开此功能。"_s);
}

}  // namespace qiwu::ui::agent_feature_page
