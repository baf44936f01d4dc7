#include "repair/core/FilmTests.h"

#include "repair/core/PixelToolkit.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace derodedo::Inpainter {
namespace {

using testing::Film;

TEST(FilmLevel, NeedsTwentyFiveSamplesAndFloorsTheSpread) {
    Film f = testing::flatFilm(5, 5, 100, 0, 1);
    Mask m = f.emptyMask();
    m[0] = 1;  // 24 unmasked pixels left
    const Box box{2, 2, 2, 2, 1};
    EXPECT_EQ(filmLevel(f.rgba, 5, 5, m, box, 10).spread, std::numeric_limits<double>::max());
    m[0] = 0;
    const FilmLevel fl = filmLevel(f.rgba, 5, 5, m, box, 10);
    EXPECT_NEAR(fl.level, 0.299 * 103 + 0.587 * 100 + 0.114 * 96, 1e-9);
    EXPECT_EQ(fl.spread, 2.0);
}

TEST(FilmLevel, BrightSpecksStayOutOfTheLevel) {
    Film f = testing::flatFilm(20, 20, 100, 0, 1);
    for (int x = 0; x < 20; x += 2) f.paint(x, 0, 250);  // 10 of 400 samples
    const FilmLevel fl = filmLevel(f.rgba, 20, 20, f.emptyMask(), Box{10, 10, 10, 10, 1}, 10);
    EXPECT_LT(fl.level, 101.0);
}

// A long mark's film, too many values to select among for every rank, is
// ranked through a histogram: the level and spread must be the ones a sort
// of all the values gives.
TEST(FilmLevel, LongMarksRankTheirFilmAsASortDoes) {
    const int w = 320, h = 320;
    const Film grainy = testing::flatFilm(w, h, 118, 7, 4);
    Film ramp = testing::makeFilm(w, h, [](int x, int y) { return 20 + 0.6 * x + 0.1 * y; }, 3, 5);
    for (int k = 0; k < 2000; ++k) ramp.paint((k * 37) % w, (k * 91) % h, 250);  // bright specks
    const Film dark = testing::flatFilm(w, h, 2, 4, 6);                           // near black, clipped at 0
    struct Case {
        const char* name;
        const Film* film;
        Box box;
    } cases[] = {
        {"grainy film", &grainy, {20, 20, 299, 299, 0}},
        {"ramp with specks", &ramp, {0, 5, 319, 300, 0}},
        {"clipped dark film", &dark, {10, 10, 309, 309, 0}},
    };
    for (const Case& c : cases) {
        Film f = *c.film;
        Mask m = f.emptyMask();
        testing::rect(f, m, 100, 0, 129, h - 1);  // a long masked band through the box
        std::vector<double> v;
        for (int y = std::max(c.box.y0 - 10, 0); y <= std::min(c.box.y1 + 10, h - 1); ++y)
            for (int x = std::max(c.box.x0 - 10, 0); x <= std::min(c.box.x1 + 10, w - 1); ++x)
                if (!m[static_cast<std::size_t>(f.at(x, y))]) v.push_back(f.lumaAt(x, y));
        ASSERT_GE(v.size(), 65536u) << c.name;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        const double p80 = v[static_cast<std::size_t>(static_cast<double>(n) * 0.8)];
        const auto below = static_cast<std::size_t>(std::upper_bound(v.begin(), v.end(), p80) - v.begin());
        const double level = v[below / 2];
        for (double& x : v) x = std::fabs(x - level);
        std::sort(v.begin(), v.end());
        const FilmLevel fl = filmLevel(f.rgba, w, h, m, c.box, 10);
        EXPECT_EQ(fl.level, level) << c.name;
        EXPECT_EQ(fl.spread, std::max(1.4826 * v[n / 2], 2.0)) << c.name;
    }
}

TEST(LocalFilmField, FlatFilmAndLookups) {
    Film f = testing::flatFilm(60, 60, 80, 0, 3);
    Mask m = f.emptyMask();
    testing::rect(f, m, 25, 25, 34, 34);
    const FilmField ff = localFilmField(f.rgba, 60, 60, m, Box{25, 25, 34, 34, 100}, 8);
    EXPECT_EQ(ff.x0, 17);
    EXPECT_EQ(ff.bw, 26);
    auto v = ff.at(f.at(20, 20));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->second, 2.0);
    EXPECT_FALSE(ff.at(f.at(2, 2)));  // outside the grown box
    // A corner box: the grid starts at the image corner.
    EXPECT_EQ(localFilmField(f.rgba, 60, 60, m, Box{0, 0, 3, 3, 16}, 8).x0, 0);
}

