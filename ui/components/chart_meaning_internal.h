// The explanation card of the chart meaning scope: where it stands and how it
// moves and zooms. Exposed for the scope and its tests.
//
// Thread: UI thread.
#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "service/chart_glossary.h"

class QScrollArea;

namespace qiwu::ui {

class ChartMeaningScope;
class VekCard;

namespace meaning_card {

inline constexpr double kMinScale = 0.7;
inline constexpr double kMaxScale = 2.2;
inline constexpr double kEdge = 12;       // distance kept from the space's edges
inline constexpr double kGap = 10;        // between the label and the card
inline constexpr double kPadding = 14;    // inside the card
inline constexpr double kLineGap = 5;     // below each line
inline constexpr double kWidth = 344;     // at scale 1
inline constexpr double kMaxHeight = 360; // at scale 1
inline constexpr double kMinHeight = 48;
inline constexpr double kFontSize = 15;   // at scale 1, before the text scale
inline constexpr double kLineHeight = 1.65;

struct Geometry {
    QRectF bounds;       // what the card may cover
    double width = 0;    // w
    double heightLimit = 0;  // m
    double height = 0;   // c: the smaller of m and the estimated height
    double defaultTop = 0;   // t: below the label, or above it when it does not fit
    QPointF topLeft;     // where the card stands after the user's drag

    QRectF card() const { return QRectF(topLeft, QSizeF(width, height)); }
};

// The card's place in a space of `space`, next to `anchor`, moved by
// `offset` and zoomed by `scale`. `estimatedHeight(width)` is the height the
// lines need in a card of that width, inner spacing included.
Geometry layout(QSizeF space, const QRectF& anchor, QPointF offset, double scale,
                const std::function<double(double width)>& estimatedHeight);

}  // namespace meaning_card

class MeaningLinesView;

// The layer over the page that holds the card: it takes every pointer event
// outside the card (a tap there goes back to the scope), takes the keyboard
// focus for Escape, and lets the card be dragged and zoomed.
class MeaningOverlay : public QWidget {
    Q_OBJECT
public:
    // Requires: `host` is an ancestor of the anchor's label; `anchor` is in
    // the host's coordinates; `lines` is not empty.
    MeaningOverlay(QWidget* host, const QRectF& anchor, QList<GlossaryLine> lines, bool bazi,
                   ChartMeaningScope* scope);

    double scale() const { return m_scale; }
    QPointF offset() const { return m_offset; }
    const meaning_card::Geometry& geometry() const { return m_geometry; }
    VekCard* card() const { return m_card; }
    QRectF anchor() const { return m_anchor; }

    // A pinch or drag: `beginGesture` when it starts; then per update the
    // scale factor since its start and the focal point's movement since the
    // last update.
    void beginGesture();
    void updateGesture(double factor, QPointF focalDelta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();
    bool zoomByWheel(QWheelEvent* event);
    bool handleNativeGesture(QEvent* event);

    QPointer<ChartMeaningScope> m_scope;
    QRectF m_anchor;
    VekCard* m_card;
    QScrollArea* m_scroll;
    MeaningLinesView* m_lines;
    meaning_card::Geometry m_geometry;
    double m_scale = 1;
    double m_baseScale = 1;
    QPointF m_offset;
    bool m_dragging = false;
    bool m_pressedOutside = false;
    QPointF m_lastDragPos;
    double m_pinchFactor = 1;
    QPointF m_lastPinchPos;
};

}  // namespace qiwu::ui
