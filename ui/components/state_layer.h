// Material marks a control that is hovered, focused from the keyboard or
// pressed with a translucent layer of its content colour. StateLayer<Base>
// keeps the hover and keyboard-focus state of a widget, repaints when it
// changes, and gives the layer's opacity. That layer is too faint to find
// the keyboard's place by (about 1.2:1 against the page), so a control
// reached with the keyboard also carries a focus ring: 2 px in the primary
// colour, drawn over whatever the control paints.
//
// Thread: UI thread, as the widget it extends.
#pragma once

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainterPath>
#include <QWidget>

namespace qiwu::ui {

// The line the middle of a focus ring follows just inside `edge`: 1 px in,
// with corners of `radius` at the edge.
QPainterPath focusRingInside(const QRectF& edge, double radius);
// Strokes the focus ring along `middle` on `widget`, in the theme's primary
// colour, which reads at 3:1 or more against the page, the cards and the
// containers in both colour modes. Requires: called while `widget` paints.
void paintFocusRing(QWidget* widget, const QPainterPath& middle);

template <class Base>
class StateLayer : public Base {
public:
    using Base::Base;

protected:
    // 0.12 while pressed, 0.08 while hovered or focused from the keyboard, else 0.
    double stateLayerOpacity(bool pressed) const {
        return pressed ? 0.12 : (m_hovered || m_focusVisible) ? 0.08 : 0.0;
    }

    // Where the focus ring goes: by default round the widget's edge with
    // small corners; a control of another shape follows its own outline.
    virtual QPainterPath focusRingPath() const { return focusRingInside(QRectF(this->rect()), 4); }

    bool event(QEvent* event) override {
        const bool handled = Base::event(event);
        // After the control has painted itself, so nothing it draws hides the ring.
        if (event->type() == QEvent::Paint && m_focusVisible && this->isEnabled()) paintFocusRing(this, focusRingPath());
        return handled;
    }

    void enterEvent(QEnterEvent* event) override {
        m_hovered = true;
        this->update();
        Base::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        m_hovered = false;
        this->update();
        Base::leaveEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        // Only focus reached with the keyboard is shown, as Material does.
        m_focusVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        this->update();
        Base::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        m_focusVisible = false;
        this->update();
        Base::focusOutEvent(event);
    }

private:
    bool m_hovered = false;
    bool m_focusVisible = false;
};

}  // namespace qiwu::ui
