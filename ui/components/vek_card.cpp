/*
 * Lays out one child inside a rounded surface, paints that surface and turns clicks and keys into
 * taps. The widget is split from outside in into margin, surface and padding, and `cardRect()` is
 * the shared measure of the surface for painting, focus ring and hit test. A tap callback given at
 * construction decides whether the card takes focus, shows a state layer and reacts to input;
 * without one, mouse and key events go to the base class. Setters store a value that the next
 * `paintEvent` reads, while a corner radius change also replaces the child's clip effect.
 */
#include "components/vek_card.h"

#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "components/theme.h"

namespace qiwu::ui {
namespace {

// Clips a child that touches the card's edge to the card's rounded corners,
// with anti-aliased edges (widget masks can only cut whole pixels).
class RoundedClipEffect : public QGraphicsEffect {
public:
    RoundedClipEffect(double radius, Qt::Edges edges) : m_radius(radius), m_edges(edges) {}
    Qt::Edges edges() const { return m_edges; }

protected:
    // Works on a copy: the child's rendering goes into a transparent pixmap of the same size, is
    // combined there with a rounded shape, and is drawn back at the offset the source came with.
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull()) return;
        QPixmap clipped(source.size());
        // Set before painting, so that `p` works in logical units and the source lands on the copy
        // pixel for pixel.
        clipped.setDevicePixelRatio(source.devicePixelRatio());
        clipped.fill(Qt::transparent);
        {
            // The inner scope ends this painter before `clipped` is drawn.
            QPainter p(&clipped);
            p.drawPixmap(0, 0, source);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.setRenderHint(QPainter::Antialiasing);
            // Pixmap sizes are in device pixels: 200 x 100 at ratio 2 becomes a 100 x 50 rectangle
            // here.
            const QRectF r(QPointF(0, 0), QSizeF(source.size()) / source.devicePixelRatio());
            // Extend the shape past the sides the card does not round here, so
            // only the corners on the card's edge are cut.
            const double e = m_radius * 2;
            // With radius 8 and only left and top touching, the shape runs 16 pixels past the
            // right and bottom sides, which puts its other three corners outside the pixmap.
            const QRectF shape = r.adjusted(m_edges & Qt::LeftEdge ? 0 : -e, m_edges & Qt::TopEdge ? 0 : -e,
                                            m_edges & Qt::RightEdge ? 0 : e, m_edges & Qt::BottomEdge ? 0 : e);
            QPainterPath path;
            path.addRoundedRect(shape, m_radius, m_radius);
            p.fillPath(path, Qt::black);
        }
        painter->drawPixmap(offset, clipped);
    }

private:
    double m_radius;
    Qt::Edges m_edges;
};

}  // namespace

VekCard::VekCard(QWidget* child, QMargins padding, QMargins margin, std::function<void()> onTap,
                 QWidget* parent)
    : StateLayer(parent),
      m_child(child),
      m_padding(padding),
      m_margin(margin),
      m_onTap(std::move(onTap)),
      m_radius(metrics::kRadiusCard) {
    auto* layout = new QVBoxLayout(this);
    // The layout counts from the widget's edge, so the margin is added to the padding: the
    // defaults place the child 8 + 8 = 16 pixels in.
    layout->setContentsMargins(margin + padding);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
        // A side with no padding is one where the child meets the surface's edge. With padding on
        // all four sides no effect is installed, which spares the child the detour through a
        // pixmap.
        Qt::Edges touching;
        if (padding.left() == 0) touching |= Qt::LeftEdge;
        if (padding.top() == 0) touching |= Qt::TopEdge;
        if (padding.right() == 0) touching |= Qt::RightEdge;
        if (padding.bottom() == 0) touching |= Qt::BottomEdge;
        if (touching) child->setGraphicsEffect(new RoundedClipEffect(metrics::kRadiusCard, touching));
    }
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab but not by a click, so a mouse tap leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
}

QRect VekCard::cardRect() const { return rect().marginsRemoved(m_margin); }

