// Pieces the sign-in, sign-up and account pages share: the page frame with
// the application icon, the agreement line, the wide main button with its
// progress state, and the one-field e-mail dialog.
//
// Thread: UI thread.
#pragma once

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "utils/app_links.h"

class QVBoxLayout;

namespace qiwu::ui {

class OutlinedTextField;
class PasswordFormField;

namespace account_form {

// The page: app bar `title`, then a scrolling column that starts with the
// icon (20, 100 × 100, 20). Returns the column to fill.
QVBoxLayout* buildPage(QWidget* page, const QString& title);

// "登录即表示您同意" / "注册即表示您同意" and the policy button.
QWidget* agreementRow(const QString& lead, const AppLinks& links, QWidget* parent);

// The full-width button of height 50; setBusy shows a small progress mark
// in place of the label and disables it.
class MainButton : public QPushButton {
    Q_OBJECT
public:
    MainButton(const QString& text, QWidget* parent);
    void setBusy(bool busy);

private:
    QString m_text;
    QWidget* m_progress;
};

// An outlined field with label, hint and the given object name.
OutlinedTextField* field(const QString& objectName, const QString& label, const QString& hint, QWidget* parent);

// "密码" with the hint "长度不少于8位", rejecting fewer than 8 characters;
// named "passwordField".
PasswordFormField* passwordField(QWidget* parent);

// The card of the form's fields: `form` holding `fields` one under another,
// 8 apart.
QWidget* fieldCard(QWidget* form, const QList<QWidget*>& fields);

// Shows `error` under the field while its text is shorter than `minLength`,
// else clears it. Returns whether the text is long enough.
bool checkMinLength(OutlinedTextField* field, int minLength, const QString& error);

// "请输入正确的邮箱地址" unless the text is a valid e-mail address.
std::optional<QString> emailDialogError(const QString& text);

// The dialog with one e-mail field: "取消" closes it, "确认" validates and
// calls onAccepted with the text (the dialog then closes `closeDelayMs`
// later, showing progress meanwhile).
void showEmailDialog(QWidget* context, const QString& title, const QString& hint, int closeDelayMs,
                     std::function<void(const QString&)> onAccepted, const QString& objectName);

}  // namespace account_form
}  // namespace qiwu::ui
