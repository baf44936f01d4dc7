#include "repair/matching/PostPasses.h"

#include "repair/fills/ClassicalFills.h"
#include "repair/matching/PassSupport.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

struct GrainRun {
    Film scan;
    Bytes into;
    Words into16;
    Mask mask;
    std::vector<int> hole, ring;
};

// Film at `level` (120) with grain of `filmSd`; a disc of radius r at the
// centre refilled at that level with grain of `fillSd` (its own seed).
GrainRun grainScene(double filmSd, double fillSd, int r = 9, double level = 120) {
    GrainRun g;
    g.scan = testing::flatFilm(96, 96, level, filmSd, 7);
    g.mask = g.scan.emptyMask();
    testing::disc(g.scan, g.mask, 48, 48, r);
    const Film fill = testing::flatFilm(96, 96, level, fillSd, 99);
    g.into = g.scan.rgba;
    for (std::size_t p = 0; p < g.mask.size(); ++p) {
        if (g.mask[p]) {
            g.hole.push_back(static_cast<int>(p));
            for (int c = 0; c < 3; ++c) g.into[p * 4 + c] = fill.rgba[p * 4 + c];
        } else {
            const int x = static_cast<int>(p) % 96, y = static_cast<int>(p) / 96;
            const int d2 = (x - 48) * (x - 48) + (y - 48) * (y - 48);
            if (d2 > (r + 3) * (r + 3) && d2 <= (r + 14) * (r + 14)) g.ring.push_back(static_cast<int>(p));
        }
    }
    g.into16.resize(g.into.size());
    for (std::size_t i = 0; i < g.into.size(); ++i) g.into16[i] = static_cast<std::uint16_t>(g.into[i] * 257);
    return g;
}

void runGrain(GrainRun& g, const Mask* film = nullptr, const ComponentSet& painted = {},
              const ComponentSet& regrained = {}) {
    const auto h = testing::holesOf(g.mask, g.scan.w);
    matchGrainDistribution(g.into, &g.into16, g.scan.rgba, g.scan.w, g.scan.h, g.mask,
                           {h.indices, h.componentOf, h.boxes},
                           {.film = film, .painted = &painted, .regrained = &regrained});
}

double ratio(const GrainRun& g) {
    return testing::grainOf(g.into, 96, 96, g.hole) / testing::grainOf(g.into, 96, 96, g.ring);
}

TEST(GrainDistribution, FillGrainTakesTheFilmsSpread) {
    struct Case {
        const char* name;
        double fillSd;
    } cases[] = {{"too smooth", 1.5}, {"too rough", 9}, {"about right", 4}};
    for (const Case& c : cases) {
        GrainRun g = grainScene(4, c.fillSd);
        runGrain(g);
        EXPECT_GT(ratio(g), 0.85) << c.name;
        EXPECT_LT(ratio(g), 1.15) << c.name;
        // The level stays.
        EXPECT_NEAR(testing::lumaStat(g.into, g.hole).mean, 120, 1.0) << c.name;
        // Film pixels are never written; the twin follows the 8-bit shift.
        for (int p : g.ring) ASSERT_EQ(g.into[static_cast<std::size_t>(p) * 4], g.scan.rgba[static_cast<std::size_t>(p) * 4]);
        for (int p : g.hole)
            ASSERT_NEAR(g.into16[static_cast<std::size_t>(p) * 4 + 1], 257.0 * g.into[static_cast<std::size_t>(p) * 4 + 1], 129);
    }
}

// Specks nobody marked around a fill on nearly grainless film (dust beside
// a brushed hair, a few bright dots) are no grain of the film: the fill takes
// no light or dark specks from their tails.
TEST(GrainDistribution, UnmarkedSpecksInTheRingGiveTheFillNoSpecks) {
    struct Case {
        const char* name;
        double speck;
    } cases[] = {{"dark specks", 40}, {"bright specks", 235}};
    for (const Case& c : cases) {
        GrainRun g = grainScene(0.6, 0.3);
        for (int k = 0; k < 40; ++k) {
            const double a = k * 2.4, rad = 14 + (k % 7) * 2.5;
            const int x = 48 + static_cast<int>(rad * std::cos(a)), y = 48 + static_cast<int>(rad * std::sin(a));
            for (int dy = 0; dy <= 1; ++dy)
                for (int dx = 0; dx <= 1; ++dx) {
                    const std::size_t p = static_cast<std::size_t>((y + dy) * 96 + x + dx) * 4;
                    const double soft = dx + dy == 2 ? 0.5 : 1.0;  // a soft corner, as real specks have
                    for (int ch = 0; ch < 3; ++ch)
                        g.into[p + ch] = g.scan.rgba[p + ch] =
                            static_cast<std::uint8_t>(std::lround(120 + soft * (c.speck - 120)));
                }
        }
        runGrain(g);
        int worst = 0;
        for (int p : g.hole) worst = std::max(worst, std::abs(g.into[static_cast<std::size_t>(p) * 4 + 1] - 120));
        EXPECT_LE(worst, 10) << c.name;
    }
}

