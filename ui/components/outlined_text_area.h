// A multi-line text field in the theme's outlined look: it grows with its
// text (no line limit), shows a hint while empty and an error line under it.
// The case panels' question and notes fields use it.
//
// Thread: UI thread. Owns its editor.
#pragma once

#include <QWidget>

class QLabel;
class QTextEdit;

namespace qiwu::ui {

class OutlinedTextArea : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedTextArea(const QString& hint = {}, QWidget* parent = nullptr);

    QTextEdit* editor() const { return m_edit; }
    QString text() const;
    // Replaces the text, the cursor at its end, only when it differs (so an
    // edit in progress keeps its cursor when the same text comes back).
    void setText(const QString& text);
    void setHintText(const QString& hint);
    // A non-empty text shows under the field in the error colour, and the
    // outline turns to that colour.
    void setErrorText(const QString& error);
    QString errorText() const { return m_error; }

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    QTextEdit* m_edit;
    QLabel* m_errorLabel;
    QString m_error;
};

}  // namespace qiwu::ui
