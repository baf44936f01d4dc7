#include "repair/matching/PostPasses.h"

#include "repair/matching/PassSupport.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::Holes;
using testing::ScopedEnv;

struct LevelRun {
    Film film;       // the scan
    Bytes into;      // the fill being levelled
    Words into16;
    Mask mask;
};

// A flat film at `ring` with a w × h block at (x0, y0) filled at `fill`.
LevelRun blockOnFlat(int W, int H, double ring, int x0, int y0, int w, int h, double fill) {
    LevelRun r;
    r.film = testing::greyFilm(W, H, [&](int, int) { return ring; });
    r.mask = r.film.emptyMask();
    testing::rect(r.film, r.mask, x0, y0, x0 + w - 1, y0 + h - 1);
    r.into = r.film.rgba;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) r.into[static_cast<std::size_t>(y * W + x) * 4 + c] = static_cast<std::uint8_t>(fill);
    r.into16.resize(r.into.size());
    for (std::size_t i = 0; i < r.into.size(); ++i) r.into16[i] = static_cast<std::uint16_t>(r.into[i] * 257);
    return r;
}

void runLevel(LevelRun& r, std::optional<std::int64_t> maxPx = std::nullopt, bool sideSplit = true,
              bool flatOnly = false, const Footprints& fp = {}) {
    const Holes h = testing::holesOf(r.mask, r.film.w);
    levelMatch(r.into, &r.into16, r.film.rgba, r.film.w, r.film.h, r.mask, {h.indices, h.componentOf, h.boxes},
               {.maxPx = maxPx, .sideSplit = sideSplit, .flatOnly = flatOnly, .footprints = &fp});
}

int at(const LevelRun& r, int x, int y, int c = 0) { return r.into[static_cast<std::size_t>(y * r.film.w + x) * 4 + c]; }

TEST(LevelMatch, MovesFlatFillsToTheRingWithinTheCap) {
    struct Case {
        const char* name;
        int w, h;           // block size
        double fill;        // fill level against a ring of 120
        int expect;         // level after the pass
    } cases[] = {
        {"5 darker is raised by 5", 10, 10, 115, 120},
        {"20 darker is raised by the cap", 10, 10, 100, 114},
        {"8 brighter is lowered by 8", 10, 10, 128, 120},
        {"24 px is never changed", 6, 4, 100, 100},
        {"25 px is corrected", 5, 5, 115, 120},
    };
    for (const Case& c : cases) {
        LevelRun r = blockOnFlat(80, 80, 120, 30, 30, c.w, c.h, c.fill);
        runLevel(r);
        for (int y = 30; y < 30 + c.h; ++y)
            for (int x = 30; x < 30 + c.w; ++x) {
                ASSERT_EQ(at(r, x, y), c.expect) << c.name << " at " << x << "," << y;
                ASSERT_EQ(r.into16[static_cast<std::size_t>(y * 80 + x) * 4], c.expect * 257) << c.name;
            }
        // The film around it is left alone.
        EXPECT_EQ(at(r, 10, 10), 120) << c.name;
    }
}

TEST(LevelMatch, PixelLimitAndSubLevelShifts) {
    LevelRun big = blockOnFlat(120, 120, 120, 30, 30, 21, 24, 115);  // 504 px
    runLevel(big, 500);
    EXPECT_EQ(at(big, 40, 40), 115);
    runLevel(big);
    EXPECT_EQ(at(big, 40, 40), 120);

    // A third of a level writes nothing; two thirds move the pixel by one.
    auto tweak = [](LevelRun& r, int b) {
        for (int y = 30; y < 40; ++y)
            for (int x = 30; x < 40; ++x) r.into[static_cast<std::size_t>(y * 80 + x) * 4 + 2] = static_cast<std::uint8_t>(b);
    };
    LevelRun third = blockOnFlat(80, 80, 120, 30, 30, 10, 10, 120);
    tweak(third, 119);
    runLevel(third);
    EXPECT_EQ(at(third, 35, 35, 2), 119);
    LevelRun twoThirds = blockOnFlat(80, 80, 120, 30, 30, 10, 10, 120);
    tweak(twoThirds, 118);
    runLevel(twoThirds);
    EXPECT_EQ(at(twoThirds, 35, 35, 0), 121);
    EXPECT_EQ(at(twoThirds, 35, 35, 2), 119);
}

