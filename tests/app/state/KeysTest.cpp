// The application-wide key handler on scripted key records, in virtual
// time.

#include "platform/KeyPressTimer.h"
#include "StateFixture.h"

#include "platform/Notifications.h"

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// Feeds hand-built key records to keyMonitor() and checks both the answer it gives and the state
// it leaves behind. SetUp() replaces the mouse, held-key and beep queries with fakes that tests
// steer through buttons and spaceHeld. key() sends one record and turns the loop, while
// loop.advance() moves virtual time, which decides between a tap and a hold and lets the checks
// for a released button or Space run. Records name canvas as their key window, matching the
// state's canvasWindow, unless a test swaps it to stand for another window.
class KeysTest : public StateTest {
protected:
    UIToken canvas = std::make_shared<int>(1);
    unsigned buttons = 0;
    // Three answers are possible: held, up, or nullopt where the display system cannot tell.
    std::optional<bool> spaceHeld = false;
    int beeps = 0;
    std::shared_ptr<AppState> s;

    // The fakes are in place before make(), so the state has them from its first use. They read
    // the fixture's fields at each call, which lets a test change buttons or spaceHeld at any
    // moment.
    void SetUp() override {
        ui.pressedMouseButtons = [this] { return buttons; };
        ui.keyHeld = [this](std::uint16_t code) { return code == keycode::space ? spaceHeld : std::nullopt; };
        ui.beep = [this] { ++beeps; };
        s = make();
        s->canvasWindow = canvas;
    }

    KeyEvent event(KeyEventType type, std::optional<std::string> chars, std::uint16_t code, KeyModifiers m = {}) {
        KeyEvent e;
        e.type = type;
        e.characters = std::move(chars);
        e.code = code;
        e.modifiers = m;
        e.keyWindow = canvas;
        e.windowID = "main";
        return e;
    }
    KeyEvent down(const std::string& chars, std::uint16_t code = 100, KeyModifiers m = {}) {
        return event(KeyEventType::keyDown, chars, code, m);
    }
    KeyEvent up(const std::string& chars, std::uint16_t code = 100, KeyModifiers m = {}) {
        return event(KeyEventType::keyUp, chars, code, m);
    }
    // The text starts with the Escape character as a terminal sequence would, but the code is not
    // keycode::escape, so the handler has to go by the special field.
    KeyEvent special(SpecialKey k, KeyModifiers m = {}) {
        auto e = event(KeyEventType::keyDown, std::string("\x1b[k"), 120, m);
        e.special = k;
        return e;
    }
    KeyEvent escape() { return event(KeyEventType::keyDown, std::string("\x1b"), keycode::escape); }
    // The modifiers are the complete set now down, not a difference, so flags({}) means that all
    // of them were released.
    KeyEvent flags(KeyModifiers m) { return event(KeyEventType::flagsChanged, std::nullopt, 0, m); }
    // The answer is taken before the loop turns; settle() then runs what the handler posted, so
    // checks after key() see the finished state.
    KeyAnswer key(const KeyEvent& e) {
        auto answer = s->keyMonitor(e);
        loop.settle();
        return answer;
    }
};

}  // namespace

TEST_F(KeysTest, ZTappedStaysHeldSpringsBackAfterTheButtonComesUp) {
    s->tool = Tool::add;
    key(down("z", 6));
    // The limit between tap and hold lies between 0.34 and 0.36 seconds: the first press keeps
    // Zoom, the second springs back.
    loop.advance(0.34);
    key(up("z", 6));
    loop.advance(1);
    EXPECT_EQ(s->tool.get(), Tool::zoom);  // a tap

    s->tool = Tool::add;
    key(down("z", 6));
    loop.advance(0.36);
    buttons = 1;  // a drag in progress keeps the spring tool
    key(up("z", 6));
    loop.advance(2);
    EXPECT_EQ(s->tool.get(), Tool::zoom);
    buttons = 0;
    // The release of Z came two seconds ago, so it is the button coming up that restores the tool,
    // noticed within 0.05 seconds.
    loop.advance(0.05);
    EXPECT_EQ(s->tool.get(), Tool::add);

    // Z pressed with Zoom already the tool restores nothing.
    s->tool = Tool::zoom;
    key(down("z", 6));
    loop.advance(1);
    key(up("z", 6));
    loop.advance(1);
    EXPECT_EQ(s->tool.get(), Tool::zoom);
}

