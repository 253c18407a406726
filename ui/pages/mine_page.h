// The body of the tab "我的": the account tile (sign-in, or the signed-in
// account), backup of the case database to a file of the user's choice and
// import of such a file as the new case database, the about section with its
// links and the dedication, and the way to the settings page. The assistant
// also opens it as a page of its own.
//
// Thread: UI thread. The container and the dialog service must outlive the
// page; pages it opens go on the navigator it lives in.
#pragma once

#include <QWidget>

#include "providers/async_value.h"
#include "providers/sign_in_state_provider.h"
#include "utils/app_links.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class FileDialogService;
class ListTile;

class MinePage : public QWidget {
    Q_OBJECT
public:
    // `links`: the web site and download addresses (the build's by default).
    MinePage(ProviderContainer& container, FileDialogService& dialogs, AppLinks links = AppLinks::fromBuild(),
             QWidget* parent = nullptr);

    ListTile* accountTile() const { return m_account; }
    ListTile* updateTile() const { return m_update; }
    ListTile* importTile() const { return m_import; }

private:
    void showSignIn(const AsyncValue<SignInState>& state);
    void showVersion(const AsyncValue<QString>& version);
    void openAccount();
    void openSettings();
    void openWechat();
    void openLink(const QUrl& url);
    void backUp();
    void importDatabase();

    ProviderContainer& m_container;
    FileDialogService& m_dialogs;
    AppLinks m_links;
    bool m_signedIn = false;
    bool m_backingUp = false;
    bool m_importing = false;
    ListTile* m_account;
    ListTile* m_import;
    ListTile* m_update;
};

}  // namespace qiwu::ui
