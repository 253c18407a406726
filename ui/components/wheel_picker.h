// A wheel of rows of one height, turned by dragging (with a fling that
// slows to a row), by the mouse wheel or by the arrow keys; the row in the
// middle band is the selected one. While it turns it reports every newly
// selected row; when it comes to rest, the row it rests on. Its rows come
// from a function, so a wheel of 2 200 years costs nothing until painted.
//
// Thread: UI thread. The settling and fling run on the given TimerSource, so
// a test moves them on by hand; a fling's speed is read from the pointer
// events' own timestamps, never from a clock.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "components/frame_animation.h"

namespace qiwu::ui {

class WheelPicker : public QWidget {
    Q_OBJECT
public:
    using RowText = std::function<std::optional<QString>(int row)>;

    // `itemHeight`: the height of one row; the wheel's height is set by its
    // owner.
    WheelPicker(int itemHeight, std::shared_ptr<TimerSource> timers = TimerSource::system(),
                QWidget* parent = nullptr);

    // The rows 0 to count - 1 with their texts. Keeps the selected row when
    // it still exists, else the last row; reports nothing.
    void setRows(int count, RowText text);
    int rowCount() const { return m_count; }
    std::optional<QString> rowText(int row) const;

    // The row in the middle (the one the wheel is heading for while it
    // settles).
    int selectedRow() const;
    // Puts `row` in the middle at once, ending any movement, without
    // reporting it (the owner re-seats a wheel at its model's row).
    void jumpToRow(int row);
    // Turns to `row` as a tap on it would: animated, reporting the rows it
    // passes and the rest.
    void animateToRow(int row);
    bool isMoving() const { return m_settle.isRunning() || m_dragging; }

    // Without a style of its own the wheel takes the theme's body text.
    void setTextStyle(const QFont& font, const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A new row came into the middle while turning.
    void rowSelected(int row);
    // The wheel came to rest on `row`.
    void scrollEnded(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double maxOffset() const;
    void setOffset(double offset);
    void settleTo(int row, int durationMs);
    int rowAt(double offset) const;

    int m_itemHeight;
    int m_count = 0;
    RowText m_text;
    double m_offset = 0;  // pixels from row 0 in the middle
    int m_reported = 0;   // the last row reported as selected
    QFont textFont() const;
    QColor textColor() const;

    std::optional<QFont> m_font;
    std::optional<QColor> m_color;
    FrameAnimation m_settle;
    int m_target = 0;

    // The pointer's drag: its last positions with event timestamps.
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressY = 0;
    double m_pressOffset = 0;
    struct Sample {
        quint64 ms;
        double y;
    };
    std::deque<Sample> m_samples;
    int m_wheelDelta = 0;
};

}  // namespace qiwu::ui
