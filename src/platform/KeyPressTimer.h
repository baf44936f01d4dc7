#pragma once
// How long a key press takes to show its effect on screen: the key handler
// marks the press, the view that puts the effect on screen says it landed,
// and the delay goes to the debug log once. Main thread only.

#include <optional>
#include <string>

namespace derodedo::KeyPressTimer {

// Notes a press now, replacing any press still pending.
void mark(const std::string& name);
// With a press pending: logs "keytime: NAME on screen in MS ms (WHAT)" and
// forgets the press. Otherwise nothing.
void landed(const std::string& what);
// The pending press's name, if any.
std::optional<std::string> pending();

}  // namespace derodedo::KeyPressTimer
