#pragma once
// A modal window over one of ours comes to the top with the focus, and the
// window under it takes the focus back when it goes. A window manager does
// this for a transient dialog; without one (a bare X server) nothing does,
// and the window it blocks looks ready and takes nothing.

class QWidget;

namespace derodedo::ui {

// The visible modal window that blocks the window of `widget`
// (application-modal, or window-modal over it); none when it takes input.
QWidget* modalOver(QWidget* widget);

// Raises `window` above every window and gives it the keyboard focus.
void bringForward(QWidget* window);

}  // namespace derodedo::ui
