/*
 * Paints a grey picture with one horizontal light line, masks part of it as a stroke and checks
 * which pixels lineContinuationExtras returns beyond that stroke. Scratch supplies the picture,
 * the mask and the stroke's pixel indices. One test expects pixels on both sides of the stroke;
 * the other swaps in strokes or tones that must give an empty result.
 */
#include "repair/matching/LineRepair.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// Mid-grey film with a light scratch along row 100 from column 20 to 280
// (+30, one row, and +15 on the rows beside it); a stroke covers columns
// 120 … 179 of it, rows 98 … 102.
struct Scratch {
    Film scan;
    Mask mask;
    std::vector<int> stroke;
    explicit Scratch(double lineLevel = 30, int strokeRows = 2) {
        scan = testing::makeFilm(300, 200, [&](int x, int y) {
            if (x < 20 || x > 280) return 110.0;
            if (y == 100) return 110.0 + lineLevel;
            if (y == 99 || y == 101) return 110.0 + lineLevel / 2;
            return 110.0;
        }, 1.5, 9);
        mask = scan.emptyMask();
        // Going row by row keeps stroke in ascending index order; the default gives 5 rows of 60
        // columns, 300 pixels.
        for (int y = 100 - strokeRows; y <= 100 + strokeRows; ++y)
            for (int x = 120; x < 180; ++x) {
                mask[static_cast<std::size_t>(y * 300 + x)] = 1;
                stroke.push_back(y * 300 + x);
            }
    }
};

TEST(LineHoldback, FindsTheRidgeBeyondBothStrokeEnds) {
    Scratch s;
    const auto extras = lineContinuationExtras(s.scan.rgba, 300, 200, s.mask, s.stroke);
    ASSERT_FALSE(extras.empty());
    bool before = false, after = false;
    for (int p : extras) {
        ASSERT_FALSE(s.mask[static_cast<std::size_t>(p)]);
        const int x = p % 300, y = p / 300;
        ASSERT_LE(std::abs(y - 100), 4) << x << "," << y;  // the ridge rows, widened by 3 steps
        if (x < 120) before = true;
        if (x >= 180) after = true;
    }
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(std::is_sorted(extras.begin(), extras.end()));

    // Set after the first call, so extras keeps the default width; the switch then holds to the
    // end of the test.
    ScopedEnv skirt("DERODEDO_HOLDBACK_SKIRT", "0");
    const auto thin = lineContinuationExtras(s.scan.rgba, 300, 200, s.mask, s.stroke);
    EXPECT_LT(thin.size(), extras.size());
    for (int p : thin) ASSERT_LE(std::abs(p / 300 - 100), 2);
}

TEST(LineHoldback, NothingForSmallRoundOrOppositeStrokes) {
    Scratch s;
    // The first 30 entries are row 98, columns 120 to 149, while the mask still holds the full
    // stroke.
    std::vector<int> small(s.stroke.begin(), s.stroke.begin() + 30);
    EXPECT_TRUE(lineContinuationExtras(s.scan.rgba, 300, 200, s.mask, small).empty());

    // The disc has radius 10 and sits on the line, which goes on at both sides of it, so its shape
    // must be what empties the result.
    Mask disc = s.scan.emptyMask();
    std::vector<int> round;
    for (int y = 90; y <= 110; ++y)
        for (int x = 140; x <= 160; ++x)
            if ((x - 150) * (x - 150) + (y - 100) * (y - 100) <= 100) {
                disc[static_cast<std::size_t>(y * 300 + x)] = 1;
                round.push_back(y * 300 + x);
            }
    EXPECT_TRUE(lineContinuationExtras(s.scan.rgba, 300, 200, disc, round).empty());

    // The stroke covers a dark mark (ring polarity -1): a light line beyond
    // its ends is not taken.
    Scratch dark;
    for (int p : dark.stroke)
        for (int c = 0; c < 3; ++c) dark.scan.rgba[static_cast<std::size_t>(p) * 4 + c] = 40;
    EXPECT_TRUE(lineContinuationExtras(dark.scan.rgba, 300, 200, dark.mask, dark.stroke).empty());
}

}  // namespace
}  // namespace derodedo::Inpainter
