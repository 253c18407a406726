#include "components/outlined_text_area.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>

#include "components/theme.h"

namespace qiwu::ui {

OutlinedTextArea::OutlinedTextArea(const QString& hint, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_edit = new QTextEdit(this);
    m_edit->setAcceptRichText(false);
    m_edit->setTabChangesFocus(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edit->setFont(Theme::current().font(TextRole::bodyLarge));
    m_edit->setPlaceholderText(hint);
    m_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_edit->installEventFilter(this);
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
    connect(m_edit, &QTextEdit::textChanged, this, [this] {
        fitHeight();
        Q_EMIT textChanged(text());
    });
    fitHeight();
}

QString OutlinedTextArea::text() const {
    const QString shown = m_edit->toPlainText();
    return shown == m_givenShown ? m_given : shown;
}

void OutlinedTextArea::setText(const QString& text) {
    if (this->text() == text) return;
    // How the editor shows `text`, known before the editor changes: its
    // textChanged already reports `text` itself.
    QTextDocument probe;
    probe.setPlainText(text);
    m_given = text;
    m_givenShown = probe.toPlainText();
    if (m_edit->toPlainText() == m_givenShown) {
        Q_EMIT textChanged(text);
        return;
    }
    m_edit->setPlainText(text);
    m_givenShown = m_edit->toPlainText();
    m_edit->moveCursor(QTextCursor::End);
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

void OutlinedTextArea::fitHeight() {
    // The document wraps at the editor's viewport; the editor is as tall as
    // its text plus its frame, never less than one line.
    QTextDocument* doc = m_edit->document();
    doc->setTextWidth(m_edit->viewport()->width());
    const QMargins frame = m_edit->contentsMargins();
    const int line = QFontMetrics(m_edit->font()).lineSpacing() + 2 * int(doc->documentMargin());
    const int content = std::max(int(std::ceil(doc->size().height())), line);
    m_edit->setFixedHeight(content + frame.top() + frame.bottom());
}

bool OutlinedTextArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) fitHeight();
    return QWidget::eventFilter(watched, event);
}

}  // namespace qiwu::ui
