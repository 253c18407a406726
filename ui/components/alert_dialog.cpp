#include "components/alert_dialog.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/navigator.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

AlertDialog::AlertDialog(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
    setObjectName(u"alertDialog"_s);
    const Theme& theme = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(metrics::kSpaceXl, metrics::kSpaceXl, metrics::kSpaceXl, metrics::kSpaceXl);
    layout->setSpacing(metrics::kSpaceLg);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, this);
        heading->setObjectName(u"alertDialogTitle"_s);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(theme.font(TextRole::headlineSmall));
        heading->setWordWrap(true);
        layout->addWidget(heading);
    }
    if (content) layout->addWidget(content, 1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(metrics::kSpaceSm);
    m_actions->addStretch(1);
    layout->addSpacing(metrics::kSpaceSm);
    layout->addLayout(m_actions);
}

AlertDialog::AlertDialog(const QString& title, const QString& message, QWidget* parent)
    : AlertDialog(title, nullptr, parent) {
    auto* text = new QLabel(message, this);
    text->setObjectName(u"alertDialogMessage"_s);
    // Messages quote titles and names the user gave: never read as markup.
    text->setTextFormat(Qt::PlainText);
    text->setFont(Theme::current().font(TextRole::bodyMedium));
    text->setForegroundRole(QPalette::PlaceholderText);  // on-surface-variant
    text->setWordWrap(true);
    static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->count() - 2, text, 1);
}

QPushButton* AlertDialog::addAction(const QString& text, const QVariant& result, ButtonVariant variant) {
    QPushButton* button = addButton(text, variant);
    connect(button, &QPushButton::clicked, this, [this, result] { finish(result); });
    return button;
}

QPushButton* AlertDialog::addButton(const QString& text, ButtonVariant variant) {
    QPushButton* button = makeButton(text, variant, this);
    m_actions->addWidget(button);
    if (!m_safe) m_safe = button;
    return button;
}

void AlertDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A dialog opens with the keyboard on its safe action, so that Return
    // or a stray key never reaches the page behind it; a field its content
    // focuses keeps the focus (a subclass does that after this runs).
    QWidget* focus = window()->focusWidget();
    if (m_safe && m_safe->isEnabled() && !(focus && isAncestorOf(focus))) m_safe->setFocus(Qt::PopupFocusReason);
}

void AlertDialog::keyPressEvent(QKeyEvent* event) {
    // A button takes Return only inside a QDialog; here it reaches the
    // dialog, which presses the focused button. A field's Return stays the
    // field's (its own returnPressed).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QAbstractButton*>(window()->focusWidget());
        if (button && isAncestorOf(button) && button->isEnabled()) {
            event->accept();
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void AlertDialog::finish(const QVariant& result) {
    Navigator* nav = Navigator::of(this);
    if (Route* route = Navigator::routeOf(this); nav && route && route == nav->topRoute()) nav->pop(result);
}

void AlertDialog::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::current().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), metrics::kRadiusDialog, metrics::kRadiusDialog);
}

Route* showAlertDialog(const QWidget* context, AlertDialog* dialog, const QString& name, bool barrierDismissible) {
    Navigator* nav = Navigator::of(context);
    if (!nav) {
        delete dialog;
        return nullptr;
    }
    PopupOptions options;
    options.barrierDismissible = barrierDismissible;
    return nav->pushPopup(dialog, name, options);
}

}  // namespace qiwu::ui