TEST(LevelMatch, ClampsBothBuffersFromTheirOwnValues) {
    LevelRun r = blockOnFlat(80, 80, 253, 30, 30, 10, 10, 245);
    for (int y = 30; y < 40; ++y)
        for (int x = 30; x < 40; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * 80 + x) * 4;
            r.into[k] = 250;
            r.into[k + 1] = 240;
            r.into16[k] = 250 * 257;
            r.into16[k + 1] = 240 * 257 + 100;
        }
    runLevel(r);
    const std::size_t k = static_cast<std::size_t>(35 * 80 + 35) * 4;
    EXPECT_EQ(r.into[k], 255);
    EXPECT_EQ(r.into[k + 1], 248);
    EXPECT_EQ(r.into[k + 2], 253);
    EXPECT_EQ(r.into[k + 3], 255);
    EXPECT_EQ(r.into16[k], 65535);
    EXPECT_EQ(r.into16[k + 1], 240 * 257 + 100 + 2056);
}

TEST(LevelMatch, RoughRingUsesTheEdgeCapAndFlatOnlySkipsIt) {
    // A checkerboard ring of 105/135 (spread about 15) around a fill at 100.
    auto make = [] {
        LevelRun r = blockOnFlat(80, 80, 120, 30, 30, 10, 10, 100);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                if (!r.mask[static_cast<std::size_t>(y * 80 + x)]) {
                    const double v = (x + y) % 2 ? 105 : 135;
                    r.film.paint(x, y, v);
                    for (int c = 0; c < 3; ++c) r.into[static_cast<std::size_t>(y * 80 + x) * 4 + c] = static_cast<std::uint8_t>(v);
                }
        return r;
    };
    LevelRun edge = make();
    runLevel(edge);
    EXPECT_EQ(at(edge, 35, 35), 106);
    LevelRun flat = make();
    runLevel(flat, std::nullopt, true, true);
    EXPECT_EQ(at(flat, 35, 35), 100);
}

TEST(LevelMatch, FootprintIsCorrectedWithItsComponentAndNeverMeasured) {
    LevelRun r = blockOnFlat(80, 80, 150, 30, 30, 10, 10, 140);
    // A clone skirt 2 px around the block, written at the fill's level.
    std::vector<int> skirt;
    for (int y = 28; y < 42; ++y)
        for (int x = 28; x < 42; ++x) {
            const int p = y * 80 + x;
            if (x >= 30 && x < 40 && y >= 30 && y < 40) {
                skirt.push_back(p);  // hole pixels in the footprint are not added twice
                continue;
            }
            skirt.push_back(p);
            for (int c = 0; c < 3; ++c) r.into[static_cast<std::size_t>(p) * 4 + c] = 140;
        }
    runLevel(r, std::nullopt, true, false, {{0, skirt}});
    EXPECT_EQ(at(r, 35, 35), 150);
    EXPECT_EQ(at(r, 28, 28), 150);
    EXPECT_EQ(at(r, 41, 35), 150);
    EXPECT_EQ(at(r, 20, 20), 150);
}

TEST(LevelMatch, SideSplitMatchesAThinLineToItsOwnSide) {
    // Dark film (60) above row 50, light film (180) from row 50 on; a 2-row
    // line filled at 110 lies along the boundary on the dark side.
    auto make = [] {
        LevelRun r;
        r.film = testing::greyFilm(200, 100, [](int, int y) { return y < 50 ? 60.0 : 180.0; });
        r.mask = r.film.emptyMask();
        testing::rect(r.film, r.mask, 50, 48, 149, 49);
        r.into = r.film.rgba;
        for (int y = 48; y <= 49; ++y)
            for (int x = 50; x < 150; ++x)
                for (int c = 0; c < 3; ++c) r.into[static_cast<std::size_t>(y * 200 + x) * 4 + c] = 110;
        r.into16.assign(r.into.size(), 0);
        return r;
    };
    LevelRun split = make();
    runLevel(split);
    EXPECT_EQ(at(split, 100, 48), 96);
    EXPECT_EQ(at(split, 100, 49), 96);

    for (int variant = 0; variant < 2; ++variant) {
        LevelRun plain = make();
        std::optional<ScopedEnv> noSide;
        if (variant == 0) noSide.emplace("DERODEDO_NOSIDE", "1");
        runLevel(plain, std::nullopt, variant == 0);
        EXPECT_GT(at(plain, 100, 48), 96) << variant;
        EXPECT_LE(at(plain, 100, 48), 116) << variant;
    }
}

