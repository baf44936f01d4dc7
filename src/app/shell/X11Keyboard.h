#pragma once
// What the X server says about the keyboard right now, for the questions a
// key event cannot answer: whether Caps Lock is on after its own key went
// down or up, and whether a key is still held when its release may have
// gone to another window. Each answer is none where the display is not X11.

#include <cstdint>
#include <optional>

namespace derodedo::shell::x11 {

// Caps Lock's lock as the server holds it now.
std::optional<bool> capsLockOn();
// Whether the key with this X key code (the native scan code of Qt's key
// events on X11) is down now.
std::optional<bool> keyDown(std::uint32_t keycode);

}  // namespace derodedo::shell::x11