TEST_F(KeysTest, AHeldToolLetterSpringsBackAndRepeatsDoNotRearm) {
    s->tool = Tool::erase;
    key(down("b", 11));
    auto repeat = down("b", 11);
    repeat.isRepeat = true;
    loop.advance(0.2);
    key(repeat);
    // The hold is measured from the first press: 0.2 + 0.3 = 0.5 seconds. If the last repeat
    // restarted it, the key-up would follow at once, count as a tap and leave Add selected.
    double downAt = s->holdDownAt;
    loop.advance(0.3);
    key(repeat);
    EXPECT_EQ(s->holdDownAt, downAt);
    key(up("b", 11));
    loop.advance(0.1);
    EXPECT_EQ(s->tool.get(), Tool::erase);

    key(down("b", 11));
    loop.advance(0.1);
    key(up("b", 11));
    loop.advance(1);
    EXPECT_EQ(s->tool.get(), Tool::add);
}

TEST_F(KeysTest, SpaceSpringsToHandOrZoomWithOptionAndWaitsForAStrokeToEnd) {
    s->tool = Tool::hand;
    EXPECT_EQ(key(down(" ", keycode::space)), KeyAnswer::consume);
    // The previous tool is recorded even when it is already the hand, so the key-up has something
    // to restore and clear.
    EXPECT_EQ(s->toolBeforeSpace, Tool::hand);
    key(flags({.option = true}));
    EXPECT_EQ(s->tool.get(), Tool::zoom);
    key(flags({}));
    EXPECT_EQ(s->tool.get(), Tool::hand);
    key(up(" ", keycode::space));
    EXPECT_FALSE(s->toolBeforeSpace);
    EXPECT_EQ(s->tool.get(), Tool::hand);

    s->tool = Tool::add;
    buttons = 1;
    // A tool change in the middle of a stroke would disturb it, so the press is consumed and
    // merely remembered in spaceAskedMidStroke.
    EXPECT_EQ(key(down(" ", keycode::space)), KeyAnswer::consume);
    EXPECT_EQ(s->tool.get(), Tool::add);
    EXPECT_TRUE(s->spaceAskedMidStroke);
    // The stroke ends with Space still held: the hand is taken then.
    spaceHeld = true;
    buttons = 0;
    // Both fakes are set before this call: the button is up and Space still reads as held, so the
    // postponed switch happens and Add is kept for the way back.
    s->strokeEnded();
    EXPECT_EQ(s->tool.get(), Tool::hand);
    EXPECT_EQ(s->toolBeforeSpace, Tool::add);
}

