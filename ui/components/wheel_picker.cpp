/*
 * Shows a vertical wheel of rows whose whole position is one pixel offset: row times row height
 * puts that row in the middle. Drags and animation steps move it through `setOffset`, which
 * clamps, repaints and reports a change of the nearest row. Taps, flings, wheel notches and keys
 * choose a target row and hand it to `settleTo`, which animates there and then emits
 * `scrollEnded`. `jumpToRow` moves at once and emits nothing itself. Row texts are not stored but
 * asked from the callback while painting.
 */
#include "components/wheel_picker.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "components/theme.h"

namespace qiwu::ui {

namespace {

constexpr int kDragSlop = 4;        // pixels before a press becomes a drag
constexpr int kSampleWindowMs = 100;  // the pointer positions a fling's speed is read from
constexpr double kFlingMs = 300;    // how far a fling carries: speed × this
constexpr int kStepMs = 150;        // one row by wheel, key or tap
constexpr int kMinFlingMs = 200;
constexpr int kMaxFlingMs = 800;

// The cubic ease-out the wheel settles on a row with.
double settleEase(double t) {
    // Fast first, slow at the end: at t = 0.5 the wheel has covered 1 - 0.125 = 0.875 of its way.
    const double u = 1 - t;
    return 1 - u * u * u;
}

}  // namespace

// The row height is a divisor in `rowAt` and `paintEvent`, hence the minimum of 1.
WheelPicker::WheelPicker(int itemHeight, std::shared_ptr<TimerSource> timers, QWidget* parent)
    : QWidget(parent), m_itemHeight(std::max(1, itemHeight)), m_settle(std::move(timers)) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WheelPicker::setRows(int count, RowText text) {
    // Read before the count changes, because the answer depends on the old rows. The selection is
    // kept where it still exists: with row 30 selected and 28 rows left it becomes 27, without a
    // `rowSelected`.
    const int selected = selectedRow();
    m_count = std::max(0, count);
    m_text = std::move(text);
    if (m_settle.isRunning()) {
        m_target = std::clamp(m_target, 0, std::max(0, m_count - 1));
    }
    jumpToRow(std::min(selected, std::max(0, m_count - 1)));
}

std::optional<QString> WheelPicker::rowText(int row) const {
    if (row < 0 || row >= m_count || !m_text) return std::nullopt;
    return m_text(row);
}

// Rounds to the nearest row: at height 40 an offset of 59 is row 1 and 60 is row 2. The empty case
// returns early because the clamp needs an upper bound of at least 0.
int WheelPicker::rowAt(double offset) const {
    if (m_count <= 0) return 0;
    return std::clamp(int(std::lround(offset / m_itemHeight)), 0, m_count - 1);
}

// During a settle this is the goal, not the row passing the middle, so quick steps add up: two
// Down presses from row 3 lead to row 5 even if the first is still moving.
int WheelPicker::selectedRow() const { return m_settle.isRunning() ? m_target : rowAt(m_offset); }

double WheelPicker::maxOffset() const { return std::max(0, m_count - 1) * double(m_itemHeight); }

void WheelPicker::setOffset(double offset) {
    m_offset = std::clamp(offset, 0.0, maxOffset());
    const int row = rowAt(m_offset);
    update();
    if (row != m_reported) {
        // Stored before the signal, so a slot that moves the wheel again does not get the same row
        // reported twice.
        m_reported = row;
        Q_EMIT rowSelected(row);
    }
}

void WheelPicker::jumpToRow(int row) {
    m_settle.stop();
    m_dragging = false;
    // Ends a drag in progress too: further moves of the held button are ignored until the next
    // press.
    m_pressed = false;
    m_wheelDelta = 0;
    const int clamped = std::clamp(row, 0, std::max(0, m_count - 1));
    m_offset = clamped * double(m_itemHeight);
    // Marks the row as already reported, so the next `setOffset` signals only a real change.
    m_reported = clamped;
    update();
}

void WheelPicker::animateToRow(int row) { settleTo(row, kStepMs); }

// Starts from the present offset, so a new target during a settle carries on without a jump. The
// target is set before the animation starts because `selectedRow` answers it while that runs.
void WheelPicker::settleTo(int row, int durationMs) {
    if (m_count <= 0) return;
    m_target = std::clamp(row, 0, m_count - 1);
    const double start = m_offset;
    const double end = m_target * double(m_itemHeight);
    const int target = m_target;
    m_settle.start(
        durationMs, [this, start, end](double t) { setOffset(start + (end - start) * settleEase(t)); },
        [this, target] { Q_EMIT scrollEnded(target); });
}

void WheelPicker::setTextStyle(const QFont& font, const QColor& color) {
    m_font = font;
    m_color = color;
    update();
}

// Without a style from `setTextStyle`, font and colour are looked up at each call and so follow
// the current theme.
QFont WheelPicker::textFont() const { return m_font.value_or(Theme::current().font(TextRole::bodyLarge)); }
QColor WheelPicker::textColor() const { return m_color.value_or(Theme::current().colors().onSurface); }

QSize WheelPicker::sizeHint() const {
    const QFontMetrics fm(textFont());
    return {fm.horizontalAdvance(QStringLiteral("0000年")) + 8, m_itemHeight * 5};
}

QSize WheelPicker::minimumSizeHint() const { return {24, m_itemHeight}; }

void WheelPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double middle = height() / 2.0;
    const QColor base = textColor();
    // The band of the selected row.
    QColor band = base;
    band.setAlphaF(0.18);
    p.setPen(QPen(band, 1));
    p.drawLine(QPointF(0, middle - m_itemHeight / 2.0), QPointF(width(), middle - m_itemHeight / 2.0));
    p.drawLine(QPointF(0, middle + m_itemHeight / 2.0), QPointF(width(), middle + m_itemHeight / 2.0));

