/*
 * Shows the signed-in account and runs its actions from a list of tiles. The auth provider is
 * watched, and show() copies each state into the tiles and into m_email, which the mail actions
 * use. Most actions open a dialog whose confirm button starts a chain of futures, with QPointers
 * guarding against a page or dialog that is gone when the answer comes. Deletion and sign-out end
 * in closePage(), which works only when the page's route is on top, so their dialogs must be
 * closed first.
 */
#include "pages/user_settings_page.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/alert_dialog.h"
#include "components/app_bar.h"
#include "components/button_variant.h"
#include "components/checkbox_label.h"
#include "components/list_tile.h"
#include "components/navigator.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "pages/account_form.h"
#include "providers/isar_provider.h"
#include "providers/qimen_list_provider.h"
#include "service/diagnostics/diagnostic_log.h"
#include "service/failure_sentence.h"
#include "service/local_case_clear.h"
#include "utils/json_util.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

// Makes one tile of the account card. The chevron marks a tile that reacts to a click; the user
// name tile goes without it and has no handler.
ListTile* row(const QString& objectName, const QString& title, bool chevron, QWidget* parent) {
    auto* t = new ListTile(title, {}, parent);
    t->setObjectName(objectName);
    if (chevron) t->setTrailingIcon(MaterialIcon::chevronRight);
    return t;
}

// Runs `onConfirm` when "确认" is pressed; the dialog stays until it closes itself.
AlertDialog* confirmDialog(const QString& objectName, const QString& title, const QString& text,
                           const QString& confirmText, std::function<void(AlertDialog*)> onConfirm) {
    auto* dialog = new AlertDialog(title, text);
    dialog->setObjectName(objectName);
    dialog->addAction(u"取消"_s, QVariant());
    QPushButton* confirm = dialog->addAction(confirmText, QVariant());
    confirm->setObjectName(objectName + u"Confirm"_s);
    // Drops every handler addAction() may have put on the button, leaving onConfirm to decide when
    // the dialog closes. It has to precede the connect below, which it would otherwise undo.
    QObject::disconnect(confirm, &QPushButton::clicked, nullptr, nullptr);
    // With the dialog as context, the connection and the captured pointer end together with the
    // dialog.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, onConfirm] { onConfirm(dialog); });
    return dialog;
}

// Pops the dialog's route only while it is the top one, because pop() takes no route and would
// otherwise remove whatever lies above. A dialog that has left the navigator is ignored.
void closeDialog(QWidget* dialog, const QVariant& result = {}) {
    Navigator* nav = Navigator::of(dialog);
    if (Route* route = Navigator::routeOf(dialog); nav && route && route == nav->topRoute()) nav->pop(result);
}

}  // namespace

UserSettingsPage::UserSettingsPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(u"userSettingsPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(u"用户设置"_s, this));
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    m_username = row(u"usernameTile"_s, u"用户名"_s, false, body);
    m_password = row(u"passwordTile"_s, u"密码修改"_s, true, body);
    m_verify = row(u"verifyTile"_s, u"邮箱验证"_s, true, body);
    m_changeEmail = row(u"changeEmailTile"_s, u"邮箱修改"_s, true, body);
    m_delete = row(u"deleteAccountTile"_s, u"账号删除"_s, true, body);
    // Sets the chevron from row() again, this time in the error colour, to match the title below.
    m_delete->setTrailingIcon(MaterialIcon::chevronRight, Theme::current().colors().error);
    QPalette red = m_delete->titleLabel()->palette();
    // WindowText is the role a QLabel draws its text with; changing it on the label's own palette
    // leaves the other tiles alone.
    red.setColor(QPalette::WindowText, Theme::current().colors().error);
    m_delete->titleLabel()->setPalette(red);
    column->addWidget(tileCard(u"accountCard"_s, {m_username, m_password, m_verify, m_changeEmail, m_delete}));
    column->addSpacing(20);
    auto* signOut = makeButton(u"退出登录"_s, ButtonVariant::text, body);
    signOut->setObjectName(u"signOutButton"_s);
    signOut->setStyleSheet(u"color: %1;"_s.arg(Theme::current().colors().error.name()));
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
    layout->addWidget(body, 1);

    connect(m_password, &ListTile::clicked, this, &UserSettingsPage::resetPassword);
    connect(m_verify, &ListTile::clicked, this, &UserSettingsPage::resendEmailVerification);
    connect(m_changeEmail, &ListTile::clicked, this, &UserSettingsPage::changeEmail);
    connect(m_delete, &ListTile::clicked, this, &UserSettingsPage::deleteAccount);
    connect(signOut, &QPushButton::clicked, this, &UserSettingsPage::signOut);
    // Fills the tiles from the value watch() returns, and again from each later callback. This
    // comes last because show() writes to tiles that must exist by then.
    show(m_container.watch(authProvider, this, [this](const AsyncValue<AuthState>& v) { show(v); }));
}

