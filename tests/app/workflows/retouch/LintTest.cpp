// The Dedu Rariv on a real state: the loop's region, the tile plan, the size
// limits and the confirmation, the sweep of a real speck with its record,
// stale results, the queue and cancel, and the three outcomes of a find.

#include "RetouchFixture.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

using Tile = BrushFacet::LintTile;

// The helpers build the inputs at three levels: raw points for a drag through the canvas, stamps
// for calling the region code directly, and finished finds for applyLint. A test can thus enter
// the sweep at the stage it checks. Full sweeps run asynchronously, so those tests pump until
// lintWorking falls before they read marks.
class LintTest : public RetouchTest {
protected:
    // A loop of `n` points on a circle.
    static std::vector<Point> circle(double cx, double cy, double radius, int n) {
        std::vector<Point> out;
        for (int i = 0; i < n; ++i) {
            // The angle stops one step short of a full turn, so the first point is not repeated at
            // the end. Sixteen points therefore give sixteen stamps, the number the sweep record
            // and the log are checked for.
            const double a = 2 * M_PI * i / n;
            out.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
        }
        return out;
    }
    static Stamps stamps(const std::vector<Point>& points, double r) {
        Stamps out;
        for (const auto& p : points) out.push_back({p, r});
        return out;
    }
    // The count is passed separately and not worked out from the indices. It is the number the
    // status line reports as marks, so a test may call two adjoining rows of pixels 3 marks.
    LintRoller::Found found(std::vector<int> indices, int count = 1, double sigma = 6) {
        return LintRoller::Found{std::move(indices), sigma, count};
    }
};

// Tiles are at most 1536 px a side and start 1488 px apart, so neighbours share 48 px. The last
// tile is cut to what is left: a width of 1537 gives a second tile at 1488 that is 49 px wide.
// Tiles are listed row by row, and the order is part of the comparison.
TEST_F(LintTest, TilePlans) {
    struct Case {
        int cw, ch;
        std::vector<Tile> tiles;
    };
    const std::vector<Case> cases = {
        {1536, 1536, {{0, 0, 1536, 1536}}},
        {1537, 1536, {{0, 0, 1536, 1536}, {1488, 0, 49, 1536}}},
        {3000, 1000, {{0, 0, 1536, 1000}, {1488, 0, 1512, 1000}}},
        {3000, 3000, {{0, 0, 1536, 1536}, {1488, 0, 1512, 1536}, {0, 1488, 1536, 1512}, {1488, 1488, 1512, 1512}}},
        {10, 0, {}},
    };
    for (const auto& c : cases) {
        // A region of ones keeps every tile in the plan, so this table checks geometry alone. With
        // a height of 0 the region has no bytes and the expected plan is empty.
        std::vector<std::uint8_t> full(static_cast<std::size_t>(c.cw) * c.ch, 1);
        EXPECT_EQ(BrushFacet::lintTiles(c.cw, c.ch, full), c.tiles) << c.cw << "x" << c.ch;
    }
    // Only tiles holding part of the region; one tile whatever it holds.
    std::vector<std::uint8_t> left(3000 * 1000, 0);
    // This is pixel (100, 500). The second tile starts at x = 1488, so it holds no part of the
    // region and drops out of the plan.
    left[500 * 3000 + 100] = 1;
    EXPECT_EQ(BrushFacet::lintTiles(3000, 1000, left), (std::vector<Tile>{{0, 0, 1536, 1000}}));
    // A crop that fits one tile keeps that tile even when its region is empty; the dropping of
    // empty tiles applies to plans with more than one.
    std::vector<std::uint8_t> empty(1536 * 1536, 0);
    EXPECT_EQ(BrushFacet::lintTiles(1536, 1536, empty).size(), 1u);
}

