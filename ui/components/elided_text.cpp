/*
 * Wraps a text over a limited number of lines and marks a cut with an ellipsis. Painting, the
 * height for a width and the elision query each build a fresh layout through one shared routine,
 * so they break lines by the same rules and no layout is kept between calls. Setters store their
 * value and ask for a new measurement or a repaint.
 */
#include "components/elided_text.h"

#include <QEvent>
#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace qiwu::ui {
namespace {

const QString kEllipsis = QStringLiteral("…");

}  // namespace

ElidedText::ElidedText(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void ElidedText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedText::setMaxLines(int lines) {
    // At least one line must remain, since the second pass in layOut() needs a last line to
    // shorten.
    m_maxLines = std::max(1, lines);
    updateGeometry();
    update();
}

void ElidedText::setFormats(const QList<QTextLayout::FormatRange>& formats) {
    m_formats = formats;
    update();
}

ElidedText::Lines ElidedText::layOut(QTextLayout& layout, int width) const {
    const double ellipsisWidth = QFontMetricsF(font()).horizontalAdvance(kEllipsis);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setFormats(m_formats);

    // First at full width: does the text fit into the lines at all?
    Lines lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // One line past the limit is enough to prove that the text overflows: with a limit of 2
        // the loop stops at a count of 3.
        if (++lines.count > m_maxLines) break;
    }
    layout.endLayout();
    if (lines.count <= m_maxLines) return lines;

    // It does not: the same lines again, the last one shortened so that the
    // ellipsis fits behind it.
    lines = {0, true};
    // Starting again discards the lines of the first pass, whose last allowed line was broken at
    // the full width.
    layout.beginLayout();
    for (int i = 0; i < m_maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // With a limit of 2, a width of 200 and an ellipsis 12 wide, the lines get 200 and 188.
        // Text beyond the last line gets no line and so is not drawn. An offer narrower than the
        // ellipsis gives 0 instead of a negative width.
        line.setLineWidth(i == m_maxLines - 1 ? std::max(0.0, width - ellipsisWidth) : double(width));
        ++lines.count;
    }
    layout.endLayout();
    return lines;
}

bool ElidedText::isElided() const {
    QTextLayout layout(m_text);
    return layOut(layout, contentsRect().width()).elided;
}

int ElidedText::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout(m_text);
    const Lines lines = layOut(layout, std::max(1, width - margins.left() - margins.right()));
    const double line = QFontMetricsF(font()).lineSpacing();
    // An empty text still takes one line. The height counts the same line spacing by which
    // paintEvent() steps down: 3 lines at 18.5 make 55.5, rounded up to 56.
    return int(std::ceil(std::max(1, lines.count) * line)) + margins.top() + margins.bottom();
}

QSize ElidedText::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The spare pixel keeps a rounded-down advance from wrapping the text at its own natural
    // width.
    const int natural = QFontMetrics(font()).horizontalAdvance(m_text) + 1 + margins.left() + margins.right();
    return {natural, heightForWidth(natural)};
}

QSize ElidedText::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {QFontMetrics(font()).horizontalAdvance(kEllipsis) * 2 + margins.left() + margins.right(),
            QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    const QRect box = contentsRect();
    QTextLayout layout(m_text);
    const Lines lines = layOut(layout, box.width());
    QPainter p(this);
    p.translate(box.topLeft());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const double lineSpacing = QFontMetricsF(font()).lineSpacing();
    double y = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        line.setPosition(QPointF(0, y));
        y += lineSpacing;
    }
    layout.draw(&p, QPointF(0, 0));
    if (lines.elided && layout.lineCount() > 0) {
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        p.setFont(font());
        // The ellipsis is not part of the layout: it goes on the last line's baseline, right
        // behind its text, in the widget's own font, with which its room was measured.
        p.drawText(QPointF(last.position().x() + last.naturalTextWidth(), last.position().y() + last.ascent()),
                   kEllipsis);
    }
}

void ElidedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace qiwu::ui