// Turns an auth state into tile texts. Without a value or a record the texts and m_email become
// empty and the verification tile is hidden; that tile appears only for a record not yet verified.
// The name hides QWidget::show() for code that holds a UserSettingsPage pointer.
void UserSettingsPage::show(const AsyncValue<AuthState>& state) {
    const bool has = state.hasValue() && state.value().hasRecord();
    const AuthState auth = state.hasValue() ? state.value() : AuthState{};
    m_username->setSubtitle(has ? auth.recordText("username") : QString());
    m_email = has ? auth.recordText("email") : QString();
    m_changeEmail->setSubtitle(m_email);
    m_verify->setVisible(has && !auth.isVerified());
}

// Asks first, then sends the reset mail to the address held when the dialog opened, even if the
// auth state changes meanwhile. The dialog stays open during the request and closes on success; a
// failure goes to the diagnostic log and leaves it open.
void UserSettingsPage::resetPassword() {
    if (m_email.isEmpty()) return;
    const QString address = m_email;
    QPointer<UserSettingsPage> self(this);
    auto* dialog = confirmDialog(u"resetPasswordDialog"_s, u"重置密码"_s, u"将发送密码重置邮件至您登录邮箱进行重置操作"_s,
                                 u"确认"_s, [self, address](AlertDialog* d) {
                                     if (!self) return;
                                     // The user can cancel while the request runs, so the dialog
                                     // may be gone when the answer arrives.
                                     QPointer<AlertDialog> dialog(d);
                                     // The first step yields a future inside a future. unwrap()
                                     // flattens it, so the next handler waits for the backend's
                                     // answer and onFailed() also sees an error from fetching the
                                     // client.
                                     self->m_container.readFuture(pbClientProvider)
                                         .then(self, [address](const std::shared_ptr<PbClient>& client) {
                                             return client->requestPasswordReset(QString::fromLatin1(kUsersCollection), address);
                                         })
                                         .unwrap()
                                         .then(self, [self, dialog](const OrderedJson&) {
                                             snack_bar::show(self, u"已发送重置密码邮件至您的邮箱，请进入邮箱进行后续操作"_s,
                                                             std::chrono::seconds(4));
                                             if (dialog) closeDialog(dialog);
                                         })
                                         .onFailed(self, [] {
                                             DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                              std::current_exception());
                                         });
                                 });
    showAlertDialog(this, dialog, u"resetPasswordDialog"_s);
}

// Unlike resetPassword(), closes the dialog before the request starts and shows no message
// afterwards; a failure is only logged. The tile leading here is visible only while the account is
// unverified.
void UserSettingsPage::resendEmailVerification() {
    const QString address = m_email;
    QPointer<UserSettingsPage> self(this);
    auto* dialog = confirmDialog(u"verifyDialog"_s, u"发送验证邮件"_s,
                                 u"将发送验证邮件至"_s + address + u"，请进入邮箱进行后续操作"_s, u"确认"_s,
                                 [self, address](AlertDialog* d) {
                                     closeDialog(d);
                                     if (!self) return;
                                     self->m_container.readFuture(pbClientProvider)
                                         .then(self, [address](const std::shared_ptr<PbClient>& client) {
                                             return client->requestVerification(QString::fromLatin1(kUsersCollection), address);
                                         })
                                         .unwrap()
                                         .onFailed(self, [] {
                                             DiagnosticLog::instance()->error(DiagnosticErrorSource::platform,
                                                                              std::current_exception());
                                             // A failure handler must return the type of the
                                             // future it is attached to. Here that is the JSON
                                             // answer, since no step returning nothing comes
                                             // between, as one does in resetPassword().
                                             return OrderedJson();
                                         });
                                 });
    showAlertDialog(this, dialog, u"verifyDialog"_s);
}

// Sends a change request for the address entered in the dialog. Neither m_email nor the tile
// changes here; both follow when the auth provider reports a new state.
void UserSettingsPage::changeEmail() {
    QPointer<UserSettingsPage> self(this);
    account_form::showEmailDialog(this, u"修改邮箱"_s, u"输入新邮箱地址"_s, 0, [self](const QString& email) {
        if (!self) return;
        self->m_container.readFuture(pbClientProvider)
            .then(self, [email](const std::shared_ptr<PbClient>& client) {
                return client->requestEmailChange(QString::fromLatin1(kUsersCollection), email);
            })
            .unwrap()
            .then(self, [self](const OrderedJson&) {
                snack_bar::show(self, u"已发送验证邮件至您的新邮箱，请进入邮箱进行后续操作"_s, std::chrono::seconds(4));
            })
            .onFailed(self, [self](const PbError& e) { snack_bar::show(self, e.text()); })
            .onFailed(self, [self](const std::exception&) {
                // std::current_exception() has something to return because the handler runs while
                // the exception is being handled.
                snack_bar::show(self, failureSentence(std::current_exception(), u"处理失败，请稍后重试"_s));
            });
    }, u"changeEmailDialog"_s);
}