TEST_F(LintTest, RegionsFromDiscsOutlineAndFill) {
    auto area = [](const std::vector<std::uint8_t>& r) { return std::count(r.begin(), r.end(), std::uint8_t{1}); };
    // A click of radius 10: its disc; of radius 1: a disc of radius 2.
    EXPECT_EQ(area(BrushFacet::lintRegion({{{50, 50}, 10}}, 0, 0, 101, 101)), 317);
    EXPECT_EQ(area(BrushFacet::lintRegion({{{50, 50}, 1}}, 0, 0, 101, 101)), 13);
    // Two stamps: a stroke, not closed.
    auto two = BrushFacet::lintRegion({{{20, 50}, 1}, {{80, 50}, 1}}, 0, 0, 101, 101);
    // The stamps are 60 px apart, so the pixel halfway between them is set only if the path is
    // joined up. Five rows higher lies outside the stroke, whose radius of 1 is raised to 2.
    EXPECT_EQ(two[50 * 101 + 50], 1);
    EXPECT_EQ(two[45 * 101 + 50], 0);
    // Eight or more stamps: discs of 2 and the enclosed area.
    auto loop = BrushFacet::lintRegion(stamps(circle(50, 50, 30, 24), 20), 0, 0, 101, 101);
    EXPECT_EQ(loop[50 * 101 + 50], 1);
    // The pixel is 34 px from the centre. The loop's radius of 30 plus the 2 px disc ends at 32,
    // whereas the stamps' own radius of 20 would reach 50.
    EXPECT_EQ(loop[50 * 101 + 84], 0);  // a disc of 20 would have reached it
    // A 24-sided outline is a little smaller than its circle, and the discs add a rim outside it.
    // The expected area is therefore that of a circle of radius 31, with a tolerance of 200 px.
    EXPECT_NEAR(static_cast<double>(area(loop)), M_PI * 31 * 31, 200);
}

// Both limits are inclusive: exactly 24 MP runs unasked, exactly 64 MP asks first, and anything
// above is refused without a question. The margin reaches 40 px past each outer stamp, so stamps
// at 40 and 5959 span 0 to 5999, which is 6000 px. The image is 8013 px high so that the third
// box, 8000 x 8013, can pass 64 MP without being clipped.
TEST_F(LintTest, BoxLimitsAskOrRefuse) {
    launch();
    auto docs = addDocs(*s, 1, 8000, 8013);
    s->select(docs[0]->id);
    loop.settle();
    auto doc = s->current();
    ASSERT_TRUE(doc);
    struct Case {
        Stamps stamps;
        bool asks, refused;
    };
    // Stamps of radius 0 with the 40-pixel margin: 24 MP exactly, 64 exactly, 64.1.
    const std::vector<Case> cases = {
        {{{{40, 40}, 0}, {{5959, 3959}, 0}}, false, false},
        {{{{40, 40}, 0}, {{7959, 7959}, 0}}, true, false},
        {{{{40, 40}, 0}, {{7959, 7972}, 0}}, false, true},
    };
    for (const auto& c : cases) {
        // The script is set afresh for each case, so an answer left unused by a case that does not
        // ask cannot pile up for the next one.
        alerts->script = {answer(1)};  // Cancel
        const auto shown = alerts->shown.size();
        const auto ticks = s->lintDoneTick.get();
        s->lintResolve(c.stamps, false);
        EXPECT_EQ(alerts->shown.size(), shown + (c.asks ? 1u : 0u));
        // A refusal moves the done tick before lintResolve returns. A cancelled question leaves it
        // alone, and so does a sweep that has just been let through.
        EXPECT_EQ(s->lintDoneTick.get(), ticks + (c.refused ? 1 : 0));
        if (c.refused) {
            EXPECT_EQ(s->statusMessage.get(),
                      "Dedu Rariv: that area is too big\u2014circle a smaller patch (or run Detect).");
        }
    }
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown[0].message, "Sweep 64 megapixels?");
    EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Sweep It", "Cancel"}));
    // Sizes are rounded in the text: the image has 64.1 MP and is reported as 64, the same as the
    // box.
    EXPECT_NE(alerts->shown[0].informativeText.find("This selection covers 64 MP of a 64 MP image"), std::string::npos);
    // The unasked 24 MP box went on to its region; the cancelled one did not.
    EXPECT_EQ(log.count("lintpath: "), 1u);
}

