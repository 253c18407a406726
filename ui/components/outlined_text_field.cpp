/*
 * Draws the outline, label, leading icon and error line by hand around a child QLineEdit, which
 * shows the text and the hint itself. Text changes arrive through textChanged and focus changes
 * through the event filter; both refresh the placeholder and repaint, since the label's place
 * depends on them. layoutChildren and paintEvent compute positions from the same constants, so a
 * change to one usually needs the other to follow.
 */
#include "components/outlined_text_field.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {
namespace {

constexpr int kTop = 8;  // room above the outline for the floating label
constexpr int kFieldHeight = 56;
// Split when painting into a gap of 4 and 16 for the text.
constexpr int kErrorLine = 20;
constexpr int kLeadingWidth = 52;  // 12 + icon 24 + 16

}  // namespace

OutlinedTextField::OutlinedTextField(QWidget* parent) : QWidget(parent) {
    m_edit = new QLineEdit(this);
    m_edit->setProperty("decorated", true);
    m_edit->setFrame(false);
    m_edit->setFont(Theme::current().font(TextRole::bodyLarge));
    m_edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // Focus lands on the line edit, so this widget learns of it only by watching the edit's
    // events.
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    setFixedHeight(fieldHeight());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    connect(m_edit, &QLineEdit::textChanged, this, [this] {
        updatePlaceholder();
        update();
    });
}

QString OutlinedTextField::text() const { return m_edit->text(); }

void OutlinedTextField::setText(const QString& text) {
    // QLineEdit::setText moves the cursor to the end and drops the undo history, so an equal text
    // is not set again.
    if (m_edit->text() != text) m_edit->setText(text);
}

void OutlinedTextField::setLabelText(const QString& label) {
    m_label = label;
    // The label is only painted, so assistive tools can read it just through these names.
    setAccessibleName(label);
    m_edit->setAccessibleName(label);
    updatePlaceholder();
    update();
}

void OutlinedTextField::setHintText(const QString& hint) {
    m_hint = hint;
    updatePlaceholder();
}

void OutlinedTextField::setLeadingIcon(std::optional<MaterialIcon> icon) {
    m_leading = icon;
    layoutChildren();
    update();
}

void OutlinedTextField::setTrailingWidget(QWidget* widget) {
    // Passing the widget already in place must not delete it, hence the second test. Deferred
    // deletion lets a trailing button be replaced from its own click handler.
    if (m_trailing && m_trailing != widget) {
        m_trailing->hide();  // it is no longer laid out; gone before the deferred delete
        m_trailing->deleteLater();
    }
    m_trailing = widget;
    if (widget) {
        widget->setParent(this);
        widget->setCursor(Qt::ArrowCursor);
        // Reparenting hides a widget, so this has to come after setParent.
        widget->show();
    }
    layoutChildren();
}

void OutlinedTextField::setErrorText(const QString& error) {
    if (m_error == error) return;
    m_error = error;
    setFixedHeight(fieldHeight());
    updateGeometry();
    update();
}

// Gives 8 + 56 = 64 without an error and 84 with one, so the field pushes its neighbours down when
// an error appears.
int OutlinedTextField::fieldHeight() const { return kTop + kFieldHeight + (m_error.isEmpty() ? 0 : kErrorLine); }

QSize OutlinedTextField::sizeHint() const { return {280, fieldHeight()}; }

QSize OutlinedTextField::minimumSizeHint() const { return {120, fieldHeight()}; }

bool OutlinedTextField::labelFloats() const { return m_edit->hasFocus() || !m_edit->text().isEmpty(); }

void OutlinedTextField::updatePlaceholder() {
    // With a label, the hint appears only once the label has floated away
    // from where the text goes; without one it is always shown.
    const bool show = m_label.isEmpty() || m_edit->hasFocus();
    m_edit->setPlaceholderText(show ? m_hint : QString());
}

void OutlinedTextField::layoutChildren() {
    const int left = m_leading ? kLeadingWidth : 16;
    int right = 16;
    if (m_trailing) {
        // Example: at width 280, a 40 by 40 widget sits at x 236, y 16, and reserves 48 on the
        // right; without a leading icon the edit then gets 280 - 16 - 48 = 216.
        const QSize s = m_trailing->sizeHint();
        m_trailing->setGeometry(width() - 4 - s.width(), kTop + (kFieldHeight - s.height()) / 2, s.width(),
                                s.height());
        right = 4 + s.width() + 4;
    }
    const int editHeight = std::max(24, m_edit->sizeHint().height());
    m_edit->setGeometry(left, kTop + (kFieldHeight - editHeight) / 2, std::max(0, width() - left - right),
                        editHeight);
}