TEST_F(KeysTest, TheWatchdogRestoresTheToolWhenSpaceIsFoundUpWithoutItsKeyUp) {
    s->tool = Tool::lint;
    const Stamps loop1{{{5, 5}, 3}, {{9, 5}, 3}};
    s->lintStamps = loop1;  // a loop the pan left pending
    spaceHeld = true;
    key(down(" ", keycode::space));
    // Half a second with Space reported as held leaves the hand in place, so the watchdog acts on
    // the key's state and not on elapsed time.
    loop.advance(0.5);
    EXPECT_EQ(s->tool.get(), Tool::hand);
    spaceHeld = false;  // released while another window was key
    // There is no key-up record here; the poll alone has to find Space released and restore the
    // tool within 0.08 seconds.
    loop.advance(0.08);
    EXPECT_EQ(s->tool.get(), Tool::lint);
    EXPECT_TRUE(s->lintStamps.empty());
    // Going back to Lint finishes the pending loop: its stamps leave lintStamps and are kept in
    // lastLintStamps.
    EXPECT_EQ(s->lastLintStamps, loop1);

    // Where the display system cannot tell, the watchdog waits for the
    // key-up the interface sends.
    spaceHeld = std::nullopt;
    key(down(" ", keycode::space));
    loop.advance(5);
    EXPECT_EQ(s->tool.get(), Tool::hand);
    s->lintStamps = {{{7, 7}, 3}};
    // The ordinary key-up takes the same way back as the watchdog, so the stamps left pending are
    // emptied here too.
    key(up(" ", keycode::space));
    loop.advance(1);
    EXPECT_EQ(s->tool.get(), Tool::lint);
    EXPECT_TRUE(s->lintStamps.empty());
}

TEST_F(KeysTest, OptionTurnsTheBrushIntoEraseUnlessCommandIsDownAndKeepsItDuringAStroke) {
    s->tool = Tool::add;
    key(flags({.option = true, .command = true}));
    EXPECT_EQ(s->tool.get(), Tool::add);
    // Clears the modifiers so that the next record is a fresh press of Option without Command.
    key(flags({}));
    key(flags({.option = true}));
    EXPECT_EQ(s->tool.get(), Tool::erase);
    EXPECT_TRUE(s->optionHeld.get());
    // With the button down, letting go of Option is only noted. Erase stays for the whole stroke,
    // and Add returns once the button is seen up.
    buttons = 1;
    key(flags({}));
    loop.advance(1);
    EXPECT_EQ(s->tool.get(), Tool::erase);
    buttons = 0;
    loop.advance(0.05);
    EXPECT_EQ(s->tool.get(), Tool::add);

    // A missed release is caught at the next key.
    key(flags({.option = true}));
    s->toolBeforeOption = Tool::add;
    // This record carries no Option modifier, which tells the handler that the key came up unseen,
    // so the earlier tool is restored before the letter is dealt with.
    key(down("q", 12));
    EXPECT_EQ(s->tool.get(), Tool::add);
    EXPECT_FALSE(s->toolBeforeOption);
}

TEST_F(KeysTest, EscapeDropsLassoPointsCancelsHealsAndLeavesTheGrid) {
    int cancelNotes = 0;
    auto sub = notifications::observe(KeysFacet::cancelLassoNote, [&](const std::optional<bool>&) { ++cancelNotes; });
    s->tool = Tool::lint;
    // With no stamps pending there is nothing to drop, so Escape passes and no note is posted;
    // that is why cancelNotes is 1 after two presses.
    EXPECT_EQ(key(escape()), KeyAnswer::pass);
    s->lintStamps.push_back({});
    EXPECT_EQ(key(escape()), KeyAnswer::consume);
    EXPECT_TRUE(s->lintStamps.empty());
    EXPECT_EQ(cancelNotes, 1);

    auto docs = addDocs(*s, 1);
    s->select(docs[0]->id);
    s->liveHealing.modify([&](auto& ids) { ids.insert(docs[0]->id); });
    auto e = escape();
    e.focus = KeyFocus::text;  // even with a text field focused
    // With Crop as the tool, Escape passes and the heal goes on; the same record stops it once the
    // tool is Add.
    s->tool = Tool::crop;
    EXPECT_EQ(key(e), KeyAnswer::pass);
    EXPECT_NE(s->statusMessage.get(), "Healing stopped.");
    s->tool = Tool::add;
    EXPECT_EQ(key(e), KeyAnswer::consume);
    EXPECT_EQ(s->statusMessage.get(), "Healing stopped.");

    // Emptied by hand so that no live heal is left for Escape to stop and leaving the grid is what
    // remains.
    s->liveHealing = std::set<std::string>{};
    s->gridMode = true;
    auto fits = s->fitRequest.get();
    EXPECT_EQ(key(escape()), KeyAnswer::consume);
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(s->fitRequest.get(), fits + 1);
}

