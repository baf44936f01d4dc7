/*
 * Checks how a detected mask is narrowed to the mark it covers, or dropped when it only follows
 * the border between rebate and film. Each test paints a synthetic film, builds the mask and its
 * index structures, and passes both on. An empty result means that the mask stands as it was.
 * Otherwise the result is the new mask, and the index structures have been rewritten in place to
 * match it, so they must be built afresh before another call on the old mask. The halo setting
 * belongs to the whole process, so the tests that depend on it skip themselves when it has the
 * wrong value.
 */
#include "repair/core/Tighten.h"

#include "SyntheticFilm.h"
#include "repair/core/Knobs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;
using testing::Film;

// The pipeline's index structures for a mask.
struct Structures {
    // Pixel numbers in ascending order; componentOf runs parallel to this list, and slot finds a
    // pixel's position in it.
    std::vector<int> indices;
    Slot slot;
    std::vector<int> componentOf;
    std::vector<Box> boxes;
    explicit Structures(const Mask& mask, int width) {
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) indices.push_back(static_cast<int>(i));
        // Needs the finished list, and the labelling below needs the slot.
        slot = Slot::of(indices);
        Labels l = labelComponents(indices, slot, width, mask);
        componentOf = l.componentOf;
        boxes = l.boxes;
    }
};

// A vertical border between rebate (x < 50) and film, a band along it.
Film borderFilm() { return testing::makeFilm(100, 120, [](int x, int) { return x < 50 ? 30.0 : 120.0; }, 2, 13); }

TEST(FilmEdge, TableOfBorders) {
    struct Case {
        double left, right;
        int length;
        bool edge;
    } cases[] = {{30, 120, 100, true},    // rebate against film
                 {60, 120, 100, false},   // two film levels: no barrier
                 {30, 120, 7, false}};    // 56 px: too few
    for (const Case& c : cases) {
        Film f = testing::makeFilm(100, 120, [&](int x, int) { return x < 50 ? c.left : c.right; }, 2, 13);
        Mask m = f.emptyMask();
        // The band is 8 columns wide, four on each side of the border at x = 50. A length of 7
        // therefore gives 7 × 8 = 56 pixels.
        testing::rect(f, m, 46, 10, 53, 10 + c.length - 1);
        Structures s(m, 100);
        std::vector<int> released;
        EXPECT_EQ(isFilmEdge(f.rgba, 100, 120, m, s.indices, released), c.edge) << c.left << "/" << c.length;
        EXPECT_TRUE(released.empty());
    }
}

TEST(FilmEdge, OutlierLinesDoNotWrapRows) {
    // Width 10: 9 is the last pixel of row 0, 10 and 20 the first of rows 1 and 2.
    const OutlierLine line = longestOutlierLine({9, 10, 20}, 10);
    // Pixels 10 and 20 stand one above the other in column 0. Pixels 9 and 10 are neighbours by
    // number only, at opposite sides of the frame, so counting 3 would mean that a line had run
    // across the row end.
    EXPECT_EQ(line.count, 2);
    EXPECT_EQ(line.len, 0);
}

TEST(Tighten, FilmEdgeVetoAndRelease) {
    Film f = borderFilm();
    Mask m = f.emptyMask();
    testing::rect(f, m, 46, 10, 53, 109);
    {
        Structures s(m, 100);
        PixelSet claimed, context;
        auto out = tightenComponents(f.rgba, 100, 120, m, nullptr, {s.indices, s.componentOf, s.boxes, s.slot}, claimed,
                                     context);
        ASSERT_TRUE(out);
        EXPECT_EQ(countSet(*out), 0);
        // The caller's lists must be emptied along with the mask, or later steps would still work
        // on pixels that it no longer holds.
        EXPECT_TRUE(s.indices.empty());
        EXPECT_TRUE(s.boxes.empty());
    }
    // A hair along the border inside the band, brighter than both sides.
    for (int y = 30; y <= 89; ++y)
        for (int x = 51; x <= 52; ++x) f.paint(x, y, 165);
    // The first call emptied its own structures, so this one starts from new ones over the same
    // full band.
    Structures s(m, 100);
    PixelSet claimed, context;
    auto out =
        tightenComponents(f.rgba, 100, 120, m, nullptr, {s.indices, s.componentOf, s.boxes, s.slot}, claimed, context);
    ASSERT_TRUE(out);
    for (int y = 30; y <= 89; ++y) EXPECT_TRUE((*out)[static_cast<std::size_t>(f.at(51, y))]) << y;
    // A band pixel on the rebate side, away from the hair, is released even though the component
    // as a whole survives.
    EXPECT_FALSE((*out)[static_cast<std::size_t>(f.at(46, 12))]);
    EXPECT_EQ(static_cast<int>(s.indices.size()), countSet(*out));
}

