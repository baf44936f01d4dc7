#include "repair/fills/ClassicalFills.h"

#include "repair/core/SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

struct EnvGuard {
    const char* key;
    EnvGuard(const char* k, const char* value) : key(k) { setenv(k, value, 1); }
    ~EnvGuard() { unsetenv(key); }
};

struct Hole {
    Mask mask;
    std::vector<int> indices;
};

Hole rectHole(const Film& f, int x0, int y0, int x1, int y1) {
    Hole h{f.emptyMask(), {}};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            h.mask[static_cast<std::size_t>(f.at(x, y))] = 1;
            h.indices.push_back(f.at(x, y));
        }
    return h;
}

TEST(DiffusionFill, FlatSurroundConvergesAtOnceWithoutAskingOrReporting) {
    Film film = testing::flatFilm(80, 80, 120, 0, 1);
    Hole h = rectHole(film, 30, 30, 45, 40);
    for (int p : h.indices) film.paint(p % 80, p / 80, 20);  // the defect
    Bytes out = film.rgba;
    Words deep = film.twin();
    int asked = 0, reported = 0;
    ASSERT_TRUE(
        diffusionFill(out, &deep, film.rgba, 80, 80, h.mask, h.indices,
                      {.shouldContinue = [&] { return ++asked > 0; }, .progress = [&](double) { ++reported; }}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(reported, 0);
    // The film's own colour on average; the grain measure reads some grain
    // where the defect's darkness enters the film's local means.
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int p : h.indices) {
            const std::size_t k = static_cast<std::size_t>(p) * 4 + c;
            sum += out[k];
            EXPECT_NEAR(deep[k] / 257.0, out[k], 0.5);
        }
        EXPECT_NEAR(sum / h.indices.size(), film.rgba[c], 1.5) << c;
    }
}

TEST(DiffusionFill, OneSpeckTakesTheMeanOfItsNeighbours) {
    EnvGuard noGuide("DERODEDO_NOGUIDE", "1");
    Film film = testing::makeFilm(40, 40, [](int x, int y) { return 40 + 2 * x + 3 * y; }, 0, 1);
    Hole h = rectHole(film, 20, 20, 20, 20);
    film.paint(20, 20, 250);
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 40, 40, h.mask, h.indices));
    const std::size_t k = static_cast<std::size_t>(film.at(20, 20)) * 4;
    for (int c = 0; c < 3; ++c) {
        const double mean = (film.ch(19, 20, c) + film.ch(21, 20, c) + film.ch(20, 19, c) + film.ch(20, 21, c)) / 4.0;
        EXPECT_NEAR(out[k + c], mean, 0.5) << c;
    }
}

TEST(DiffusionFill, CancellationAfterTenSweepsWritesNothing) {
    Film film = testing::makeFilm(120, 120, [](int x, int y) { return 30 + x + 0.5 * y; }, 2, 5);
    Hole h = rectHole(film, 40, 40, 80, 80);
    Bytes out = film.rgba;
    int asked = 0;
    EXPECT_FALSE(diffusionFill(out, nullptr, film.rgba, 120, 120, h.mask, h.indices,
                               {.shouldContinue = [&] { return ++asked > 1; }}));
    EXPECT_EQ(asked, 1);  // first asked after sweep 10
    EXPECT_EQ(out, film.rgba);
    // Allowed to run, it ends on the ramp the hole interrupts.
    std::vector<double> progress;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 120, 120, h.mask, h.indices,
                              {.progress = [&](double p) { progress.push_back(p); }}));
    EXPECT_FALSE(progress.empty());
    EXPECT_NEAR(out[static_cast<std::size_t>(film.at(60, 60)) * 4 + 1], 30 + 60 + 30, 8.0);
    // Same input, same pixels.
    Bytes again = film.rgba;
    ASSERT_TRUE(diffusionFill(again, nullptr, film.rgba, 120, 120, h.mask, h.indices));
    EXPECT_EQ(again, out);
}

TEST(DiffusionFill, BrightNeighboursAboveTheCeilingStayOutOfTheSweeps) {
    EnvGuard noGuide("DERODEDO_NOGUIDE", "1");
    Film film = testing::flatFilm(60, 60, 50, 0, 3);
    Hole h = rectHole(film, 30, 30, 30, 30);
    film.paint(29, 30, 250);  // one neighbour far above the film's tone ceiling
    // The seed counts it ((250 + 3 × 50) / 4 = 100 in green), the sweeps do not.
    Bytes seeds = film.rgba;
    ASSERT_TRUE(diffusionFill(seeds, nullptr, film.rgba, 60, 60, h.mask, h.indices, {.iterations = 0}));
    EXPECT_EQ(seeds[static_cast<std::size_t>(film.at(30, 30)) * 4 + 1], 100);
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 60, 60, h.mask, h.indices));
    EXPECT_EQ(out[static_cast<std::size_t>(film.at(30, 30)) * 4 + 1], 50);
}

