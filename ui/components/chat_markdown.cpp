#include "components/chat_markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <memory>
#include <vector>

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

namespace {

// A line that may open a settled block: a paragraph's or a heading's first
// line, never a list item, quote, table, code, HTML or anything indented.
bool opensPlainBlock(QStringView line) {
    if (line.isEmpty()) return false;
    const QChar first = line.front();
    return first == u'#' || first.isLetter();
}

bool opensFence(QStringView line) {
    const QStringView t = line.trimmed();
    return line.size() - line.trimmed().size() < 4 &&
           (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~")));
}

}  // namespace

qsizetype lastSettledBreak(const QString& text, qsizetype from) {
    if (text.contains(u'<') || text.contains(QLatin1String("]:"))) return from;
    qsizetype settled = from;
    bool inFence = false;
    bool blankBefore = true;        // `from` is itself a settled break
    bool plainAbove = false;        // the block above the next blank line opened plainly
    bool plainBlockOpen = false;    // the current block's first line opened plainly
    qsizetype lineStart = from;
    while (lineStart < text.size()) {
        qsizetype end = text.indexOf(u'\n', lineStart);
        // The last line may still grow: it settles nothing.
        if (end < 0) break;
        const QStringView line = QStringView(text).sliced(lineStart, end - lineStart);
        if (opensFence(line)) inFence = !inFence;
        const bool blank = !inFence && line.trimmed().isEmpty();
        if (blank) {
            if (!blankBefore) plainAbove = plainBlockOpen;
        } else if (blankBefore) {
            const bool plain = !inFence && opensPlainBlock(line) && !opensFence(line);
            if (plain && plainAbove && lineStart > from) settled = lineStart;
            plainBlockOpen = plain;
        }
        blankBefore = blank;
        lineStart = end + 1;
    }
    return settled;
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
    // A click puts the caret in the answer, where the keys then select; Tab
    // passes it by, as an answer shows no focus but a caret at its start (its
    // copy button, next to it, takes the whole text).
    setFocusPolicy(Qt::ClickFocus);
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
    const QString text = chat_markdown::withoutKnowledgeLinks(markdown);
    // Only settled blocks are kept, and only while the text before the break
    // stands as it was and nothing further on could reach back over it.
    if (m_settledBlocks > 0 && QStringView(text).first(std::min(text.size(), m_settledChars)) ==
                                   QStringView(m_shown).first(m_settledChars) &&
        chat_markdown::lastSettledBreak(text, 0) >= m_settledChars && updateTail(text)) {
        return;
    }
    // Read into a document that is not laid out yet: the reader inserts text
    // piece by piece, and a shown document would be laid out again after
    // every piece, which grows with the square of a streaming answer.
    auto* fresh = new ClosedDocument(this);
    fresh->setDocumentMargin(0);
    fresh->setDefaultFont(font());
    chat_markdown::setMarkdown(fresh, text);
    QTextDocument* old = document();
    setDocument(fresh);
    if (old && old->parent() == this) delete old;
    m_shown = text;
    m_settledChars = 0;
    m_settledBlocks = 0;
    if (const qsizetype cut = chat_markdown::lastSettledBreak(text, 0); cut > 0) {
        // The blocks before the break are those the text after it does not give.
        ClosedDocument tail;
        chat_markdown::setMarkdown(&tail, text.sliced(cut));
        m_settledChars = cut;
        m_settledBlocks = fresh->blockCount() - tail.blockCount();
    }
    fitHeight();
}

bool ChatMarkdownView::updateTail(const QString& text) {
    // Each part is read into a document of its own that is never laid out;
    // only the blocks put into the shown document are laid out again.
    const qsizetype cut = chat_markdown::lastSettledBreak(text, m_settledChars);
    QList<QStringView> texts;
    if (cut > m_settledChars) texts.append(QStringView(text).sliced(m_settledChars, cut - m_settledChars));
    texts.append(QStringView(text).sliced(cut));
    std::vector<std::unique_ptr<QTextDocument>> parts;
    for (QStringView partText : texts) {
        auto part = std::make_unique<ClosedDocument>();
        part->setDocumentMargin(0);
        part->setDefaultFont(font());
        chat_markdown::setMarkdown(part.get(), partText.toString());
        // A part's first block takes its formats alone; one that Qt's reader
        // put into a list or a table cannot (an empty list item below a
        // paragraph draws the paragraph as the item).
        const QTextBlock first = part->firstBlock();
        if (first.textList() || QTextCursor(first).currentFrame() != part->rootFrame()) return false;
        parts.push_back(std::move(part));
    }
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    const QTextBlock lastSettled = doc->findBlockByNumber(m_settledBlocks - 1);
    cursor.setPosition(lastSettled.position() + lastSettled.length() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (const std::unique_ptr<QTextDocument>& part : parts) {
        cursor.insertBlock(part->firstBlock().blockFormat(), part->firstBlock().charFormat());
        cursor.insertFragment(QTextDocumentFragment(part.get()));
    }
    cursor.endEditBlock();
    m_shown = text;
    if (cut > m_settledChars) {
        m_settledBlocks += parts.front()->blockCount();
        m_settledChars = cut;
    }
    fitHeight();
    return true;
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
