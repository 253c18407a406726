// A box that holds one widget in its middle, for the spinners and status
// views that stand in place of a page's content.
//
// Thread: UI thread.
#pragma once

class QWidget;

namespace qiwu::ui {

// A new parentless box with `child` centred in it both ways.
QWidget* centredBox(QWidget* child);

}  // namespace qiwu::ui
