/*
 * Turns translated key events into tool changes and calls on the application state, and answers
 * whether each event travels on, is swallowed or goes to the focused text. The handler is a chain
 * of gates whose order matters: modifier changes, the Hot Folder window, Command shortcuts, modal
 * and window checks, Escape's cancellations and text focus all come before Tab, Space, key
 * releases and the letters. The held tools share one pattern: a press saves the tool in use in an
 * optional, and the release empties it and puts the tool back. Space restores at once, while
 * Option, Z and the tool letters go through startRestore, which waits for the pointer to come up.
 */
#include "app/state/AppState.h"

#include "platform/KeyPressTimer.h"
#include "platform/DebugLog.h"
#include "platform/MainLoop.h"
#include "platform/Notifications.h"

#include <algorithm>
#include <cctype>

namespace derodedo {

namespace {

// Seconds between two looks at the pointer while a restore waits for a drag to end; 750 waits of
// 0.04 s give the limit below.
constexpr double kRestorePoll = 0.04;
constexpr int kRestoreMaxWaits = 750;  // 30 s

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which UTF-8 bytes can be. A key without characters gives an empty text, which
// matches no letter.
std::string lower(const std::optional<std::string>& s) {
    if (!s) return {};
    std::string out = *s;
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Exact and case-sensitive, unlike a comparison through lower(); a key without characters matches
// nothing.
bool charactersAre(const KeyEvent& e, const char* text) { return e.characters && *e.characters == text; }

bool isArrow(SpecialKey k) {
    return k == SpecialKey::leftArrow || k == SpecialKey::rightArrow || k == SpecialKey::upArrow ||
           k == SpecialKey::downArrow;
}

// For the log only: a picture of 800 by 600 with 8 bits and no named color space reads "800x600
// 8-bit ?".
std::string describe(const gfx::ImageRef& image) {
    if (!image) return "none";
    std::string space = "?";
    if (const auto& cs = image->colorSpace(); cs && cs->name()) space = *cs->name();
    return std::to_string(image->width()) + "x" + std::to_string(image->height()) + " " +
           std::to_string(image->bitsPerComponent()) + "-bit " + space;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

KeysFacet::KeysFacet(ObservableObject& o, const Settings& s, bool capsLockAtStart)
    : penPressureBrush(o, s.boolOr("penPressureBrush", true)), capsLockOn(capsLockAtStart) {
    // Registered after the stored value is loaded, so only later changes are written back.
    penPressureBrush.didSet([this](const bool&) { prefs().write("penPressureBrush", penPressureBrush.get()); });
}

unsigned KeysFacet::mouseButtons() const {
    // Without the interface's hook no button counts as down.
    const auto& ui = self().ui();
    return ui.pressedMouseButtons ? ui.pressedMouseButtons() : 0u;
}

bool KeysFacet::pointerDown() const { return canvasDragging || mouseButtons() != 0; }

bool KeysFacet::isSpaceKey(const KeyEvent& e) {
    // Position or character is enough, so a key elsewhere on the keyboard that types a space works
    // too.
    if (e.code == keycode::space) return true;
    return e.characters && *e.characters == " ";
}

bool KeysFacet::textFocus(const KeyEvent& e) const {
    // A focused text field types through a text view too, so both kinds of
    // text focus count as one.
    return e.focus == KeyFocus::multiLineText || e.focus == KeyFocus::text;
}

// ---- The gates

KeyAnswer KeysFacet::handleKeyEvent(const KeyEvent& e) {
    auto& s = self();
    // Handled ahead of every window and modal check and always passed on, so the held Option and
    // the caps lock state stay current wherever the focus is.
    if (e.type == KeyEventType::flagsChanged) {
        modifiersChanged(e);
        return KeyAnswer::pass;
    }
    if (e.type == KeyEventType::keyDown) {
        // Key presses in the Hot Folder window leave here, even those with Command, so no canvas
        // shortcut fires from it. The window is known by its identifier or its title.
        bool hotFolder = e.windowID == "hotfolder" || (e.windowID != "hotfolder" && e.windowTitle == "Hot Folder");
        if (hotFolder) return s.ui().hotFolderKeyDown ? s.ui().hotFolderKeyDown(e) : KeyAnswer::pass;
    }
    // Stands before the modal check because some Command keys must work under a modal window;
    // commandKey repeats that check for undo. Releases with Command held end there too.
    if (e.modifiers.command) return commandKey(e);
    if (e.modalUp) return KeyAnswer::pass;
    // G is handed to the text explicitly, with or without Shift, and before the key window is
    // compared, so this holds for text in other windows too.
    if (e.type == KeyEventType::keyDown && !e.modifiers.control && !e.modifiers.option && lower(e.characters) == "g" &&
        textFocus(e))
        return KeyAnswer::typeIntoFocus;
    auto canvas = s.canvasWindow.lock();
    // The empty key window is refused first; otherwise it would equal an expired canvas window,
    // and keys would act with no canvas there.
    if (!e.keyWindow || e.keyWindow != canvas) return KeyAnswer::pass;

    const bool escapeDown = e.type == KeyEventType::keyDown && e.code == keycode::escape;
    // The neutral pick is the innermost mode, so Escape ends it before it can cancel anything
    // else.
    if (s.pickingNeutral.get() && escapeDown) {
        s.cancelNeutralPick();
        return KeyAnswer::consume;
    }
    // While the automatic cleaning runs, every key that gets this far is swallowed, so no tool or
    // document changes under it; Escape alone has an effect.
    if (s.autoCleaning.get()) {
        if (escapeDown && e.special == SpecialKey::none) s.cancelAutoClean();
        return KeyAnswer::consume;
    }
    if (escapeDown) {
        auto doc = s.current();
        Tool t = s.tool.get();
        // Crop and a lasso with loop points keep their Escape, so the heals go on; the points are
        // cleared later in beforeLetters. A queue entry that is present but empty does not count
        // as work. This stands before the text check, so Escape cancels heals even while a text
        // field has the focus.
        if (doc && t != Tool::crop && !(t == Tool::lint && !s.lintStamps.empty())) {
            auto queued = s.queuedHeals.find(doc->id);
            if (s.liveHealing->contains(doc->id) || (queued != s.queuedHeals.end() && !queued->second.empty())) {
                dlog("key: Esc cancels the heals");
                s.cancelLiveHeals();
                return KeyAnswer::consume;
            }
        }
    }
    // Everything below is a plain key, which belongs to the text being typed.
    if (textFocus(e)) return KeyAnswer::pass;
    // An empty answer from this and the later helpers means the key is not theirs and goes on to
    // the next step.
    if (e.type == KeyEventType::keyDown && e.code == keycode::tab)
        if (auto answer = tabKey(e)) return *answer;
    if (isSpaceKey(e)) return spaceKey(e);
    if (e.type == KeyEventType::keyUp)
        if (auto answer = heldKeyUp(e)) return *answer;
    // The releases that matter were taken by spaceKey and heldKeyUp; what follows acts on presses
    // only.
    if (e.type != KeyEventType::keyDown) return KeyAnswer::pass;
    if (auto answer = beforeLetters(e)) return *answer;
    return letter(e);
}

void KeysFacet::modifiersChanged(const KeyEvent& e) {
    auto& s = self();
    const KeyModifiers& m = e.modifiers;
    s.optionHeld = m.option;
    // Compared with the last known state, because this event comes for every modifier and the note
    // should go out only on a real change.
    if (m.capsLock != capsLockOn) {
        capsLockOn = m.capsLock;
        dlog(std::string("caps lock: ") + (capsLockOn ? "on, exact crosshair" : "off, brush ring"));
        notifications::post(preciseCursorNote, capsLockOn);
    }
    if (!m.option && toolBeforeOption) {
        // The marker is emptied at once, but the tool changes only when the pointer is up. Brush
        // is the fixed way back, since Option is armed from Brush alone.
        toolBeforeOption.reset();
        startRestore(Restore::option, Tool::erase, Tool::add);
    } else if (m.option && !toolBeforeOption && s.tool.get() == Tool::add && !toolBeforeSpace && !pointerDown() &&
               !m.command && !m.control) {
        // Armed only from Brush, with no Space hold, no pointer down and neither Command nor
        // Control, so a stroke never turns into erasing halfway.
        toolBeforeOption = Tool::add;
        s.tool = Tool::erase;
        dlog("option: held with Brush, Erase");
    }
    // While Space is held, Option or Command switches between Hand and Zoom, but only when the
    // other of the two is active, so a tool picked in the meantime stays. The saved tool is
    // untouched and still comes back with the release.
    if (toolBeforeSpace && mouseButtons() == 0) {
        bool zoomKeys = m.option || m.command;
        if (!zoomKeys && s.tool.get() == Tool::zoom) {
            s.tool = Tool::hand;
            dlog("space: Option/Cmd let go, Hand");
        } else if (zoomKeys && s.tool.get() == Tool::hand) {
            s.tool = Tool::zoom;
            dlog("space: Option/Cmd added, Zoom");
        }
    }
    s.modifierWatchEvent(e);
}

KeyAnswer KeysFacet::commandKey(const KeyEvent& e) {
    auto& s = self();
    const bool down = e.type == KeyEventType::keyDown;
    if (down && charactersAre(e, "q") && s.showSessionPicker.get()) {
        s.quitRequested();
        return KeyAnswer::consume;
    }
    // One press stops one kind of work, the repair before the detection. The key is swallowed even
    // when neither runs.
    if (down && charactersAre(e, ".")) {
        if (s.inpainting.get())
            s.cancelRepair();
        else if (s.detecting.get())
            s.cancelDetection();
        return KeyAnswer::consume;
    }
    // Folded to lower case because Shift, which makes it a redo, turns the character into a
    // capital.
    if (lower(e.characters) != "z") return KeyAnswer::pass;
    // Passing the key on leaves undo to the text field or the modal window instead of changing the
    // document behind it.
    if (e.modalUp || textFocus(e)) return KeyAnswer::pass;
    // One undo or redo for each press, so holding the keys cannot run through the whole stack.
    if (e.isRepeat) {
        dlog("key: \u2318Z auto-repeat ignored");
        return KeyAnswer::consume;
    }
    if (down) {
        auto doc = s.current();
        // A stack of -1 in the log means no document, as opposed to 0 for an empty stack.
        long stack = doc ? static_cast<long>(doc->undoStack.size()) : -1;
        bool canUndo = s.canUndo();
        dlog(std::string("key: \u2318") + (e.modifiers.shift ? "\u21E7" : "") + "Z; canUndo=" + boolText(canUndo) +
             " stack=" + std::to_string(stack) + " lintWorking=" + boolText(s.lintWorking.get()));
        if (!e.modifiers.shift) {
            // An undo with nothing left beeps if it can; a redo with nothing left does nothing.
            if (canUndo)
                s.undoStroke(false);
            else if (s.ui().beep)
                s.ui().beep();
        } else if (s.canRedo()) {
            s.redoStroke();
        }
    }
    return KeyAnswer::consume;
}

std::optional<KeyAnswer> KeysFacet::tabKey(const KeyEvent& e) {
    auto& s = self();
    // When the interface cannot tell, full keyboard access is assumed, so Tab stays with a focused
    // control instead of hiding the panels.
    bool fullAccess = s.ui().fullKeyboardAccess ? s.ui().fullKeyboardAccess() : true;
    if (fullAccess && e.focus == KeyFocus::control) {
        dlog("panels: Tab left to keyboard navigation (focus on control)");
        return std::nullopt;
    }
    const KeyModifiers& m = e.modifiers;
    // Command needs no test, since such events never reach this method. In the tour, in the grid
    // and during a mouse press Tab keeps its other uses.
    if (!m.shift && !m.control && !m.option && mouseButtons() == 0 && !s.tourStep.get() && !s.gridMode.get()) {
        // Repeats are swallowed without a toggle, or a held Tab would make the panels flicker.
        if (!e.isRepeat) s.togglePanels();
        return KeyAnswer::consume;
    }
    return std::nullopt;
}

KeyAnswer KeysFacet::spaceKey(const KeyEvent& e) {
    auto& s = self();
    if (e.type == KeyEventType::keyUp) {
        // A held key repeats on X11 as a release and a press each time: only
        // a release that is no repeat lets the key up.
        if (toolBeforeSpace && !e.isRepeat) {
            // The tool goes back before the pending loop is resolved, so that step already sees
            // the restored tool and no Space hold.
            const Tool back = *toolBeforeSpace;
            s.tool = back;
            toolBeforeSpace.reset();
            dlog("space: up via event, restored " + rawValue(back));
            s.resolvePendingLoopAfterSpace();
        }
        return KeyAnswer::consume;
    }
    if (e.type != KeyEventType::keyDown) return KeyAnswer::consume;
    // A press in the middle of a stroke changes no tool and saves none; only the wish is noted,
    // once per press.
    if (mouseButtons() != 0) {
        if (!e.isRepeat) s.spaceAskedMidStroke = true;
        dlog("space: ignored mid-stroke (" + rawValue(s.tool.get()) + ")");
        return KeyAnswer::consume;
    }
    // Saving twice would lose the way back: with Brush saved and Hand active, a second press would
    // save Hand.
    if (!e.isRepeat && !toolBeforeSpace) {
        bool zoomKeys = e.modifiers.option || e.modifiers.command;
        toolBeforeSpace = s.tool.get();
        dlog(std::string("space: down") + (zoomKeys ? " with Option/Cmd (zoom)" : "") + ", saved " +
             rawValue(*toolBeforeSpace));
        s.tool = zoomKeys ? Tool::zoom : Tool::hand;
        s.startSpaceWatchdog();
    }
    return KeyAnswer::consume;
}

std::optional<KeyAnswer> KeysFacet::heldKeyUp(const KeyEvent& e) {
    // Both holds are recognized by the physical key recorded at the press, so the release matches
    // even if its characters differ.
    const double now = mainloop::now();
    // The releases of a repeating key are no key-up: the key is still held.
    if (e.code == zKeyCode && toolBeforeZ) {
        if (e.isRepeat) return KeyAnswer::consume;
        Tool back = *toolBeforeZ;
        toolBeforeZ.reset();
        // From 0.35 s on the press was a hold: pressed at 10.0 and released at 10.5, the old tool
        // returns. Released at 10.2 it was a tap, and Zoom stays selected. The saved tool is
        // forgotten either way.
        if (now - zDownAt >= zHoldSeconds) startRestore(Restore::z, Tool::zoom, back);
        return KeyAnswer::consume;
    }
    if (e.code == holdKeyCode && toolBeforeHold) {
        if (e.isRepeat) return KeyAnswer::consume;
        Tool back = *toolBeforeHold;
        toolBeforeHold.reset();
        // The letter's own tool goes along, so the restore can tell whether it is still the
        // selected one.
        if (now - holdDownAt >= zHoldSeconds) startRestore(Restore::hold, holdTool, back);
        return KeyAnswer::consume;
    }
    return std::nullopt;
}

std::optional<KeyAnswer> KeysFacet::beforeLetters(const KeyEvent& e) {
    auto& s = self();
    const KeyModifiers& m = e.modifiers;
    // Option was saved as held, yet this key shows it up, so its release was not seen. Brush comes
    // back directly, before the key is acted on.
    if (toolBeforeOption && !m.option && !pointerDown()) {
        s.tool = Tool::add;
        toolBeforeOption.reset();
        dlog("option: recovered to Brush on key");
    }
    if (e.code == keycode::escape && s.tool.get() == Tool::lint) {
        dlog("key: Esc on the Lasso, " + std::to_string(s.lintStamps.size()) + " loop point(s) held, button " +
             std::to_string(mouseButtons()));
        // With no loop points Escape is not used up here and can still leave the grid.
        if (!s.lintStamps.empty()) {
            s.lintStamps.clear();
            notifications::post(cancelLassoNote);
            return KeyAnswer::consume;
        }
    }
    if (e.code == keycode::escape && s.gridMode.get()) {
        s.gridMode = false;
        s.fit();
        return KeyAnswer::consume;
    }
    // In a grid of five columns Up and Down move by 5, a whole row; outside the grid they move by
    // one like Left and Right.
    const int rowStep = s.gridMode.get() ? s.gridColumns : 1;
    // The tour takes the arrows before stepping does; with Shift or Option they still step through
    // the documents.
    if (s.tourStep.get() && !m.shift && !m.option && isArrow(e.special)) {
        if (e.special == SpecialKey::leftArrow || e.special == SpecialKey::upArrow)
            s.backTour();
        else
            s.advanceTour();
        return KeyAnswer::consume;
    }
    if (isArrow(e.special)) {
        int delta = e.special == SpecialKey::leftArrow    ? -1
                    : e.special == SpecialKey::rightArrow ? 1
                    : e.special == SpecialKey::upArrow    ? -rowStep
                                                          : rowStep;
        // Option is asked first, so with both modifiers down the selection is stepped, not
        // extended.
        if (m.option)
            s.stepSelected(delta);
        else if (m.shift)
            s.stepExtendingSelection(delta);
        else
            s.step(delta);
        return KeyAnswer::consume;
    }
    if ((e.special == SpecialKey::carriageReturn || e.special == SpecialKey::enter) && s.gridMode.get() &&
        s.currentID.get()) {
        s.openFromGrid(*s.currentID.get());
        return KeyAnswer::consume;
    }
    if (m.shift && e.special == SpecialKey::f2) {
        s.rotateBatch(-90, true);
        return KeyAnswer::consume;
    }
    // Option never reaches the tool letters. S is its one shortcut here, and it is swallowed even
    // when there are too few documents to sync.
    if (m.option) {
        if (lower(e.characters) == "s") {
            if (s.current() && s.docs->size() > 1) s.showSyncSheet = true;
            return KeyAnswer::consume;
        }
        return KeyAnswer::pass;
    }
    // Guarantees that letter gets a character to compare.
    if (!e.characters || e.characters->empty()) return KeyAnswer::pass;
    return std::nullopt;
}

KeyAnswer KeysFacet::letter(const KeyEvent& e) {
    auto& s = self();
    // Tools follow the character typed, not the key position, so they move with the keyboard
    // layout.
    const std::string c = lower(e.characters);
    const bool shift = e.modifiers.shift;
    if (c == "g") {
        // Ignored but still swallowed while a button is down, so the grid cannot replace the
        // canvas during a stroke.
        if (mouseButtons() == 0) s.toggleGrid();
    } else if (c == "z") {
        momentaryZoom(e);
    } else if (c == "h" || c == "v") {
        s.tool = Tool::hand;
    } else if (c == "b") {
        springSelect(Tool::add, e);
    } else if (c == "j" || c == "w") {
        springSelect(Tool::smart, e);
    } else if (c == "-") {
        s.adjustSmartCut(false);
    } else if (c == "=") {
        s.adjustSmartCut(true);
    } else if (c == "e") {
        springSelect(Tool::erase, e);
    } else if (c == "x") {
        // Swaps Brush and Erase; with another tool selected the key has no effect.
        if (s.tool.get() == Tool::add)
            s.tool = Tool::erase;
        else if (s.tool.get() == Tool::erase)
            s.tool = Tool::add;
    } else if (c == "{" || c == "}") {
        healFeatherStep(e);
    } else if (c == "l" || c == "d") {
        springSelect(Tool::lint, e);
    } else if (c == "k") {
        springSelect(Tool::line, e);
    } else if (c == "i") {
        if (s.pickingNeutral.get())
            s.cancelNeutralPick();
        else
            s.beginNeutralPick();
    } else if (c == "s") {
        springSelect(Tool::clone, e);
    } else if (c == "c") {
        s.tool = Tool::crop;
    } else if (c == "a") {
        s.tool = Tool::crop;
        s.straightenActive = true;
    } else if (c == "p" && shift) {
        // The Shift forms of P and O are tested before the plain ones, because folding the case
        // makes both look the same.
        s.showAdjusted = !s.showAdjusted.get();
    } else if (c == "p" || c == "\\") {
        auto doc = s.current();
        // Ensures the document that beforeAfterToggle uses without checking.
        if (doc && doc->hasRepair.get()) beforeAfterToggle();
    } else if (c == "o" && shift) {
        s.cycleOverlayColor();
    } else if (c == "o") {
        overlayToggle();
    } else if (c == "[") {
        // Steps by a factor of 1.25 from the radius in use: 20 goes down to 16 and back up to 20,
        // within 1 and the allowed maximum.
        s.brushRadius = std::max(s.brushRadiusInUse() / 1.25, 1.0);
    } else if (c == "]") {
        s.brushRadius = std::min(s.brushRadiusInUse() * 1.25, s.brushRadiusMax());
    } else {
        return KeyAnswer::pass;
    }
    return KeyAnswer::consume;
}

void KeysFacet::momentaryZoom(const KeyEvent& e) {
    auto& s = self();
    // A first press saves the tool to return to. A press with Zoom already selected drops any
    // saved tool, so its release leaves Zoom in place. During a Space hold nothing is saved, since
    // the current tool is itself temporary.
    if (!e.isRepeat && s.tool.get() != Tool::zoom && !toolBeforeSpace) {
        toolBeforeZ = s.tool.get();
        zDownAt = mainloop::now();
        zKeyCode = e.code;
    } else if (!e.isRepeat && s.tool.get() == Tool::zoom) {
        toolBeforeZ.reset();
    }
    s.tool = Tool::zoom;
}

void KeysFacet::springSelect(Tool t, const KeyEvent& e) {
    auto& s = self();
    if (!e.isRepeat) {
        // No spring-back when the tool is already selected, or while Z or Space holds a temporary
        // tool that must not become the way back. Otherwise Brush in use and E held for half a
        // second gives Erase, then Brush again.
        if (s.tool.get() == t || toolBeforeZ || toolBeforeSpace) {
            toolBeforeHold.reset();
        } else {
            toolBeforeHold = s.tool.get();
            holdTool = t;
            holdDownAt = mainloop::now();
            holdKeyCode = e.code;
        }
    }
    s.tool = t;
}

void KeysFacet::healFeatherStep(const KeyEvent& e) {
    auto& s = self();
    // Bring an out-of-range stored value near the range first, so the step
    // cannot overflow; the clamp below gives the same result.
    std::int64_t stored = std::clamp<std::int64_t>(prefs().typedInt("healFeather"), -1, 9);
    std::int64_t value = stored + (charactersAre(e, "{") ? 1 : -1);
    // From 4 the opening brace gives 5, shown as "5 px soft"; from 8 it gives 9, kept at 8. The
    // closing brace from 0 gives -1, stored as 0 and shown as hard.
    std::int64_t clamped = std::clamp<std::int64_t>(value, 0, 8);
    prefs().write("healFeather", clamped);
    s.statusMessage = value <= 0 ? std::string("Hardness: hard") : "Hardness: " + std::to_string(clamped) + " px soft";
}

void KeysFacet::beforeAfterToggle() {
    auto& s = self();
    auto doc = s.current();
    // Marked before the flip, so the label names the side about to be shown.
    KeyPressTimer::mark(s.showCleaned.get() ? "P (scan)" : "P (repaired)");
    s.showCleaned = !s.showCleaned.get();
    gfx::ImageRef scan = doc->scan ? doc->scan->cgImage : nullptr;
    dlog("ptoggle: " + doc->name() + " now " + (s.showCleaned.get() ? "repaired" : "scan") + "; doc " +
         std::to_string(doc->width) + "x" + std::to_string(doc->height) + ", scan " + describe(scan) + ", repaired " +
         describe(doc->cleanedImage));
    s.wantsScanShown = !s.showCleaned.get();
}

void KeysFacet::overlayToggle() {
    auto& s = self();
    // As with P, the label tells the state the key leads to, because it is read before the flip.
    KeyPressTimer::mark(s.showOverlay.get() ? "O (marks off)" : "O (marks on)");
    s.showOverlay = !s.showOverlay.get();
    prefs().write("showOverlay", s.showOverlay.get());
    s.scheduleOverlayRefresh("KeysFacet", __LINE__);
}

// ---- Spring-back

namespace {

// Runs again until the pointer is up or the waits are used up, then restores. Each round holds the
// state weakly, so a waiting restore does not keep it alive and ends quietly once it is gone.
void restoreTick(std::weak_ptr<AppState> weak, int kind, Tool spring, Tool back, int waits) {
    auto s = weak.lock();
    if (!s) return;
    if (s->pointerDown() && waits < kRestoreMaxWaits) {
        mainloop::postAfter(kRestorePoll, [weak, kind, spring, back, waits] {
            restoreTick(weak, kind, spring, back, waits + 1);
        });
        return;
    }
    // Another tool was chosen during the wait, and that choice wins over the spring-back.
    if (s->tool.get() != spring) return;
    s->tool = back;
    switch (kind) {
    case 0: dlog("option: let go, Brush"); break;
    case 1: dlog("z: held, restored " + rawValue(back)); break;
    default: dlog("tool key: held " + rawValue(spring) + ", restored " + rawValue(back)); break;
    }
}

}  // namespace

void KeysFacet::startRestore(Restore kind, Tool spring, Tool back) {
    std::weak_ptr<AppState> weak = self().weak_from_this();
    // The kind is private to the class, so the free function gets it as a number; it only selects
    // the log line.
    int k = kind == Restore::option ? 0 : kind == Restore::z ? 1 : 2;
    // Even the first look is posted, so the tool never changes inside the key event itself.
    mainloop::post([weak, k, spring, back] { restoreTick(weak, k, spring, back, 0); });
}

}  // namespace derodedo
