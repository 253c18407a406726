// The assistant's answer as selectable Markdown (GitHub flavour, through Qt's
// own Markdown reader). Knowledge citations "[label](knowledge://…)" show as
// their label; a link is handed to the system browser only when it is an
// http or https address; a Markdown image is never loaded, whatever its
// address says: its alternative text (or "[图片]") stands in its place.
//
// Thread: UI thread.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <functional>

class QTextDocument;

namespace qiwu::ui {

namespace chat_markdown {

// The answer text with every knowledge citation replaced by its label.
QString withoutKnowledgeLinks(const QString& text);

// Whether a tapped link may be opened: a URL with the scheme http or https.
bool isOpenableLink(const QString& target);

// Fills `document` with the Markdown text; image elements become their
// alternative text.
void setMarkdown(QTextDocument* document, const QString& markdown);

// The last place after `from` where the text may be cut in two and each part
// read alone gives the blocks of the whole: the start of a paragraph or
// heading after a blank line, outside any fenced code, whose neighbour above
// is a paragraph or heading too; `from` when there is none. Texts with HTML
// or link definitions, which may reach across blank lines, are never cut.
qsizetype lastSettledBreak(const QString& text, qsizetype from);

}  // namespace chat_markdown

class ChatMarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    // Opens an allowed link; the system browser by default. A failure is
    // ignored.
    using LinkOpener = std::function<void(const QUrl&)>;

    explicit ChatMarkdownView(QWidget* parent = nullptr);

    // A streamed answer that only grew reads and lays out again only its
    // paragraphs from the last settled break on; the blocks before it stay.
    void setAnswer(const QString& markdown);
    void setLinkOpener(LinkOpener opener) { m_opener = std::move(opener); }

    // The height the answer takes at a width.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    // Nothing is ever fetched for the document: no image, no style sheet.
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    // Replaces the blocks from m_settledBlocks on with those read from the
    // text after m_settledChars, settling what lies before the last break;
    // false, with nothing changed, when the new blocks cannot be joined on.
    bool updateTail(const QString& text);

    LinkOpener m_opener;
    // The text shown (citations already replaced); its first m_settledChars
    // characters gave the document's first m_settledBlocks blocks.
    QString m_shown;
    qsizetype m_settledChars = 0;
    int m_settledBlocks = 0;
};

}  // namespace qiwu::ui