TEST_F(LintTest, ALoopAroundASpeckMarksItAndHealsInsideTheLoop) {
    auto doc = openScan(200, 160, false, {{100, 80}});
    blockHeals(doc);
    s->tool = Tool::lint;
    drag(circle(100, 80, 12, 16), 3);
    EXPECT_TRUE(s->lintWorking.get());
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: looking\u2026");
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get(); }));
    ASSERT_EQ(doc->undoStack.size(), 1u);
    const auto& st = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    EXPECT_GE(st.full.size(), 9u);
    EXPECT_EQ((*doc->userMask)[80 * 200 + 100], 1);
    EXPECT_EQ(healRequests(doc, st.full.size(), 1, true), 1u);
    ASSERT_TRUE(queued(doc).back().clip);
    // The crop is the loop's span plus the stamp radius and the margin on both sides: x runs from
    // 88 - 3 - 40 = 45 to 112 + 3 + 40 = 155, which is 111 px. The queued heal carries the same
    // crop as its clip.
    EXPECT_EQ(queued(doc).back().clip->cw, 111);
    EXPECT_EQ(used("lint.sweeps"), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line holds the circled area, which is not pinned here.
    EXPECT_EQ(s->statusMessage.get().rfind("1 mark \u00B7 tight sweep\u2014best mark only (", 0), 0u);
    EXPECT_EQ(s->lintStatusLine, s->statusMessage.get());
    ASSERT_EQ(s->lintSweeps[doc->id].size(), 1u);
    const auto& rec = s->lintSweeps[doc->id][0];
    EXPECT_EQ(rec.w, 111);
    EXPECT_EQ(rec.stamps.size(), 16u);
    EXPECT_EQ(rec.proposedPixels, static_cast<int>(st.full.size()));
    EXPECT_TRUE(log.contains("sweep: recorded #1 111x111 path=16 proposed="));
    // The clean film beside it reads clean.
    drag(circle(40, 40, 12, 16), 3);
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get(); }));
    EXPECT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: nothing here\u2014the film reads clean.");
    // A sweep that finds nothing is still recorded, although it adds no undo step.
    EXPECT_EQ(s->lintSweeps[doc->id].size(), 2u);
}

