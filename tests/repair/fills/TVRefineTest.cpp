#include "repair/fills/TVRefine.h"

#include "repair/core/PixelToolkit.h"
#include "repair/core/SyntheticFilm.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

std::vector<int> listOf(const Mask& m) {
    std::vector<int> v;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i]) v.push_back(static_cast<int>(i));
    return v;
}

TEST(RingSpread, SampleCountsAndPercentiles) {
    Film f = testing::flatFilm(10, 10, 100, 0, 1);
    Mask m(100, 1);
    for (int k = 0; k < 24; ++k) m[static_cast<std::size_t>(k)] = 0;
    for (int k = 0; k < 24; ++k) f.paint(k % 10, k / 10, 10 * k);
    const Box box{0, 0, 9, 9, 100};
    EXPECT_NEAR(ringSpread(f.rgba, 10, 10, m, box), f.lumaAt(1, 2) - f.lumaAt(2, 0), 1e-9);  // v[21] − v[2]
    m[23] = 1;
    EXPECT_EQ(ringSpread(f.rgba, 10, 10, m, box), std::numeric_limits<double>::max());
}

// A long mark's ring, too many values to select among twice, is ranked
// through a histogram: the spread must be the one a sort gives.
TEST(RingSpread, LongRingsRankAsASortDoes) {
    Film f = testing::makeFilm(320, 320, [](int x, int y) { return 10 + 0.7 * x + 0.05 * y; }, 4, 8);
    for (int k = 0; k < 3000; ++k) f.paint((k * 53) % 320, (k * 29) % 320, k % 2 ? 255 : 0);
    Mask m = f.emptyMask();
    testing::rect(f, m, 0, 150, 319, 169);
    const Box box{10, 10, 309, 309, 0};
    std::vector<double> v;
    for (int y = 4; y <= 315; ++y)
        for (int x = 4; x <= 315; ++x)
            if (!m[static_cast<std::size_t>(f.at(x, y))]) v.push_back(f.lumaAt(x, y));
    ASSERT_GE(v.size(), 65536u);
    std::sort(v.begin(), v.end());
    const double n = static_cast<double>(v.size());
    EXPECT_EQ(ringSpread(f.rgba, 320, 320, m, box),
              v[static_cast<std::size_t>(0.9 * n)] - v[static_cast<std::size_t>(0.1 * n)]);
}

TEST(BoxBlurRGB, SmallAndConstantPlanes) {
    std::vector<double> narrow(20 * 100 * 3, 1.0);
    narrow[5] = 9;
    const auto before = narrow;
    boxBlurRGB(narrow, 20, 100);
    EXPECT_EQ(narrow, before);
    std::vector<double> constant(30 * 30 * 3, 42.0);
    boxBlurRGB(constant, 30, 30);
    for (double v : constant) EXPECT_NEAR(v, 42.0, 1e-9);
}

// A vertical edge through a square hole whose earlier fill is mid-grey.
struct EdgeHole {
    Film film = testing::makeFilm(90, 90, [](int x, int) { return x < 45 ? 70.0 : 170.0; }, 2, 31);
    Mask mask = film.emptyMask();
    Bytes into;
    EdgeHole() {
        testing::rect(film, mask, 35, 35, 54, 54);
        into = film.rgba;
        for (int p : listOf(mask))
            for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(p) * 4 + c] = 120;
    }
};

TEST(TVRefine, RestoresAnEdgeAcrossTheHoleAndWritesOnlyHoles) {
    // Unpinned, so the flat earlier fill does not hold its own border.
    setenv("DERODEDO_TV_EDGEPIN", "0", 1);
    EdgeHole e;
    Words twin = e.film.twin();
    const Bytes start = e.into;
    tvRefine(e.into, &twin, e.film.rgba, 90, 90, e.mask, listOf(e.mask), {}, {});
    unsetenv("DERODEDO_TV_EDGEPIN");
    auto lum = [&](int x, int y) { return luma(e.into, y * 90 + x); };
    EXPECT_LT(lum(38, 45), 100);
    EXPECT_GT(lum(51, 45), 140);
    for (std::size_t p = 0; p < e.mask.size(); ++p) {
        if (!e.mask[p]) {
            for (int c = 0; c < 4; ++c) EXPECT_EQ(e.into[p * 4 + c], start[p * 4 + c]);
        } else {
            EXPECT_EQ(e.into[p * 4 + 3], start[p * 4 + 3]);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(twin[p * 4 + c], 257.0 * e.into[p * 4 + c], 129.0);
        }
    }
}