// Thin bright lines on dark film beside a fill (filaments, strings) lift
// the smooth tone of the film for several pixels around them, and that film
// is no measure of the grain: the fill keeps its level and takes no near-black
// specks from it.
TEST(GrainDistribution, ThinBrightLinesBesideAFillLeaveItsLevelAndGrain) {
    GrainRun g = grainScene(2, 2, 9, 28);
    for (int x : {22, 34, 62, 74})
        for (int y = 0; y < 96; ++y)
            for (int dx = 0; dx <= 1; ++dx) {
                const std::size_t p = static_cast<std::size_t>(y * 96 + x + dx) * 4;
                for (int ch = 0; ch < 3; ++ch)
                    g.into[p + ch] = g.scan.rgba[p + ch] = static_cast<std::uint8_t>(dx ? 120 : 200);
            }
    g.ring.clear();
    for (int y = 10; y < 86; ++y)
        for (int x = 40; x <= 56; ++x)
            if (!g.mask[static_cast<std::size_t>(y * 96 + x)] && std::abs(y - 48) > 12) g.ring.push_back(y * 96 + x);
    runGrain(g);
    EXPECT_NEAR(testing::lumaStat(g.into, g.hole).mean, 28, 1.0);
    int darkest = 255;
    for (int p : g.hole) darkest = std::min<int>(darkest, g.into[static_cast<std::size_t>(p) * 4 + 1]);
    EXPECT_GE(darkest, 28 - 10);
    EXPECT_GT(ratio(g), 0.8);
    EXPECT_LT(ratio(g), 1.2);
}

// A bright frame runs down the picture and through a fill that carries it,
// as the model paints it; the rest of the fill is rougher than the film.
// The match dims a classical fill's line into the smooth tone; a model's
// fill keeps its line, and the rest of it still takes the film's grain.
TEST(GrainDistribution, AModelsFillKeepsTheLineItCarries) {
    auto scene = [] {
        GrainRun g = grainScene(2, 6, 14, 100);
        for (int y = 0; y < 96; ++y)
            for (int x = 47; x <= 48; ++x) {
                const std::size_t p = static_cast<std::size_t>(y * 96 + x) * 4;
                for (int ch = 0; ch < 3; ++ch) g.into[p + ch] = g.scan.rgba[p + ch] = 140;
                g.into16[p] = g.into16[p + 1] = g.into16[p + 2] = 140 * 257;
            }
        return g;
    };
    auto lineOf = [](const GrainRun& g) {
        std::vector<int> line, rest;
        for (int p : g.hole) {
            if (p % 96 == 47 || p % 96 == 48) line.push_back(p);
            else if (std::abs(p % 96 - 47) > 6) rest.push_back(p);
        }
        return std::pair{line, rest};
    };
    GrainRun classical = scene(), model = scene();
    runGrain(classical);
    runGrain(model, nullptr, {0});
    const auto [line, rest] = lineOf(model);
    EXPECT_LT(testing::lumaStat(classical.into, line).mean, 133);
    EXPECT_NEAR(testing::lumaStat(model.into, line).mean, 140, 1.0);
    std::vector<int> ring;
    for (int p : model.ring)
        if (std::abs(p % 96 - 47) > 8) ring.push_back(p);
    const double fillGrain = testing::grainOf(model.into, 96, 96, rest), filmGrain = testing::grainOf(model.into, 96, 96, ring);
    EXPECT_GT(fillGrain / filmGrain, 0.8);
    EXPECT_LT(fillGrain / filmGrain, 1.25);
}