TEST_F(KeysTest, ArrowsStepByRowsInTheGridAndDriveTheTour) {
    auto docs = addDocs(*s, 3);
    s->select(docs[0]->id);
    s->gridMode = true;
    s->gridColumns = 4;
    // Each key's step shows in where the current image lands: a row step
    // stops at the ends, a single step wraps.
    struct Case {
        SpecialKey k;
        KeyModifiers m;
        std::size_t current;
        std::size_t selected;
    };
    // With three images and rows of four, Down from 0 would reach 4 and stops at 2, and Up from 2
    // stops at 0. Shift with Right moves to 1 and keeps 0 selected, making two. Left returns to 0
    // with one selected, and Left again wraps to 2.
    for (const auto& c : {Case{SpecialKey::downArrow, {}, 2, 1}, Case{SpecialKey::upArrow, {.option = true}, 0, 1},
                          Case{SpecialKey::rightArrow, {.shift = true}, 1, 2}, Case{SpecialKey::leftArrow, {}, 0, 1},
                          Case{SpecialKey::leftArrow, {}, 2, 1}}) {
        EXPECT_EQ(key(special(c.k, c.m)), KeyAnswer::consume);
        EXPECT_EQ(s->currentID.get(), docs[c.current]->id);
        EXPECT_EQ(s->selectedIDs->size(), c.selected);
    }
    s->gridMode = false;
    // Outside the grid, Down is a single step and wraps from the last image to the first.
    key(special(SpecialKey::downArrow));
    EXPECT_EQ(s->currentID.get(), docs[0]->id);

    s->tourStep = TourStep::detect;
    key(special(SpecialKey::rightArrow));
    EXPECT_EQ(s->tourStep.get(), TourStep::sensitivity);
    key(special(SpecialKey::upArrow));
    EXPECT_EQ(s->tourStep.get(), TourStep::detect);
    // Shift takes the arrow away from the tour: the step stays at Detect and the selection grows
    // from image 0 to image 1.
    key(special(SpecialKey::rightArrow, {.shift = true}));
    EXPECT_EQ(s->tourStep.get(), TourStep::detect);
    EXPECT_EQ(s->currentID.get(), docs[1]->id);
    EXPECT_EQ(s->selectedIDs->size(), 2u);
}

TEST_F(KeysTest, FocusModalsOtherWindowsAndTheHotFolderKeepShortcutsAway) {
    s->tool = Tool::add;
    auto g = down("g", 5);
    g.focus = KeyFocus::text;
    // Text focus is looked at before the window is, so the letter goes to the field even though
    // this window is not the canvas.
    g.keyWindow = std::make_shared<int>(2);  // any window
    EXPECT_EQ(key(g), KeyAnswer::typeIntoFocus);
    EXPECT_FALSE(s->gridMode.get());
    EXPECT_EQ(key(down("g", 5)), KeyAnswer::consume);
    EXPECT_TRUE(s->gridMode.get());
    buttons = 1;
    EXPECT_EQ(key(down("g", 5)), KeyAnswer::consume);  // with a button down: nothing
    EXPECT_TRUE(s->gridMode.get());
    buttons = 0;

    auto other = down("h", 4);
    other.keyWindow = std::make_shared<int>(3);
    EXPECT_EQ(key(other), KeyAnswer::pass);
    auto modal = down("h", 4);
    modal.modalUp = true;
    EXPECT_EQ(key(modal), KeyAnswer::pass);
    auto field = down("h", 4);
    field.focus = KeyFocus::multiLineText;
    EXPECT_EQ(key(field), KeyAnswer::pass);

    int filtered = 0;
    s->ui().hotFolderKeyDown = [&](const KeyEvent&) {
        ++filtered;
        return KeyAnswer::consume;
    };
    // The hot folder window is known by its id, or by its title when the id is empty. The first
    // pair has an unrelated title to show that the id is enough.
    for (auto [id, title] : {std::pair<std::string, std::string>{"hotfolder", "x"}, {"", "Hot Folder"}}) {
        auto e = down("h", 4);
        e.windowID = id;
        e.windowTitle = title;
        EXPECT_EQ(key(e), KeyAnswer::consume);
    }
    EXPECT_EQ(filtered, 2);
    EXPECT_EQ(s->tool.get(), Tool::add);
}