// Wood grain (dark stripes every 14 px) with marks that lie along a dark
// stripe or run across the stripes, each filled with the picture exactly:
// the film the box sums see and the fill differ in how much of the dark
// stripes they hold, not in level, and a fill that meets its film without a
// step must not be shifted (that would pale the stripe, or darken the gap
// between stripes, and paint a step at the rim).
TEST(LevelMatch, AFillThatMeetsItsFilmWithoutAStepStaysOnWoodGrain) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
    } cases[] = {
        {"along a dark stripe", 40, 20, 44, 79},
        {"along a light one", 47, 20, 51, 79},
        {"across the stripes", 20, 50, 99, 53},
    };
    for (const Case& c : cases) {
        LevelRun r;
        r.film = testing::greyFilm(120, 100, [](int x, int) { return 130 - 40 * std::cos(2 * M_PI * (x - 42) / 14.0); });
        r.mask = r.film.emptyMask();
        testing::rect(r.film, r.mask, c.x0, c.y0, c.x1, c.y1);
        r.into = r.film.rgba;
        r.into16.resize(r.into.size());
        for (std::size_t i = 0; i < r.into.size(); ++i) r.into16[i] = static_cast<std::uint16_t>(r.into[i] * 257);
        runLevel(r);
        int worst = 0;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x) worst = std::max(worst, std::abs(at(r, x, y) - r.film.ch(x, y, 0)));
        EXPECT_LE(worst, 1) << c.name;
    }
}

// Soft, nearly grainless film with a faint bright band in the ring above a
// mark that the fill, meeting its film without a step, does not hold: the
// band lifts the film's level over the fill's, and a shift up by a level
// more than the step at the rim is itself a step there, where the film's
// grain hides far less than a level.
TEST(LevelMatch, AFillThatMeetsSoftFilmWithoutAStepStaysThere) {
    LevelRun r;
    r.film = testing::makeFilm(
        120, 100, [](int x, int y) { return 150 + 0.1 * x + (y >= 30 && y <= 37 ? 6.0 : 0.0); }, 0.5, 41);
    r.mask = r.film.emptyMask();
    testing::rect(r.film, r.mask, 30, 40, 89, 59);
    r.into = r.film.rgba;
    r.into16.resize(r.into.size());
    for (std::size_t i = 0; i < r.into.size(); ++i) r.into16[i] = static_cast<std::uint16_t>(r.into[i] * 257);
    runLevel(r);
    double worst = 0;
    for (int y = 40; y <= 59; ++y) {
        double moved = 0;
        for (int x = 30; x <= 89; ++x) moved += at(r, x, y) - r.film.ch(x, y, 0);
        worst = std::max(worst, std::fabs(moved / 60));
    }
    EXPECT_LT(worst, 0.5) << "a row of the fill moved by " << worst << " levels";
}

TEST(LevelMatch, RingTrustDropsAFarDarkEdgeAroundAThickBlob) {
    // A 30 × 30 blob at 140 on film of 150, with a black frame edge 8 px to
    // its right, inside the work window but outside the near band.
    auto make = [] {
        LevelRun r;
        r.film = testing::greyFilm(120, 100, [](int x, int) { return x >= 78 ? 20.0 : 150.0; });
        r.mask = r.film.emptyMask();
        testing::rect(r.film, r.mask, 40, 30, 69, 59);
        r.into = r.film.rgba;
        for (int y = 30; y < 60; ++y)
            for (int x = 40; x < 70; ++x)
                for (int c = 0; c < 3; ++c) r.into[static_cast<std::size_t>(y * 120 + x) * 4 + c] = 140;
        r.into16.assign(r.into.size(), 0);
        return r;
    };
    LevelRun trusted = make();
    runLevel(trusted);
    for (int y = 30; y < 60; ++y)
        for (int x = 40; x < 70; ++x) ASSERT_EQ(at(trusted, x, y), 150) << x << "," << y;

    ScopedEnv off("DERODEDO_LEVEL_RINGTRUST", "0");
    LevelRun plain = make();
    runLevel(plain);
    EXPECT_LT(at(plain, 69, 45), 150);
}

