#pragma once
// A key event as the interface translates it for the application-wide key
// handler: what the keyboard did, and what the interface knew when the event
// was taken (windows, modal state, focus).

#include "app/state/StateTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace derodedo {

enum class KeyEventType { keyDown, keyUp, flagsChanged };

// The named keys the handler distinguishes; `other` for every other named
// key (Escape has none, as on the platform the handler was shaped for).
enum class SpecialKey { none, leftArrow, rightArrow, upArrow, downArrow, carriageReturn, enter, f2, other };

// What holds the keyboard focus in the key window.
enum class KeyFocus { none, multiLineText, text, control };

// The handler's answer: let the event travel on, swallow it, or hand it to
// the focused text (which then types it).
enum class KeyAnswer { pass, consume, typeIntoFocus };

// Physical keys by their position, numbered as the handler names them; the
// interface maps its scan codes into this numbering.
namespace keycode {
constexpr std::uint16_t z = 6;
constexpr std::uint16_t tab = 48;
constexpr std::uint16_t space = 49;
constexpr std::uint16_t escape = 53;
}  // namespace keycode

struct KeyModifiers {
    bool capsLock = false;
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;
    bool operator==(const KeyModifiers&) const = default;
};

struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    KeyModifiers modifiers;
    SpecialKey special = SpecialKey::none;
    std::uint16_t code = 0;
    // The characters ignoring every modifier but Shift; none for a key that
    // types nothing.
    std::optional<std::string> characters;
    bool isRepeat = false;

    // Taken at translation.
    std::string windowID;     // the event's own window
    std::string windowTitle;
    UIToken keyWindow;        // none when no window is key
    bool modalUp = false;
    KeyFocus focus = KeyFocus::none;
};

}  // namespace derodedo