// A model's fill whose regrain set its spread is left as it is; the same
// fill not so marked is matched to the film.
TEST(GrainDistribution, ARegrainedModelFillKeepsItsSpread) {
    GrainRun kept = grainScene(3, 6);
    const Bytes before = kept.into;
    runGrain(kept, nullptr, {0}, {0});
    EXPECT_EQ(kept.into, before);
    GrainRun matched = grainScene(3, 6);
    runGrain(matched, nullptr, {0});
    EXPECT_LT(ratio(matched), 1.15);
}

// Fine detail of the picture beside plain film (a sign, a wall's texture)
// is no grain of it: a fill on the plain film takes the plain film's grain,
// not the detail's roughness.
TEST(GrainDistribution, DetailBesideThePlainFilmIsNoGrain) {
    GrainRun g = grainScene(3, 1);
    std::uint64_t state = 12345;
    for (int y = 0; y < 96; ++y)
        for (int x = 70; x < 96; ++x) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const int detail = (state >> 40) & 1 ? 8 : -8;
            const std::size_t p = static_cast<std::size_t>(y * 96 + x) * 4;
            for (int ch = 0; ch < 3; ++ch)
                g.into[p + ch] = g.scan.rgba[p + ch] = static_cast<std::uint8_t>(std::clamp(120 + detail, 0, 255));
        }
    std::vector<int> plain;
    for (int p : g.ring)
        if (p % 96 < 58) plain.push_back(p);
    runGrain(g);
    const double r = testing::grainOf(g.into, 96, 96, g.hole) / testing::grainOf(g.into, 96, 96, plain);
    EXPECT_GT(r, 0.8);
    EXPECT_LT(r, 1.25);
}

// A wall's fine detail all round a fill lifts the window's own measure of
// the grain with it, so that the detail seemed grain; the plain film
// elsewhere in the scan still shows the grain, and a fill on the plain
// patch amid the detail takes that, not the detail's roughness.
TEST(GrainDistribution, DetailAllRoundAFillLeavesItTheScansGrain) {
    constexpr int kSide = 384, kMid = 192;
    constexpr int kIsland = 20, kDetail = 6;
    GrainRun g;
    g.scan = testing::flatFilm(kSide, kSide, 120, 3, 7);
    g.mask = g.scan.emptyMask();
    testing::disc(g.scan, g.mask, kMid, kMid, 9);
    std::uint64_t state = 12345;
    for (int y = kMid - 70; y <= kMid + 70; ++y)
        for (int x = kMid - 70; x <= kMid + 70; ++x) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            if ((x - kMid) * (x - kMid) + (y - kMid) * (y - kMid) <= kIsland * kIsland) continue;
            const int detail = (state >> 40) & 1 ? kDetail : -kDetail;
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& v = g.scan.ch(x, y, c);
                v = static_cast<std::uint8_t>(std::clamp(v + detail, 0, 255));
            }
        }
    const testing::Film fill = testing::flatFilm(kSide, kSide, 120, 1, 99);
    g.into = g.scan.rgba;
    std::vector<int> plain;
    for (std::size_t p = 0; p < g.mask.size(); ++p) {
        const int x = static_cast<int>(p) % kSide, y = static_cast<int>(p) / kSide;
        if (g.mask[p]) {
            g.hole.push_back(static_cast<int>(p));
            for (int c = 0; c < 3; ++c) g.into[p * 4 + c] = fill.rgba[p * 4 + c];
        } else if (x < 100 && y < 100) {
            plain.push_back(static_cast<int>(p));
        }
    }
    g.into16 = testing::Film{kSide, kSide, g.into}.twin();
    const auto h = testing::holesOf(g.mask, kSide);
    matchGrainDistribution(g.into, &g.into16, g.scan.rgba, kSide, kSide, g.mask, {h.indices, h.componentOf, h.boxes});
    const double r = testing::grainOf(g.into, kSide, kSide, g.hole) / testing::grainOf(g.into, kSide, kSide, plain);
    EXPECT_GT(r, 0.8);
    EXPECT_LT(r, 1.25);
}

