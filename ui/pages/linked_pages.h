// The pages that the mine and settings pages open but other parts of the
// program build: the sign-in form, the signed-in account's page and the AI
// assistant's settings. Each is made here and only here, with the route name
// it is pushed under; until its own page exists, a stand-in page says that
// it comes in a later version. Replacing a stand-in is a change to this
// file's .cpp alone.
//
// Thread: UI thread. The caller owns the returned page (a navigator takes it).
#pragma once

#include <QString>

class QWidget;

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui::linked_pages {

inline constexpr auto kSignInRoute = "/sign-in";
inline constexpr auto kUserSettingsRoute = "/user-settings";
inline constexpr auto kAiSettingsRoute = "/ai-settings";

// `SignInPage`: the sign-in form, opened while nobody is signed in.
QWidget* signInPage(ProviderContainer& container);
// `UserSettingsPage`: the signed-in account's page.
QWidget* userSettingsPage(ProviderContainer& container);
// `AiSettingsPage`: providers, models, keys and reasoning of the assistant.
QWidget* aiSettingsPage(ProviderContainer& container);

}  // namespace qiwu::ui::linked_pages