// Bright picture that runs through a hole is carried through it: the
// ceiling keeps out bright specks, not the light side of the picture.
struct BrightCase {
    const char* name;
    std::function<double(int, int)> base;  // the picture: dark film with something bright
    int x0, y0, x1, y1;                    // the hole
    int bx0, by0, bx1, by1;                // hole pixels that lie on the bright picture
    double floor;                          // their mean luma at least
};

class DiffusionBright : public ::testing::TestWithParam<BrightCase> {};

TEST_P(DiffusionBright, TheFillCarriesTheBrightPictureThrough) {
    const BrightCase& c = GetParam();
    Film film = testing::makeFilm(80, 80, c.base, 2, 11);
    Hole h = rectHole(film, c.x0, c.y0, c.x1, c.y1);
    for (int p : h.indices) film.paint(p % 80, p / 80, 20);  // the defect
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 80, 80, h.mask, h.indices));
    double sum = 0;
    int n = 0;
    for (int y = c.by0; y <= c.by1; ++y)
        for (int x = c.bx0; x <= c.bx1; ++x) {
            sum += luma(out, film.at(x, y));
            ++n;
        }
    EXPECT_GT(sum / n, c.floor) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffusionBright,
    ::testing::Values(
        // A thin bright line (210) on dark film (30) across a hair: diffusion
        // blurs the line across the gap, but must not cut it.
        BrightCase{"line", [](int x, int) { return x >= 39 && x <= 41 ? 210.0 : 30.0; }, 20, 38, 60, 41, 40, 38, 40, 41,
                   75},
        // A slanting line: the same.
        BrightCase{"slant", [](int x, int y) { return std::abs(x - y) <= 1 ? 210.0 : 30.0; }, 20, 38, 60, 41, 39, 39,
                   40, 40, 75},
        // A speck of dirt over an edge, most of its surround dark: its light
        // side stays light.
        BrightCase{"edge", [](int x, int) { return x < 52 ? 30.0 : 210.0; }, 26, 26, 57, 57, 54, 26, 57, 57, 150}),
    [](const auto& info) { return std::string(info.param.name); });

// The spread of luma about its 3 × 3 mean over the rectangle's inner pixels.
double fineSpread(const Bytes& rgba, int width, int x0, int y0, int x1, int y1) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = y0 + 1; y < y1; ++y)
        for (int x = x0 + 1; x < x1; ++x) {
            double mean = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) mean += luma(rgba, (y + dy) * width + x + dx);
            const double r = luma(rgba, y * width + x) - mean / 9;
            sum += r;
            sum2 += r * r;
            ++n;
        }
    return std::sqrt(std::max(sum2 / n - (sum / n) * (sum / n), 0.0));
}

// A hair on a soft, nearly grainless gradient, with the faint rim a hair
// leaves beside its mark and a thin bright line nearby: neither is grain,
// and the fill must not take them for it (a speckled patch on film that has
// next to none).
TEST(DiffusionFill, GrainOnSoftFilmIsNoStrongerThanTheFilms) {
    Film film = testing::makeFilm(100, 100, [](int x, int y) { return 110 + 0.4 * x + 0.2 * y; }, 0.6, 23);
    for (int x = 0; x < 100; ++x) film.paint(x, 62, 210);  // the line
    Hole h = rectHole(film, 26, 46, 74, 52);
    for (int y = 44; y <= 54; ++y)
        for (int x = 24; x <= 76; ++x)
            if (!h.mask[static_cast<std::size_t>(film.at(x, y))]) film.paint(x, y, film.lumaAt(x, y) - 6);  // the rim
    for (int p : h.indices) film.paint(p % 100, p / 100, 30);
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 100, 100, h.mask, h.indices));
    const double fill = fineSpread(out, 100, 26, 46, 74, 52), own = fineSpread(film.rgba, 100, 26, 14, 74, 20);
    EXPECT_LT(fill, 1.5 * own) << fill << " against the film's " << own;
}