TEST_F(KeysTest, CommandKeysUndoRedoAndStopWork) {
    auto docs = addDocs(*s, 1);
    s->select(docs[0]->id);
    EXPECT_EQ(key(down("z", 6, {.command = true})), KeyAnswer::consume);
    EXPECT_EQ(beeps, 1);  // nothing to undo
    // One entry on each stack makes the moves countable: undo gives 0 and 2, redo then gives 1 and
    // 1.
    docs[0]->undoStack.emplace_back(ImageDoc::Undo::Rotation{});
    docs[0]->redoStack.emplace_back(ImageDoc::Undo::Rotation{});
    key(down("z", 6, {.command = true}));
    EXPECT_TRUE(docs[0]->undoStack.empty());
    EXPECT_EQ(docs[0]->redoStack.size(), 2u);
    key(down("Z", 6, {.shift = true, .command = true}));
    EXPECT_EQ(docs[0]->undoStack.size(), 1u);
    EXPECT_EQ(docs[0]->redoStack.size(), 1u);
    auto repeat = down("z", 6, {.command = true});
    repeat.isRepeat = true;
    // Repeats and key-ups of the shortcut are consumed without acting, so the undo stack still
    // holds one entry below.
    EXPECT_EQ(key(repeat), KeyAnswer::consume);
    EXPECT_EQ(key(up("z", 6, {.command = true})), KeyAnswer::consume);
    auto inField = down("z", 6, {.command = true});
    inField.focus = KeyFocus::multiLineText;
    // In a multi-line field the shortcut passes, leaving Command-Z to the field's own undo.
    EXPECT_EQ(key(inField), KeyAnswer::pass);
    EXPECT_EQ(docs[0]->undoStack.size(), 1u);
    EXPECT_EQ(key(down("s", 1, {.command = true})), KeyAnswer::pass);

    EXPECT_EQ(key(down(".", 47, {.command = true})), KeyAnswer::consume);  // nothing runs
    s->detecting = true;
    key(down(".", 47, {.command = true}));
    EXPECT_EQ(s->statusMessage.get(), "Canceling detection\u2026");
    s->inpainting = true;
    // Started so that the cancel has a task to stop. Unlike detection, which only reports that it
    // is canceling, the repair clears its flag at once.
    s->repairTask.start();
    key(down(".", 47, {.command = true}));
    EXPECT_EQ(s->statusMessage.get(), "Repair canceled.");
    EXPECT_FALSE(s->inpainting.get());
}

