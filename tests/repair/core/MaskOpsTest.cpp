/*
 * Checks the mask operations on grids small enough to count by hand and on synthetic film. Masks
 * are flat, row by row, with pixel (x, y) at y * w + x. restoreSure and bridgeIslands change the
 * mask they are given and return how many pixels they added, so their cases check both the count
 * and the mask.
 */
#include "repair/core/MaskOps.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;
using testing::Film;

TEST(Dilate, DiscsAndRefusal) {
    Mask m(11 * 11, 0);
    m[5 * 11 + 5] = 1;
    EXPECT_EQ(dilate(m, 11, 11, 0), m);
    // A disc takes offsets with dx² + dy² <= r²: the centre and 4 neighbours make 5, and radius 2
    // adds 4 diagonals and 4 tips for 13.
    EXPECT_EQ(countSet(dilate(m, 11, 11, 1)), 5);
    EXPECT_EQ(countSet(dilate(m, 11, 11, 2)), 13);
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(dilate(m, 11, 11, r), dilatePerPixel(m, 11, 11, r)) << r;
    Mask corner(10 * 10, 0);
    corner[0] = 1;
    EXPECT_EQ(countSet(dilate(corner, 10, 10, 2)), 6);  // clipped to the image
    // 99 values for a 10 × 10 image: a mask of the wrong size comes back unchanged.
    const Mask shortMask(99, 1);
    EXPECT_EQ(dilate(shortMask, 10, 10, 2), shortMask);
}

TEST(HoleBoolsAndHysteresis, Basics) {
    // Only exactly 1 is a hole; the last value rounds to the next float above 1 and is not.
    EXPECT_EQ(holeBools({0.0f, 0.5f, 1.0f, 1.0000001f}), (Mask{0, 0, 1, 0}));
    // 5 × 3: pixels touching only at a corner are one 8-connected component.
    const Mask of = {1, 0, 0, 0, 1,  //
                     0, 1, 0, 0, 1,  //
                     0, 0, 0, 0, 0};
    const Mask seed = {1, 0, 0, 0, 0,  //
                       0, 0, 0, 0, 0,  //
                       0, 0, 0, 0, 0};
    // The seed at (0, 0) also keeps (1, 1) through their shared corner. The pair in the right
    // column holds no seed and goes.
    EXPECT_EQ(keepComponents(of, seed, 5, 3), (Mask{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(keepComponents({}, {}, 0, 0).empty());
}

TEST(FilmIsStep, TwoLevelsVersusOneAndSparseWindows) {
    Film step = testing::makeFilm(60, 40, [](int x, int) { return x < 30 ? 40.0 : 200.0; }, 2, 9);
    Film flat = testing::flatFilm(60, 40, 120, 6, 9);
    Mask none = step.emptyMask();
    // The window spans x 25 to 34, five columns on each side of the step at x = 30.
    EXPECT_TRUE(filmIsStep(step.rgba, none, 60, 40, 25, 15, 34, 24, 10));
    EXPECT_FALSE(filmIsStep(flat.rgba, none, 60, 40, 25, 15, 34, 24, 10));
    Mask most = step.emptyMask();
    // What stays unmasked is x 0 to 39 of the top row, 30 dark and 10 bright: both levels are
    // present, yet too few samples remain to call a step.
    for (std::size_t i = 40; i < most.size(); ++i) most[i] = 1;  // 40 samples left
    EXPECT_FALSE(filmIsStep(step.rgba, most, 60, 40, 0, 0, 59, 39, 10));
}

TEST(RestoreSure, CertainPixelsComeBackAwayFromSteps) {
    Film f = testing::flatFilm(80, 60, 120, 4, 2);
    Mask detected = f.emptyMask();
    testing::rect(f, detected, 20, 20, 29, 29);
    std::vector<float> prob(detected.size(), 0.0f);
    // Seven certain pixels in a row are one too few to restore; the eighth, below the first,
    // brings all of them back.
    for (int k = 0; k < 7; ++k) prob[static_cast<std::size_t>(f.at(20 + k, 20))] = 0.995f;
    Mask refined = f.emptyMask();
    EXPECT_EQ(restoreSure(refined, detected, prob, 0.99f, f.rgba, 80, 60), 0);
    prob[static_cast<std::size_t>(f.at(20, 21))] = 0.995f;
    EXPECT_EQ(restoreSure(refined, detected, prob, 0.99f, f.rgba, 80, 60), 8);
    EXPECT_EQ(countSet(refined), 8);

    // The same eight pixels stay out here, because the step at x = 25 runs through the detected
    // block.
    Film edge = testing::makeFilm(80, 60, [](int x, int) { return x < 25 ? 30.0 : 200.0; }, 2, 2);
    Mask refined2 = edge.emptyMask();
    EXPECT_EQ(restoreSure(refined2, detected, prob, 0.99f, edge.rgba, 80, 60), 0);
    Mask wrong(5, 0);
    EXPECT_EQ(restoreSure(wrong, detected, prob, 0.99f, f.rgba, 80, 60), 0);
}

TEST(BridgeIslands, JoinsIslandsWithinTheComponent) {
    const int w = 60, h = 20;
    std::vector<int> comp;
    for (int y = 5; y <= 14; ++y)
        for (int x = 5; x <= 54; ++x) comp.push_back(y * w + x);
    Mask m(static_cast<std::size_t>(w) * h, 0);
    m[10 * w + 10] = 1;
    EXPECT_EQ(bridgeIslands(m, comp, w, h), 0);  // one island
    m[10 * w + 40] = 1;
    const int added = bridgeIslands(m, comp, w, h);
    EXPECT_GT(added, 0);
    for (int x = 10; x <= 40; ++x) EXPECT_TRUE(m[10 * w + x]) << x;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (m[static_cast<std::size_t>(y) * w + x]) {
                // The bridge may be wider than the line between the islands but must not leave the
                // component.
                EXPECT_TRUE(y >= 5 && y <= 14 && x >= 5 && x <= 54);
            }
}

}  // namespace
}  // namespace derodedo::Inpainter