// Deletes the account after a confirmation. On success the dialog and then the page close; on a
// refusal only the dialog closes, and the page shows the reason.
void UserSettingsPage::deleteAccount() {
    QPointer<UserSettingsPage> self(this);
    auto* dialog = confirmDialog(
        u"deleteAccountDialog"_s, u"删除账号！"_s,
        u"删除账号将同时删除您的所有云端数据！此操作不可逆，请谨慎操作，确认删除账号？"_s, u"确认"_s,
        [self](AlertDialog* d) {
            if (!self) return;
            QPointer<AlertDialog> dialog(d);
            // Disables the buttons too, so the request can be neither repeated nor cancelled while
            // it runs.
            d->setEnabled(false);
            // The sign-out follows the backend's answer; a failure is said.
            self->m_container.notifier(authProvider)->deleteAccount().then(self, [self, dialog](const AuthResult& r) {
                // Comes before closePage(), which would do nothing with the dialog's route still
                // on top.
                if (dialog) closeDialog(dialog, r.success);
                if (!self) return;
                if (r.success)
                    self->closePage();
                else
                    snack_bar::show(self, r.message.value_or(u"账号删除失败，请稍后重试"_s));
            });
        });
    showAlertDialog(this, dialog, u"deleteAccountDialog"_s);
}

// Offers sign-out with an optional clearing of local data. Box unticked: finishSignOut(false) at
// once. Ticked with no unsynced cases: finishSignOut(true). Ticked with 3 unsynced cases: a second
// dialog names the 3, and cancelling it leaves the user signed in and the data untouched.
void UserSettingsPage::signOut() {
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new QLabel(u"退出登录后数据仍将保存在云端"_s, content));
    // Shared by the checkbox and confirm handlers, both of which run after this function has
    // returned.
    auto checked = std::make_shared<bool>(false);
    auto* box = new CheckboxLabel(u"同时清除本地数据"_s, [checked](bool on) { *checked = on; }, content);
    box->setObjectName(u"clearLocalCheckbox"_s);
    v->addWidget(box);
    auto* dialog = new AlertDialog(u"退出登录？"_s, content);
    dialog->setObjectName(u"signOutDialog"_s);
    dialog->addAction(u"取消"_s, QVariant());
    QPushButton* confirm = dialog->addAction(u"确定"_s, QVariant());
    confirm->setObjectName(u"signOutConfirm"_s);
    QObject::disconnect(confirm, &QPushButton::clicked, nullptr, nullptr);
    QPointer<UserSettingsPage> self(this);
    connect(confirm, &QPushButton::clicked, dialog, [self, dialog, checked] {
        // Closed first, so that the page is on top again when finishSignOut() tries to close it.
        closeDialog(dialog);
        if (!self) return;
        if (!*checked) return self->finishSignOut(false);
        // Cases that never reached the backend would be gone for good.
        const auto db = self->m_container.read(isarClientProvider);
        // A database that is not ready or is null counts as 0; finishSignOut() makes the same test
        // again before clearing.
        const int unsynced =
            db.hasValue() && db.value() ? local_case_clear::unsyncedCount(*db.value(), self->signedInAccount()) : 0;
        if (unsynced == 0) return self->finishSignOut(true);
        auto* again = confirmDialog(
            u"clearUnsyncedDialog"_s, u"清除本地数据？"_s,
            u"有 %1 条案例尚未同步到云端，清除后将无法恢复。确定仍要清除吗？"_s.arg(unsynced), u"仍要清除"_s,
            [self](AlertDialog* d) {
                closeDialog(d);
                if (self) self->finishSignOut(true);
            });
        showAlertDialog(self, again, u"clearUnsyncedDialog"_s);
    });
    showAlertDialog(this, dialog, u"signOutDialog"_s);
}

QString UserSettingsPage::signedInAccount() const {
    const AsyncValue<AuthState> auth = m_container.read(authProvider);
    return auth.hasValue() ? auth.value().userId() : QString();
}

// Signs out, clears the local cases if asked, and closes the page. The account is read before
// logout(), after which the provider may no longer name it.
void UserSettingsPage::finishSignOut(bool clearLocal) {
    // The account signing out: what waits for another stays with the clear.
    const QString account = signedInAccount();
    m_container.notifier(authProvider)->logout();
    if (clearLocal) {
        const auto db = m_container.read(isarClientProvider);
        if (db.hasValue() && db.value()) {
            try {
                local_case_clear::clearAll(*db.value(), account);
            } catch (...) {
                // A failed clear is logged and reported but does not undo the sign-out; the steps
                // below still run.
                DiagnosticLog::instance()->error(DiagnosticErrorSource::platform, std::current_exception());
                snack_bar::show(this, u"清除本地数据失败，请重试。"_s);
            }
            // Done after a failed clear as well, so the list and the count do not keep values from
            // before the attempt.
            m_container.invalidate(qimenListProvider);
            m_container.invalidate(qimenCountProvider);
        }
    }
    closePage();
}

// Leaves the page only if its own route is on top, by the same rule as closeDialog().
void UserSettingsPage::closePage() {
    Navigator* nav = Navigator::of(this);
    if (Route* route = Navigator::routeOf(this); nav && route && route == nav->topRoute()) nav->pop();
}

}  // namespace qiwu::ui