// A weave's fine detail runs on from pixel to pixel, grain does not. A
// smooth fill on woven cloth (no donor found for it) takes the weave from
// beside the hole, in step with the weave around it, instead of the weave's
// strength as pixel-by-pixel speckle, and nothing of specks beside it that
// nobody marked; a fill that already carries the weave is left as it is.
TEST(GrainDistribution, ASmoothFillOnAWeaveTakesTheWeaveInStep) {
    const auto weaveAt = [](int p) { return ((p % 96) / 8 + (p / 96) / 8) % 2 ? 30 : -30; };
    struct Case {
        const char* name;
        bool wovenFill, specks;
    } cases[] = {{"smooth fill", false, false}, {"woven fill", true, false}, {"specks nobody marked", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrainRun g = grainScene(1.5, 1.0);
        for (std::size_t p = 0; p < g.mask.size(); ++p) {
            if (g.mask[p] && !c.wovenFill) continue;
            const int x = static_cast<int>(p % 96), y = static_cast<int>(p / 96);
            const bool speck = c.specks && !g.mask[p] && (x - 48 + 32) % 16 <= 1 && (y - 48 + 32) % 16 <= 1;
            for (int ch = 0; ch < 3; ++ch) {
                std::uint8_t& v = g.mask[p] ? g.into[p * 4 + ch] : g.scan.rgba[p * 4 + ch];
                v = speck ? 250 : static_cast<std::uint8_t>(std::clamp(v + weaveAt(static_cast<int>(p)), 0, 255));
                if (!g.mask[p]) g.into[p * 4 + ch] = v;
            }
        }
        for (std::size_t i = 0; i < g.into.size(); ++i) g.into16[i] = static_cast<std::uint16_t>(g.into[i] * 257);
        const Bytes before = g.into;
        runGrain(g);
        if (c.wovenFill) {
            EXPECT_EQ(g.into, before);
            continue;
        }
        double off = 0;
        for (int p : g.hole)
            off += std::fabs(testing::lumaStat(g.into, {p}).mean - (120 + weaveAt(p)));
        // The specks lift the smooth tone around them, and the weave's step
        // is not what that case checks.
        if (!c.specks) {
            EXPECT_LT(off / static_cast<double>(g.hole.size()), 8.0);
        }
        int brightest = 0;
        for (int p : g.hole) brightest = std::max<int>(brightest, g.into[static_cast<std::size_t>(p) * 4 + 1]);
        EXPECT_LT(brightest, 120 + 30 + 12) << "a speck copied into the fill";
        EXPECT_NEAR(testing::lumaStat(g.into, g.hole).mean, 120, 3.0);
        for (int p : g.ring) ASSERT_EQ(g.into[static_cast<std::size_t>(p) * 4], g.scan.rgba[static_cast<std::size_t>(p) * 4]);
        for (int p : g.hole)
            ASSERT_NEAR(g.into16[static_cast<std::size_t>(p) * 4 + 1], 257.0 * g.into[static_cast<std::size_t>(p) * 4 + 1], 129);
    }
}

// Tiles under grout: edges run all round a fill, and the little film left
// clear between them is the smooth tone's ramp beside the grout, which
// runs on from pixel to pixel as a weave's detail does. Taken for texture,
// a thin fill along a grout line was given a patch of the detail beside it
// that did not run on from its rim, grout and all: a dark line through the
// middle of a flat tile.
TEST(GrainDistribution, AFillAmongTilesTakesNoGroutIntoIt) {
    constexpr int kW = 300, kH = 200, kCell = 24, kCols = kW / kCell + 2, kRows = kH / kCell + 2;
    std::uint64_t state = 4242;
    const auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    // Cells round points jittered on a 24-px grid, in five tones, with a
    // grout line 2 px wide (its edges between pixels) where two meet.
    struct Site {
        double x, y, tone;
    };
    const double tones[] = {205, 140, 110, 170, 85};
    std::vector<Site> sites;
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i)
            sites.push_back({(i + 0.1 + 0.8 * uniform()) * kCell, (j + 0.1 + 0.8 * uniform()) * kCell,
                             tones[static_cast<int>(uniform() * 5) % 5]});
    std::vector<double> tile(static_cast<std::size_t>(kW) * kH);
    std::vector<std::uint8_t> nearGrout(tile.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double d1 = 1e18, d2 = 1e18;
            const Site *best = nullptr, *next = nullptr;
            for (const Site& s : sites) {
                const double d = (s.x - x - 0.5) * (s.x - x - 0.5) + (s.y - y - 0.5) * (s.y - y - 0.5);
                if (d < d1) {
                    d2 = d1, next = best, d1 = d, best = &s;
                } else if (d < d2) {
                    d2 = d, next = &s;
                }
            }
            const double edge = (d2 - d1) / (2 * std::hypot(best->x - next->x, best->y - next->y));
            const double cover = std::clamp(1.5 - edge, 0.0, 1.0);
            tile[static_cast<std::size_t>(y) * kW + x] = best->tone + cover * (45 - best->tone);
            nearGrout[static_cast<std::size_t>(y) * kW + x] = edge < 4;
        }
    // Grain in clumps of a pixel or two, 2.5 levels strong (the clumped sum
    // has a spread of 1).
    std::vector<double> grain(tile.size());
    for (double& v : grain) v = uniform() + uniform() + uniform() + uniform() - 2;
    std::vector<double> clumped(grain.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += (dx || dy ? 0.5 : 1.0) *
                           grain[static_cast<std::size_t>(std::clamp(y + dy, 0, kH - 1)) * kW + std::clamp(x + dx, 0, kW - 1)];
            clumped[static_cast<std::size_t>(y) * kW + x] = sum;
        }
    GrainRun g;
    g.scan = testing::greyFilm(kW, kH, [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * kW + x;
        return tile[i] + 2.5 * clumped[i];
    });
    g.mask = g.scan.emptyMask();
    // A hair 5 px wide across the tiles, filled by diffusion as the
    // classical fills fill it where no donor fits.
    for (int x = 20; x < kW - 20; ++x) {
        const int yc = 100 + static_cast<int>(std::lround(30 * std::sin(x / 41.0)));
        for (int y = yc - 2; y <= yc + 2; ++y) g.mask[static_cast<std::size_t>(y) * kW + x] = 1;
    }
    g.hole = testing::pixelsOf(g.mask);
    g.into = g.scan.rgba;
    g.into16 = g.scan.twin();
    ASSERT_TRUE(diffusionFill(g.into, &g.into16, g.scan.rgba, kW, kH, g.mask, g.hole));
    const Bytes filled = g.into;
    const auto h = testing::holesOf(g.mask, kW);
    matchGrainDistribution(g.into, &g.into16, g.scan.rgba, kW, kH, g.mask, {h.indices, h.componentOf, h.boxes});
    // The match reshapes the fill's grain; on a tile it has none of the
    // grout's darkness to bring (a fill too bright beside the grout may
    // come down to the tile's tone).
    int off = 0, onTiles = 0;
    for (int p : g.hole) {
        if (nearGrout[static_cast<std::size_t>(p)]) continue;
        ++onTiles;
        const double was = testing::lumaStat(filled, {p}).mean, now = testing::lumaStat(g.into, {p}).mean;
        if (now < std::min(was, tile[static_cast<std::size_t>(p)]) - 20) ++off;
    }
    EXPECT_LT(off, onTiles / 200) << off << " of " << onTiles
                                  << " pixels of the fill on the tiles came out over 20 levels darker than the tile and the fill";
}

