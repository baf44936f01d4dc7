#include "tone/Adjustments.h"
#include "tone/SplitTone.h"
#include "tone/ToneGuide.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace derodedo;

namespace {

// A guide over a picture of black pixels with one cell-sized white square,
// so the blur's reach shows as the run of non-zero cells around it.
std::size_t blurReach(std::size_t w, std::size_t h, std::size_t cell, std::size_t cx, std::size_t cy) {
    const ToneGuide g(w, h, [&](std::size_t i) {
        const std::size_t x = i % w, y = i / w;
        return x / cell == cx && y / cell == cy ? 1.0f : 0.0f;
    });
    std::size_t reach = 0;
    for (std::size_t x = cx + 1; x < g.gw && g.grid[cy * g.gw + x] > 1e-6f; ++x) ++reach;
    return reach;
}

}  // namespace

TEST(LocalToneTest, GuideSizes) {
    struct Case {
        std::size_t w, h, gw, gh, cell, radius;
    };
    // Two box blurs of radius r reach 2r cells.
    const Case cases[] = {{6000, 4000, 500, 334, 12, 7}, {100, 50, 100, 50, 1, 2}, {512, 3, 512, 3, 1, 7},
                          {513, 10, 257, 5, 2, 3}};
    for (const auto& c : cases) {
        const ToneGuide g(c.w, c.h, [](std::size_t) { return 0.5f; });
        EXPECT_EQ(g.gw, c.gw) << c.w << "x" << c.h;
        EXPECT_EQ(g.gh, c.gh) << c.w << "x" << c.h;
        EXPECT_EQ(g.grid.size(), c.gw * c.gh);
        for (float v : g.grid) ASSERT_NEAR(v, 0.5f, 1e-5f);
        EXPECT_EQ(blurReach(c.w, c.h, c.cell, c.gw / 2, c.gh / 2), 2 * c.radius) << c.w << "x" << c.h;
    }
}

TEST(LocalToneTest, GuideSamplesBilinearlyBetweenCellCentres) {
    // One pixel per cell and a ramp along x: the blur keeps a linear ramp
    // away from the edges, and at() reads it back between cell centres.
    const ToneGuide g(100, 50, [](std::size_t i) { return static_cast<float>(i % 100) / 100; });
    EXPECT_NEAR(g.at(50, 25), 0.50f, 1e-4f);
    EXPECT_NEAR(g.at(30, 10), 0.30f, 1e-4f);
    const ToneGuide coarse(6000, 4000, [](std::size_t i) { return static_cast<float>(i % 6000) / 6000; });
    // Pixel 3000 lies at grid position 249.54 on a ramp of cell means.
    EXPECT_NEAR(coarse.at(3000, 2000), 0.5f, 1e-3f);
}

TEST(LocalToneTest, Gains) {
    struct Case {
        float y, g, shadows, highlights, luma;  // luma after the gain
    };
    const Case cases[] = {
        {0.001f, 0.0f, 1, 0, 0.001f},             // too dark to touch
        {0.999f, 1.0f, 0, -1, 0.999f},            // too bright to touch
        {0.5f, 0.0f, 1, 0, std::sqrt(0.5f)},      // exponent 1/2
        {0.5f, 0.55f, 1, 0, 0.5f},                // neighbourhood not dark
        {0.5f, 0.8f, 1, 0, 0.5f},
        {0.5f, 0.0f, -1, 0, 0.25f},               // exponent 1 + 1
        {0.9f, 1.0f, 0, -1, 1 - std::sqrt(0.1f)}, // exponent 1/2 on 1 − y
        {0.9f, 0.45f, 0, -1, 0.9f},               // neighbourhood not bright
        {0.5f, 1.0f, 0, 1, 0.75f},                // exponent 2 on 1 − y
        {0.5f, 0.5f, 0.5f, 0.5f, -1},             // both act in the middle band
    };
    for (const auto& c : cases) {
        const float gain = ToneGuide::factor(c.y, c.g, c.shadows, c.highlights);
        if (c.luma >= 0) {
            EXPECT_NEAR(c.y * gain, c.luma, 1e-5f) << c.y << " in " << c.g;
        } else {
            const float us = 1 - 0.5f / 0.55f, uh = (0.5f - 0.45f) / 0.55f;
            const float o = std::pow(0.5f, 1 / (1 + 0.5f * us * us));
            EXPECT_NEAR(c.y * gain, 1 - std::pow(1 - o, 1 + 0.5f * uh * uh), 1e-5f);
        }
    }
}

