/*
 * Hands out the concrete pages as plain QWidget pointers, so callers need neither their headers
 * nor their types; no parent is passed in.
 */
#include "pages/linked_pages.h"
#include "pages/ai_settings_page.h"

#include "pages/sign_in_page.h"
#include "pages/user_settings_page.h"

namespace qiwu::ui::linked_pages {

QWidget* signInPage(ProviderContainer& container) { return new SignInPage(container); }

QWidget* userSettingsPage(ProviderContainer& container) { return new UserSettingsPage(container); }

QWidget* aiSettingsPage(ProviderContainer& container) { return new AiSettingsPage(container); }

}  // namespace qiwu::ui::linked_pages
