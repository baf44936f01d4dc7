// Strokes from the canvas on a real state: disc painting with the display
// mask in step, the commit of Add and Erase, the foot analysis choosing
// commit, re-roll or retry, dispatch by tool, and the edit flags after undo.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace derodedo::testing {
namespace {

class BrushStrokeTest : public RetouchTest {};

TEST_F(BrushStrokeTest, DiscsPaintTheirPixelsOnceWithTheDisplayMaskInStep) {
    // A scan wide enough for display cells of 3 × 3 pixels.
    auto doc = openScan(4500, 12);
    ASSERT_EQ(doc->displayScale, 3);
    s->tool = Tool::add;
    struct Case {
        Point p;
        double r;
        std::size_t painted;
    };
    // radius 0.4 paints the centre only, 0.5 a disc of radius 1; a disc at
    // the corner keeps what lies inside; a point off the image paints nothing.
    const std::vector<Case> cases = {{{100.7, 5.9}, 0.4, 1}, {{200, 5}, 0.5, 5}, {{300, 5}, 2, 13},
                                     {{0, 0}, 2, 6},          {{-10, -10}, 3, 0}, {{4499, 11}, 1, 3}};
    for (const auto& c : cases) {
        doc->openStroke.reset();
        buttons = 1;
        s->stroke({c.p}, c.r);
        ASSERT_TRUE(doc->openStroke);
        EXPECT_EQ(doc->openStroke->full.size(), c.painted) << c.p.x << "," << c.p.y << " r " << c.r;
        // Every painted pixel's display cell holds the mark, each cell listed once.
        std::set<std::int64_t> cells;
        for (const auto& [i, before] : doc->openStroke->full) {
            EXPECT_EQ(before, 0);
            const std::int64_t cell = (i / doc->width / 3) * doc->displayW + (i % doc->width) / 3;
            EXPECT_EQ((*doc->displayUser)[static_cast<std::size_t>(cell)], 1);
            cells.insert(cell);
        }
        std::set<std::int64_t> listed;
        for (const auto& [d, _] : doc->openStroke->display) EXPECT_TRUE(listed.insert(d).second);
        EXPECT_TRUE(std::includes(listed.begin(), listed.end(), cells.begin(), cells.end()) || c.painted == 0);
        // The same stretch again changes nothing and lists nothing.
        const auto before = doc->openStroke->full.size();
        s->stroke({c.p}, c.r);
        EXPECT_EQ(doc->openStroke->full.size(), before);
    }
    buttons = 0;
    s->strokeEnded();
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(count(*doc->userMask, 1), 28);
}

TEST_F(BrushStrokeTest, AddCommitsOneStepAndHealsWhileEraseOverErasedFilmStillCounts) {
    auto doc = openScan();
    blockHeals(doc);
    const auto version = doc->maskVersion;
    s->tool = Tool::add;
    drag({{10, 10}, {12, 10}}, 1);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    const auto& st = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    EXPECT_EQ(st.value, 1);
    EXPECT_EQ(st.full.size(), 9u);  // two discs of 5 sharing a pixel
    EXPECT_EQ(doc->maskVersion, version + 1);
    EXPECT_FALSE(doc->editsCommitted);
    EXPECT_TRUE(doc->hasEdits);
    EXPECT_EQ(healRequests(doc, 9, 1, false), 1u);
    EXPECT_TRUE(log.contains("maskversion: scan.tif " + std::to_string(version + 1) + " (stroke ended)"));

    // An Add over film already marked changes nothing: no step.
    drag({{10, 10}}, 1);
    EXPECT_EQ(doc->undoStack.size(), 1u);

    s->tool = Tool::erase;
    doc->hasRepair = true;  // the live heal acts on an erase only over a repair
    drag({{30, 30}}, 1);
    drag({{30, 30}}, 1);  // already erased: still a step
    ASSERT_EQ(doc->undoStack.size(), 3u);
    EXPECT_TRUE(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back()).full.empty());
    EXPECT_EQ(healRequests(doc, 0, 2, false), 1u);
    EXPECT_EQ(used("erase.strokes"), 2u);
    EXPECT_EQ(log.count("erase: scan.tif cleared 0 mask px, 0 display px"), 1u);
}

