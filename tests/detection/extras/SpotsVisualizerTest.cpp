/*
 * Draws small synthetic RGBA pictures and checks which pixels are reported as pinholes or marks,
 * and what gray view is rendered from them. Tests build a flat, repeatably grained Picture, paint
 * specks into it by coordinate, and compare the returned groups of pixel indices once sorted() has
 * taken their order away. The banded renderer is compared with referenceGray, which runs the
 * filter chain over whole planes. One test sets environment variables that belong to the whole
 * process and unsets them again, so that later tests see the defaults.
 */
#include "detection/extras/SpotsVisualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace derodedo::SpotsVisualizer {
namespace {

struct Picture {
    int w, h;
    std::vector<std::uint8_t> px;
    // Flat (r, g, b) with uniform grain of +-grain shared by the channels.
    Picture(int width, int height, int r, int g, int b, int grain = 0, std::uint32_t seed = 1)
        : w(width), h(height), px(std::size_t(width) * std::size_t(height) * 4) {
        // Unsigned arithmetic wraps by definition, so a given seed yields the same grain on every
        // platform.
        std::uint32_t s = seed * 2654435761u + 7u;
        for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
            s = s * 1664525u + 1013904223u;
            // The shift drops the low bits, which repeat after short periods in a generator of
            // this kind. With grain 8 the remainder is 0 to 16, so n runs from -8 to 8.
            const int n = grain ? int((s >> 8) % std::uint32_t(2 * grain + 1)) - grain : 0;
            px[4 * i + 0] = std::uint8_t(std::clamp(r + n, 0, 255));
            px[4 * i + 1] = std::uint8_t(std::clamp(g + n, 0, 255));
            px[4 * i + 2] = std::uint8_t(std::clamp(b + n, 0, 255));
            px[4 * i + 3] = 255;
        }
    }
    // Coordinates are not checked, so they must lie inside the picture. Alpha keeps the 255 set by
    // the constructor.
    void paint(int x, int y, int r, int g, int b) {
        std::uint8_t* p = &px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
        p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b);
    }
    // Counts pixels, not bytes: px needs this value times 4.
    int index(int x, int y) const { return y * w + x; }
};

// Takes a copy, so the caller's groups keep their order. Identical groups merge in the set, which
// is why a test that cares about duplicates must check the size of the raw result first.
std::set<std::vector<int>> sorted(std::vector<std::vector<int>> spots) {
    std::set<std::vector<int>> out;
    for (auto& s : spots) {
        std::sort(s.begin(), s.end());
        out.insert(s);
    }
    return out;
}

TEST(SpotsVisualizer, ThreeWhitePixelsOnFlatGreyAreOnePinhole) {
    Picture p(200, 200, 128, 128, 128);
    for (int x = 100; x < 103; ++x) p.paint(x, 100, 255, 255, 255);
    const auto holes = pinholes(p.px, p.w, p.h);
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(sorted(holes), (std::set<std::vector<int>>{{p.index(100, 100), p.index(101, 100), p.index(102, 100)}}));
}

