#pragma once
// Tells the stall watch when the main loop goes to sleep inside a modal
// dialog or a nested event loop, so that a wait there is not a stall.

namespace derodedo::shell {

// Watches the main thread's event dispatcher (after QApplication exists).
void installModalClock();

}  // namespace derodedo::shell
