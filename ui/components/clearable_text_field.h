// The search field of the case lists: an outlined one-line field with a
// search icon in front and, while it holds text, a clear button at its end.
//
// Thread: UI thread.
#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;

namespace qiwu::ui {

class IconButton;
class OutlinedTextField;

class ClearableTextField : public QWidget {
    Q_OBJECT
public:
    // `onChanged` runs on every edit by the user with the whole text;
    // `onClear` runs when the clear button is pressed, before the text is
    // emptied.
    ClearableTextField(const QString& label, const QString& hint, std::function<void(const QString&)> onChanged,
                       std::function<void()> onClear, QWidget* parent = nullptr);

    // The line edit holds the text (the owner's handle on it).
    QLineEdit* lineEdit() const;
    QString text() const;
    OutlinedTextField* field() const { return m_field; }
    IconButton* clearButton() const { return m_clear; }

Q_SIGNALS:
    void textEdited(const QString& text);
    // Emitted before the text is emptied.
    void clearRequested();

private:
    void updateClearButton();

    OutlinedTextField* m_field;
    IconButton* m_clear;
    std::function<void(const QString&)> m_onChanged;
    std::function<void()> m_onClear;
};

}  // namespace qiwu::ui