void VekCard::setCornerRadius(double radius) {
    m_radius = radius;
    if (m_child) {
        // An effect of another kind, or none, is left alone. The edges are read from the old
        // effect before `setGraphicsEffect` deletes it.
        if (auto* clip = dynamic_cast<RoundedClipEffect*>(m_child->graphicsEffect())) {
            m_child->setGraphicsEffect(new RoundedClipEffect(radius, clip->edges()));
        }
    }
    update();
}

// Levels 3 to 5 share one surface tone in `paintEvent`, so only the shadow tells them apart.
void VekCard::setElevation(int level) {
    m_elevation = std::clamp(level, 0, 5);
    update();
}

void VekCard::setOutlined(bool outlined) {
    m_outlined = outlined;
    update();
}

QPainterPath VekCard::focusRingPath() const { return focusRingInside(QRectF(cardRect()), m_radius); }

// Paints from back to front: shadow, surface, outline, state layer. The child is a widget of its
// own and is drawn after all of them.
void VekCard::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::current();
    const ColorScheme& c = theme.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(cardRect());
    const double radius = m_radius;

    p.setPen(Qt::NoPen);
    if (m_elevation > 0) {
        // A tight key shadow and a wider ambient one, both faint; higher
        // cards cast a wider one.
        const double shadowAlpha = theme.isDark() ? 0.30 : 0.10;
        // Level 2 in the light theme draws three shapes with opacities 0.10, 0.05 and 0.033. Level
        // 5 reaches furthest, 3 pixels to the sides and 3.5 below, and the margin must leave room
        // for that, since painting ends at the widget's edge.
        for (int i = 1; i <= m_elevation + 1; ++i) {
            p.setBrush(withOpacity(c.shadow, shadowAlpha / i));
            p.drawRoundedRect(card.adjusted(-0.5 * i, 0.5 * i, 0.5 * i, 0.5 * i + 0.5), radius + 0.5 * i,
                              radius + 0.5 * i);
        }
    }
    // Raised cards take a surface-container tone, not a tint of the page
    // colour: in the light theme a tinted surface is all but the page itself.
    p.setBrush(m_elevation <= 0   ? c.surface
               : m_elevation == 1 ? c.surfaceContainerLow
               : m_elevation == 2 ? c.surfaceContainer
                                  : c.surfaceContainerHigh);
    p.drawRoundedRect(card, radius, radius);
    if (m_outlined) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c.outlineVariant, 1));
        // The pen is centred on its path, so the half pixel inset keeps the whole line inside the
        // surface.
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.setPen(Qt::NoPen);
    }

    if (m_onTap && isEnabled()) {
        const double layer = stateLayerOpacity(m_pressed);
        if (layer > 0) {
            p.setBrush(withOpacity(c.onSurface, layer));
            p.drawRoundedRect(card, radius, radius);
        }
    }
}

void VekCard::mousePressEvent(QMouseEvent* event) {
    if (!m_onTap || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    update();
    event->accept();
}

// Needs a press accepted earlier and not cancelled by `leaveEvent`. A release over the margin ends
// the press without a tap. The signal goes out before the callback, as it does for keys.
void VekCard::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_onTap || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    update();
    event->accept();
    if (cardRect().contains(event->position().toPoint())) {
        Q_EMIT tapped();
        m_onTap();
    }
}

void VekCard::keyPressEvent(QKeyEvent* event) {
    if (m_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                    event->key() == Qt::Key_Space)) {
        event->accept();
        Q_EMIT tapped();
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Zero padding makes the column touch all four edges, so it gets the clip effect; the default
// margin stays. Layouts reparent the rows to the column and the column to the card. The card
// itself has no parent yet, so the caller must place or delete it.
VekCard* tileCard(const QString& objectName, const QList<QWidget*>& rows) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* row : rows) layout->addWidget(row);
    auto* card = new VekCard(column, QMargins());
    card->setObjectName(objectName);
    return card;
}

void VekCard::leaveEvent(QEvent* event) {
    // A release that follows then fails the `m_pressed` test in `mouseReleaseEvent`.
    m_pressed = false;  // a press that leaves the card is no tap
    StateLayer::leaveEvent(event);
}

}  // namespace qiwu::ui