// A cluster of dark specks on a soft, nearly grainless gradient: every bit of
// film among them lies beside one, in its soft rim or where it darkens the
// local mean, so it measures the specks and not the grain. The fills must come out no
// grainier than the film (each speck a pale or speckled dot, a step at its
// rim), not with the spread the specks' rims read as.
TEST(DiffusionFill, SpecksInAClusterDrawNoGrainFromTheirRims) {
    Film film = testing::makeFilm(100, 100, [](int x, int y) { return 150 + 0.3 * x + 0.2 * y; }, 0.6, 31);
    const Bytes clean = film.rgba;
    Mask mask = film.emptyMask();
    std::vector<int> indices;
    for (int cy = 32; cy <= 68; cy += 6)
        for (int cx = 32; cx <= 68; cx += 6)
            for (int y = cy; y <= cy + 1; ++y)
                for (int x = cx; x <= cx + 1; ++x) {
                    mask[static_cast<std::size_t>(film.at(x, y))] = 1;
                    indices.push_back(film.at(x, y));
                    film.paint(x, y, 40);
                }
    // The soft rims the specks leave on the film beside them.
    for (int y = 30; y <= 71; ++y)
        for (int x = 30; x <= 71; ++x) {
            bool beside = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) beside = beside || mask[static_cast<std::size_t>(film.at(x + dx, y + dy))];
            if (beside && !mask[static_cast<std::size_t>(film.at(x, y))]) film.paint(x, y, film.lumaAt(x, y) - 8);
        }
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 100, 100, mask, indices));
    // Their spread about the clean film, whose own grain it holds (the rims'
    // tone is not this test's): at most twice that grain.
    double sum = 0, sum2 = 0;
    for (int p : indices) {
        const double d = luma(out, p) - luma(clean, p);
        sum += d;
        sum2 += d * d;
    }
    const double n = static_cast<double>(indices.size());
    const double spread = std::sqrt(std::max(sum2 / n - (sum / n) * (sum / n), 0.0));
    EXPECT_LT(spread, 2 * 0.6) << "the fills spread " << spread << " levels about the clean film";
}

// On woven cloth the film's fine detail is the weave, not grain: measured as
// grain it would be drawn as noise of the weave's strength, a patch of
// speckle. A fill there takes no synthetic grain (the grain match carries
// the weave in later), while on grain of the same strength it still does.
TEST(DiffusionFill, AWeaveIsNotDrawnAsSpeckle) {
    struct Case {
        const char* name;
        bool woven;
    } cases[] = {{"weave", true}, {"grain", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool woven = c.woven;
        Film film = testing::makeFilm(
            120, 120, [woven](int x, int y) { return woven ? (((x / 6) + (y / 6)) % 2 ? 150.0 : 90.0) : 120.0; },
            woven ? 1.0 : 12.0, 41);
        Hole h = rectHole(film, 50, 50, 69, 69);
        for (int p : h.indices) film.paint(p % 120, p / 120, 20);
        Bytes out = film.rgba;
        ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 120, 120, h.mask, h.indices));
        const double fill = fineSpread(out, 120, 50, 50, 69, 69);
        if (woven) {
            EXPECT_LT(fill, 3.0) << "the fill's pixel-to-pixel spread";
        } else {
            EXPECT_GT(fill, 4.0) << "the fill's pixel-to-pixel spread";
        }
    }
}

TEST(DiffusionFill, ZeroIterationsWriteTheSeeds) {
    EnvGuard noGuide("DERODEDO_NOGUIDE", "1");
    EnvGuard noPlane("DERODEDO_DIFFUSION_PLANE", "0");
    Film film = testing::makeFilm(50, 50, [](int x, int) { return 20 + 3 * x; }, 0, 1);
    Hole h = rectHole(film, 20, 20, 29, 22);
    Bytes out = film.rgba;
    ASSERT_TRUE(diffusionFill(out, nullptr, film.rgba, 50, 50, h.mask, h.indices, {.iterations = 0}));
    // The middle row's pixels are reached first from the row above (queue order).
    const std::size_t mid = static_cast<std::size_t>(film.at(25, 21)) * 4;
    EXPECT_EQ(out[mid + 1], film.ch(25, 19, 1));
}

TEST(DiffusionFill, BrokenPreconditionsAreRefused) {
    Film film = testing::flatFilm(20, 20, 100, 0, 1);
    Bytes out = film.rgba;
    const Mask shortMask(10, 0);
    EXPECT_TRUE(diffusionFill(out, nullptr, film.rgba, 20, 20, shortMask, {5}));
    Words shortDeep(3);
    EXPECT_TRUE(diffusionFill(out, &shortDeep, film.rgba, 20, 20, film.emptyMask(), {5}));
    EXPECT_EQ(out, film.rgba);
    Mask m = film.emptyMask();
    m[5] = 1;
    EXPECT_TRUE(diffusionFill(out, nullptr, film.rgba, 20, 20, m, {5, 5, -1, 400}));
}

}  // namespace
}  // namespace derodedo::Inpainter