TEST(SpotsVisualizer, PinholesAreFoundAndGrainIsNot) {
    Picture p(400, 300, 120, 120, 120, 8);
    // Two pinholes, a lone bright pixel, a speck too large and a stroke too long.
    for (auto [x, y] : {std::pair{100, 100}, {101, 100}, {100, 101}}) p.paint(x, y, 250, 250, 250);
    for (auto [x, y] : {std::pair{300, 200}, {301, 200}, {300, 201}, {301, 201}}) p.paint(x, y, 245, 245, 245);
    p.paint(200, 60, 255, 255, 255);
    // 25 pixels in a block, and below it a stroke of ten pixels in one row.
    for (int y = 150; y < 155; ++y)
        for (int x = 60; x < 65; ++x) p.paint(x, y, 250, 250, 250);
    for (int x = 150; x < 160; ++x) p.paint(x, 250, 250, 250, 250);
    const auto holes = sorted(pinholes(p.px, p.w, p.h));
    EXPECT_EQ(holes, (std::set<std::vector<int>>{{p.index(100, 100), p.index(101, 100), p.index(100, 101)},
                                                 {p.index(300, 200), p.index(301, 200), p.index(300, 201),
                                                  p.index(301, 201)}}));
    // A higher excess bar from the environment turns them away; text that is
    // not a number is ignored.
    ::setenv("DERODEDO_PIN_EXCESS", "200", 1);
    // The grained background lies between 112 and 128, so paint at 250 stands at most 138 above
    // it, short of 200.
    EXPECT_TRUE(pinholes(p.px, p.w, p.h).empty());
    ::setenv("DERODEDO_PIN_EXCESS", " 200", 1);
    // The leading space is enough to make the text no number, so the default bar applies and both
    // pinholes return.
    EXPECT_EQ(pinholes(p.px, p.w, p.h).size(), 2u);
    ::unsetenv("DERODEDO_PIN_EXCESS");
    ::setenv("DERODEDO_PIN_MAXPX", "3", 1);
    // A limit of 3 keeps the three-pixel pinhole and drops the one of four.
    EXPECT_EQ(pinholes(p.px, p.w, p.h).size(), 1u);
    ::unsetenv("DERODEDO_PIN_MAXPX");
}

TEST(SpotsVisualizer, ColourTestOnlyOnColourfulPictures) {
    // A yellow pinhole carries more colour than its contrast explains.
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        // The plain case is neutral grey; the colourful one has red 30 above blue. Grain is shared
        // by the channels, so it adds no colour of its own.
        Picture p(300, 300, colour ? 140 : 128, 128, colour ? 110 : 128, 6);
        for (int x = 100; x < 103; ++x) p.paint(x, 100, 250, 250, 250);  // white
        for (int x = 200; x < 203; ++x) p.paint(x, 200, 255, 255, 60);   // yellow
        const auto holes = sorted(pinholes(p.px, p.w, p.h));
        std::set<std::vector<int>> expected{{p.index(100, 100), p.index(101, 100), p.index(102, 100)}};
        if (!colour) expected.insert({p.index(200, 200), p.index(201, 200), p.index(202, 200)});
        EXPECT_EQ(holes, expected);
    }
}

TEST(SpotsVisualizer, MarksKeepAwayFromTheMargin) {
    // 1000 x 800: the margin is 40. Two-pixel spots, vertical so their centre
    // lies on their first pixel.
    Picture p(1000, 800, 120, 120, 120, 8);
    struct Spot {
        int x, y;
        bool kept;
    };
    // The spots come in pairs on either side of each margin: 39 is out and 40 in, 959 in and 960
    // out, 759 in and 760 out. The spot at y 759 also covers row 760 and is still kept, so its
    // centre decides.
    const Spot spots[] = {{39, 200, false}, {40, 300, true}, {959, 400, true}, {960, 500, false},
                          {300, 39, false}, {400, 40, true}, {500, 759, true}, {600, 760, false}};
    std::set<std::vector<int>> expected;
    for (const Spot& s : spots) {
        p.paint(s.x, s.y, 250, 250, 250);
        p.paint(s.x, s.y + 1, 250, 250, 250);
        if (s.kept) expected.insert({p.index(s.x, s.y), p.index(s.x, s.y + 1)});
    }
    p.paint(700, 300, 255, 255, 255);  // one pixel: never a spot
    EXPECT_EQ(sorted(marks(p.px, p.w, p.h, 6)), expected);
}