// Components match at once when their windows keep apart, which holds only
// if nothing of the fill beyond the window moves a component's result:
// scribbling over every pixel farther out leaves the hole's pixels as they were.
TEST(GrainDistribution, ResultDependsOnNothingBeyondTheWindow) {
    GrainRun plain = grainScene(4, 9), scribbled = grainScene(4, 9);
    const int lo = 48 - 9 - grainWindowMargin, hi = 48 + 9 + grainWindowMargin;
    std::uint32_t state = 5;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (x < lo || x > hi || y < lo || y > hi)
                for (int c = 0; c < 3; ++c) {
                    state = state * 1664525u + 1013904223u;
                    scribbled.into[static_cast<std::size_t>(y * 96 + x) * 4 + c] = static_cast<std::uint8_t>(state >> 24);
                }
    runGrain(plain);
    runGrain(scribbled);
    for (int p : plain.hole)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(scribbled.into[static_cast<std::size_t>(p) * 4 + c], plain.into[static_cast<std::size_t>(p) * 4 + c]);
}

// The grain match's blur gives the toolkit's blur bit for bit: a small
// plane in one piece, and large ones in blocks of rows on the pool, each
// block reading its neighbours' rows, the last block full, one row or two.
TEST(GrainDistribution, BlurInBlocksIsTheToolkitsBlur) {
    struct Case {
        int w, h;
    } cases[] = {{37, 29}, {1000, 160}, {700, 225}, {520, 258}};
    std::vector<double> edges, band;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<double> plane(static_cast<std::size_t>(c.w) * c.h * 3);
        std::uint32_t state = 11;
        for (double& v : plane) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<double>(state >> 24);
        }
        std::vector<double> want = plane;
        blurSeparable(want, c.w, c.h);
        blurSeparable(want, c.w, c.h);
        detail::blurSevenTaps(plane.data(), c.w, c.h, edges, band);
        detail::blurSevenTaps(plane.data(), c.w, c.h, edges, band);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < plane.size(); ++i) differ += plane[i] != want[i];
        EXPECT_EQ(differ, 0u);
    }
}

