/*
 * Checks how refineMask trims a mask to the damage inside it, and when it hands the mask back
 * unchanged. Most expectations compare whole masks or use within, because a refined mask may lose
 * pixels but never gain any. Halo supplies the shared case of a wide band round a thin dark
 * scratch.
 */
#include "repair/core/MaskOps.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;
using testing::Film;

// Walks the length of in, so out must be at least as long.
bool within(const Mask& out, const Mask& in) {
    for (std::size_t i = 0; i < in.size(); ++i)
        if (out[i] && !in[i]) return false;
    return true;
}

// A detector band of 80 × 12 over grainy film with a dark scratch along it.
struct Halo {
    Film film = testing::flatFilm(120, 120, 130, 4, 77);
    Mask mask = film.emptyMask();
    Halo() {
        testing::rect(film, mask, 20, 50, 99, 61);
        for (int y = 55; y <= 56; ++y)
            for (int x = 30; x <= 89; ++x) film.paint(x, y, 60);
    }
};

TEST(RefineMask, KeepsSmallMarksAndThinLinesWhole) {
    Film f = testing::flatFilm(300, 80, 130, 4, 5);
    Mask m = f.emptyMask();
    testing::rect(f, m, 10, 10, 68, 10);  // 59 px: small
    testing::rect(f, m, 50, 40, 249, 42);  // a line 200 × 3, dark in its middle row
    for (int x = 50; x <= 249; ++x) f.paint(x, 41, 60);
    Mask out = refineMask(m, f.rgba, 300, 80, 2.5f, 0);
    EXPECT_EQ(out, m);
    // With the thin-line rule switched off the same line is trimmed, which shows that this rule,
    // and not the line's size, kept it whole above.
    setenv("DERODEDO_REFINE_THIN", "0", 1);
    out = refineMask(m, f.rgba, 300, 80, 2.5f, 0);
    unsetenv("DERODEDO_REFINE_THIN");
    EXPECT_LT(countSet(out), countSet(m));
    EXPECT_TRUE(within(out, m));
}

TEST(RefineMask, CutsAHaloDownToTheScratchAndItsMargin) {
    Halo h;
    const Mask m0 = refineMask(h.mask, h.film.rgba, 120, 120, 2.5f, 0);
    const Mask m2 = refineMask(h.mask, h.film.rgba, 120, 120, 2.5f, 2);
    EXPECT_TRUE(within(m2, h.mask));
    EXPECT_TRUE(within(m0, m2));
    for (int y = 55; y <= 56; ++y)
        for (int x = 30; x <= 89; ++x) EXPECT_TRUE(m0[static_cast<std::size_t>(h.film.at(x, y))]);
    // The scratch is 60 × 2 = 120 px and the band 80 × 12 = 960, so a bound of 200 leaves room for
    // some grain but not for the halo.
    EXPECT_LT(countSet(m0), 200);
    EXPECT_GT(countSet(m2), countSet(m0));
    // The scratch's last row is 56, so row 58 is just inside a margin of 2; row 50 lies five rows
    // above its first row, 55.
    EXPECT_TRUE(m2[static_cast<std::size_t>(h.film.at(60, 58))]);  // two rows of margin
    EXPECT_FALSE(m2[static_cast<std::size_t>(h.film.at(60, 50))]);
}

TEST(RefineMask, KeepsAUniformBlobWhole) {
    Film f = testing::flatFilm(120, 120, 150, 3, 8);
    Mask m = f.emptyMask();
    testing::disc(f, m, 60, 60, 15, 110);
    EXPECT_EQ(refineMask(m, f.rgba, 120, 120), m);
}

TEST(RefineMask, RefusalsCancellationAndEmptyMasks) {
    Halo h;
    EXPECT_EQ(refineMask(h.mask, h.film.rgba, 0, 120), h.mask);
    // One entry short of 120 × 120: a size mismatch must return the input as it came.
    const Mask shortMask(h.mask.begin(), h.mask.end() - 1);
    EXPECT_EQ(refineMask(shortMask, h.film.rgba, 120, 120), shortMask);
    EXPECT_EQ(refineMask(h.mask, h.film.rgba, 120, 120, 2.5f, 2, false, [] { return false; }), h.mask);
    const Mask empty = h.film.emptyMask();
    EXPECT_EQ(refineMask(empty, h.film.rgba, 120, 120), empty);
    // With island bridging the result never leaves the input mask.
    EXPECT_TRUE(within(refineMask(h.mask, h.film.rgba, 120, 120, 2.5f, 2, true), h.mask));
}

}  // namespace
}  // namespace derodedo::Inpainter