// The analysis written plainly over whole planes, for comparison with the
// banded one.
std::vector<std::uint8_t> referenceGray(const Picture& p, float threshold) {
    const int W = p.w, H = p.h;
    const std::size_t n = std::size_t(W) * std::size_t(H);
    std::vector<float> L(n), B(n), T(n);
    for (std::size_t i = 0; i < n; ++i)
        L[i] = 0.299f * float(p.px[4 * i]) + 0.587f * float(p.px[4 * i + 1]) + 0.114f * float(p.px[4 * i + 2]);
    // Mean over 2r + 1 samples, with the border pixel repeated outside the picture; scale must be
    // 1 / (2r + 1), as in 0.2 for r = 2. The sum is kept in double so that rounding stays small
    // over 65 samples.
    auto box = [&](const std::vector<float>& in, std::vector<float>& out, bool horizontal, int r, float scale) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double s = 0;
                for (int k = -r; k <= r; ++k)
                    s += horizontal ? in[std::size_t(y) * W + std::size_t(std::clamp(x + k, 0, W - 1))]
                                    : in[std::size_t(std::clamp(y + k, 0, H - 1)) * W + std::size_t(x)];
                out[std::size_t(y) * W + std::size_t(x)] = float(s) * scale;
            }
    };
    B = L;
    // B and T swap roles so that box never reads the plane it is writing. Three passes of radius 2
    // reach 6 pixels in each direction.
    for (int pass = 0; pass < 3; ++pass) {
        box(B, T, true, 2, 0.2f);
        box(T, B, false, 2, 0.2f);
    }
    std::vector<float> a(n), M(n);
    for (std::size_t i = 0; i < n; ++i) a[i] = std::fabs(L[i] - B[i]);
    box(a, T, true, 32, 1.0f / 65);
    box(T, M, false, 32, 1.0f / 65);
    const float t = std::max(threshold, 0.5f);
    std::vector<std::uint8_t> gray(n);
    for (std::size_t i = 0; i < n; ++i) {
        // For normally distributed noise, 1.25 times the mean absolute deviation is close to the
        // standard deviation. The floor of 0.5 avoids dividing by zero on flat areas.
        const float z = a[i] / std::max(1.25f * M[i], 0.5f);
        // With t = 2, z = 2 gives 96, z = 4 gives 175, and z = 6 or more gives 255. A hit is thus
        // at least 96 and cannot be mistaken for the 0 of a miss.
        gray[i] = z >= t ? std::uint8_t(int(96 + 159 * std::min((z - t) / (2 * t), 1.0f))) : 0;
    }
    return gray;
}

TEST(SpotsVisualizer, BandedViewMatchesTheWholePictureAnalysis) {
    // Taller than two bands, so rows on both sides of every band edge count.
    Picture p(150, 600, 110, 120, 130, 10, 3);
    for (int y = 250; y < 262; ++y) p.paint(70, y, 240, 240, 240);  // a scratch across a band edge
    p.paint(20, 2, 250, 250, 250);                                   // specks at the picture's edges
    p.paint(149, 598, 250, 250, 250);
    const auto gray = renderGray(p.px, p.w, p.h, 2);
    ASSERT_TRUE(gray);
    const auto ref = referenceGray(p, 2);
    std::size_t differ = 0;
    // One level of rounding is allowed, but hit or miss must agree exactly.
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (std::abs(int((*gray)[i]) - int(ref[i])) > 1 || (((*gray)[i] == 0) != (ref[i] == 0))) ++differ;
    EXPECT_EQ(differ, 0u);
    // Thresholds below 0.5 are raised to 0.5, as in referenceGray.
    EXPECT_EQ(renderGray(p.px, p.w, p.h, 0.1f), renderGray(p.px, p.w, p.h, 0.5f));

    auto image = render(p.px, p.w, p.h, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 150u);
    // Row 255, column 70 lies on the scratch.
    EXPECT_EQ(image->bytes()[(std::size_t(255) * 150 + 70) * 4], (*gray)[std::size_t(255) * 150 + 70]);
    EXPECT_EQ(image->bytes()[(std::size_t(255) * 150 + 70) * 4 + 3], 255);
}

TEST(SpotsVisualizer, NothingToAnalyse) {
    // One byte short of a 10 x 10 RGBA picture, so the size check has to refuse it.
    std::vector<std::uint8_t> shortBuffer(4 * 10 * 10 - 1, 0);
    EXPECT_FALSE(renderGray(shortBuffer, 10, 10, 1));
    EXPECT_FALSE(render(shortBuffer, 10, 10, 1));
    EXPECT_TRUE(marks(shortBuffer, 10, 10, 1).empty());
    EXPECT_TRUE(pinholes({}, 0, 0).empty());
}

}  // namespace
}  // namespace derodedo::SpotsVisualizer