TEST(TVRefine, EdgePinningKeepsStrongEdgesOfTheEarlierFill) {
    EdgeHole pinned, free;
    tvRefine(pinned.into, nullptr, pinned.film.rgba, 90, 90, pinned.mask, listOf(pinned.mask), {}, {});
    setenv("DERODEDO_TV_EDGEPIN", "0", 1);
    tvRefine(free.into, nullptr, free.film.rgba, 90, 90, free.mask, listOf(free.mask), {}, {});
    unsetenv("DERODEDO_TV_EDGEPIN");
    // Next to the dark side the pinned fill stays nearer its earlier 120.
    EXPECT_GT(luma(pinned.into, 45 * 90 + 35), luma(free.into, 45 * 90 + 35) + 10);
}

TEST(TVRefine, FlatSurroundsAndSinglePixelsKeepTheirFill) {
    Film flat = testing::flatFilm(60, 60, 120, 2, 3);
    Mask m = flat.emptyMask();
    testing::rect(flat, m, 20, 20, 29, 29);
    m[static_cast<std::size_t>(flat.at(50, 50))] = 1;
    Bytes into = flat.rgba;
    for (int p : listOf(m)) into[static_cast<std::size_t>(p) * 4] = 5;
    const Bytes before = into;
    tvRefine(into, nullptr, flat.rgba, 60, 60, m, listOf(m), {}, {});
    EXPECT_EQ(into, before);
}

TEST(TVRefine, CancellationDropsTheComponentInHand) {
    EdgeHole e;
    const Bytes before = e.into;
    int polls = 0;
    std::vector<double> fractions;
    tvRefine(e.into, nullptr, e.film.rgba, 90, 90, e.mask, listOf(e.mask), [&] { return ++polls < 3; },
             [&](double f) { fractions.push_back(f); });
    EXPECT_EQ(e.into, before);
    EXPECT_FALSE(fractions.empty());
}

// Components refine at once when their crops keep apart, which holds only
// if nothing of the earlier fill beyond the reach moves a component's result:
// scribbling over every pixel farther out leaves the hole's pixels as they were.
TEST(TVRefine, ResultDependsOnNothingBeyondTheReach) {
    EdgeHole plain, scribbled;
    const int lo = 35 - tvRefineReach, hi = 54 + tvRefineReach;
    std::uint32_t state = 5;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 90; ++x)
            if (x < lo || x > hi || y < lo || y > hi)
                for (int c = 0; c < 3; ++c) {
                    state = state * 1664525u + 1013904223u;
                    scribbled.into[static_cast<std::size_t>(y * 90 + x) * 4 + c] = static_cast<std::uint8_t>(state >> 24);
                }
    tvRefine(plain.into, nullptr, plain.film.rgba, 90, 90, plain.mask, listOf(plain.mask), {}, {});
    tvRefine(scribbled.into, nullptr, scribbled.film.rgba, 90, 90, scribbled.mask, listOf(scribbled.mask), {}, {});
    for (int p : listOf(plain.mask))
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(scribbled.into[static_cast<std::size_t>(p) * 4 + c], plain.into[static_cast<std::size_t>(p) * 4 + c]);
}

