// The program's own card: a raised surface with 8 pixel corners that holds
// forms, rows and list items, optionally tappable as a whole.
//
// Thread: UI thread. The card owns its child.
#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>
#include <functional>

#include "components/state_layer.h"

namespace qiwu::ui {

class VekCard : public StateLayer<QWidget> {
    Q_OBJECT
public:
    static constexpr QMargins kDefaultSpacing{8, 8, 8, 8};

    // `padding`: the inner spacing around the child; `margin`: the outer
    // spacing around the card. With `onTap` the whole card reacts to hover
    // and press and calls it on a click (or Enter/Space when focused).
    explicit VekCard(QWidget* child, QMargins padding = kDefaultSpacing, QMargins margin = kDefaultSpacing,
                     std::function<void()> onTap = {}, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

    // Corners of the surface (8 by default); a child that touches the card's
    // edge is clipped to the same corners.
    void setCornerRadius(double radius);
    double cornerRadius() const { return m_radius; }
    // Material's elevation level, 0 to 5 (2 by default): a raised card stands
    // on a faint shadow in a lighter surface colour the higher it is; at 0 it
    // is flat in the surface colour.
    void setElevation(int level);
    int elevation() const { return m_elevation; }
    // A thin outline in the theme's outline-variant colour around the surface.
    void setOutlined(bool outlined);
    bool isOutlined() const { return m_outlined; }
    QMargins padding() const { return m_padding; }
    QMargins margin() const { return m_margin; }
    // The card's surface inside the widget (the widget minus the margin).
    QRect cardRect() const;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    QPainterPath focusRingPath() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* m_child;
    QMargins m_padding;
    QMargins m_margin;
    std::function<void()> m_onTap;
    bool m_pressed = false;
    double m_radius;
    int m_elevation = 2;
    bool m_outlined = false;
};

// A card of rows (list tiles) stacked without gaps and without padding, so
// the rows reach the card's rounded edge, as the mine and settings pages
// group their tiles.
VekCard* tileCard(const QString& objectName, const QList<QWidget*>& rows);

}  // namespace qiwu::ui