// The field worked out plane by plane, as a reference: the film's luma, its
// square and its count in planes, window sums of whole planes, an outlier
// pass that clears planes, then the smallest window with enough clean film.
FilmField fieldFromPlanes(const Bytes& rgba, int width, int height, const Mask& mask, const Box& box, int margin) {
    FilmField f;
    f.x0 = std::max(box.x0 - margin, 0);
    f.y0 = std::max(box.y0 - margin, 0);
    f.bw = std::min(box.x1 + margin, width - 1) - f.x0 + 1;
    f.bh = std::min(box.y1 + margin, height - 1) - f.y0 + 1;
    f.width = width;
    const std::size_t cells = static_cast<std::size_t>(f.bw) * static_cast<std::size_t>(f.bh);
    std::vector<double> L(cells, 0.0), Q(cells, 0.0), N(cells, 0.0);
    for (int y = 0; y < f.bh; ++y)
        for (int x = 0; x < f.bw; ++x) {
            const int i = (f.y0 + y) * width + f.x0 + x;
            if (mask[static_cast<std::size_t>(i)]) continue;
            const std::size_t k = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.bw) + static_cast<std::size_t>(x);
            L[k] = luma(rgba, i);
            Q[k] = L[k] * L[k];
            N[k] = 1.0;
        }
    f.mu.assign(cells, 0.0);
    f.sp.assign(cells, -1.0);
    auto estimate = [&](const std::vector<double>& l, const std::vector<double>& q, const std::vector<double>& n,
                        int r, double minCount, bool onlyUnset) {
        const auto sl = boxSum(l, f.bw, f.bh, r), sq = boxSum(q, f.bw, f.bh, r), sn = boxSum(n, f.bw, f.bh, r);
        for (std::size_t k = 0; k < cells; ++k) {
            if ((onlyUnset && f.sp[k] >= 0) || sn[k] < minCount) continue;
            const double mean = sl[k] / sn[k];
            f.mu[k] = mean;
            f.sp[k] = std::max(std::sqrt(std::max(sq[k] / sn[k] - mean * mean, 0.0)), 2.0);
        }
    };
    estimate(L, Q, N, 12, 24, false);
    std::vector<double> L2 = L, Q2 = Q, N2 = N;
    for (std::size_t k = 0; k < cells; ++k)
        if (N[k] != 0.0 && f.sp[k] >= 0 && std::fabs(L[k] - f.mu[k]) > f.sp[k]) L2[k] = Q2[k] = N2[k] = 0.0;
    std::fill(f.sp.begin(), f.sp.end(), -1.0);
    estimate(L2, Q2, N2, 5, 12, false);
    estimate(L2, Q2, N2, 12, 24, true);
    estimate(L2, Q2, N2, 32, 40, true);
    return f;
}

