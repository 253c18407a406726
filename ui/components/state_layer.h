// Material marks a control that is hovered, focused from the keyboard or
// pressed with a translucent layer of its content colour. StateLayer<Base>
// keeps the hover and keyboard-focus state of a widget, repaints when it
// changes, and gives the layer's opacity.
//
// Thread: UI thread, as the widget it extends.
#pragma once

#include <QEnterEvent>
#include <QFocusEvent>
#include <QWidget>

namespace qiwu::ui {

template <class Base>
class StateLayer : public Base {
public:
    using Base::Base;

protected:
    // The focus came from the keyboard and is still here.
    bool focusVisible() const { return m_focusVisible; }

    // 0.12 while pressed, 0.08 while hovered or focused from the keyboard, else 0.
    double stateLayerOpacity(bool pressed) const {
        return pressed ? 0.12 : (m_hovered || m_focusVisible) ? 0.08 : 0.0;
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
