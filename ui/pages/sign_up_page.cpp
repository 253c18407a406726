/*
 * Builds the registration form and sends it to the auth provider. A click runs signUp(), which
 * tidies the e-mail, stops if validate() marks a field, and then starts an asynchronous request
 * whose two handlers end the busy state. Success closes the page and reports on the page beneath
 * it, while a refusal or an exception keeps the form open with a message. The m_loading flag holds
 * off a second request in between.
 */
#include "pages/sign_up_page.h"

#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/password_text_form.h"
#include "components/snack_bar.h"
#include "pages/account_form.h"
#include "providers/auth_provider.h"
#include "utils/common.h"
#include "utils/email_input.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

SignUpPage::SignUpPage(ProviderContainer& container, AppLinks links, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(u"signUpPage"_s);
    QVBoxLayout* column = account_form::buildPage(this, u"注册"_s);
    auto* form = new QWidget;
    m_username = account_form::field(u"usernameField"_s, u"用户名"_s, u"用于登录，长度不少于3位的非中文字符"_s, form);
    // A letter, digit or underscore, then such characters or dots.
    m_username->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(u"[A-Za-z0-9_][A-Za-z0-9_.]*"_s), m_username));
    m_username->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_email = account_form::field(u"emailField"_s, u"邮箱"_s, u"用于登录、找回密码等"_s, form);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
    m_password = account_form::passwordField(form);
    column->addWidget(account_form::fieldCard(form, {m_username, m_email, m_password}));
    column->addSpacing(16);
    column->addWidget(account_form::agreementRow(u"注册即表示您同意"_s, links, this));
    column->addSpacing(16);
    m_button = new account_form::MainButton(u"注册"_s, this);
    m_button->setObjectName(u"signUpButton"_s);
    column->addWidget(m_button);
    column->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, &SignUpPage::signUp);
}

// Checks the three fields without stopping at the first bad one, so the user sees the errors
// together.
bool SignUpPage::validate() {
    bool ok = account_form::checkMinLength(m_username, 3, u"用户名不能少于3位"_s);
    const QString email = m_email->text();
    if (email.isEmpty()) {
        m_email->setErrorText(u"邮箱不能为空"_s);
        ok = false;
    } else if (!EmailChecker::isValidEmail(email)) {
        m_email->setErrorText(u"邮箱格式不正确"_s);
        ok = false;
    } else {
        // Removes an error left by an earlier attempt.
        m_email->setErrorText({});
    }
    // The password check stands first because && would skip it, and its error text, once ok is
    // false.
    return m_password->validate() && ok;
}

void SignUpPage::setLoading(bool loading) {
    m_loading = loading;
    m_button->setBusy(loading);
}

void SignUpPage::signUp() {
    if (m_loading) return;
    const QString cleaned = email_input::normalizeEmailInput(m_email->text());
    // Rewrites the field only on a difference, since setText() would move the cursor. Validation
    // and the request below then read the tidied address.
    if (cleaned != m_email->text()) {
        m_email->setText(cleaned);
        m_email->lineEdit()->setCursorPosition(cleaned.size());
    }
    if (!validate()) return;
    setLoading(true);
    QPointer<SignUpPage> self(this);
    // The arguments go as e-mail, password, user name, which is not the order of the form.
    m_container.notifier(authProvider)
        ->signUp(m_email->text(), m_password->text(), m_username->text())
        .then(this,
              [self](const AuthResult& result) {
                  if (!self) return;
                  self->setLoading(false);
                  if (result.success) {
                      Navigator* nav = Navigator::of(self);
                      // Looked up before pop() changes the route list. With three routes the page
                      // beneath is at index 1.
                      QWidget* below = nav && nav->routes().size() > 1
                                           ? nav->routes().at(nav->routes().size() - 2)->widget()
                                           : nullptr;
                      if (nav) nav->pop();
                      snack_bar::show(below ? below : self.data(), u"注册成功，请前往登录"_s, std::chrono::seconds(4));
                      return;
                  }
                  snack_bar::show(self, result.message.value_or(u"注册失败，请稍后重试"_s));
              })
        .onFailed(this, [self] {
            if (!self) return;
            self->setLoading(false);
            snack_bar::show(self, u"注册失败，请稍后重试"_s);
        });
}

}  // namespace qiwu::ui