// The field gives the plane-by-plane values bit for bit, for a small box and
// for a long mark's box of over a million cells (summed in blocks on the
// pool), with bright specks for the outlier pass and a wide masked block
// whose middle only the widest window decides.
TEST(LocalFilmField, SameValuesAsTheFieldWorkedOutPlaneByPlane) {
    Film f = testing::makeFilm(1120, 1010, [](int x, int y) { return 70.0 + 0.05 * x + 0.04 * y; }, 6, 4242);
    for (int k = 0; k < 400; ++k) f.paint((k * 97) % 1120, (k * 61) % 1010, 250);
    Mask m = f.emptyMask();
    for (int t = 0; t < 1060; ++t) testing::disc(f, m, 40 + t, 30 + (t * 9) / 10, 3);
    testing::rect(f, m, 500, 200, 579, 279);
    struct Case {
        const char* name;
        Box box;
    };
    for (const Case& c : {Case{"small box", Box{480, 180, 600, 300, 0}},
                          Case{"long mark's box", Box{37, 27, 1102, 987, 0}}}) {
        SCOPED_TRACE(c.name);
        const FilmField got = localFilmField(f.rgba, f.w, f.h, m, c.box, 8);
        const FilmField want = fieldFromPlanes(f.rgba, f.w, f.h, m, c.box, 8);
        ASSERT_EQ(got.bw, want.bw);
        ASSERT_EQ(got.bh, want.bh);
        if (c.box.x1 - c.box.x0 > 1000) {
            ASSERT_GE(std::size_t(got.bw) * std::size_t(got.bh), std::size_t{1} << 20);
        }
        std::size_t differ = 0, first = got.mu.size();
        for (std::size_t k = 0; k < got.mu.size(); ++k)
            if (got.mu[k] != want.mu[k] || got.sp[k] != want.sp[k]) {
                ++differ;
                first = std::min(first, k);
            }
        EXPECT_EQ(differ, 0u) << "first at cell " << first;
        EXPECT_TRUE(std::count(want.sp.begin(), want.sp.end(), -1.0) < std::ptrdiff_t(want.sp.size()));
    }
}

// Film split by a vertical border between rebate (x < 50) and picture.
Film border(double left, double right) {
    return testing::makeFilm(100, 80, [=](int x, int) { return x < 50 ? left : right; }, 2, 5);
}

TEST(StraddleTests, EdgeVersusRampAndFloor) {
    Film f = border(20, 180);
    Mask m = f.emptyMask();
    testing::rect(f, m, 46, 10, 53, 69);
    const Box box{46, 10, 53, 69, 8 * 60};
    EXPECT_TRUE(straddlesEdge(f.rgba, 100, 80, m, box, true));
    EXPECT_TRUE(straddlesEdgeNoFloor(f.rgba, 100, 80, m, box));

    Film ramp = testing::makeFilm(100, 80, [](int x, int) { return 60 + 1.2 * x; }, 2, 5);
    EXPECT_FALSE(straddlesEdge(ramp.rgba, 100, 80, m, box, true));

    // The size floor: a 7-px-wide box never straddles unless switched off.
    Mask thin = f.emptyMask();
    testing::rect(f, thin, 47, 10, 53, 69);
    const Box thinBox{47, 10, 53, 69, 7 * 60};
    EXPECT_FALSE(straddlesEdge(f.rgba, 100, 80, thin, thinBox, true));
    setenv("DERODEDO_STRADDLE_FLOOR", "0", 1);
    EXPECT_TRUE(straddlesEdge(f.rgba, 100, 80, thin, thinBox, true));
    unsetenv("DERODEDO_STRADDLE_FLOOR");
}