// The smooth tone streams down a window without a plane of its blurred
// copy, a large window in blocks of rows that each redo the rows beside
// them: still the toolkit's blur six times over, bit for bit, for a window
// in one piece, and in blocks with the last one full, one row or two, away
// from the image's corner.
TEST(GrainDistribution, StreamedSmoothToneIsSixToolkitBlurs) {
    struct Case {
        int x0, y0, w, h;
    } cases[] = {{0, 0, 37, 29}, {5, 3, 1000, 256}, {2, 7, 700, 257}, {0, 1, 520, 258}, {1, 0, 5, 6}};
    const int width = 1010, height = 270;
    Bytes image(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 23;
    for (std::uint8_t& v : image) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<double> rgb(static_cast<std::size_t>(c.w) * c.h * 3);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k)
                    rgb[(static_cast<std::size_t>(y) * c.w + x) * 3 + k] =
                        image[(static_cast<std::size_t>(c.y0 + y) * width + c.x0 + x) * 4 + k];
        for (int pass = 0; pass < 6; ++pass) blurSeparable(rgb, c.w, c.h);
        const std::vector<double> tone = detail::grainSmoothTone(image, width, c.x0, c.y0, c.w, c.h);
        ASSERT_EQ(tone.size(), static_cast<std::size_t>(c.w) * c.h);
        std::size_t differ = 0;
        for (std::size_t g = 0; g < tone.size(); ++g)
            differ += tone[g] != (rgb[g * 3] + rgb[g * 3 + 1] + rgb[g * 3 + 2]) / 3;
        EXPECT_EQ(differ, 0u);
    }
}

TEST(GrainDistribution, SmallComponentsSwitchesAndLeaveAlone) {
    // 37 px (radius 3 disc) is never changed.
    GrainRun small = grainScene(4, 1.5, 3);
    const Bytes before = small.into;
    runGrain(small);
    EXPECT_EQ(small.into, before);

    GrainRun off = grainScene(4, 1.5);
    const Bytes offBefore = off.into;
    {
        ScopedEnv sw("DERODEDO_GRAINDIST", "0");
        runGrain(off);
    }
    EXPECT_EQ(off.into, offBefore);

    // Fill sd close to the film's: left alone only with the leave knob.
    GrainRun close = grainScene(4, 3.8);
    const Bytes closeBefore = close.into;
    {
        ScopedEnv sw("DERODEDO_GRAINDIST_LEAVE", "1");
        runGrain(close);
    }
    EXPECT_EQ(close.into, closeBefore);
    runGrain(close);
    EXPECT_NE(close.into, closeBefore);
}

TEST(GrainDistribution, ASmoothFillIsOnlyShiftedByTheFilmMedian) {
    // All fill residuals in one bin: a quantile table cannot widen it.
    GrainRun g = grainScene(4, 0);
    runGrain(g);
    const auto s = testing::lumaStat(g.into, g.hole);
    EXPECT_LT(s.sd, 0.8);
}

TEST(GrainDistribution, ExcludedFilmIsNotMeasured) {
    // With every pixel excluded from the film there is nothing to match the
    // fill against.
    GrainRun g = grainScene(6, 1.5);
    Mask film = g.mask;
    for (std::size_t p = 0; p < film.size(); ++p) film[p] = 1;  // nothing counts as film
    const Bytes before = g.into;
    runGrain(g, &film);
    EXPECT_EQ(g.into, before);
}

}  // namespace
}  // namespace derodedo::Inpainter
