#pragma once
// The one keyboard handler of every window: the canvas shortcuts, the
// spring-loaded tools (Space, Z, a held tool letter, Option on the brush),
// stepping, undo and redo, the tour's arrows and the keys that stop work,
// kept away from text entry, modal windows and the Hot Folder window.

#include "app/state/Facet.h"
#include "app/state/KeyEvent.h"
#include "app/state/Tool.h"
#include "platform/Tasks.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace derodedo {

class Settings;

class KeysFacet : public Facet<KeysFacet> {
public:
    KeysFacet(ObservableObject& o, const Settings& s, bool capsLockAtStart);

    // A press of Z or a tool letter at least this long springs back.
    static constexpr double zHoldSeconds = 0.35;
    static constexpr const char* preciseCursorNote = "DerodedoPreciseCursor";
    static constexpr const char* cancelLassoNote = "DerodedoCancelLasso";

    Published<bool> penPressureBrush;
    std::optional<Tool> toolBeforeSpace;
    std::optional<Tool> toolBeforeZ;
    double zDownAt = -std::numeric_limits<double>::infinity();
    std::set<std::string> repairMarkFilling;
    std::uint16_t zKeyCode = keycode::z;
    std::optional<Tool> toolBeforeHold;
    Tool holdTool = Tool::hand;
    double holdDownAt = -std::numeric_limits<double>::infinity();
    std::uint16_t holdKeyCode = 0;
    std::optional<Tool> toolBeforeOption;
    bool capsLockOn;
    bool canvasDragging = false;

    // A canvas drag, else any mouse button down.
    bool pointerDown() const;

    // The handler's body; the installed monitor reaches it weakly.
    KeyAnswer handleKeyEvent(const KeyEvent& event);
    // Selects a tool from its letter and arms the spring-back of a hold.
    void springSelect(Tool tool, const KeyEvent& event);
    static bool isSpaceKey(const KeyEvent& event);

private:
    enum class Restore { option, z, hold };
    void modifiersChanged(const KeyEvent& e);
    KeyAnswer commandKey(const KeyEvent& e);
    std::optional<KeyAnswer> tabKey(const KeyEvent& e);
    KeyAnswer spaceKey(const KeyEvent& e);
    std::optional<KeyAnswer> heldKeyUp(const KeyEvent& e);
    std::optional<KeyAnswer> beforeLetters(const KeyEvent& e);
    KeyAnswer letter(const KeyEvent& e);
    void momentaryZoom(const KeyEvent& e);
    void healFeatherStep(const KeyEvent& e);
    void beforeAfterToggle();
    void overlayToggle();
    void startRestore(Restore kind, Tool spring, Tool back);
    unsigned mouseButtons() const;
    bool textFocus(const KeyEvent& e) const;
};

}  // namespace derodedo
