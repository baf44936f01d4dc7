#include "repair/matching/LineRepair.h"

#include "repair/core/Inpainter.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace derodedo::Inpainter {
namespace {

// A hair (rows 38 to 41, columns 10 to 109) across a picture, filled flat at
// `fillLevel` as a blur of the tone beside it would: the picture's own lines
// must come back across it.
struct BridgeCase {
    const char* name;
    std::function<double(int, int)> picture;
    double grain;
    double fillLevel;
    double worstRms;  // the fill against the picture, at most
};

class LineBridge : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(LineBridge, LinesOfThePictureRunThroughTheHair) {
    const BridgeCase& c = GetParam();
    const testing::Film film = testing::makeFilm(120, 80, c.picture, c.grain, 5);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba, into = film.rgba;
    for (int y = 38; y <= 41; ++y)
        for (int x = 10; x <= 109; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * 120 + x;
            mask[p] = 1;
            for (int ch = 0; ch < 3; ++ch) {
                scan[p * 4 + ch] = 20;
                into[p * 4 + ch] = static_cast<std::uint8_t>(c.fillLevel);
            }
        }
    const Bytes before = into;
    bridgeLines(into, nullptr, scan, nullptr, 120, 80, mask, {});
    double se = 0;
    int n = 0;
    for (int y = 38; y <= 41; ++y)
        for (int x = 20; x <= 99; ++x) {
            const double d = luma(into, y * 120 + x) - c.picture(x, y);
            se += d * d;
            ++n;
        }
    EXPECT_LT(std::sqrt(se / n), c.worstRms) << c.name;


    if (c.worstRms > 100) {
        EXPECT_EQ(into, before) << c.name;  // nothing to carry: left as filled
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineBridge,
    ::testing::Values(
        // Thin bright lines (210, 3 px across) on dark film (30), every 20 px,
        // slanting across the hair; before, the fill is the dark tone beside
        // them (an error of some 70 levels rms).
        BridgeCase{"brightLines",
                   [](int x, int y) {
                       const double d = std::fabs(std::fmod(x - 0.6 * y + 1000, 20.0) - 10) * 0.86;
                       return 30 + 180 * std::clamp(1.5 - d, 0.0, 1.0);
                   },
                   2, 30, 20},
        // Wood grain: dark stripes every 14 px, slanting across the hair
        // (filled flat at first: some 28 levels rms off).
        BridgeCase{"woodGrain", [](int x, int y) { return 130 - 40 * std::cos(2 * M_PI * (x + 0.5 * y) / 14); }, 2,
                   130, 10},
        // Flat grainy film has no lines to carry.
        BridgeCase{"flatFilm", [](int, int) { return 120.0; }, 3, 120, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A catchlight in a pupil, half under a cluster of specks: what is left of
// it is a ragged sliver of single pixels, no two of which make a square, so
// it gives the pass neither a direction nor a landing. The direction comes
// from the pupil's edge a few pixels off, and the isophote along it runs
// past the highlight into the pupil's dark on both sides; the hidden pixels
// beside the sliver must not be laid at that dark.
TEST(LineBridge, AHighlightSliverIsNotBridgedWithTheDarkBeyondIt) {
    constexpr int kW = 80, kH = 80, kPupil = 12, kIris = 100, kLight = 235;
    testing::Film film = testing::makeFilm(kW, kH, [](int x, int) { return x < 50 ? kPupil : kIris; }, 2, 3);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba, into = film.rgba;
    const auto sliver = [](int x, int y) { return x >= 42 && x <= 44 && y - x == -4; };
    for (int y = 30; y <= 50; ++y)
        for (int x = 39; x <= 47; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * kW + x;
            for (int ch = 0; ch < 3; ++ch) scan[p * 4 + ch] = into[p * 4 + ch] = sliver(x, y) ? kLight : 20;
            if (sliver(x, y)) continue;
            mask[p] = 1;
            // Filled as the diffusion from the sliver would.
            for (int ch = 0; ch < 3; ++ch) into[p * 4 + ch] = 200;
        }
    bridgeLines(into, nullptr, scan, nullptr, kW, kH, mask, {});
    for (int y = 30; y <= 50; ++y)
        for (int x = 39; x <= 47; ++x) {
            bool beside = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) beside = beside || sliver(x + dx, y + dy);
            if (!mask[static_cast<std::size_t>(y) * kW + x] || !beside) continue;
            EXPECT_GT(luma(into, y * kW + x), 150.0) << "at " << x << ", " << y;
        }
}

// Through the repair entry: a hair across wood grain (dark stripes every
// 14 px, slanting) comes out with the stripes running through it, not blurred
// into a band of the mean tone.
TEST(LineBridge, TheRepairCarriesStripesThroughAHair) {
    const auto picture = [](int x, int y) { return 130 - 40 * std::cos(2 * M_PI * (x + 0.5 * y) / 14); };
    const testing::Film film = testing::makeFilm(160, 100, picture, 2, 9);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba;
    for (int x = 20; x <= 139; ++x)
        for (int y = 47 + x / 40; y <= 50 + x / 40; ++y) {
            const std::size_t p = static_cast<std::size_t>(y) * 160 + x;
            mask[p] = 1;
            for (int ch = 0; ch < 3; ++ch) scan[p * 4 + ch] = 25;
        }
    const std::optional<Result> r = inpaint(scan, nullptr, 160, 100, mask);
    ASSERT_TRUE(r);
    double se = 0;
    int n = 0;
    for (std::size_t p = 0; p < mask.size(); ++p)
        if (mask[p]) {
            const double d = luma(r->rgba, static_cast<int>(p)) - picture(static_cast<int>(p) % 160, static_cast<int>(p) / 160);
            se += d * d;
            ++n;
        }
    EXPECT_LT(std::sqrt(se / n), 10.0);
}

}  // namespace
}  // namespace derodedo::Inpainter
