// The filmstrip's and the grid's sizes and texts held to their tables.

#include "ui/window/StripRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo::ui::strip;

// The rows fit two formulas. A horizontal strip is never less than 130 across, and its cell side
// is (cross - 68) / 0.72: 200 gives 132 / 0.72 = 183.3. A vertical strip keeps its size and the
// side is size - 24, so 120 gives 96.
TEST(FilmstripRules, StripSizeAndCellSidePerOrientation) {
    struct Case {
        bool horizontal;
        double size, cross, side;
    };
    const Case cases[] = {
        {true, 92, 130, 86.1},  {true, 120, 130, 86.1}, {true, 200, 200, 183.3},
        {true, 300, 300, 322.2}, {false, 120, 120, 96},  {false, 92, 92, 68},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(stripCrossSize(c.horizontal, c.size), c.cross) << c.size;
        EXPECT_NEAR(cellSide(c.horizontal, c.size), c.side, 0.05) << c.horizontal << " " << c.size;
    }
    // Nonsense never gives a cell smaller than 44.
    EXPECT_EQ(cellSide(true, std::nan("")), 44);
}

// The lane is the room kept for a cell, known from the header before any thumbnail exists; the
// drawn aspect is that of the picture shown in it. The two may differ, as in the row without a
// header, where the lane has 1.25 and the picture 1.5.
TEST(FilmstripRules, LaneAndDrawnAspect) {
    struct Case {
        const char* what;
        CellInputs in;
        bool horizontal;
        double laneW, laneH, aspect;
    };
    const SizeF thumb{300, 200};
    const Case cases[] = {
        {"header aspect, horizontal", {1.5, 1.0, {}, 0, 0, thumb}, true, 135, 90, 1.5},
        {"no header: the lane aspect", {{}, 1.25, {}, 0, 0, {}}, false, 100, 80, 1.5},
        {"quarter turn inverts lane and picture", {1.5, 1.0, {}, 0, 90, thumb}, false, 100, 150, 2.0 / 3},
        {"270 as 90", {1.5, 1.0, {}, 0, -90, thumb}, false, 100, 150, 2.0 / 3},
        {"half turn changes nothing", {1.5, 1.0, {}, 0, 180, thumb}, false, 100, 100 / 1.5, 1.5},
        {"no thumbnail turned: 2:3 placeholder", {1.5, 1.0, {}, 0, 90, {}}, false, 100, 150, 2.0 / 3},
        {"crop of zero width ignored by the lane", {1.5, 1.0, UnitRect{0, 0, 0, 1}, 0, 0, {}}, false, 100,
         100 / 1.5, 1.5},
        {"left half crop", {1.5, 1.0, UnitRect{0, 0, 0.5, 1}, 0, 0, thumb}, false, 100, 100 / 0.75, 0.75},
        {"empty thumbnail", {1.5, 1.0, {}, 0, 90, SizeF{0, 200}}, false, 100, 150, 1.5},
    };
    for (const auto& c : cases) {
        // A vertical lane has the full side as width and derives its height: 100 / 1.5. A
        // horizontal one has 0.72 of the side as height and derives its width: 125 gives 90, then
        // 90 × 1.5 = 135.
        const SizeF l = lane(c.in, c.horizontal ? 125 : 100, c.horizontal);
        EXPECT_NEAR(l.width, c.laneW, 1e-9) << c.what;
        EXPECT_NEAR(l.height, c.laneH, 1e-9) << c.what;
        EXPECT_NEAR(drawnAspect(c.in), c.aspect, 1e-9) << c.what;
    }
    // A straightened crop keeps its straightened shape: a full crop at 90°
    // of straighten is the picture on its side.
    CellInputs tilted{1.5, 1.0, UnitRect{0, 0, 1, 1}, 90, 0, {}};
    EXPECT_NEAR(lane(tilted, 100, false).height, 150, 1e-6);
    // A lane aspect of zero gives a 3:2 lane, not an endless one.
    CellInputs zero{{}, 0.0, {}, 0, 0, {}};
    EXPECT_NEAR(lane(zero, 100, false).height, 100 / 1.5, 1e-9);
}

