// The password field of the account forms: outlined, obscured until the eye
// button shows it, and validated by the form's rule on request.
//
// Thread: UI thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;

namespace qiwu::ui {

class IconButton;
class OutlinedTextField;

class PasswordFormField : public QWidget {
    Q_OBJECT
public:
    // Returns the message to show under the field, or none when the text is valid.
    using Validator = std::function<std::optional<QString>(const QString&)>;

    PasswordFormField(const QString& label, const QString& hint, Validator validator, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const;
    QString text() const;
    bool isPasswordShown() const { return m_shown; }
    IconButton* visibilityButton() const { return m_toggle; }
    OutlinedTextField* field() const { return m_field; }

    // Runs the validator over the text, shows its message (or clears it) and
    // returns whether the text is valid, as a form does on submit.
    bool validate();

private:
    void applyShown();

    OutlinedTextField* m_field;
    IconButton* m_toggle;
    Validator m_validator;
    bool m_shown = false;
};

}  // namespace qiwu::ui