// Grass on a slide: long bright blades, and one wide loop drawn around a
// dark fibre and a dark speck among them. The loop marks the dirt it
// encloses, not the blades that run through it, though the blades hold more
// bright pixels inside the loop than the dirt dark ones.
TEST_F(LintTest, AWideLoopMarksTheDirtItEnclosesNotTheBladesRunningThroughIt) {
    launch();
    s->canvasWindow = canvas;
    const int W = 400, H = 300;
    // Over its 280 rows a blade drifts 42 px to the right. Only the blades starting at 150 and 245
    // cross the loop, and both leave it at top and bottom; the outer two stay outside.
    auto blade = [](int x, int y, int bx, int top) {
        // Slanted a little, 2 px wide, 280 px long.
        const double cx = bx + 0.15 * (y - top);
        return y >= top && y < top + 280 && std::fabs(x - cx) < 1.0;
    };
    auto fibre = [](int x, int y) {
        return x >= 170 && x <= 235 && std::fabs(y - (125 + 8 * std::sin((x - 170) / 9.0))) < 1.0;
    };
    auto speck = [](int x, int y) { return (x - 215) * (x - 215) + (y - 185) * (y - 185) <= 9; };
    const std::vector<std::pair<int, int>> blades = {{60, 10}, {150, 10}, {245, 10}, {320, 10}};
    auto onBlade = [&](int x, int y) {
        for (auto [bx, top] : blades)
            if (blade(x, y, bx, top)) return true;
        return false;
    };
    auto path = writePicture("grass.tif", W, H, [&](int x, int y) -> std::array<std::uint8_t, 3> {
        // The grain is hashed from the coordinates, so a pixel's value does not depend on the
        // order in which pixels are written. It spans -6 to 6, giving film between 94 and 106.
        std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        int g = 100 + static_cast<int>(h % 13) - 6;
        if (onBlade(x, y)) g = 200;
        if (fibre(x, y)) g = 45;
        if (speck(x, y)) g = 35;
        const auto v = static_cast<std::uint8_t>(g);
        return {v, v, v};
    });
    openAndSelect({path});
    auto doc = s->current();
    ASSERT_TRUE(doc);
    blockHeals(doc);
    s->tool = Tool::lint;
    drag(circle(200, 150, 105, 48), 3);
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get(); }));
    ASSERT_TRUE(doc->userMask);
    const auto& marks = *doc->userMask;
    int fibrePx = 0, fibreMarked = 0, speckMarked = 0, bladeMarked = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool marked = marks[static_cast<std::size_t>(y) * W + x] == 1;
            if (fibre(x, y)) ++fibrePx, fibreMarked += marked;
            if (speck(x, y)) speckMarked += marked;
            // The loop has a radius of 105. Counting blade pixels only within 100 keeps the check
            // to those well inside it.
            if (onBlade(x, y) && std::hypot(x - 200, y - 150) < 100) bladeMarked += marked;
        }
    EXPECT_TRUE(log.contains("lintsign: keeping DARK marks"));
    // Three quarters of the fibre must be marked, written as a product to stay in whole numbers.
    // The speck below is a disc of 29 px, of which 20 are enough.
    EXPECT_GE(fibreMarked * 4, fibrePx * 3) << fibreMarked << " of " << fibrePx << " fibre px";
    EXPECT_GE(speckMarked, 20);
    EXPECT_EQ(bladeMarked, 0);
}

TEST_F(LintTest, QueuedLoopsCancelAndStaleResults) {
    auto doc = openScan(200, 160, false, {{100, 80}, {40, 40}});
    s->tool = Tool::lint;
    drag(circle(100, 80, 12, 16), 3);
    ASSERT_TRUE(s->lintWorking.get());
    // A loop finished meanwhile waits; undo can take it back.
    drag(circle(40, 40, 12, 16), 3);
    ASSERT_EQ(s->queuedLintLoops.size(), 1u);
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: queued\u2014finishing the last loop first.");
    EXPECT_TRUE(s->canUndo());
    s->undoStroke();
    EXPECT_TRUE(s->queuedLintLoops.empty());
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: loop taken back.");
    // Queued again, then the first result drains the queue before it applies.
    drag(circle(40, 40, 12, 16), 3);
    // The undo count is part of the wait because each loop circles its own speck and should leave
    // one step. Two steps mean that the queued loop has been applied as well as the first.
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get() && s->queuedLintLoops.empty() && doc->undoStack.size() == 2; }));
    EXPECT_TRUE(log.contains("lint: running the queued loop (16 stamps, 0 still waiting)"));

    // Cancel while a sweep runs and loops wait (one on another image).
    drag(circle(100, 80, 14, 16), 3);
    ASSERT_TRUE(s->lintWorking.get());
    // This entry is put in the queue by hand under another image's id, to show that a cancel
    // empties the whole queue and not just the shown image's loops.
    s->queuedLintLoops.push_back({"another", stamps(circle(10, 10, 5, 8), 3)});
    drag(circle(40, 40, 14, 16), 3);
    ASSERT_EQ(s->queuedLintLoops.size(), 2u);
    s->cancelLint();
    EXPECT_TRUE(s->queuedLintLoops.empty());
    EXPECT_FALSE(s->lintWorking.get());
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: canceled\u2014nothing marked.");
    // The cancelled sweep still reports back later. The test waits until that result has been
    // recognised as stale, since checking the undo stack earlier would prove nothing about it.
    ASSERT_TRUE(pump([&] { return log.contains("lint: stale sweep "); }));
    EXPECT_TRUE(log.contains("lintcancel: task stopped "));
    EXPECT_EQ(doc->undoStack.size(), 2u);
}

