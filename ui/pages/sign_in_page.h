// The sign-in form of the backend account: login name (user name or e-mail)
// and password, the password-reset mail, and the way to registration.
//
// Thread: UI thread. The container must outlive the page.
#pragma once

#include <QWidget>

#include "utils/app_links.h"

namespace qiwu {
class ProviderContainer;
}

namespace qiwu::ui {

class OutlinedTextField;
class PasswordFormField;
namespace account_form {
class MainButton;
}

class SignInPage : public QWidget {
    Q_OBJECT
public:
    explicit SignInPage(ProviderContainer& container, AppLinks links = AppLinks::fromBuild(), QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }

private:
    bool validate();
    void signIn();
    void goResetPassword();
    void sendPasswordReset(const QString& email);
    void goSignUp();
    void setLoading(bool loading);

    ProviderContainer& m_container;
    AppLinks m_links;
    OutlinedTextField* m_username;
    PasswordFormField* m_password;
    account_form::MainButton* m_button;
    bool m_loading = false;
};

}  // namespace qiwu::ui
