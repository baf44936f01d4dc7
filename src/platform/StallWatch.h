#pragma once
// The main-thread stall watch: a 50 ms heartbeat on the main loop measures
// how late the main thread answers; while it is held, a thread named
// "stall-sampler" signals it (SIGPROF) for call stacks; the debug log gets
// how long the hold lasted, the MainPhase of the moment and where the main
// thread was. Waits inside a modal dialog or a nested event loop are told
// apart by the modal clock the interface feeds, and holds in which the main
// thread turns out to have been idle are logged as late timers.
//
// Times are on the steady clock, so a suspended computer is no stall.
// Stack names come from the dynamic symbol table: executables that want
// names link with ENABLE_EXPORTS.

#include <optional>
#include <string>
#include <vector>

namespace derodedo::stallwatch {

// Starts the watch once, on the main thread, for the life of the process.
// Only in the application (`paths::markRunningAsApplication`), never under
// the test host, unless `evenUnderTest`.
void startStallWatch(bool evenUnderTest = false);
// Stops the heartbeat (tests; the sampler thread then rests).
void stopStallWatch();

// The main loop is about to sleep inside a modal dialog or a nested loop
// (main thread; the interface calls it).
void modalWaitBegins();

// A sample's frames as text, innermost first: "image:symbol" joined by
// " < ", the handler's return trampoline dropped, at most 14 frames; empty
// when nothing resolves.
std::string symbolizeStallSample(const std::vector<void*>& frames);
// Whether sample text shows a main thread waiting for events: its first
// frame past the handler polls, a GLib or Qt event dispatcher is among the
// first eight, and no frame waits on a lock, a condition or a semaphore.
bool isIdleRunLoopSample(const std::string& sample);

}  // namespace derodedo::stallwatch

namespace derodedo::stallwatch::detail {
// The samples taken since the last look, latest first, as text (tests).
std::string takeSampleText();
}  // namespace derodedo::stallwatch::detail
