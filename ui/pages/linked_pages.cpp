#include "pages/linked_pages.h"
#include "pages/ai_settings_page.h"

#include "pages/sign_in_page.h"
#include "pages/tab_placeholder_page.h"
#include "pages/user_settings_page.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::linked_pages {
namespace {

QWidget* standIn(const QString& title, const QString& objectName) {
    auto* page = new TabPlaceholderPage(title);
    page->setObjectName(objectName);
    return page;
}

}  // namespace

QWidget* signInPage(ProviderContainer& container) { return new SignInPage(container); }

QWidget* userSettingsPage(ProviderContainer& container) { return new UserSettingsPage(container); }

QWidget* aiSettingsPage(ProviderContainer& container) { return new AiSettingsPage(container); }

}  // namespace qiwu::ui::linked_pages