TEST(LocalToneTest, ShadowsLiftDarkSurroundingsOnly) {
    // Left half dark, right half bright, a thin mid-grey band across both.
    const std::size_t w = 200, h = 100;
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t v = y == 49 || y == 50 ? 100 : (x < w / 2 ? 8 : 230);
            std::uint8_t* p = &px[(y * w + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    AdjustmentState s;
    s.shadows = 100;
    auto out = px;
    Adjustments::localTone(s, out, w, h);
    const std::uint8_t* darkSide = &out[(50 * w + 10) * 4];
    const std::uint8_t* brightSide = &out[(50 * w + 190) * 4];
    EXPECT_GT(darkSide[0], 130);     // 100 lifted strongly in a dark neighbourhood
    EXPECT_EQ(brightSide[0], 100);   // untouched in a bright one
    EXPECT_EQ(darkSide[3], 255);
    // Dark pixels in a dark surround lift too.
    EXPECT_GT(out[(10 * w + 10) * 4], 8);

    // Without the picture's shape each pixel is its own guide: a mid grey of
    // luma 100/255 uses u = 1 − 0.392/0.55.
    auto flat = px;
    Adjustments::localTone(s, flat, 0, 0);
    const float y = 100 / 255.0f, u = 1 - y / 0.55f;
    const int expected = static_cast<int>(100 * (std::pow(y, 1 / (1 + u * u)) / y));
    EXPECT_EQ(flat[(50 * w + 10) * 4], expected);
    EXPECT_EQ(flat[(50 * w + 190) * 4], expected);
    // A short buffer is the same: still toned, its own guide.
    std::vector<std::uint8_t> shortBuffer(px.begin(), px.begin() + 4 * 1000);
    Adjustments::localTone(s, shortBuffer, w, h);
    EXPECT_EQ(shortBuffer[0], flat[0]);
}

TEST(LocalToneTest, SplitToneOffsetsAndPivot) {
    EXPECT_EQ(SplitTone::offset(220), SplitTone::offset(-140));
    EXPECT_EQ(SplitTone::offset(40), SplitTone::offset(400));
    const auto red = SplitTone::offset(0);
    EXPECT_FLOAT_EQ(red[0], 1 - 0.2126f);
    EXPECT_FLOAT_EQ(red[1], -0.2126f);
    EXPECT_FLOAT_EQ(red[2], -0.2126f);
    for (float hue : {0.0f, 75.0f, 180.0f, 300.0f}) {
        const auto d = SplitTone::offset(hue);
        EXPECT_NEAR(0.2126f * d[0] + 0.7152f * d[1] + 0.0722f * d[2], 0, 1e-6f) << hue;
    }
    AdjustmentState s;
    s.splitBalance = 100;
    EXPECT_FLOAT_EQ(SplitTone(s).pivot, 0.9f);
    s.splitBalance = -100;
    EXPECT_FLOAT_EQ(SplitTone(s).pivot, 0.1f);
    EXPECT_FALSE(SplitTone(s).active);
    s.splitHighlightSat = 40;
    const SplitTone st(s);
    EXPECT_TRUE(st.active);
    EXPECT_FLOAT_EQ(st.kh, 0.1f);

    // Toning fades to nothing at black and white and keeps luma.
    for (float v : {0.0f, 255.0f}) {
        float r = v, g = v, b = v;
        st.apply(r, g, b, 255);
        EXPECT_EQ(r, v);
        EXPECT_EQ(b, v);
    }
    float r = 180, g = 180, b = 180;
    st.apply(r, g, b, 255);
    EXPECT_GT(r, b);  // warm highlight hue 40
    EXPECT_NEAR(0.2126f * r + 0.7152f * g + 0.0722f * b, 180, 1e-3f);
    EXPECT_FLOAT_EQ(st.shadowWeight(0.5f), 0);
}
