#pragma once
// The Qt event loop as the application's main loop: posted work and delayed
// work run on the thread of the QApplication, in order.

namespace derodedo::ui {

// Installs the Qt loop for mainloop::post and postAfter; call once the
// QApplication exists, on its thread.
void installQtMainLoop();
// Restores the loop-less defaults (for tests that tear the application down).
void uninstallQtMainLoop();

}  // namespace derodedo::ui
