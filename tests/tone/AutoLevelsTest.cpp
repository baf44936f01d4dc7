#include "ToneFixtures.h"
#include "tone/Adjustments.h"

#include <gtest/gtest.h>

using namespace derodedo;
using namespace derodedo::testing;

namespace {

// A picture whose values run evenly from lo to hi, the blue channel a
// little narrower so that the common bounds come from red and green.
gfx::ImageRef span(int lo, int hi) {
    std::vector<std::uint8_t> px;
    for (int v = lo; v <= hi; ++v)
        for (int k = 0; k < 4; ++k) {
            const auto b = static_cast<std::uint8_t>(std::clamp(v, lo + 2, hi - 2));
            px.insert(px.end(), {std::uint8_t(v), std::uint8_t(v), b, 255});
        }
    return image8(px, px.size() / 4, 1);
}

}  // namespace

TEST(AutoLevelsTest, BoundsAtZeroClip) {
    struct Case {
        int lo, hi;
        float black, white;
    };
    const Case cases[] = {{60, 200, 60, 200}, {130, 250, 120, 250}, {20, 100, 20, 135}, {0, 255, 0, 255}};
    for (const auto& c : cases) {
        const auto b = Adjustments::autoLevelsBounds(*span(c.lo, c.hi), 0);
        ASSERT_TRUE(b) << c.lo << "…" << c.hi;
        EXPECT_EQ(b->black, c.black) << c.lo << "…" << c.hi;
        EXPECT_EQ(b->white, c.white) << c.lo << "…" << c.hi;
    }
}

TEST(AutoLevelsTest, FlatColoursAndTheClipCount) {
    // A flat colour: black is its darkest channel, white its brightest.
    const auto flat = Adjustments::autoLevelsBounds(*image8({40, 90, 200, 255, 40, 90, 200, 255}, 2, 1), 0);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->black, 40);
    EXPECT_EQ(flat->white, 200);
    EXPECT_FALSE(Adjustments::autoLevelsBounds(*image8({100, 104, 108, 255}, 1, 1), 0));
    EXPECT_TRUE(Adjustments::autoLevelsBounds(*image8({100, 104, 109, 255}, 1, 1), 0));

    // 1,000 samples at 0.5 %: c = 5, so the low end is the first bin where
    // more than five samples have been counted.
    Adjustments::Histograms h;
    h.luma[128] = 1000;
    h.r[3] = 2, h.r[7] = 3, h.r[9] = 1, h.r[100] = 994;
    h.g[100] = 1000;
    h.b[100] = 990, h.b[250] = 4, h.b[252] = 5;
    const auto b = Adjustments::autoLevelsBounds(h, 0.5);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->black, 9);
    EXPECT_EQ(b->white, 250);
    EXPECT_FALSE(Adjustments::autoLevelsBounds(Adjustments::Histograms(), 0.5));  // nothing counted
}
