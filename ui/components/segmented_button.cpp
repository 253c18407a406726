/*
 * Builds a row of checkable segments that looks like one pill and acts as a single choice. The
 * choice lives in m_selected: a click reaches the lambda connected in the constructor, which
 * settles the index through setSelected() and then emits selectionChanged. Each segment paints
 * itself from its checked state, its icon and the current theme, so the container's own
 * paintEvent() stays empty.
 */
#include "components/segmented_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "components/material_icon.h"
#include "components/theme.h"

using namespace Qt::Literals::StringLiterals;

namespace qiwu::ui {

namespace {

constexpr int kHeight = 40;
constexpr int kCheckSize = 18;

class Segment : public StateLayer<QAbstractButton> {
public:
    Segment(const QString& text, bool first, bool last, QWidget* parent)
        : StateLayer(parent), m_first(first), m_last(last) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setIcon(MaterialIcon icon) {
        m_icon = icon;
        updateGeometry();
        update();
    }

    // Reserves room for a mark even when none is drawn, so checking a segment never changes its
    // width. A label 50 px wide asks for 50 + 18 + 8 + 32 = 108 px.
    QSize sizeHint() const override {
        const QFontMetrics fm(Theme::current().font(TextRole::labelLarge));
        return {fm.horizontalAdvance(text()) + kCheckSize + 8 + 2 * 16, kHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The keyboard's ring lies over the segment's outline.
    QPainterPath focusRingPath() const override { return outline(1); }

    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::current().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in, so the 1 px pen lies wholly inside the widget and on whole pixels.
        const QPainterPath shape = outline(0.5);
        if (isChecked()) p.fillPath(shape, c.secondaryContainer);
        const double layer = stateLayerOpacity(isDown());
        if (layer > 0) p.fillPath(shape, withOpacity(c.onSurface, layer));
        p.setPen(QPen(c.outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);

        const QColor fg = isChecked() ? c.onSecondaryContainer : c.onSurface;
        const QFont font = Theme::current().font(TextRole::labelLarge);
        const QFontMetrics fm(font);
        const int textWidth = fm.horizontalAdvance(text());
        const bool mark = isChecked() || m_icon;
        const int contentWidth = textWidth + (mark ? kCheckSize + 8 : 0);
        double x = (width() - contentWidth) / 2.0;
        if (mark) {
            // An unchecked segment gets here only when m_icon is set, which makes the dereference
            // valid.
            paintMaterialIcon(p, QRectF(x, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize),
                              isChecked() ? MaterialIcon::check : *m_icon, fg);
            x += kCheckSize + 8;
        }
        p.setFont(font);
        p.setPen(fg);
        p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    // The segment's shape, `inset` in from its edges; only the outer ends
    // of the whole selector are round.
    QPainterPath outline(double inset) const {
        const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        const double radius = r.height() / 2;
        QPainterPath shape;
        // Winding fill makes the overlapping rectangles below add to the pill; the default
        // odd-even rule would cut holes where they overlap.
        shape.setFillRule(Qt::WindingFill);
        shape.addRoundedRect(r, radius, radius);
        // Squares off an inner end by covering its round corners. A middle segment gets both
        // rectangles, a lone segment neither.
        if (!m_first) shape.addRect(QRectF(r.left(), r.top(), radius, r.height()));
        if (!m_last) shape.addRect(QRectF(r.right() - radius, r.top(), radius, r.height()));
        // Merges the pieces into one contour; otherwise drawPath() would also stroke the edges
        // inside the shape.
        return shape.simplified();
    }

    bool m_first;
    bool m_last;
    std::optional<MaterialIcon> m_icon;
};

}  // namespace

SegmentedButton::SegmentedButton(const QStringList& labels, int selected, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], i == 0, i == labels.size() - 1, this);
        segment->setObjectName(u"segment-"_s + QString::number(i));
        // Qt toggles a checkable button before it emits clicked, so a click on the chosen segment
        // has already unchecked it. With m_selected 1 and no empty choice allowed, clicking
        // segment 1 runs setSelected(1), which checks it again, and emits nothing.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (i == m_selected && m_emptyAllowed) {
                setSelected(-1);
                Q_EMIT selectionChanged(-1);
                return;
            }
            const bool changed = i != m_selected;
            setSelected(i);
            if (changed) Q_EMIT selectionChanged(i);
        });
        m_segments.append(segment);
        row->addWidget(segment);
    }
    setSelected(selected);
}

// Checks the segment at `index` and unchecks the others. An index without a segment, such as -1,
// leaves all unchecked. setChecked() emits no clicked, so this cannot re-enter the click handler.
void SegmentedButton::setSelected(int index) {
    m_selected = index;
    for (int i = 0; i < m_segments.size(); ++i) m_segments[i]->setChecked(i == index);
}

void SegmentedButton::setSegmentIcon(int index, MaterialIcon icon) {
    // value() gives null for an index out of range, so such a call does nothing. The cast holds
    // because the constructor appends only Segment objects.
    if (auto* segment = static_cast<Segment*>(m_segments.value(index))) segment->setIcon(icon);
}

void SegmentedButton::paintEvent(QPaintEvent*) {}

}  // namespace qiwu::ui
