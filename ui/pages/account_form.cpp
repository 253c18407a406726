/*
 * Builds form pages from free functions that hand back widgets for the caller to place. buildPage
 * gives the scrolling column, the field helpers make inputs for fieldCard to stack, and MainButton
 * carries the busy state of a submission. checkMinLength marks the field and also returns whether
 * to go on. showEmailDialog runs a small flow of its own: check the text, lock the buttons, wait,
 * close, then report the address.
 */
#include "pages/account_form.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "components/alert_dialog.h"
#include "components/app_bar.h"
#include "components/assets.h"
#include "components/button_variant.h"
#include "components/circular_progress_indicator.h"
#include "components/navigator.h"
#include "components/outlined_text_field.h"
#include "components/password_text_form.h"
#include "components/snack_bar.h"
#include "components/theme.h"
#include "components/vek_card.h"
#include "utils/common.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui::account_form {

QVBoxLayout* buildPage(QWidget* page, const QString& title) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(title, page));
    auto* scroll = new QScrollArea(page);
    // Tab stops at the fields and buttons inside; the area itself shows no
    // focus, and the keys that scroll it reach it from them.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The body follows the viewport's width, so with the horizontal bar off the content is fitted
    // to the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the body fills a background, so what the page draws behind them
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(metrics::kSpaceMd, 0, metrics::kSpaceMd, metrics::kSpaceMd);
    column->setSpacing(0);
    column->addSpacing(20);
    auto* icon = new QLabel(body);
    icon->setObjectName(u"appIcon"_s);
    icon->setFixedSize(100, 100);
    icon->setScaledContents(true);
    icon->setPixmap(loadAssetPixmap(QString::fromLatin1(kAppIconAsset)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);
    return column;
}

QWidget* agreementRow(const QString& lead, const AppLinks& links, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    QFont small = Theme::current().font(TextRole::bodySmall);
    small.setPixelSize(12);
    auto* label = new QLabel(lead, row);
    label->setFont(small);
    auto* policy = makeButton(u"《用户协议与隐私政策》"_s, ButtonVariant::text, row);
    policy->setObjectName(u"policyButton"_s);
    policy->setFont(small);
    // The address is read once, while the row is built; the click handler works on this copy and
    // shows a notice when it is empty.
    const QUrl url = links.privacyPolicyUrl();
    QObject::connect(policy, &QPushButton::clicked, row, [row, url] {
        if (url.isEmpty())
            snack_bar::show(row, u"暂未设置网址"_s);
        else
            QDesktopServices::openUrl(url);
    });
    h->addStretch(1);
    h->addWidget(label);
    h->addWidget(policy);
    h->addStretch(1);
    return row;
}

// Keeps the label in m_text, because setBusy blanks the button's own text and needs it back. The
// progress mark sits centred in a layout on the button and starts hidden.
MainButton::MainButton(const QString& text, QWidget* parent) : QPushButton(text, parent), m_text(text) {
    setButtonVariant(this, ButtonVariant::filled);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(50);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    m_progress = new CircularProgressIndicator(20, 2, this);
    m_progress->setObjectName(u"mainButtonProgress"_s);
    h->addWidget(m_progress, 0, Qt::AlignCenter);
    m_progress->hide();
}

// Swaps label, mark and enabled state together. While busy the button takes no clicks, so it
// cannot start a second submission; the label comes back with setBusy(false).
void MainButton::setBusy(bool busy) {
    setText(busy ? QString() : m_text);
    m_progress->setVisible(busy);
    setEnabled(!busy);
}

OutlinedTextField* field(const QString& objectName, const QString& label, const QString& hint, QWidget* parent) {
    auto* f = new OutlinedTextField(parent);
    f->setObjectName(objectName);
    f->setLabelText(label);
    f->setHintText(hint);
    return f;
}

PasswordFormField* passwordField(QWidget* parent) {
    // The length is taken untrimmed, in QString's UTF-16 units: 7 give the error, 8 return
    // nullopt, which means no error.
    auto* f = new PasswordFormField(u"密码"_s, u"长度不少于8位"_s, [](const QString& text) -> std::optional<QString> {
        if (text.size() < 8) return u"密码不能少于8位"_s;
        return std::nullopt;
    }, parent);
    f->setObjectName(u"passwordField"_s);
    return f;
}

QWidget* fieldCard(QWidget* form, const QList<QWidget*>& fields) {
    // The layout goes on `form` itself, so the fields become its children before the card wraps
    // it. `form` must come without a layout, since a QWidget holds just one.
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (QWidget* f : fields) column->addWidget(f);
    return new VekCard(form);
}

// Spaces count towards the length. With minLength 6, five characters set the error and return
// false; six clear an earlier error and return true.
bool checkMinLength(OutlinedTextField* field, int minLength, const QString& error) {
    if (field->text().size() < minLength) {
        field->setErrorText(error);
        return false;
    }
    field->setErrorText({});
    return true;
}

std::optional<QString> emailDialogError(const QString& text) {
    if (text.isEmpty() || !EmailChecker::isValidEmail(text)) return u"请输入正确的邮箱地址"_s;
    return std::nullopt;
}

// The confirm button's handler checks the text and later closes the route with that text as its
// result. Closing and onAccepted both wait for closeDelayMs, and onAccepted comes last.
void showEmailDialog(QWidget* context, const QString& title, const QString& hint, int closeDelayMs,
                     std::function<void(const QString&)> onAccepted, const QString& objectName) {
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    OutlinedTextField* input = field(objectName + u"Field"_s, QString(), hint, content);
    input->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    v->addWidget(input);
    auto* dialog = new AlertDialog(title, content);
    dialog->setObjectName(objectName);
    QPushButton* cancel = dialog->addAction(u"取消"_s, QVariant());
    QPushButton* confirm = dialog->addAction(u"确认"_s, QVariant());
    // "确认" validates before the dialog goes.
    QObject::disconnect(confirm, &QPushButton::clicked, nullptr, nullptr);
    QPointer<AlertDialog> guard(dialog);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [=] {
        const QString text = input->text();
        if (const auto error = emailDialogError(text)) {
            input->setErrorText(*error);
            return;
        }
        input->setErrorText({});
        // Both buttons lock for the wait, so neither a second confirm nor a click on cancel can
        // cut in. The mark is centred by hand: on a button 64 wide it starts at (64 - 16) / 2 =
        // 24.
        cancel->setEnabled(false);
        confirm->setEnabled(false);
        confirm->setText(QString());
        auto* progress = new CircularProgressIndicator(16, 2, confirm);
        progress->move((confirm->width() - 16) / 2, (confirm->height() - 16) / 2);
        progress->show();
        // The dialog is the timer's context: if it is destroyed during the wait, the callback does
        // not run and onAccepted is not called.
        QTimer::singleShot(closeDelayMs, dialog, [guard, text, onAccepted] {
            if (!guard) return;
            Navigator* nav = Navigator::of(guard);
            // Pops only while this dialog's route is the top one, since pop would otherwise close
            // whatever lies above it. onAccepted runs either way.
            if (Route* route = Navigator::routeOf(guard); nav && route && route == nav->topRoute()) nav->pop(text);
            onAccepted(text);
        });
    });
    showAlertDialog(context, dialog, objectName);
}

}  // namespace qiwu::ui::account_form