// The ring the straddle test splits is the film within two pixels (square)
// of any masked pixel, around the box grown by 3: read here pixel by pixel
// over the 5 × 5 square, its size and percentiles must be the ones the
// test's line reports, at the image's edges and with masked pixels of other
// marks beside the box too.
TEST(StraddleTests, RingIsTheFilmWithinTwoPixelsOfTheMask) {
    const Film f = border(20, 180);
    struct Case {
        const char* name;
        Box box;
        std::vector<Box> alsoMasked;
    } cases[] = {
        {"inside the frame", {44, 20, 55, 59, 480}, {}},
        {"at the top edge", {45, 0, 56, 29, 360}, {}},
        {"at the bottom corner", {40, 60, 99, 79, 1200}, {}},
        {"with other marks beside it", {44, 20, 55, 59, 480}, {{57, 30, 58, 31, 4}, {40, 16, 41, 16, 2}, {30, 40, 30, 40, 1}}},
    };
    for (const Case& c : cases) {
        Film film = f;
        Mask m = film.emptyMask();
        testing::rect(film, m, c.box.x0, c.box.y0, c.box.x1, c.box.y1);
        for (const Box& o : c.alsoMasked) testing::rect(film, m, o.x0, o.y0, o.x1, o.y1);
        std::vector<float> ring;
        for (int y = std::max(c.box.y0 - 3, 0); y <= std::min(c.box.y1 + 3, 79); ++y)
            for (int x = std::max(c.box.x0 - 3, 0); x <= std::min(c.box.x1 + 3, 99); ++x) {
                if (m[static_cast<std::size_t>(film.at(x, y))]) continue;
                bool near = false;
                for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, 79); ++yy)
                    for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, 99); ++xx)
                        near = near || m[static_cast<std::size_t>(film.at(xx, yy))];
                const std::size_t k = static_cast<std::size_t>(film.at(x, y)) * 4;
                if (near) ring.push_back(0.299f * film.rgba[k] + 0.587f * film.rgba[k + 1] + 0.114f * film.rgba[k + 2]);
            }
        std::sort(ring.begin(), ring.end());
        const std::size_t n = ring.size();
        const auto line = straddleLine(film.rgba, 100, 80, m, c.box);
        ASSERT_TRUE(line) << c.name;
        const std::string expected = " ring " + std::to_string(n) + " px, p10-p90 " +
                                     std::to_string(static_cast<long long>(ring[n / 10])) + "-" +
                                     std::to_string(static_cast<long long>(ring[9 * n / 10])) + ",";
        EXPECT_NE(line->find(expected), std::string::npos) << c.name << ": " << *line << " lacks" << expected;
    }
}

TEST(StraddleTests, NoFloorVariantIsLooser) {
    // Two levels 45 apart: too close for the routing test, enough for the 2x one.
    Film f = border(100, 145);
    Mask m = f.emptyMask();
    testing::rect(f, m, 46, 10, 53, 69);
    const Box box{46, 10, 53, 69, 480};
    EXPECT_FALSE(straddlesEdge(f.rgba, 100, 80, m, box, true));
    EXPECT_TRUE(straddlesEdgeNoFloor(f.rgba, 100, 80, m, box));
}

TEST(CoreRadius, CityBlockThickness) {
    struct Case {
        int w, h, expected;
    } cases[] = {{1, 1, 1}, {20, 2, 1}, {20, 3, 2}, {13, 13, 7}};
    for (const Case& c : cases) {
        std::vector<int> indices;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) indices.push_back((y + 5) * 40 + x + 5);
        const std::vector<int> comp(indices.size(), 0);
        const std::vector<Box> boxes = {{5, 5, 5 + c.w - 1, 5 + c.h - 1, c.w * c.h}};
        EXPECT_EQ(coreRadius(0, boxes, indices, comp, 40), c.expected) << c.w << "x" << c.h;
    }
}

TEST(SurroundAndRamp, FlatNoiseEdgesAndRamps) {
    Film noise = testing::flatFilm(120, 120, 120, 8, 11);
    Mask m = noise.emptyMask();
    testing::rect(noise, m, 55, 55, 64, 64);
    const Box box{55, 55, 64, 64, 100};
    EXPECT_TRUE(surroundIsFlat(noise.rgba, 120, 120, m, box));
    EXPECT_FALSE(ringIsSoftRamp(noise.rgba, 120, 120, m, box));  // too little range

    Film edge = testing::makeFilm(120, 120, [](int x, int) { return x < 60 ? 60.0 : 180.0; }, 3, 11);
    EXPECT_FALSE(surroundIsFlat(edge.rgba, 120, 120, m, box));

    Film ramp = testing::makeFilm(120, 120, [](int x, int) { return 40 + 1.5 * x; }, 1, 11);
    EXPECT_TRUE(ringIsSoftRamp(ramp.rgba, 120, 120, m, box));
    EXPECT_FALSE(ringIsSoftRamp(ramp.rgba, 6, 120, Mask(720, 0), Box{0, 0, 5, 5, 36}));
}

}  // namespace
}  // namespace derodedo::Inpainter
