// The application's scroll behaviour: besides the wheel and the scroll bar,
// lists and pages scroll by dragging them with the mouse (as with a finger on
// a touch screen). Text editors keep the mouse drag for selecting text. A
// control reached with Tab or Shift+Tab is scrolled into sight wherever the
// focus came from.
//
// Thread: UI thread. install() attaches one filter to the application for
// its lifetime.
#pragma once

#include <QObject>

class QAbstractScrollArea;
class QApplication;

namespace qiwu::ui {

class MyCustomScrollBehavior : public QObject {
    Q_OBJECT
public:
    // Makes every scroll area polished from now on drag-scrollable; safe to
    // call more than once.
    static void install(QApplication& app);
    // Makes one scroll area drag-scrollable (install() does it for all).
    static void enableMouseDrag(QAbstractScrollArea* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

}  // namespace qiwu::ui
