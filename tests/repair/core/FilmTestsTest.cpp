#include "repair/core/FilmTests.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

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
