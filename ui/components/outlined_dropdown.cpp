/*
 * An outlined field with a read-only line edit acts as the closed state of a choice list. A click
 * or key caught by the event filter and a click on the arrow both end in openMenu, which rebuilds
 * the menu from m_entries. A chosen action goes through setCurrentIndex and then emits activated,
 * while calls from code change the shown text without that signal.
 */
#include "components/outlined_dropdown.h"

#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "components/icon_button.h"
#include "components/outlined_text_field.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

OutlinedDropdown::OutlinedDropdown(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_field = new OutlinedTextField(this);
    m_field->setLabelText(label);
    m_field->lineEdit()->setReadOnly(true);
    m_field->lineEdit()->setCursor(Qt::PointingHandCursor);
    m_field->setCursor(Qt::PointingHandCursor);
    // The line edit receives the clicks and keys, so they are caught there. This filter is
    // installed after the field's own and so runs first; focus events pass through it to the
    // field.
    m_field->lineEdit()->installEventFilter(this);
    layout->addWidget(m_field);
    m_arrow = new IconButton(MaterialIcon::expandMore, label);
    m_arrow->setFocusPolicy(Qt::NoFocus);
    m_field->setTrailingWidget(m_arrow);
    connect(m_arrow, &IconButton::clicked, this, &OutlinedDropdown::openMenu);
    m_menu = new QMenu(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(m_field);
}

void OutlinedDropdown::setEntries(const QStringList& entries, int current) {
    m_entries = entries;
    m_current = -1;
    setCurrentIndex(current);
}

void OutlinedDropdown::setCurrentIndex(int index) {
    // Anything out of range becomes -1: with three entries, 3 and -5 both end as no choice, and
    // currentText() then gives an empty string that clears the field.
    m_current = index >= 0 && index < m_entries.size() ? index : -1;
    m_field->setText(currentText());
}

void OutlinedDropdown::openMenu() {
    if (!isEnabled() || m_entries.isEmpty()) return;
    // Drops the actions of the previous opening, whose captured indexes may no longer fit
    // m_entries.
    m_menu->clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        QAction* action = m_menu->addAction(m_entries.at(i));
        action->setCheckable(true);
        action->setChecked(i == m_current);
        connect(action, &QAction::triggered, this, [this, i] {
            m_menu->hide();
            // The index is stored before the signal, so a slot reading currentIndex() sees the new
            // choice.
            setCurrentIndex(i);
            Q_EMIT activated(i);
        });
    }
    m_menu->setMinimumWidth(m_field->width());
    m_menu->popup(m_field->mapToGlobal(QPoint(0, m_field->height())));
}

bool OutlinedDropdown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field->lineEdit() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openMenu();
        return true;
    }
    if (watched == m_field->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
            openMenu();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OutlinedDropdown::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) m_arrow->setEnabled(isEnabled());
    QWidget::changeEvent(event);
}

}  // namespace qiwu::ui