TEST_F(LintTest, AResultForAnImageNoLongerShownIsDroppedWithItsQueue) {
    launch();
    // Both scans have a speck at the same place, so the late result would leave an undo step on
    // whichever image it was wrongly applied to. Both stacks must stay empty.
    auto a = writeScanDepth("a.tif", 200, 160, false, {{100, 80}});
    auto b = writeScanDepth("b.tif", 200, 160, false, {{100, 80}});
    openAndSelect({a, b});
    auto docA = s->current();
    s->tool = Tool::lint;
    drag(circle(100, 80, 12, 16), 3);
    drag(circle(40, 40, 12, 16), 3);
    ASSERT_EQ(s->queuedLintLoops.size(), 1u);
    selectAndWait(docNamed("b.tif"));
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get(); }));
    EXPECT_TRUE(s->queuedLintLoops.empty());
    EXPECT_TRUE(log.contains("lint: dropped a queued loop (16 stamps)\u2014it was drawn on another image"));
    EXPECT_TRUE(docA->undoStack.empty());
    EXPECT_TRUE(docNamed("b.tif")->undoStack.empty());
}

TEST_F(LintTest, ATiledSweepMergesItsTilesAndACancelStopsIt) {
    auto doc = openScan(1700, 1700, false, {{300, 300}, {1500, 1500}});
    s->tool = Tool::lint;
    // The midpoints of the sides bring the square to eight stamps, the number from which a path is
    // closed and filled. With the 3 px radius and the margin it spans 17 to 1683, hence the 1667
    // px crop. That is more than one tile in each direction, so four are planned.
    const std::vector<Point> square = {{60, 60}, {900, 60}, {1640, 60}, {1640, 900}, {1640, 1640},
                                       {900, 1640}, {60, 1640}, {60, 900}};
    drag(square, 3);
    EXPECT_TRUE(log.contains("lint: tiled sweep, 4 tiles over 1667x1667, "));
    ASSERT_TRUE(pump([&] { return !s->lintWorking.get(); }));
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ((*doc->userMask)[300 * 1700 + 300], 1);
    EXPECT_EQ((*doc->userMask)[1500 * 1700 + 1500], 1);
    EXPECT_EQ(s->statusMessage.get().rfind("2 marks \u00B7 wide sweep\u2014every mark (", 0), 0u);

    // Cancelled at once: nothing of it is ever marked.
    s->undoStroke();
    drag(square, 3);
    s->cancelLint();
    ASSERT_TRUE(pump([&] { return log.contains("lint: stale sweep "); }));
    EXPECT_TRUE(doc->undoStack.empty());
    // The undo cleared the first sweep's marks, so a zero here shows that the cancelled sweep did
    // not set them again.
    EXPECT_EQ((*doc->userMask)[300 * 1700 + 300], 0);
}

