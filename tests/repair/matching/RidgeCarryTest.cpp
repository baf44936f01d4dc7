#include "repair/matching/LineRepair.h"

#include "repair/core/Inpainter.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

// A thin bright line on dark grainy film (2 px wide at 210 on 30, running
// down at a slant), and a round mark 29 px across over it: too wide for the
// lines through thin marks. Where the line goes on beyond the mark, Repair
// must lay it through the fill at its tone; where it stops inside the mark,
// nothing may be drawn on past its end.
struct RidgeCase {
    const char* name;
    double lineEnds;  // the line runs for x below this
};

class RidgeCarry : public ::testing::TestWithParam<RidgeCase> {};

TEST_P(RidgeCarry, ABrightLineRunsThroughAWideMark) {
    const RidgeCase c = GetParam();
    const auto distance = [](double x, double y) { return std::fabs(0.5 * x - y + 20) / std::hypot(0.5, 1.0); };
    const auto picture = [&](int x, int y) {
        if (x >= c.lineEnds) return 30.0;
        const double cover = std::clamp(1.5 - distance(x, y), 0.0, 1.0);
        return 30 + cover * 180;
    };
    const testing::Film film = testing::makeFilm(120, 100, picture, 2, 17);
    Mask mask = film.emptyMask();
    Bytes scan = film.rgba;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x - 60) * (x - 60) + (y - 50) * (y - 50) <= 14 * 14) {
                const std::size_t p = static_cast<std::size_t>(y) * 120 + x;
                mask[p] = 1;
                for (int ch = 0; ch < 3; ++ch) scan[p * 4 + ch] = 235;
            }
    const std::optional<Result> r = inpaint(scan, nullptr, 120, 100, mask);
    ASSERT_TRUE(r);
    double onLine = 0, offLine = 0, worstOff = 0;
    int nOn = 0, nOff = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) {
            const int p = y * 120 + x;
            if (!mask[static_cast<std::size_t>(p)]) continue;
            const double v = luma(r->rgba, p), d = distance(x, y);
            if (d <= 0.5 && x < c.lineEnds) {
                onLine += v;
                ++nOn;
            } else if (d >= 4 || x >= c.lineEnds + 4) {
                offLine += v;
                ++nOff;
                worstOff = std::max(worstOff, std::fabs(v - 30));
            }
        }
    if (c.lineEnds > 120) { EXPECT_GT(onLine / nOn, 160) << "the line runs through at its tone"; }
    EXPECT_NEAR(offLine / nOff, 30, 5) << "the film beside it keeps its level";
    EXPECT_LT(worstOff, 24) << "no blob of another tone";
}

INSTANTIATE_TEST_SUITE_P(Lines, RidgeCarry,
                         ::testing::Values(RidgeCase{"crossing", 1000}, RidgeCase{"ending inside", 60}),
                         [](const auto& info) { return std::string(info.param.name) == "crossing" ? "Crossing" : "EndingInside"; });

}  // namespace
}  // namespace derodedo::Inpainter
