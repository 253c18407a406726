// Registration of a backend account: user name, e-mail and password. It does
// not sign the user in; the sign-in page follows.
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

class SignUpPage : public QWidget {
    Q_OBJECT
public:
    explicit SignUpPage(ProviderContainer& container, AppLinks links = AppLinks::fromBuild(), QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }

private:
    bool validate();
    void signUp();
    void setLoading(bool loading);

    ProviderContainer& m_container;
    OutlinedTextField* m_username;
    OutlinedTextField* m_email;
    PasswordFormField* m_password;
    account_form::MainButton* m_button;
    bool m_loading = false;
};

}  // namespace qiwu::ui