// The level worked out from whole-plane box sums of the component's window,
// the plane fits left out: the film's value, square and count and the
// fill's value and count at r = 12, 32 and 96, then the capped shift.
void levelFromPlanes(LevelRun& r, const Box& box) {
    const int width = r.film.w;
    const int x0 = std::max(box.x0 - levelWindowMargin, 0), y0 = std::max(box.y0 - levelWindowMargin, 0);
    const int W = std::min(box.x1 + levelWindowMargin, width - 1) - x0 + 1;
    const int H = std::min(box.y1 + levelWindowMargin, r.film.h - 1) - y0 + 1;
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    std::vector<double> filmV(cells, 0.0), filmQ(cells, 0.0), filmF(cells, 0.0), fillV(cells, 0.0), fillF(cells, 0.0);
    for (std::size_t g = 0; g < cells; ++g) {
        const int p = (y0 + static_cast<int>(g) / W) * width + x0 + static_cast<int>(g) % W;
        if (r.mask[static_cast<std::size_t>(p)]) {
            fillV[g] = detail::level3(r.into, p);
            fillF[g] = 1.0;
        } else {
            filmV[g] = detail::level3(r.film.rgba, p);
            filmQ[g] = filmV[g] * filmV[g];
            filmF[g] = 1.0;
        }
    }
    struct Sums {
        std::vector<double> film, count, fill, fillCount;
    };
    auto sumsAt = [&](int radius) {
        return Sums{boxSum(filmV, W, H, radius), boxSum(filmF, W, H, radius), boxSum(fillV, W, H, radius),
                    boxSum(fillF, W, H, radius)};
    };
    const Sums s12 = sumsAt(12), s32 = sumsAt(32), s96 = sumsAt(96);
    const std::vector<double> square12 = boxSum(filmQ, W, H, 12);
    // The fill's step against the film beside it, which bounds each shift,
    // let off by an eighth of the film's spread (at most a level).
    std::vector<double> stepV(cells, 0.0), stepF(cells, 0.0);
    for (std::size_t g = 0; g < cells; ++g) {
        if (fillF[g] == 0.0) continue;
        const int x = static_cast<int>(g) % W, y = static_cast<int>(g) / W;
        const int dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : dirs) {
            const int bx = x + 2 * d[0], by = y + 2 * d[1];
            if (bx < 0 || by < 0 || bx >= W || by >= H) continue;
            const std::size_t a = static_cast<std::size_t>(y + d[1]) * W + x + d[0];
            const std::size_t b = static_cast<std::size_t>(by) * W + bx;
            if (filmF[a] == 0.0 || filmF[b] == 0.0) continue;
            stepV[g] += 2 * filmV[a] - filmV[b] - fillV[g];
            stepF[g] += 1;
        }
    }
    const std::vector<double> step12 = boxSum(stepV, W, H, 12), count12 = boxSum(stepF, W, H, 12);
    const std::vector<double> step32 = boxSum(stepV, W, H, 32), count32 = boxSum(stepF, W, H, 32);
    const std::vector<double> step96 = boxSum(stepV, W, H, 96), count96 = boxSum(stepF, W, H, 96);
    for (std::size_t g = 0; g < cells; ++g) {
        const int p = (y0 + static_cast<int>(g) / W) * width + x0 + static_cast<int>(g) % W;
        if (!r.mask[static_cast<std::size_t>(p)]) continue;
        double u = 0, t = 0, cap = 14, spread = 0;
        if (s12.count[g] >= 24 && s12.fillCount[g] >= 8) {
            u = s12.film[g] / s12.count[g];
            t = s12.fill[g] / s12.fillCount[g];
            spread = std::sqrt(std::max(square12[g] / s12.count[g] - u * u, 0.0));
            cap = spread < 6 ? 14 : 6;
        } else if (s32.count[g] >= 64 && s32.fillCount[g] >= 24) {
            u = s32.film[g] / s32.count[g];
            t = s32.fill[g] / s32.fillCount[g];
        } else if (s96.count[g] >= 256 && s96.fillCount[g] >= 64) {
            u = s96.film[g] / s96.count[g];
            t = s96.fill[g] / s96.fillCount[g];
        } else {
            continue;
        }
        double d = std::clamp(u - t, -cap, cap);
        std::optional<double> step;
        if (count12[g] >= 8) step = step12[g] / count12[g];
        else if (count32[g] >= 16) step = step32[g] / count32[g];
        else if (count96[g] >= 32) step = step96[g] / count96[g];
        const double slack = std::min(spread / 8, 1.0);
        if (step) d = std::clamp(d, std::min(*step, 0.0) - slack, std::max(*step, 0.0) + slack);
        if (std::fabs(d) >= 0.5) detail::shiftPixel(r.into, &r.into16, p, d);
    }
}

