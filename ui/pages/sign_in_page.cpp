/*
 * Builds the sign-in form and runs its two requests, the login and the password-reset mail. Both
 * answer asynchronously through future chains bound to the page, whose handlers check a QPointer
 * before touching it. Outcomes appear as snack bars, except a successful login, which pops the
 * page. While a login runs, m_loading keeps a second one from starting.
 */
#include "pages/sign_in_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "components/button_variant.h"
#include "components/circular_progress_indicator.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/password_text_form.h"
#include "components/snack_bar.h"
#include "pages/account_form.h"
#include "pages/sign_up_page.h"
#include "providers/auth_provider.h"
#include "service/failure_sentence.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

SignInPage::SignInPage(ProviderContainer& container, AppLinks links, QWidget* parent)
    : QWidget(parent), m_container(container), m_links(std::move(links)) {
    setObjectName(u"signInPage"_s);
    QVBoxLayout* column = account_form::buildPage(this, u"登录"_s);

    auto* form = new QWidget;
    m_username = account_form::field(u"loginNameField"_s, u"登录名"_s, u"用户名或邮箱"_s, form);
    // The field takes a user name or an e-mail address, which the keyboard should neither complete
    // nor capitalise.
    m_username->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_password = account_form::passwordField(form);
    column->addWidget(account_form::fieldCard(form, {m_username, m_password}));

    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto* signUp = makeButton(u"注册新账号"_s, ButtonVariant::text, actions);
    signUp->setObjectName(u"goSignUpButton"_s);
    auto* reset = makeButton(u"忘记密码？"_s, ButtonVariant::text, actions);
    reset->setObjectName(u"forgotPasswordButton"_s);
    row->addWidget(signUp);
    row->addStretch(1);
    row->addWidget(reset);
    column->addWidget(actions);
    column->addWidget(account_form::agreementRow(u"登录即表示您同意"_s, m_links, this));
    column->addSpacing(16);
    m_button = new account_form::MainButton(u"登录"_s, this);
    m_button->setObjectName(u"signInButton"_s);
    column->addWidget(m_button);
    column->addStretch(1);

    // The button and Enter in either field share one slot, so the checks in signIn() cover all
    // three ways in.
    connect(m_button, &QPushButton::clicked, this, &SignInPage::signIn);
    connect(m_username->lineEdit(), &QLineEdit::returnPressed, this, &SignInPage::signIn);
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, this, &SignInPage::signIn);
    connect(signUp, &QPushButton::clicked, this, &SignInPage::goSignUp);
    connect(reset, &QPushButton::clicked, this, &SignInPage::goResetPassword);
}

// The name is checked in a statement of its own and the password stands left of &&, so both checks
// run and both fields can show their error at once. With the operands swapped, a name such as "ab"
// would leave the password unchecked.
bool SignInPage::validate() {
    const bool ok = account_form::checkMinLength(m_username, 3, u"登录名不能少于3位"_s);
    return m_password->validate() && ok;
}

// Sets the flag and the button's busy state together. The flag is needed besides the button
// because Enter reaches signIn() without it.
void SignInPage::setLoading(bool loading) {
    m_loading = loading;
    m_button->setBusy(loading);
}

// Validation comes before setLoading(true), so a rejected form never enters the busy state. From
// then on, both the answer and the failure handler must clear it, or no further attempt could
// start.
void SignInPage::signIn() {
    if (m_loading || !validate()) return;
    setLoading(true);
    QPointer<SignInPage> self(this);
    Auth* auth = m_container.notifier(authProvider);
    auth->login(m_username->text(), m_password->text())
        .then(this,
              [self](const AuthResult& result) {
                  if (!self) return;
                  self->setLoading(false);
                  if (result.success) {
                      // Loading is cleared before the pop, and nothing of the page is used after
                      // it.
                      if (Navigator* nav = Navigator::of(self)) nav->pop();
                      return;
                  }
                  snack_bar::show(self, result.message.value_or(u"登录失败"_s));
              })
        .onFailed(this, [self] {
            // Takes a failure of any type, including one thrown by the handler above. A refused
            // login is no failure in this sense: it arrives above as a result without success.
            if (!self) return;
            self->setLoading(false);
            snack_bar::show(self, u"登录失败"_s);
        });
}

// The dialog hands over the address through a callback, which does nothing if the page has gone by
// then.
void SignInPage::goResetPassword() {
    QPointer<SignInPage> self(this);
    account_form::showEmailDialog(this, u"重置密码"_s, u"输入注册邮箱"_s, 300,
                                  [self](const QString& email) {
                                      if (self) self->sendPasswordReset(email);
                                  },
                                  u"resetPasswordDialog"_s);
}

void SignInPage::sendPasswordReset(const QString& email) {
    if (!hasSyncService(m_container)) {
        snack_bar::show(this, noSyncServiceMessage(), std::chrono::seconds(4));
        return;
    }
    // Shown for up to a minute so that it can span the request; each handler below removes it
    // before showing the outcome.
    snack_bar::show(this, u"正在处理..."_s, std::chrono::seconds(60));
    QPointer<SignInPage> self(this);
    // The request returns a future of its own. unwrap() joins it to the chain, so its failure
    // reaches the same handlers as a failure to get the client.
    m_container.readFuture(pbClientProvider)
        .then(this, [email](const std::shared_ptr<PbClient>& client) {
            return client->requestPasswordReset(QString::fromLatin1(kUsersCollection), email);
        })
        .unwrap()
        .then(this,
              [self](const OrderedJson&) {
                  if (!self) return;
                  snack_bar::removeCurrent(self);
                  snack_bar::show(self, u"已发送重置密码邮件至您的邮箱"_s, std::chrono::seconds(4));
              })
        .onFailed(this,
                  [self](const PbError& e) {
                      // This handler takes PbError alone; other exceptions pass on to the next
                      // one. Status 404 is reported as an address without an account.
                      if (!self) return;
                      snack_bar::removeCurrent(self);
                      if (e.status() == 404)
                          snack_bar::show(self, u"该邮箱未注册账号"_s, std::chrono::seconds(4));
                      else
                          snack_bar::show(self, u"处理失败: "_s + e.message());
                  })
        .onFailed(this, [self](const std::exception& e) {
            if (!self) return;
            snack_bar::removeCurrent(self);
            // Only an exception of our own carries a sentence for the user; any other
            // detail belongs to the diagnostics log, not the screen.
            snack_bar::show(self, u"处理失败: "_s + failureSentence(std::current_exception(), u"请稍后重试"_s));
        });
}

// The sign-up page is created only when there is a navigator to take it; otherwise the tap does
// nothing.
void SignInPage::goSignUp() {
    if (Navigator* nav = Navigator::of(this)) nav->push(new SignUpPage(m_container, m_links), u"/sign-up"_s);
}

}  // namespace qiwu::ui
