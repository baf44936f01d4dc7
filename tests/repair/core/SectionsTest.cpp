/*
 * Checks how a long mark is cut into sections by distance from one of its ends, and how changes
 * near a component are kept while distant ones are undone. The section tests lay one-pixel lines
 * in a mask and compare where each planned section starts with a table. What is not cut into
 * sections must come back in the remainder. The levelling test edits copies of a grain-free film
 * by hand, so that each channel can be compared exactly.
 */
#include "repair/core/Pipeline.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;

TEST(Sections, GeodesicFromTheFarEnd) {
    // Columns 0 to 9 of row 5 in a frame 100 wide, so the ends are 9 steps apart. Either end may
    // serve as the start.
    std::vector<int> line;
    for (int x = 0; x < 10; ++x) line.push_back(500 + x);
    const Geodesic g = geodesicFromEnd(line, 100);
    ASSERT_EQ(g.pixels.size(), 10u);
    EXPECT_EQ(*std::max_element(g.distance.begin(), g.distance.end()), 9);
    EXPECT_TRUE(g.pixels.front() == 500 || g.pixels.front() == 509);
}

TEST(Sections, PlanTable) {
    // The tail is what the section starting at 150 leaves beyond its 100 steps: 300 - 250 = 50,
    // 261 - 250 = 11 and 310 - 250 = 60.
    struct Case {
        int length;  // far-end distance + 1
        std::vector<int> firstDistance;
    } cases[] = {{301, {0, 75, 150}},        // tail 50: three sections
                 {262, {0, 75, 150}},        // tail 11
                 {311, {0, 75, 150, 225}}};  // tail 60 > 50: four
    const int w = 400, h = 20;
    for (const Case& c : cases) {
        Mask m(static_cast<std::size_t>(w) * h, 0);
        for (int x = 0; x < c.length; ++x) m[static_cast<std::size_t>(10 * w + x)] = 1;
        const SectionPlan plan = planSections(m, w, h, 100);
        EXPECT_EQ(countSet(plan.remainder), 0);
        ASSERT_EQ(plan.sections.size(), c.firstDistance.size()) << c.length;
        // The far end is one of the two line ends; sections are measured from it.
        const bool fromLeft = std::find(plan.sections[0].begin(), plan.sections[0].end(), 10 * w) != plan.sections[0].end();
        for (std::size_t k = 0; k < plan.sections.size(); ++k) {
            int lo = w;
            // Measured from the right end, the column is mirrored: in the line of 301, x = 300
            // gives 0 and x = 225 gives 75.
            for (int p : plan.sections[k]) lo = std::min(lo, fromLeft ? p % w : c.length - 1 - p % w);
            EXPECT_EQ(lo, c.firstDistance[k]) << c.length << " section " << k;
        }
    }
    // A blob of more than L pixels whose far end lies within L stays whole.
    Mask blob(static_cast<std::size_t>(w) * h, 0);
    // 225 pixels, yet no two are more than 28 steps apart, so pixel count alone must not trigger a
    // cut.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) blob[static_cast<std::size_t>(y * w + x)] = 1;
    const SectionPlan none = planSections(blob, w, h, 100);
    EXPECT_TRUE(none.sections.empty());
    EXPECT_EQ(none.remainder, blob);
}

TEST(LineLevelling, KeepNearIsNeutralAndPutsTheRestBack) {
    testing::Film f = testing::flatFilm(40, 20, 100, 0, 1);
    Bytes out = f.rgba;
    Words twin = f.twin(), out16 = twin;
    const int nearPx = f.at(10, 12), farPx = f.at(30, 2);
    // Uneven on purpose: (9 + 3 + 0) / 3 = 4, so a kept pixel must end 4 above the film in all
    // three channels, with no colour cast.
    const int changes[3] = {9, 3, 0};  // mean change 4
    for (int c = 0; c < 3; ++c) {
        out[static_cast<std::size_t>(nearPx) * 4 + c] += static_cast<std::uint8_t>(changes[c]);
        out[static_cast<std::size_t>(farPx) * 4 + c] += static_cast<std::uint8_t>(changes[c]);
        out16[static_cast<std::size_t>(nearPx) * 4 + c] += static_cast<std::uint16_t>(changes[c] * 257);
    }
    // The near pixel lies 2 rows below this one; the far pixel is 20 columns away and must return
    // to the film's values.
    const std::vector<int> component = {f.at(10, 10)};
    const PixelSet kept = keepNear(component, {nearPx, farPx}, {}, 40, 20, f.rgba, &twin, out, &out16);
    EXPECT_EQ(kept, (PixelSet{nearPx}));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out[static_cast<std::size_t>(nearPx) * 4 + c], f.rgba[static_cast<std::size_t>(nearPx) * 4 + c] + 4);
        EXPECT_EQ(out16[static_cast<std::size_t>(nearPx) * 4 + c], twin[static_cast<std::size_t>(nearPx) * 4 + c] + 4 * 257);
        EXPECT_EQ(out[static_cast<std::size_t>(farPx) * 4 + c], f.rgba[static_cast<std::size_t>(farPx) * 4 + c]);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
