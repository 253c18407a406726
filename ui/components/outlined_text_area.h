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

class FittedTextEdit;

class OutlinedTextArea : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedTextArea(const QString& hint = {}, QWidget* parent = nullptr);

    QTextEdit* editor() const;
    // The text as typed; while the editor still shows what setText gave it,
    // that text itself. The editor gives back some characters changed (a CR
    // or CRLF, U+2028 and U+2029 as a line feed, a no-break space as a
    // blank), so a text nobody touched would otherwise read as edited.
    QString text() const;
    // Replaces the text, the cursor at its end, only when it differs (so an
    // edit in progress keeps its cursor when the same text comes back, or a
    // text the editor shows as it shows the one it holds).
    void setText(const QString& text);
    void setHintText(const QString& hint);
    // A non-empty text shows under the field in the error colour, and the
    // outline turns to that colour.
    void setErrorText(const QString& error);
    QString errorText() const { return m_error; }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    FittedTextEdit* m_edit;
    QString m_given;       // the text setText gave last
    QString m_givenShown;  // and the editor's text for it
    bool m_replacing = false;  // setText is changing the editor's text
    QLabel* m_errorLabel;
    QString m_error;
};

}  // namespace qiwu::ui
