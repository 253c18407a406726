// Text that wraps over at most a given number of lines and ends with an
// ellipsis when it does not fit: book titles in a list, a title in an app
// bar, an excerpt with marked words. Ranges of the text may carry their own
// format (weight, colour, background).
//
// Thread: UI thread; owned by its parent widget.
#pragma once

#include <QList>
#include <QTextLayout>
#include <QWidget>

namespace qiwu::ui {

class ElidedText : public QWidget {
    Q_OBJECT
public:
    explicit ElidedText(const QString& text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // At least 1.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    // Formats over ranges of the text, drawn over the widget's own font and
    // colour (the palette's window text).
    void setFormats(const QList<QTextLayout::FormatRange>& formats);
    const QList<QTextLayout::FormatRange>& formats() const { return m_formats; }

    // True when the text did not fit into the lines at the current width.
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Lines {
        int count = 0;
        bool elided = false;
    };
    // Lays the text out into `layout` for `width`; the last allowed line is
    // shortened to leave room for the ellipsis when text remains.
    Lines layOut(QTextLayout& layout, int width) const;

    QString m_text;
    int m_maxLines = 1;
    QList<QTextLayout::FormatRange> m_formats;
};

}  // namespace qiwu::ui
