// Material's basic dialog as the content of a pop-up route: a title, a message
// or any content, and a row of actions at the end; an action pops the dialog's
// route with its result. Show it with showAlertDialog. It holds the keyboard
// while it is open: its first action (the safe one: "取消", "继续编辑") has
// the focus when it opens, unless its content put the focus in a field;
// Return presses the focused button, Tab stays inside (the pop-up route
// keeps it there) and Escape is "取消" (a dismissal).
//
// Thread: UI thread. Owned by the navigator once pushed.
#pragma once

#include <QVariant>
#include <QWidget>

#include "components/button_variant.h"

class QHBoxLayout;
class QPushButton;

namespace qiwu::ui {

class Navigator;
class Route;

class AlertDialog : public QWidget {
    Q_OBJECT
public:
    // `content` is owned by the dialog; it may be null (title and actions only).
    AlertDialog(const QString& title, QWidget* content, QWidget* parent = nullptr);
    AlertDialog(const QString& title, const QString& message, QWidget* parent = nullptr);

    // Appends an action; pressing it pops this dialog's route with `result`.
    // Add the safe action first: it takes the focus when the dialog opens.
    QPushButton* addAction(const QString& text, const QVariant& result,
                           ButtonVariant variant = ButtonVariant::text);
    // Appends a button that does nothing by itself: for an action that checks
    // a form first and then calls finish().
    QPushButton* addButton(const QString& text, ButtonVariant variant = ButtonVariant::text);
    // Pops this dialog's route with `result` while it is the top route.
    void finish(const QVariant& result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QHBoxLayout* m_actions;
    QPushButton* m_safe = nullptr;  // the first action
};

// Pushes `dialog` as a centred pop-up named `name` on the navigator of
// `context`; returns its route (whose `finished` carries the action's
// result, or an invalid one when dismissed), or none without a navigator
// (the dialog is then deleted).
Route* showAlertDialog(const QWidget* context, AlertDialog* dialog, const QString& name = {},
                       bool barrierDismissible = true);

}  // namespace qiwu::ui