TEST_F(KeysTest, EdgeSoftnessAndBrushSizeStayInTheirRanges) {
    struct Case {
        std::int64_t stored;
        std::string chars;
        int times;
        std::int64_t value;
        std::string status;
    };
    // The stored softness is held between 0 and 8, one step per key. The two extreme values show
    // that a step from the edge of the integer range must not overflow: the largest ends at 8 and
    // the smallest at 0.
    for (const auto& c : {Case{0, "{", 3, 3, "Hardness: 3 px soft"}, Case{0, "}", 1, 0, "Hardness: hard"},
                          Case{8, "{", 1, 8, "Hardness: 8 px soft"},
                          Case{std::numeric_limits<std::int64_t>::max(), "{", 1, 8, "Hardness: 8 px soft"},
                          Case{std::numeric_limits<std::int64_t>::min(), "}", 1, 0, "Hardness: hard"}}) {
        store->set("healFeather", c.stored);
        for (int i = 0; i < c.times; ++i) key(down(c.chars, 33, {.shift = true}));
        EXPECT_EQ(store->storedInteger("healFeather"), c.value) << c.stored << c.chars;
        EXPECT_EQ(s->statusMessage.get(), c.status);
    }

    // A step down from 1.1 would go below the smallest radius and stops at 1.0, just as the step
    // up from 60 stops at 64.
    s->brushRadius = 1.1;
    key(down("[", 33));
    EXPECT_EQ(s->brushRadius.get(), 1.0);
    s->brushRadius = 60;
    key(down("]", 30));
    EXPECT_EQ(s->brushRadius.get(), 64);  // no image: the largest is 64
}

TEST_F(KeysTest, AutoCleanSwallowsEveryKeyAndEscapeStopsIt) {
    s->autoCleaning = true;
    s->autoCleanTask.start();
    // H would otherwise choose a tool; during auto-clean the key is consumed and has no effect.
    EXPECT_EQ(key(down("h", 4)), KeyAnswer::consume);
    EXPECT_NE(s->tool.get(), Tool::crop);
    EXPECT_EQ(key(escape()), KeyAnswer::consume);
    EXPECT_FALSE(s->autoCleanTask.empty());  // stopped, still winding down
}

TEST_F(KeysTest, CapsLockPostsThePreciseCursorOnlyOnAChangeAndTabTogglesPanels) {
    std::vector<std::optional<bool>> seen;
    auto sub = notifications::observe(KeysFacet::preciseCursorNote, [&](const std::optional<bool>& o) { seen.push_back(o); });
    key(flags({.capsLock = true}));
    // Shift changes here but Caps Lock does not, so three records give two notes, true and then
    // false.
    key(flags({.capsLock = true, .shift = true}));
    key(flags({}));
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false}));

    EXPECT_EQ(key(down("\t", keycode::tab)), KeyAnswer::consume);
    EXPECT_TRUE(s->panelsHidden.get());
    auto onControl = down("\t", keycode::tab);
    // With a control focused, Tab passes so that it can move the focus, and the panels stay as
    // they are.
    onControl.focus = KeyFocus::control;
    EXPECT_EQ(key(onControl), KeyAnswer::pass);
    EXPECT_TRUE(s->panelsHidden.get());
}

TEST_F(KeysTest, PTogglesBeforeAfterOnlyWithARepairAndOStoresTheOverlay) {
    auto docs = addDocs(*s, 2);
    s->select(docs[0]->id);
    EXPECT_EQ(key(down("p", 35)), KeyAnswer::consume);
    // Without a repair there is nothing to compare: P is consumed but starts no timing.
    EXPECT_FALSE(KeyPressTimer::pending());
    docs[0]->hasRepair = true;
    s->showCleaned = true;
    // The backslash does the same as P, and the press is timed under P's name.
    key(down("\\", 42));
    EXPECT_FALSE(s->showCleaned.get());
    EXPECT_TRUE(s->wantsScanShown);
    EXPECT_EQ(KeyPressTimer::pending(), std::optional<std::string>("P (scan)"));

    key(down("o", 31));
    EXPECT_EQ(store->storedBool("showOverlay"), false);
    // With Shift the same letter moves on to the next overlay color instead of switching the
    // overlay.
    key(down("O", 31, {.shift = true}));
    EXPECT_EQ(s->overlayColorChoice.get(), 1);

    key(down("s", 1, {.option = true}));
    EXPECT_TRUE(s->showSyncSheet.get());
    // An Option combination without a shortcut of its own passes on rather than being consumed.
    EXPECT_EQ(key(down("k", 40, {.option = true})), KeyAnswer::pass);
}