TEST_F(BrushStrokeTest, TheFiftyFirstStepDropsTheOldestAndEveryStepEmptiesRedo) {
    auto doc = openScan();
    s->tool = Tool::add;
    doc->redoStack.emplace_back(ImageDoc::Undo::Rotation{});
    for (int i = 0; i < 51; ++i) drag({{static_cast<double>(i % 60), static_cast<double>(i / 60 * 3 + 2)}}, 0.4);
    ASSERT_EQ(doc->undoStack.size(), 50u);
    EXPECT_TRUE(doc->redoStack.empty());
    // The oldest left is the second stroke (pixel 1 of row 2).
    EXPECT_EQ(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.front()).full.front().first, 2 * 64 + 1);
}

// The foot of an Add stroke on a repaired image decides between a heal, a
// re-roll and a retry note.
TEST_F(BrushStrokeTest, FootAnalysisChoosesCommitRerollOrRetry) {
    auto doc = openScan(120, 60);
    doc->hasRepair = true;
    blockHeals(doc);
    s->tool = Tool::add;
    auto markBox = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) (*doc->userMask)[static_cast<std::size_t>(y * 120 + x)] = 1;
    };
    drag({{5, 5}}, 0.4);  // makes the masks
    doc->undoStack.clear();

    // Wholly on marked film, 13 foot pixels: a re-roll, then none within 1.2 s.
    markBox(10, 10, 30, 30);
    loop.advance(5);
    drag({{20, 20}}, 2);
    EXPECT_EQ(log.count("brushrepeat: "), 1u);
    EXPECT_TRUE(doc->undoStack.empty());
    EXPECT_TRUE(log.contains("brushrepeat: foot 13, marked 13, new 0 -> reroll"));
    loop.advance(1.0);
    drag({{20, 20}}, 2);
    EXPECT_EQ(log.count("brushrepeat: "), 1u);
    EXPECT_TRUE(doc->undoStack.empty());
    // Nor during a whole-image repair of another image.
    loop.advance(2);
    s->inpainting = true;
    drag({{20, 20}}, 2);
    EXPECT_EQ(log.count("brushrepeat: "), 1u);
    s->inpainting = false;
    // Five foot pixels or fewer never re-roll.
    loop.advance(2);
    drag({{20, 20}}, 1);
    EXPECT_EQ(log.count("brushrepeat: "), 1u);

    // 41 or more marked under it and under 5 % new: re-rolls every time,
    // even during a repair; the new pixels stay marked and are saved.
    s->inpainting = true;
    (*doc->userMask)[20 * 120 + 20] = 0;  // one new pixel under 48 marked ones
    drag({{20, 20}}, 4);
    EXPECT_EQ(log.count("brushrepeat: "), 2u);
    EXPECT_TRUE(doc->undoStack.empty());
    EXPECT_EQ((*doc->userMask)[20 * 120 + 20], 1);
    s->inpainting = false;

    // Between 5 % and 20 % new: commits, heals the reopened pixels too, and
    // notes a retry.
    markBox(50, 10, 70, 30);
    (*doc->userMask)[20 * 120 + 60] = 0;  // 3 holes under the stroke
    (*doc->userMask)[20 * 120 + 61] = 0;
    (*doc->userMask)[21 * 120 + 60] = 0;
    doc->clonePinned.insert(19 * 120 + 60);  // cloned: keeps its copy
    drag({{60, 20}}, 4);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back()).full.size(), 3u);
    EXPECT_TRUE(log.contains("brushretry: foot 49, marked 46, new 3"));
    EXPECT_EQ(healRequests(doc, 48, 1, false), 1u);
    EXPECT_EQ(reopenedIn(queued(doc).back()), 45u);
}