TEST_F(LintTest, FindsAreNewAlreadyMarkedOrMixed) {
    auto doc = openScan(100, 50);
    blockHeals(doc);
    const int W = 100;
    // 12 new pixels in one mark.
    std::vector<int> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(10 * W + 10 + i);
    s->applyLint(found(twelve), std::nullopt, false, true, 300);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back()).full.size(), 12u);
    EXPECT_EQ(s->statusMessage.get(), "1 mark \u00B7 tight sweep\u2014best mark only (300 px circled)");
    EXPECT_EQ(used("lint.sweeps"), 1u);

    // All already marked: a re-heal over one stamp per 4-connected group.
    std::vector<int> again = twelve;
    again.push_back(30 * W + 50);
    (*doc->userMask)[30 * W + 50] = 1;
    // The 13 px are the twelve from before and one lone pixel, all marked by now. Such a find
    // changes no mask byte, so it adds no undo step and does not count as another sweep; it is
    // handed on as a re-heal.
    s->applyLint(found(again, 2), std::nullopt, false, false, 900);
    EXPECT_EQ(doc->undoStack.size(), 1u);
    EXPECT_TRUE(log.contains("lint: all 13 px already marked -> reroll"));
    // The re-heal reports its own refusal: this image has no repair.
    EXPECT_EQ(s->statusMessage.get(), "Re-heal needs a repair to redo\u2014apply one first (\u2318R).");
    EXPECT_EQ(used("lint.sweeps"), 1u);

    // Mixed: 10 new (one of them erased by hand) and 40 marked.
    for (int i = 0; i < 40; ++i) (*doc->userMask)[static_cast<std::size_t>(40 * W + i)] = 1;
    (*doc->userMask)[41 * W + 5] = 2;
    std::vector<int> mixed;
    for (int i = 0; i < 40; ++i) mixed.push_back(40 * W + i);
    for (int i = 0; i < 10; ++i) mixed.push_back(41 * W + i);
    s->applyLint(found(mixed, 3), std::nullopt, false, false, 900);
    ASSERT_EQ(doc->undoStack.size(), 2u);
    const auto st = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    // Only the ten pixels of row 41 change the mask, so only they enter the undo step. The heal
    // covers all 50, with the 40 already marked ones reopened.
    EXPECT_EQ(st.full.size(), 10u);
    EXPECT_EQ(healRequests(doc, 50, 1, true), 1u);
    EXPECT_EQ(reopenedIn(queued(doc).back()), 40u);
    EXPECT_EQ(s->statusMessage.get(), "3 marks \u00B7 wide sweep\u2014every mark (900 px circled)");
    s->undoStroke();
    // Undo puts back each pixel's earlier byte instead of clearing it: the hand-erased pixel
    // returns to 2 and its untouched neighbour to 0.
    EXPECT_EQ((*doc->userMask)[41 * W + 5], 2);
    EXPECT_EQ((*doc->userMask)[41 * W + 6], 0);

    // Nothing found: why, and the mask untouched.
    s->applyLint(std::nullopt, std::nullopt, true);
    EXPECT_EQ(s->statusMessage.get(),
              "Dedu Rariv: that mark is wider than the lasso can measure\u2014use Clone (S) or a brush stroke.");
    // The third argument alone separates the two messages for an empty find: true reports a mark
    // too wide to measure, false reports clean film.
    s->applyLint(std::nullopt, std::nullopt, false);
    EXPECT_EQ(s->statusMessage.get(), "Dedu Rariv: nothing here\u2014the film reads clean.");
    EXPECT_EQ(doc->undoStack.size(), 1u);
}

TEST_F(LintTest, TwoFoundPixelsInOneDisplayCellListTheCellOnce) {
    auto doc = openScan(4500, 12);
    ASSERT_EQ(doc->displayScale, 3);
    // The indices are pixels (30, 3) and (31, 3). At a display scale of 3 both fall in cell (10,
    // 1), so the full list has two entries and the display list one.
    s->applyLint(found({4500 * 3 + 30, 4500 * 3 + 31}), std::nullopt);
    const auto& st = std::get<ImageDoc::Undo::Stroke>(doc->undoStack.back());
    EXPECT_EQ(st.full.size(), 2u);
    EXPECT_EQ(st.display.size(), 1u);
}

TEST_F(LintTest, SingleSweepLimitComesFromTheDefaultsKeyBeforeTheEnvironment) {
    launch();
    setKnob("DERODEDO_LINTSINGLEMAX", "777");
    EXPECT_EQ(s->lintSingleMax(), 777);
    // Text that is not a number gives the default of 4000. The knob still holds it when the stored
    // 12000 is read below.
    setKnob("DERODEDO_LINTSINGLEMAX", "seven");
    EXPECT_EQ(s->lintSingleMax(), 4000);
    store->set("DERODEDO_LINTSINGLEMAX", std::string("12000"));
    EXPECT_EQ(s->lintSingleMax(), 12000);
    clearKnob("DERODEDO_LINTSINGLEMAX");
}

}  // namespace
}  // namespace derodedo::testing
