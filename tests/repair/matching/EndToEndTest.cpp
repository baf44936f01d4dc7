// The whole repair engine without a model on a film-like scan: the matching
// passes must leave a repair that stays on the mask and carries the film's
// grain.

#include "repair/core/Inpainter.h"

#include "FilmScene.h"
#include "repair/core/MaskOps.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

struct Spread {
    double mean = 0, sd = 0;
};

// Mean and spread of luma minus the clean picture over the listed pixels.
Spread residual(const Bytes& rgba, const std::vector<double>& base, const std::vector<int>& pixels) {
    double s = 0, s2 = 0;
    for (int p : pixels) {
        const double r = luma(rgba, p) - base[static_cast<std::size_t>(p)];
        s += r;
        s2 += r * r;
    }
    Spread out;
    out.mean = s / pixels.size();
    // Rounding can push the variance of a nearly constant residual just below zero, and the square
    // root would then be NaN.
    out.sd = std::sqrt(std::max(s2 / pixels.size() - out.mean * out.mean, 0.0));
    return out;
}

TEST(EndToEnd, RepairStaysOnTheMaskAndCarriesTheFilmsGrain) {
    const testing::FilmScene s = testing::makeFilmScene(360, 260, 5, 2024);
    const std::optional<Result> r = inpaint(s.scan, &s.scan16, s.w, s.h, s.mask);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->rgba16);

    // Pixels outside the mask but within this margin may change, so they are neither compared with
    // the scan nor measured as film.
    const Mask near = dilate(s.mask, s.w, s.h, 5);
    const Mask ringOuter = dilate(s.mask, s.w, s.h, 8);
    // The same formula as in makeFilmScene, here 360 / 20 = 18. The rebate has only 0.3 of the
    // grain and would lower the measured spread.
    const int rebate = std::max(s.w / 20, 4);
    std::vector<int> fills, film;
    for (std::size_t p = 0; p < s.mask.size(); ++p) {
        if (!near[p]) {
            for (int c = 0; c < 4; ++c) ASSERT_EQ(r->rgba[p * 4 + c], s.scan[p * 4 + c]) << p;
            for (int c = 0; c < 4; ++c) ASSERT_EQ((*r->rgba16)[p * 4 + c], s.scan16[p * 4 + c]) << p;
        }
        // Skips columns 0 to 19 for the grain lists only; the equality checks above still cover
        // them.
        if (static_cast<int>(p) % s.w < rebate + 2) continue;
        if (s.mask[p]) fills.push_back(static_cast<int>(p));
        else if (ringOuter[p] && !near[p]) film.push_back(static_cast<int>(p));
    }
    ASSERT_GT(fills.size(), 500u);
    const Spread f = residual(r->rgba, s.base, fills);
    const Spread g = residual(s.scan, s.base, film);
    const double ratio = f.sd / g.sd;
    std::printf("fills %zu px: grain %.2f against film %.2f (ratio %.2f), level off by %+.2f\n", fills.size(), f.sd,
                g.sd, ratio, f.mean - g.mean);
    EXPECT_GE(ratio, 0.8);
    EXPECT_LE(ratio, 1.2);
    // The scene's colour tint shifts both means alike, so their difference leaves only the
    // repair's own level error.
    EXPECT_LT(std::fabs(f.mean - g.mean), 2.5);
}

TEST(EndToEnd, SameInputSamePixels) {
    // One scene feeds both runs, so a mismatch can only come from the engine, such as state kept
    // between calls or thread order.
    const testing::FilmScene s = testing::makeFilmScene(200, 160, 5, 7);
    const auto a = inpaint(s.scan, &s.scan16, s.w, s.h, s.mask);
    const auto b = inpaint(s.scan, &s.scan16, s.w, s.h, s.mask);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    EXPECT_EQ(*a->rgba16, *b->rgba16);
}

}  // namespace
}  // namespace derodedo::Inpainter