// The drawn size is the largest of that aspect inside the lane: 2.0 is bound by the width, 0.5 by
// the height. The pre-rotation size swaps the sides for a quarter turn, since the painter's
// rotation swaps them back.
TEST(FilmstripRules, DrawnAndPreRotationSizes) {
    const SizeF laneBox{100, 80};
    EXPECT_EQ(drawnSize(2.0, laneBox), (SizeF{100, 50}));
    EXPECT_EQ(drawnSize(0.5, laneBox), (SizeF{40, 80}));
    EXPECT_EQ(preRotationSize(SizeF{40, 80}, true), (SizeF{80, 40}));
    EXPECT_EQ(preRotationSize(SizeF{40, 80}, false), (SizeF{40, 80}));
}

TEST(GridRules, CellPictureSizes) {
    // The worked example: side 200, a 300 × 200 thumbnail turned a quarter.
    GridInputs turned{SizeF{300, 200}, {}, 90};
    const double a = gridDrawnAspect(turned);
    EXPECT_NEAR(a, 2.0 / 3, 1e-9);
    // A cell of 200 leaves 182 for the picture's longer side, so the upright 2:3 picture is 182
    // high and 182 × 2/3 = 121.33 wide.
    const SizeF drawn = gridDrawnSize(a, gridPictureSide(200));
    EXPECT_NEAR(drawn.width, 121.33, 0.01);
    EXPECT_NEAR(drawn.height, 182, 1e-9);
    const SizeF pre = preRotationSize(drawn, true);
    EXPECT_NEAR(pre.width, 182, 1e-9);
    EXPECT_NEAR(pre.height, 121.33, 0.01);

    struct Case {
        const char* what;
        GridInputs in;
        double aspect;
    };
    // The crop applies before the turn: the left half of 3:2 is 0.75, and a quarter turn makes it
    // 4/3. A missing thumbnail's 1.5 is turned too, but that of a thumbnail under a pixel is not.
    const Case cases[] = {
        {"no thumbnail", {{}, {}, 0}, 1.5},
        {"no thumbnail, turned", {{}, {}, 270}, 2.0 / 3},
        {"left half of 3:2", {SizeF{300, 200}, UnitRect{0, 0, 0.5, 1}, 0}, 0.75},
        {"left half turned", {SizeF{300, 200}, UnitRect{0, 0, 0.5, 1}, 90}, 4.0 / 3},
        {"crop outside the picture: whole thumbnail", {SizeF{300, 200}, UnitRect{2, 2, 0.5, 0.5}, 0}, 1.5},
        {"thumbnail under a pixel: 1.5 unturned", {SizeF{0.5, 200}, {}, 90}, 1.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(gridDrawnAspect(c.in), c.aspect, 1e-9) << c.what;
}

// The rows fit 24 of margin and gaps of 10: three cells of 200 need 24 + 600 + 20 = 644, so 643
// holds two. There is always at least one column, even at width 0.
TEST(GridRules, ColumnsFromTheSheetWidth) {
    struct Case {
        double width, cell;
        int columns;
    };
    const Case cases[] = {
        {644, 200, 3}, {643, 200, 2}, {100, 200, 1}, {0, 110, 1}, {24 + 110, 110, 1}, {24 + 230, 110, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(gridColumns(c.width, c.cell), c.columns) << c.width << " " << c.cell;
}

// The rows fit 24 + 6.5 per character, held between 180 and 420: 60 characters give 414, and 61
// would give 420.5 and are cut to 420.
TEST(FilmstripRules, FilterFieldGrowsWithItsText) {
    EXPECT_EQ(filterFieldWidth(0), 180);
    EXPECT_EQ(filterFieldWidth(24), 180);
    EXPECT_EQ(filterFieldWidth(60), 414);
    EXPECT_EQ(filterFieldWidth(61), 420);
    EXPECT_EQ(filterFieldWidth(500), 420);
}

// The arguments are the total, how many are left and whether the filter is on. With none left, the
// filter being on adds the offer to show all.
TEST(FilmstripRules, ReRepairChipTitles) {
    EXPECT_EQ(reRepairTitle(3, 2, true), "Needs Re-repair \u00b7 2 of 3 left");
    EXPECT_EQ(reRepairTitle(3, 0, false), "All 3 repaired");
    EXPECT_EQ(reRepairTitle(3, 0, true), "All 3 repaired \u00b7 Show All");
}
