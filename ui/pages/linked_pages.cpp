#include "pages/linked_pages.h"

#include "pages/tab_placeholder_page.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::linked_pages {
namespace {

QWidget* standIn(const QString& title, const QString& objectName) {
    auto* page = new TabPlaceholderPage(title);
    page->setObjectName(objectName);
    return page;
}

}  // namespace

QWidget* signInPage(ProviderContainer&) { return standIn(u"登录"_s, u"signInPage"_s); }

QWidget* userSettingsPage(ProviderContainer&) { return standIn(u"账号"_s, u"userSettingsPage"_s); }

QWidget* aiSettingsPage(ProviderContainer&) { return standIn(u"AI助理"_s, u"aiSettingsPage"_s); }

}  // namespace qiwu::ui::linked_pages
