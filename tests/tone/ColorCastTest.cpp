/*
 * Feeds small made-up pixel lists to the colour cast measurements and checks what they suggest and
 * when they decline. neutralFit looks for the warmth and tint that turn a sampled box grey,
 * neutralMiss tells why no fit came out, and shadowCast looks for a hue and strength that cancel a
 * cast in the dark tones. The lists are built so that the numbers of clipped, colourful and dark
 * pixels are known beforehand and can be compared with the reported counts.
 */
#include "tone/Adjustments.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;

namespace {

std::vector<std::uint8_t> box(std::size_t n, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> px;
    for (std::size_t i = 0; i < n; ++i) px.insert(px.end(), {rgb[0], rgb[1], rgb[2], 255});
    return px;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// A dark ramp with a cast, on the mostly bright picture of a negative's print.
std::vector<std::uint8_t> shadowsWithCast(int dr, int dg, int db, std::size_t shadows) {
    std::vector<std::uint8_t> px;
    for (std::size_t i = 0; i < shadows; ++i) {
        // The ramp runs over levels 12 to 61 and repeats after 50 pixels. An offset below −12
        // would wrap round in the cast to a byte and turn a shadow into a bright pixel.
        const int v = 12 + static_cast<int>(i % 50);
        px.insert(px.end(), {std::uint8_t(v + dr), std::uint8_t(v + dg), std::uint8_t(v + db), 255});
    }
    append(px, box(2000, {220, 220, 220}));
    return px;
}

}  // namespace

TEST(ColorCastTest, WhyABoxGivesNoFit) {
    struct Case {
        std::vector<std::uint8_t> px;
        Adjustments::NeutralMiss reason;
    };
    // One channel near an end is enough to rule a pixel out: here only red is at 250, and in the
    // dark box only red is at 5. That leaves 10 usable pixels of 100.
    auto bright = box(90, {250, 200, 200});
    append(bright, box(10, {120, 120, 120}));
    auto dark = box(90, {5, 50, 50});
    append(dark, box(10, {120, 120, 120}));
    // With 45 pixels at either end the counts tie, and the answer is tooBright.
    auto even = box(45, {250, 250, 250});
    append(even, box(45, {2, 2, 2}));
    append(even, box(10, {120, 120, 120}));
    const Case cases[] = {{box(15, {120, 120, 120}), Adjustments::NeutralMiss::tooSmall},
                          {bright, Adjustments::NeutralMiss::tooBright},
                          {dark, Adjustments::NeutralMiss::tooDark},
                          {even, Adjustments::NeutralMiss::tooBright}};
    const AdjustmentState s;
    for (const auto& c : cases) {
        EXPECT_FALSE(Adjustments::neutralFit(s, c.px));
        const auto miss = Adjustments::neutralMiss(s, c.px);
        EXPECT_EQ(miss.reason, c.reason) << miss.seen << " seen, " << miss.bright << " bright, " << miss.dark << " dark";
        // All pixels handed in count as seen, including the clipped ones.
        EXPECT_EQ(miss.seen, static_cast<int>(c.px.size() / 4));
    }
}

TEST(ColorCastTest, NeutralFit) {
    // Already neutral: no grid point is better by more than 0.001.
    AdjustmentState s;
    s.warmth = 3;
    s.tint = -2;
    const auto neutral = Adjustments::neutralFit(AdjustmentState(), box(400, {128, 128, 128}));
    ASSERT_TRUE(neutral);
    EXPECT_EQ(neutral->warmth, 0);
    EXPECT_EQ(neutral->tint, 0);
    // With no better grid point the settings stay put, so the two values are exactly equal and
    // need no tolerance.
    EXPECT_EQ(neutral->after, neutral->before);
    EXPECT_EQ(neutral->pixels, 320);  // the most colourful fifth is left out
    EXPECT_FALSE(neutral->mostlyClipped);

    // A warm grey (red above green above blue) needs negative warmth.
    auto warm = box(300, {140, 130, 120});
    // A fifth of these 330 pixels is 66, enough to drop all 30 of the speck and leave 264 greys.
    append(warm, box(30, {150, 90, 60}));  // a colourful speck, dropped
    const auto fit = Adjustments::neutralFit(s, warm);
    ASSERT_TRUE(fit);
    EXPECT_LT(fit->warmth, 0);
    // Warmth comes in whole steps.
    EXPECT_EQ(fit->warmth, std::round(fit->warmth));
    EXPECT_LT(fit->after, fit->before);
    EXPECT_LT(fit->after, 2.0f);
    EXPECT_NEAR(fit->level, 130, 3);

    // More clipped samples than kept ones.
    auto clipped = box(20, {130, 128, 126});
    append(clipped, box(40, {255, 255, 255}));
    const auto mostly = Adjustments::neutralFit(AdjustmentState(), clipped);
    ASSERT_TRUE(mostly);
    EXPECT_TRUE(mostly->mostlyClipped);
    // The 40 white pixels are set aside first; a fifth of the remaining 20 is then dropped, which
    // leaves 16.
    EXPECT_EQ(mostly->pixels, 16);
}

TEST(ColorCastTest, ShadowCast) {
    // 150 dark pixels are too few for a measurement, however many bright ones surround them.
    EXPECT_FALSE(Adjustments::shadowCast(AdjustmentState(), shadowsWithCast(0, 0, 6, 150)));

    const auto blue = shadowsWithCast(-2, -1, 8, 3000);
    const auto cast = Adjustments::shadowCast(AdjustmentState(), blue);
    ASSERT_TRUE(cast);
    EXPECT_GE(cast->hue, 25);  // yellow to orange cancels blue
    EXPECT_LE(cast->hue, 70);
    // The hue moves in steps of a half, the strength below in tenths.
    EXPECT_EQ(cast->hue * 2, std::round(cast->hue * 2));
    EXPECT_GT(cast->strength, 0);
    EXPECT_EQ(cast->strength * 10, std::round(cast->strength * 10));
    EXPECT_LT(cast->after, cast->before);
    // The 2000 bright pixels are not counted among the shadows.
    EXPECT_EQ(cast->pixels, 3000);

    // A shadow toning already set is not part of the measured cast.
    AdjustmentState toned;
    toned.splitShadowHue = 200;
    toned.splitShadowSat = 60;
    const auto same = Adjustments::shadowCast(toned, blue);
    ASSERT_TRUE(same);
    // Exact equality holds only if the toning is left out before measuring; a strength of 60 would
    // otherwise shift the cast.
    EXPECT_EQ(same->hue, cast->hue);
    EXPECT_EQ(same->strength, cast->strength);
    EXPECT_EQ(same->before, cast->before);
}
