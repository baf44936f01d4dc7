// The copy of a judged hole: a hill line that rises across the hole, copied
// from a stretch where it runs level, is bent to meet the line where it
// enters and leaves; a band's straight lower edge is not bent with it; and
// on plain grainy film the copy stays one rigid move of whole pixels.

#include "repair/fills/HoleClone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace derodedo::Inpainter {
namespace {

constexpr int W = 160, H = 80;
constexpr double kSky = 180, kHill = 40;

int grain(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return static_cast<int>(h % 7u) - 3;
}

double cover(double d) { return std::clamp(d + 0.5, 0.0, 1.0); }

// The hill's top: level left of x = 60, then rising 3 px over the 40 px to
// x = 100 (down the picture), level again past it. Its foot is straight.
double top(int x) { return 30 + 3 * std::clamp((x - 60) / 40.0, 0.0, 1.0); }
constexpr double kFoot = 50;

struct Scene {
    Bytes rgba;
    Mask mask;
    std::vector<int> hole;
};

// A disc of 16 px round (80, 40) marked over the hill, or over plain film.
Scene make(bool hill) {
    Scene s;
    s.rgba.assign(static_cast<std::size_t>(W) * H * 4, 255);
    s.mask.assign(static_cast<std::size_t>(W) * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            const double inHill = hill ? cover(y - top(x)) * cover(kFoot - y) : 0;
            const double v = kSky + (kHill - kSky) * inHill + grain(x, y);
            for (std::size_t k = 0; k < 3; ++k) s.rgba[i * 4 + k] = static_cast<std::uint8_t>(std::lround(v));
            if (std::hypot(x - 80, y - 40) <= 16) {
                s.mask[i] = 1;
                s.hole.push_back(static_cast<int>(i));
            }
        }
    return s;
}

// Where the hill's top (or, with `foot`, its foot) lies in column x of the
// copy, to a fraction of a pixel, read from the cover of the rows round it.
double edgeIn(const Scene& s, const HoleCopy& copy, int x, bool foot) {
    const int y0 = foot ? 44 : 24, y1 = foot ? 56 : 39;
    double rows = 0;
    for (int y = y0; y <= y1; ++y) {
        const int p = y * W + x;
        const auto at = std::lower_bound(s.hole.begin(), s.hole.end(), p);
        double v = s.rgba[static_cast<std::size_t>(p) * 4];
        if (at != s.hole.end() && *at == p)
            v = copiedValue(s.rgba, copy, static_cast<std::size_t>(at - s.hole.begin()), 0);
        const double hillShare = std::clamp((kSky - v) / (kSky - kHill), 0.0, 1.0);
        rows += foot ? hillShare : 1 - hillShare;
    }
    return y0 + rows - 0.5;
}

TEST(HoleClone, ABentCopyMeetsALineThatRisesAcrossTheHole) {
    const Scene s = make(true);
    // The hill runs level 50 px to the left: one rigid move leaves a notch
    // of 3 px where its top runs off the copy.
    const HoleCopy copy = holeCopy({.rgba = s.rgba, .width = W, .height = H, .mask = s.mask, .hole = s.hole,
                                    .from = {-50, 0}, .run = {1, 0}});
    ASSERT_EQ(copy.sources.size(), s.hole.size());
    EXPECT_GT(copy.bent, 0);
    for (int x = 68; x <= 92; x += 4) {
        EXPECT_NEAR(edgeIn(s, copy, x, false), top(x), 0.6) << "the hill's top at x = " << x;
        EXPECT_NEAR(edgeIn(s, copy, x, true), kFoot, 0.6) << "the hill's foot at x = " << x;
    }
}

TEST(HoleClone, OnPlainFilmTheCopyIsOneMoveOfWholePixels) {
    const Scene s = make(false);
    const HoleCopy copy = holeCopy({.rgba = s.rgba, .width = W, .height = H, .mask = s.mask, .hole = s.hole,
                                    .from = {-50, 0}, .run = {1, 0}});
    ASSERT_EQ(copy.sources.size(), s.hole.size());
    EXPECT_EQ(copy.bent, 0);
    const int shift = copy.move[1] * W + copy.move[0];
    for (std::size_t i = 0; i < s.hole.size(); ++i) {
        EXPECT_EQ(copy.sources[i], s.hole[i] + shift);
        EXPECT_EQ(copy.shares[i], 0.0f);
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