// A long mark's window of over a million cells has its box sums taken in
// blocks on the pool; the levels are those of whole-plane sums bit for bit,
// along a thin diagonal line (fine sums) and in a wide block on it whose
// middle only the coarse sums reach.
TEST(LevelMatch, LongMarkGivesTheLevelsOfWholePlaneSums) {
    ScopedEnv noPlanes("DERODEDO_LEVEL_PLANE", "0");
    LevelRun r;
    r.film = testing::makeFilm(1200, 1100, [](int x, int y) { return 90.0 + 0.06 * x + 0.05 * y; }, 6, 77);
    r.mask = r.film.emptyMask();
    for (int t = 0; t <= 1140; ++t) testing::disc(r.film, r.mask, 30 + t, 30 + (t * 104) / 114, 2);
    testing::rect(r.film, r.mask, 560, 500, 659, 599);
    r.into = r.film.rgba;
    for (std::size_t i = 0; i < r.mask.size(); ++i)
        if (r.mask[i]) {
            const int x = static_cast<int>(i) % r.film.w;
            const double v = 90.0 + 0.06 * x + 20.0 * std::sin(x / 40.0) + static_cast<double>(i % 7);
            for (int c = 0; c < 3; ++c) r.into[i * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v + c);
        }
    r.into16 = Words(r.into.size());
    for (std::size_t i = 0; i < r.into.size(); ++i) r.into16[i] = static_cast<std::uint16_t>(r.into[i] * 257 + i % 5);
    const Holes h = testing::holesOf(r.mask, r.film.w);
    ASSERT_EQ(h.boxes.size(), 1u);
    const Box& b = h.boxes[0];
    ASSERT_GE(static_cast<std::size_t>(b.x1 - b.x0 + 21) * static_cast<std::size_t>(b.y1 - b.y0 + 21),
              std::size_t{1} << 20);

    const Bytes before = r.into;
    LevelRun want = r;
    levelFromPlanes(want, b);
    ASSERT_NE(want.into, before);
    runLevel(r, std::nullopt, false);
    std::size_t differ = 0, first = r.into.size();
    for (std::size_t k = 0; k < r.into.size(); ++k)
        if (r.into[k] != want.into[k] || r.into16[k] != want.into16[k]) {
            ++differ;
            first = std::min(first, k);
        }
    EXPECT_EQ(differ, 0u) << "first at byte " << first;
}

TEST(LevelMatch, RefusesInconsistentArguments) {
    LevelRun r = blockOnFlat(80, 80, 120, 30, 30, 10, 10, 100);
    Holes h = testing::holesOf(r.mask, 80);
    const Bytes before = r.into;
    Mask shortMask(10, 0);
    levelMatch(r.into, &r.into16, r.film.rgba, 80, 80, shortMask, {h.indices, h.componentOf, h.boxes},
               {.sideSplit = true});
    h.componentOf.pop_back();
    levelMatch(r.into, &r.into16, r.film.rgba, 80, 80, r.mask, {h.indices, h.componentOf, h.boxes},
               {.sideSplit = true});
    EXPECT_EQ(r.into, before);
}

}  // namespace
}  // namespace derodedo::Inpainter
