#pragma once
// Where a window of its own (Settings, the Hot Folder window) opens: over
// the middle of the main window. Left to it, a window manager puts a new
// window at the screen's corner or on the filmstrip.

class QWidget;

namespace derodedo::ui {

// The main window's object name.
inline constexpr const char* mainWindowName = "MainWindow";

// The main window while it shows; none otherwise.
QWidget* visibleMainWindow();

// Moves `window` (at its present size) so that its middle is over the
// middle of `over`, whole on `over`'s screen and its title bar never above
// the screen's top.
void centreOver(QWidget& window, const QWidget& over);

// The same over the main window; nothing when it does not show.
void centreOverMainWindow(QWidget& window);

}  // namespace derodedo::ui