TEST_F(BrushStrokeTest, EachToolHandsItsStrokeToItsOwner) {
    auto doc = openScan();
    // Re-heal asks the repair workflow, which wants a repair; Scratch
    // starts measuring.
    s->tool = Tool::reroll;
    drag({{10, 10}, {14, 10}}, 3);
    EXPECT_EQ(s->statusMessage.get(), "Re-heal needs a repair to redo\u2014apply one first (\u2318R).");
    s->tool = Tool::line;
    drag({{10, 10}, {30, 10}}, 3);
    EXPECT_EQ(s->statusMessage.get(), "Scratch: measuring\u2026");
    ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id); }));
    // Clone without a source refuses; Alt or Ctrl sets it; then the stroke clones.
    s->tool = Tool::clone;
    drag({{10, 10}}, 3);
    EXPECT_EQ(s->statusMessage.get(),
              "Clone: \u2318-click (or \u2325-click) the film you want to copy FROM first, then paint.");
    for (bool KeyModifiers::*key : {&KeyModifiers::option, &KeyModifiers::command}) {
        s->clearCloneSource();
        held.*key = true;
        drag({{5, 5}, {6, 6}}, 3);
        held.*key = false;
        ASSERT_TRUE(s->cloneSource.get());
        EXPECT_EQ(s->cloneSource.get()->x, 6);
        EXPECT_TRUE(s->cloneStamps.empty());
    }
    // Hand, zoom and crop do nothing.
    for (Tool t : {Tool::hand, Tool::zoom, Tool::crop}) {
        s->tool = t;
        drag({{20, 20}}, 3);
    }
    EXPECT_TRUE(doc->undoStack.empty());
    // While the repair is rebuilt the brush sleeps, but the film counts as seen.
    doc->reconstructing = true;
    doc->examined.reset();
    s->tool = Tool::add;
    drag({{40, 40}}, 3);
    EXPECT_EQ(s->statusMessage.get(), "Repairing\u2014the brush wakes when it finishes.");
    EXPECT_TRUE(doc->undoStack.empty());
    EXPECT_TRUE(doc->examined);
    doc->reconstructing = false;
    // A lasso loop left behind by a tool change is cleared at the next stroke end.
    s->lintStamps = {{{1, 1}, 2}};
    drag({{40, 40}}, 0.4);
    EXPECT_TRUE(s->lintStamps.empty());
    EXPECT_TRUE(log.contains("stroke: 1 lasso stamps abandoned under Add\u2014cleared"));
}

TEST_F(BrushStrokeTest, UndoingTheLastMarkDropsTheMasksAndCommitsTheEdits) {
    auto doc = openScan();
    s->tool = Tool::add;
    drag({{10, 10}}, 1);
    s->undoStroke();
    ASSERT_TRUE(doc->userMask);  // the redo still needs them
    EXPECT_FALSE(doc->hasEdits);
    EXPECT_TRUE(doc->editsCommitted);
    doc->redoStack.clear();
    s->refreshEditState(doc);
    EXPECT_FALSE(doc->userMask);
    EXPECT_FALSE(doc->displayUser);
}

TEST_F(BrushStrokeTest, SpaceMidStrokeTakesTheHandAtMouseUpOnlyWhileHeld) {
    openScan();
    s->tool = Tool::add;
    buttons = 1;
    s->stroke({{10, 10}}, 2);
    s->handleKeyEvent(keyEvent(KeyEventType::keyDown, " ", keycode::space));
    EXPECT_TRUE(s->spaceAskedMidStroke);
    EXPECT_EQ(s->tool.get(), Tool::add);
    buttons = 0;
    spaceHeld = false;  // let go before mouse-up
    s->strokeEnded();
    EXPECT_EQ(s->tool.get(), Tool::add);
    EXPECT_FALSE(s->spaceAskedMidStroke);

    buttons = 1;
    s->stroke({{20, 20}}, 2);
    s->handleKeyEvent(keyEvent(KeyEventType::keyDown, " ", keycode::space));
    spaceHeld = true;
    buttons = 0;
    s->strokeEnded();
    EXPECT_EQ(s->tool.get(), Tool::hand);
    EXPECT_TRUE(log.contains("space: asked mid-stroke, honored at mouse-up (saved Add)"));
    // The key-up is lost (focus left): the watchdog gives the tool back.
    spaceHeld = false;
    loop.advance(0.09);
    EXPECT_EQ(s->tool.get(), Tool::add);
}

}  // namespace
}  // namespace derodedo::testing