// A large hole's sweeps are shared out over pool threads: refined while
// every pool thread is held busy (its caller alone does every sweep) and
// again on an idle pool, it comes out the same to the byte.
TEST(TVRefine, LargeHoleIdenticalAloneAndSharedOut) {
    struct LargeHole {
        Film film = testing::makeFilm(130, 130, [](int x, int y) { return x + y < 130 ? 60.0 : 180.0; }, 3, 17);
        Mask mask = film.emptyMask();
        Bytes into;
        LargeHole() {
            testing::rect(film, mask, 30, 30, 99, 99);  // 4,900 px
            into = film.rgba;
            for (int p : listOf(mask))
                for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(p) * 4 + c] = 120;
        }
    };
    LargeHole alone, shared;
    std::atomic<bool> finished{false};
    dispatch::concurrentPerform(dispatch::workerCount() + 1, [&](std::size_t i) {
        if (i == 0) {
            tvRefine(alone.into, nullptr, alone.film.rgba, 130, 130, alone.mask, listOf(alone.mask), {}, {});
            finished = true;
        } else {
            while (!finished.load()) std::this_thread::yield();
        }
    });
    tvRefine(shared.into, nullptr, shared.film.rgba, 130, 130, shared.mask, listOf(shared.mask), {}, {});
    EXPECT_NE(alone.into, LargeHole().into);  // refined, not skipped as flat
    EXPECT_EQ(shared.into, alone.into);
}

TEST(TVRegrain, DeterministicPerCropAndSilentWithoutRing) {
    EdgeHole e;
    const int pw = 40, ph = 40, x0 = 25, y0 = 25;
    Mask hole(static_cast<std::size_t>(pw) * ph, 0);
    std::vector<double> plane(hole.size() * 3, 120.0);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) hole[static_cast<std::size_t>(y) * pw + x] = 1;
    auto a = plane, b = plane;
    tvRegrain(a, e.film.rgba, 90, 90, x0, y0, pw, ph, hole);
    tvRegrain(b, e.film.rgba, 90, 90, x0, y0, pw, ph, hole);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plane);
    for (std::size_t i = 0; i < hole.size(); ++i) {
        if (!hole[i]) {
            EXPECT_EQ(a[i * 3], 120.0);
        }
    }
    // A hole whose surroundings are all hole: nothing to measure.
    Mask all(hole.size(), 1);
    auto c = plane;
    tvRegrain(c, e.film.rgba, 40, 40, 0, 0, pw, ph, all);
    EXPECT_EQ(c, plane);
}

// A hole among other marks (white specks, still unrepaired in the scan, each
// with the faint rim a mark leaves beside it): the grain laid in is the
// film's, not the residuals of the marks round it.
TEST(TVRegrain, GrainComesFromTheFilmNotFromTheMarksAround) {
    testing::Film film = testing::flatFilm(120, 120, 120, 2, 41);
    Mask marks = film.emptyMask();
    for (int y = 4; y < 116; y += 7)
        for (int x = 4; x < 116; x += 7) {
            if (x >= 46 && x <= 74 && y >= 46 && y <= 74) continue;
            for (int dy = -2; dy <= 3; ++dy)
                for (int dx = -2; dx <= 3; ++dx) film.paint(x + dx, y + dy, film.lumaAt(x + dx, y + dy) - 6);
            testing::rect(film, marks, x, y, x + 1, y + 1, 250);
        }
    const int x0 = 40, y0 = 40, pw = 40, ph = 40;
    Mask hole(static_cast<std::size_t>(pw) * ph, 0);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) {
            hole[static_cast<std::size_t>(y) * pw + x] = 1;
            marks[static_cast<std::size_t>(film.at(x0 + x, y0 + y))] = 1;
        }
    std::vector<double> plane(hole.size() * 3, 120.0);
    tvRegrain(plane, film.rgba, 120, 120, x0, y0, pw, ph, hole, &marks);
    double sum = 0, sum2 = 0;
    int n = 0;
    for (std::size_t i = 0; i < hole.size(); ++i)
        if (hole[i]) {
            const double g = (plane[i * 3] + plane[i * 3 + 1] + plane[i * 3 + 2]) / 3 - 120;
            sum += g;
            sum2 += g * g;
            ++n;
        }
    const double spread = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    EXPECT_GT(spread, 1.0);  // grain, and
    EXPECT_LT(spread, 3.0);  // about the film's 2 levels
}

