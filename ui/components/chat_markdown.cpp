#include "components/chat_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "components/theme.h"

namespace qiwu::ui {

namespace chat_markdown {

QString withoutKnowledgeLinks(const QString& text) {
    static const QRegularExpression citation(QStringLiteral(R"(\[([^\]]*)\]\((knowledge://[^)\s]+)\))"));
    QString out = text;
    out.replace(citation, QStringLiteral("\\1"));
    return out;
}

bool isOpenableLink(const QString& target) {
    const QUrl url(target.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

void setMarkdown(QTextDocument* document, const QString& markdown) {
    // Qt's reader drops an image without alternative text altogether; give
    // it the stand-in text so the reader sees that something was there.
    static const QRegularExpression emptyAlt(QStringLiteral(R"(!\[\s*\]\()"));
    QString text = markdown;
    text.replace(emptyAlt, QStringLiteral(R"(![\[图片\]]()"));
    document->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
    // Replace every image by its alternative text, from the end so that the
    // positions still to visit do not move.
    struct Image {
        int position;
        int length;
        QString alt;
        QTextCharFormat format;
    };
    QList<Image> images;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextCharFormat plain = fragment.charFormat();
            const QString alt = plain.property(QTextFormat::ImageAltText).toString().trimmed();
            plain.clearProperty(QTextFormat::ObjectType);
            plain.clearProperty(QTextFormat::ImageName);
            plain.clearProperty(QTextFormat::ImageAltText);
            plain.clearProperty(QTextFormat::ImageTitle);
            plain.setObjectType(QTextFormat::NoObject);
            images.append({fragment.position(), fragment.length(), alt.isEmpty() ? QStringLiteral("[图片]") : alt,
                           plain});
        }
    }
    for (qsizetype i = images.size() - 1; i >= 0; --i) {
        const Image& image = images.at(i);
        QTextCursor cursor(document);
        cursor.setPosition(image.position);
        cursor.setPosition(image.position + image.length, QTextCursor::KeepAnchor);
        cursor.insertText(image.alt, image.format);
    }
}

}  // namespace chat_markdown

namespace {

// A document that fetches nothing: Qt's own document falls back to reading
// local files (and data: addresses) for any resource its view does not give.
class ClosedDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

ChatMarkdownView::ChatMarkdownView(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("chatMarkdown"));
    setDocument(new ClosedDocument(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (m_opener && chat_markdown::isOpenableLink(url.toString())) m_opener(url);
    });
}

void ChatMarkdownView::setAnswer(const QString& markdown) {
    // Read into a document that is not laid out yet: the reader inserts text
    // piece by piece, and a shown document would be laid out again after
    // every piece, which grows with the square of a streaming answer.
    auto* fresh = new ClosedDocument(this);
    fresh->setDocumentMargin(0);
    fresh->setDefaultFont(font());
    chat_markdown::setMarkdown(fresh, chat_markdown::withoutKnowledgeLinks(markdown));
    QTextDocument* old = document();
    setDocument(fresh);
    if (old && old->parent() == this) delete old;
    fitHeight();
}

QVariant ChatMarkdownView::loadResource(int, const QUrl&) { return {}; }

int ChatMarkdownView::heightForWidth(int width) const {
    const QMargins frame = contentsMargins() + viewportMargins();
    const int textWidth = std::max(1, width - frame.left() - frame.right());
    QTextDocument* doc = document();
    // Laying out a long answer is the expensive part: only a new width does it.
    if (doc->textWidth() != textWidth) doc->setTextWidth(textWidth);
    return int(std::ceil(doc->size().height())) + frame.top() + frame.bottom();
}

QSize ChatMarkdownView::sizeHint() const {
    const int ideal = int(std::ceil(document()->idealWidth()));
    return {ideal, height()};
}

void ChatMarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (event->oldSize().width() != event->size().width()) fitHeight();
}

void ChatMarkdownView::fitHeight() {
    // The answer is never scrolled inside itself: it is as tall as its text.
    // Until it has a width of its own, it is laid out at a likely one.
    const int h = heightForWidth(width() > 40 ? width() : 400);
    if (h != minimumHeight() || h != maximumHeight()) setFixedHeight(h);
    verticalScrollBar()->setValue(0);
}

}  // namespace qiwu::ui