    if (m_count <= 0 || !m_text) return;
    p.setFont(textFont());
    // Row range in view, with one spare row at each end. Height 200, row height 40 and offset 400
    // give 7.5, so 6 for the first, and 12.5, so 14 for the last.
    const int first = std::max(0, int(std::floor((m_offset - middle) / m_itemHeight)) - 1);
    const int last = std::min(m_count - 1, int(std::ceil((m_offset + middle) / m_itemHeight)) + 1);
    for (int row = first; row <= last; ++row) {
        const std::optional<QString> text = m_text(row);
        if (!text) break;  // the list ends here
        const double centre = middle + row * double(m_itemHeight) - m_offset;
        // Rows fade as they turn away from the middle, like a drum.
        const double distance = std::min(1.0, std::abs(centre - middle) / std::max(1.0, middle));
        QColor color = base;
        // Full opacity in the middle, 0.35 of it at the edge. In the same example row 12 is
        // centred at 180, a distance of 0.8, and keeps 0.48.
        color.setAlphaF(base.alphaF() * (1.0 - 0.65 * distance));
        p.setPen(color);
        const QRectF box(0, centre - m_itemHeight / 2.0, width(), m_itemHeight);
        p.drawText(box, Qt::AlignCenter, *text);
    }
}

void WheelPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press catches a moving wheel where it is; the release then settles it on a row again.
    m_settle.stop();
    m_pressed = true;
    m_dragging = false;
    m_pressY = event->position().y();
    m_pressOffset = m_offset;
    m_samples.clear();
    m_samples.push_back({event->timestamp(), m_pressY});
    event->accept();
}

void WheelPicker::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const double y = event->position().y();
    if (!m_dragging && std::abs(y - m_pressY) > kDragSlop) m_dragging = true;
    // Measured from the press, not the last move, so rounding or clamping on the way does not add
    // up. Pulling down 30 pixels from offset 120 gives 90.
    if (m_dragging) setOffset(m_pressOffset - (y - m_pressY));
    m_samples.push_back({event->timestamp(), y});
    // Keeps recent positions only, but at least two, as a speed needs a pair.
    while (m_samples.size() > 2 && event->timestamp() - m_samples.front().ms > kSampleWindowMs) {
        m_samples.pop_front();
    }
    event->accept();
}

void WheelPicker::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    const double y = event->position().y();
    // At height 200 and offset 400, a tap at y 180 points to 400 + 80 = 480, which is row 12 for
    // rows of 40.
    if (!m_dragging) {
        // A tap on a row turns the wheel to it.
        animateToRow(rowAt(m_offset + (y - height() / 2.0)));
        return;
    }
    m_dragging = false;
    m_samples.push_back({event->timestamp(), y});
    double velocity = 0;  // offset pixels per millisecond
    const Sample& a = m_samples.front();
    const Sample& b = m_samples.back();
    // A pointer held still before the release leaves an old first sample; past 200 ms the speed
    // stays 0 and the nearest row wins. The first test also rules out a division by zero.
    if (b.ms > a.ms && event->timestamp() - a.ms <= quint64(kSampleWindowMs) * 2) {
        velocity = -(b.y - a.y) / double(b.ms - a.ms);
    }
    const double projected = m_offset + velocity * kFlingMs;
    const int row = rowAt(std::clamp(projected, 0.0, maxOffset()));
    const double distance = std::abs(row * double(m_itemHeight) - m_offset);
    // Two milliseconds per pixel within the limits. Moving up 40 pixels in 80 ms is 0.5, so offset
    // 400 projects to 550, row 14 at 560, and the 160 pixels take 320 ms.
    const int duration = std::clamp(int(distance * 2), kMinFlingMs, kMaxFlingMs);
    settleTo(row, duration);
}

void WheelPicker::wheelEvent(QWheelEvent* event) {
    m_wheelDelta += event->angleDelta().y();
    // One notch is 120. Finer devices send parts, which add up: 150 gives one step and leaves 30
    // for the next event. Division truncates towards zero, so both directions behave alike.
    const int steps = m_wheelDelta / 120;
    if (steps == 0) return event->accept();
    m_wheelDelta -= steps * 120;
    settleTo(selectedRow() - steps, kStepMs);
    event->accept();
}

// Steps past either end are clamped in `settleTo`. Other keys go to the base class.
void WheelPicker::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        settleTo(selectedRow() - 1, kStepMs);
        break;
    case Qt::Key_Down:
        settleTo(selectedRow() + 1, kStepMs);
        break;
    case Qt::Key_PageUp:
        settleTo(selectedRow() - 5, kStepMs);
        break;
    case Qt::Key_PageDown:
        settleTo(selectedRow() + 5, kStepMs);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

}  // namespace qiwu::ui