// A hole on dark film crossed by thin bright lines: a donor on or beside a
// line would give the fill the line's residual, cut by the limit into a dark
// or light streak of its own. The grain laid in is the film's only: no
// column of the fill stands out, in any channel, whether the lines are grey
// or blue alone (red unchanged: blue tiles' borders against dark grout).
TEST(TVRegrain, ThinBrightLinesNearTheDonorsLeaveNoStreaks) {
    const auto line = [](int x) { return x % 23 == 3 ? 200.0 : x % 23 == 4 ? 110.0 : 30.0; };
    for (const bool blueOnly : {false, true}) {
        SCOPED_TRACE(blueOnly ? "blue lines" : "grey lines");
        testing::Film film =
            testing::makeFilm(120, 120, [&](int x, int) { return blueOnly ? 30.0 : line(x); }, 2, 43);
        if (blueOnly)
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 120; ++x)
                    film.ch(x, y, 2) = static_cast<std::uint8_t>(std::clamp(film.ch(x, y, 2) + line(x) - 30.0, 0.0, 255.0));
        const int x0 = 40, y0 = 40, pw = 40, ph = 40;
        Mask hole(static_cast<std::size_t>(pw) * ph, 0);
        for (int y = 10; y < 30; ++y)
            for (int x = 10; x < 30; ++x) hole[static_cast<std::size_t>(y) * pw + x] = 1;
        std::vector<double> plane(hole.size() * 3, 30.0);
        tvRegrain(plane, film.rgba, 120, 120, x0, y0, pw, ph, hole);
        double worst = 0, sum2 = 0;
        for (int x = 10; x < 30; ++x)
            for (int c = 0; c < 3; ++c) {
                double column = 0;
                for (int y = 10; y < 30; ++y) {
                    const double g = plane[(static_cast<std::size_t>(y) * pw + x) * 3 + c] - 30;
                    column += g / 20;
                    if (c == 1) sum2 += g * g;
                }
                worst = std::max(worst, std::fabs(column));
            }
        EXPECT_LT(worst, 2.0);                  // no streak
        EXPECT_GT(std::sqrt(sum2 / 400), 1.0);  // and grain all the same
    }
}

// The residual worked out tile by tile must be the whole-plane blur's to the
// bit: fills downstream are compared byte for byte across releases.
TEST(GrainResidual, TilesMatchTheWholeRegionBlurExactly) {
    const int width = 80, height = 75;
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 7;
    for (auto& b : rgba) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    struct Region {
        int rx0, ry0, rw, rh, passes;
    };
    // Partial tiles on both axes, a region at the scan's far corner, one
    // thinner than the blur, and the whole-region path of other pass counts.
    for (const Region r : {Region{3, 5, 41, 70, 1}, Region{0, 0, 80, 75, 1}, Region{70, 72, 10, 3, 1},
                           Region{6, 2, 50, 33, 2}}) {
        SCOPED_TRACE(::testing::Message() << r.rx0 << "," << r.ry0 << " " << r.rw << "x" << r.rh);
        std::vector<double> blurred = regionPlane(rgba, width, r.rx0, r.ry0, r.rw, r.rh);
        const std::vector<double> plane = blurred;
        for (int k = 0; k < r.passes; ++k) blurSeparable(blurred, r.rw, r.rh);
        GrainResidual residual(rgba, width, r.rx0, r.ry0, r.rw, r.rh, r.passes);
        // Read back to front, so tiles are first asked for out of order.
        for (int y = r.rh - 1; y >= 0; --y)
            for (int x = r.rw - 1; x >= 0; --x)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = (static_cast<std::size_t>(y) * r.rw + x) * 3 + c;
                    ASSERT_EQ(residual.at(x, y, c), plane[i] - blurred[i]) << x << "," << y;
                    ASSERT_EQ(residual.scan(x, y, c), plane[i]);
                }
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