void OutlinedTextField::resizeEvent(QResizeEvent*) { layoutChildren(); }

void OutlinedTextField::mousePressEvent(QMouseEvent* event) {
    // Presses on the outline, the icon or the padding land here rather than on the edit, and
    // should still start typing.
    m_edit->setFocus(Qt::MouseFocusReason);
    event->accept();
}

bool OutlinedTextField::eventFilter(QObject* watched, QEvent* event) {
    // Qt has moved the focus before it sends these events, so hasFocus() already gives the new
    // state. The events are not consumed, and the edit still handles them.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        updatePlaceholder();
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void OutlinedTextField::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::current();
    const ColorScheme& c = theme.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const bool focused = m_edit->hasFocus();
    const bool hasError = !m_error.isEmpty();
    const bool enabled = isEnabled();
    // Disabled wins over error, and error over focus; a focused field with an error therefore
    // keeps the error colour and shows its focus by the thicker pen alone.
    QColor accent = !enabled ? withOpacity(c.onSurface, 0.12) : hasError ? c.error : focused ? c.primary : c.outline;
    const double penWidth = focused ? 2.0 : 1.0;
    // The pen straddles the path, so the box is inset by half its width plus 0.5. The stroke's
    // outer edge stays 0.5 inside the area at both widths: the inset is 1 for a pen of 1, and 1.5
    // for a pen of 2.
    const QRectF box = QRectF(0, kTop, width(), kFieldHeight).adjusted(penWidth / 2 + 0.5, penWidth / 2 + 0.5,
                                                                   -penWidth / 2 - 0.5, -penWidth / 2 - 0.5);

    const QFont smallFont = theme.font(TextRole::bodySmall);
    const QFont restFont = theme.font(TextRole::bodyLarge);
    const int labelX = m_leading && !labelFloats() ? kLeadingWidth : 16;
    QRectF labelRect;
    if (!m_label.isEmpty() && labelFloats()) {
        const QFontMetricsF fm(smallFont);
        // Centred on the outline's top edge. The 8 extra leave 4 on each side of the text, so the
        // label starts at x 16, in line with the edit's left when there is no leading icon.
        labelRect = QRectF(12, box.top() - fm.height() / 2, fm.horizontalAdvance(m_label) + 8, fm.height());
    }

    // The outline, with a gap where the floating label crosses it.
    p.save();
    // Stays invalid while the label rests inside the field or is empty, and the outline is then
    // drawn whole.
    if (labelRect.isValid()) {
        QPainterPath clip;
        clip.addRect(rect());
        QPainterPath gap;
        gap.addRect(labelRect);
        p.setClipPath(clip.subtracted(gap));
    }
    p.setPen(QPen(accent, penWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, metrics::kRadiusSmall, metrics::kRadiusSmall);
    // Lifts the clip; the floating label is drawn inside the gap and would otherwise be cut away.
    p.restore();

    if (m_leading) {
        const QColor iconColor = enabled ? c.onSurfaceVariant : withOpacity(c.onSurface, 0.38);
        paintMaterialIcon(p, QRectF(12, kTop + (kFieldHeight - 24) / 2.0, 24, 24), *m_leading, iconColor);
    }

    if (!m_label.isEmpty()) {
        const QColor labelColor = !enabled ? withOpacity(c.onSurface, 0.38)
                                  : hasError ? c.error
                                  : focused  ? c.primary
                                             : c.onSurfaceVariant;
        p.setPen(labelColor);
        if (labelRect.isValid()) {
            p.setFont(smallFont);
            p.drawText(labelRect, Qt::AlignCenter, m_label);
        } else {
            p.setFont(restFont);
            // The resting label begins at the edit's left, 52 with a leading icon and 16 without,
            // where typed text will appear.
            p.drawText(QRectF(labelX, kTop, width() - labelX - 16, kFieldHeight), Qt::AlignVCenter | Qt::AlignLeft,
                       m_label);
        }
    }

    if (hasError) {
        p.setPen(c.error);
        p.setFont(smallFont);
        // Runs from y 68 to 84, exactly the strip that fieldHeight() adds for an error.
        p.drawText(QRectF(16, kTop + kFieldHeight + 4, width() - 32, kErrorLine - 4), Qt::AlignLeft | Qt::AlignTop,
                   m_error);
    }
}

}  // namespace qiwu::ui
