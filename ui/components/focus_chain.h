// The Tab order of controls made after those that follow them on screen. Qt
// puts a new widget at the end of its window's focus chain, so a chart
// rebuilt on a panel, or a view built when its tab is first shown, would be
// reached after everything below it; these put it back in its place.
//
// Thread: UI thread.
#pragma once

class QWidget;

namespace qiwu::ui::focus_chain {

// Moves everything inside `container` that Tab can reach, now or once it
// takes the focus, keeping its order, to follow `anchor` at once.
// Requires: both in the same window.
void placeAfter(QWidget* anchor, const QWidget* container);
// Moves it to come just before `next` and whatever lies inside it.
// Requires: `next` is not inside `container`.
void placeBefore(const QWidget* container, QWidget* next);

}  // namespace qiwu::ui::focus_chain
