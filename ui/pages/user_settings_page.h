// The signed-in account's page: user name, password-reset mail, e-mail
// verification and change, account deletion, and sign-out with an optional
// removal of the local cases (asking again before cases that never reached
// the backend are removed).
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QWidget>

#include "providers/auth_provider.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class ListTile;

class UserSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit UserSettingsPage(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void show(const AsyncValue<AuthState>& state);
    void resetPassword();
    void resendEmailVerification();
    void changeEmail();
    void deleteAccount();
    void signOut();
    void finishSignOut(bool clearLocal);
    // The user id of the account signed in, or empty.
    QString signedInAccount() const;
    void closePage();

    ProviderContainer& m_container;
    QString m_email;
    ListTile* m_username;
    ListTile* m_password;
    ListTile* m_verify;
    ListTile* m_changeEmail;
    ListTile* m_delete;
};

}  // namespace qiwu::ui
