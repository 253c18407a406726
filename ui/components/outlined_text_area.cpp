#include "components/outlined_text_area.h"

#include <QLabel>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "components/theme.h"

namespace qiwu::ui {

// The field's editor, as tall as its text at its width. Notes of the
// longest length a case holds are costly to lay out, so the height is read
// from the layout the editor makes itself once it knows its width, never
// from one made for the purpose.
class FittedTextEdit final : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

    // Sizes the editor to its document as laid out at its viewport's width.
    // A hidden editor keeps its height unless it is empty: its width is not
    // yet the one it will show at, and a text laid out there would be laid
    // out again.
    void fitHeight() {
        if (!isVisible()) {
            if (document()->isEmpty()) setFixedHeight(oneLineHeight());
            return;
        }
        QTextDocument* doc = document();
        const int width = viewport()->width();
        // The editor sets this width itself when it changes; setting it again
        // would throw the layout away.
        if (doc->textWidth() != width) doc->setTextWidth(width);
        const int content = std::max(int(std::ceil(doc->size().height())), lineHeight());
        setFixedHeight(content + frameHeight());
    }

protected:
    // Comes after the editor's own handling, which lays the document out
    // anew at a new width.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        fitHeight();
    }
    void showEvent(QShowEvent* event) override {
        QTextEdit::showEvent(event);
        fitHeight();
    }

private:
    int lineHeight() const {
        return QFontMetrics(font()).lineSpacing() + 2 * int(document()->documentMargin());
    }
    int frameHeight() const {
        const QMargins frame = contentsMargins();
        return frame.top() + frame.bottom();
    }
    int oneLineHeight() const { return lineHeight() + frameHeight(); }
};

OutlinedTextArea::OutlinedTextArea(const QString& hint, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_edit = new FittedTextEdit(this);
    m_edit->setAcceptRichText(false);
    m_edit->setTabChangesFocus(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edit->setFont(Theme::current().font(TextRole::bodyLarge));
    m_edit->setPlaceholderText(hint);
    m_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_edit);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setFont(Theme::current().font(TextRole::bodySmall));
    m_errorLabel->setContentsMargins(16, 0, 16, 0);
    QPalette palette = m_errorLabel->palette();
    palette.setColor(QPalette::WindowText, Theme::current().colors().error);
    m_errorLabel->setPalette(palette);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_edit->fitHeight();
    connect(m_edit, &QTextEdit::textChanged, this, [this] {
        if (m_replacing) return;
        m_edit->fitHeight();
        Q_EMIT textChanged(text());
    });
}

QTextEdit* OutlinedTextArea::editor() const { return m_edit; }

QString OutlinedTextArea::text() const {
    const QString shown = m_edit->toPlainText();
    return shown == m_givenShown ? m_given : shown;
}

void OutlinedTextArea::setText(const QString& text) {
    if (this->text() == text) return;
    const QString shown = m_edit->toPlainText();
    // An editor that already shows `text` as it would show it keeps its text
    // and caret. A document of its own tells how it would (it lays nothing
    // out); an empty editor shows no text but the empty one, handled above.
    if (!shown.isEmpty()) {
        QTextDocument probe;
        probe.setPlainText(text);
        if (probe.toPlainText() == shown) {
            m_given = text;
            m_givenShown = shown;
            Q_EMIT textChanged(text);
            return;
        }
    }
    // Typed into the emptied editor through its own caret, which the text
    // leaves at its end: placing the caret afterwards would make the editor
    // lay the whole text out to show it, at whatever width it has now. The
    // history is off meanwhile, so an undo never empties the field.
    m_replacing = true;
    m_edit->setPlainText(QString());
    const bool undo = m_edit->isUndoRedoEnabled();
    m_edit->setUndoRedoEnabled(false);
    m_edit->insertPlainText(text);
    m_edit->setUndoRedoEnabled(undo);
    m_replacing = false;
    m_given = text;
    m_givenShown = m_edit->toPlainText();
    m_edit->fitHeight();
    Q_EMIT textChanged(text);
}

void OutlinedTextArea::setHintText(const QString& hint) { m_edit->setPlaceholderText(hint); }

void OutlinedTextArea::setErrorText(const QString& error) {
    if (m_error == error) return;
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
    const ColorScheme& c = Theme::current().colors();
    m_edit->setStyleSheet(error.isEmpty() ? QString()
                                          : QStringLiteral("QTextEdit{border-color:%1;}").arg(c.error.name()));
}

}  // namespace qiwu::ui