TEST(Tighten, QuietMaskComesBackUnchanged) {
    Film f = testing::flatFilm(80, 80, 120, 4, 3);
    Mask m = f.emptyMask();
    testing::disc(f, m, 40, 40, 6, 40);
    Structures s(m, 80);
    const auto before = s.indices;
    PixelSet claimed, context;
    // With halo tightening on, this disc could be narrowed and the check for an empty result would
    // no longer apply.
    if (haloTightenEnabled()) GTEST_SKIP() << "halo tightening switched on for this process";
    EXPECT_FALSE(
        tightenComponents(f.rgba, 80, 80, m, nullptr, {s.indices, s.componentOf, s.boxes, s.slot}, claimed, context));
    EXPECT_EQ(s.indices, before);
}

TEST(Tighten, HaloShrinksADetectionToItsCore) {
    // Must come before the first haloLevel() call in this test; if the level still isn't 1, the
    // test is skipped.
    setenv("DERODEDO_HALO", "1", 1);
    if (haloLevel() != 1) GTEST_SKIP() << "halo level already resolved in this process";
    Film f = testing::flatFilm(80, 80, 130, 3, 4);
    Mask m = f.emptyMask();
    testing::rect(f, m, 30, 30, 49, 49);
    for (int y = 37; y <= 42; ++y)
        for (int x = 37; x <= 42; ++x) f.paint(x, y, 60);
    Structures s(m, 80);
    PixelSet claimed, context;
    auto out =
        tightenComponents(f.rgba, 80, 80, m, nullptr, {s.indices, s.componentOf, s.boxes, s.slot}, claimed, context);
    ASSERT_TRUE(out);
    // 36 core pixels, 4 sides × 6 × 3 = 72, and 3 at each corner = 12, since steps go sideways or
    // up and down: 120.
    EXPECT_EQ(countSet(*out), 120);  // the 6 × 6 core and every pixel within 3 steps
    // The core starts at x = 37, so 34 is its third step outwards and 33 the fourth.
    EXPECT_TRUE((*out)[static_cast<std::size_t>(f.at(34, 40))]);
    EXPECT_FALSE((*out)[static_cast<std::size_t>(f.at(33, 40))]);
}

TEST(Tighten, BrushStrokeShrinksToItsTonalCore) {
    Film f = testing::flatFilm(100, 100, 130, 0.3, 6);
    Mask m = f.emptyMask();
    testing::rect(f, m, 30, 30, 69, 69);
    for (int y = 46; y <= 53; ++y)
        for (int x = 46; x <= 53; ++x) f.paint(x, y, 70);
    // Marks the whole component as painted by hand, so it is narrowed by tone without the halo
    // setting.
    Mask brush = m;
    Structures s(m, 100);
    PixelSet claimed, context;
    auto out =
        tightenComponents(f.rgba, 100, 100, m, &brush, {s.indices, s.componentOf, s.boxes, s.slot}, claimed, context);
    ASSERT_TRUE(out);
    // The 8 × 8 core grown by the same 3 steps: 64 + 96 + 12 = 172 of the 1600 painted pixels.
    EXPECT_EQ(countSet(*out), 64 + 4 * 8 * 3 + 12);
    EXPECT_TRUE(claimed.empty());
}

TEST(Tighten, BrushStrokeOverAFibreShrinksToTheFibre) {
    Film f = testing::flatFilm(160, 80, 120, 0.3, 9);
    Mask m = f.emptyMask();
    testing::rect(f, m, 20, 30, 139, 49);
    for (int x = 30; x <= 129; ++x)
        for (int y = 39; y <= 40; ++y) f.paint(x, y, 175);
    Mask brush = m;
    Structures s(m, 160);
    PixelSet claimed, context;
    auto out =
        tightenComponents(f.rgba, 160, 80, m, &brush, {s.indices, s.componentOf, s.boxes, s.slot}, claimed, context);
    ASSERT_TRUE(out);
    // The stroke covers 2400 pixels and the fibre 200, so the result must stay below 1200.
    EXPECT_LT(countSet(*out), 120 * 20 / 2);
    // Stops a few pixels short of the fibre's ends at 30 and 129, leaving the exact cut there
    // open.
    for (int x = 35; x <= 125; ++x) EXPECT_TRUE((*out)[static_cast<std::size_t>(f.at(x, 39))]) << x;
    EXPECT_FALSE(claimed.empty());
    // Unlike the compact core above, a fibre yields claimed pixels. Each must also be in the
    // context set, which is as large as the new mask.
    for (int p : claimed) EXPECT_TRUE(context.count(p));
    EXPECT_EQ(static_cast<int>(context.size()), countSet(*out));
}

}  // namespace
}  // namespace derodedo::Inpainter
