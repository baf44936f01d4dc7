/*
 * Runs the small-mark prepass on synthetic film with a fake model and checks what it repairs, what
 * it leaves and when it declines. Marks holds a film and the mask that goes with it; runPrepass
 * hands both to small2xPrepass, which changes them in place and returns the repaired pixels, so a
 * test reads the outcome from the same Marks afterwards. The crop builder is tested alone on a
 * striped film.
 */
#include "repair/core/Pipeline.h"

#include "FakeModels.h"
#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace derodedo::Inpainter {
namespace {

using testing::countSet;
using testing::Film;

struct Marks {
    Film film = testing::flatFilm(300, 260, 120, 3, 17);
    // Initialised from film, so film has to stay declared before it.
    Mask mask = film.emptyMask();
    Marks() {
        // Corners are inclusive: 100..103 by 100..101 is 4 × 2 = 8 px, while 200..206 on one row
        // is 7, so the two marks sit on either side of the size limit.
        testing::rect(film, mask, 100, 100, 103, 101, 30);  // 8 px
        testing::rect(film, mask, 200, 150, 206, 150, 30);  // 7 px
    }
};

PixelSet runPrepass(Marks& m, InpaintModel& model, bool hand, const ShouldContinue& go = {}) {
    PixelSet cloned;
    return small2xPrepass(m.film.rgba, nullptr, m.mask, m.film.w, m.film.h,
                          {.lama = &model, .handStroke = hand, .shouldContinue = go}, &cloned);
}

TEST(Small2xPrepass, RepairsHandMarksOfEightPixelsOrMore) {
    Marks m;
    const Bytes before = m.film.rgba;
    testing::FakeModel model(2);
    const PixelSet repaired = runPrepass(m, model, true);
    EXPECT_EQ(repaired.size(), 8u);
    for (int p : repaired) EXPECT_FALSE(m.mask[static_cast<std::size_t>(p)]);
    EXPECT_EQ(countSet(m.mask), 7);  // the 7-px mark is left to the main pass
    EXPECT_GT(m.film.lumaAt(101, 100), 80.0);
    // Only the repaired pixels changed.
    for (std::size_t i = 0; i < m.mask.size(); ++i)
        if (!repaired.count(static_cast<int>(i))) {
            EXPECT_EQ(m.film.rgba[i * 4], before[i * 4]);
        }
}

TEST(Small2xPrepass, SequentialLanesGiveTheSameRepair) {
    // Both films come from the same seed and start identical, so a difference in the results can
    // come only from how the lanes ran.
    Marks a, b;
    testing::FakeModel model(2);
    const PixelSet parallel = runPrepass(a, model, true);
    setenv("DERODEDO_LAMA_LANES", "0", 1);
    const PixelSet sequential = runPrepass(b, model, true);
    unsetenv("DERODEDO_LAMA_LANES");
    EXPECT_EQ(parallel, sequential);
    EXPECT_EQ(a.film.rgba, b.film.rgba);
}

TEST(Small2xPrepass, RefusalsAndCancellation) {
    testing::FakeModel model;
    {
        Marks m;  // not a hand mark, and its ring is one film level
        EXPECT_TRUE(runPrepass(m, model, false).empty());
        EXPECT_EQ(countSet(m.mask), 15);
    }
    {
        Marks m;
        const Bytes before = m.film.rgba;
        // The callback declines from its first call, so neither film nor mask may have been
        // touched.
        EXPECT_TRUE(runPrepass(m, model, true, [] { return false; }).empty());
        EXPECT_EQ(m.film.rgba, before);
        EXPECT_EQ(countSet(m.mask), 15);
    }
    {
        // The mark is again a hand mark of 4 × 2 px; what differs is the film, whose width of 200
        // is less than the 224 native pixels a crop spans.
        Film small = testing::flatFilm(200, 300, 120, 3, 1);
        Mask mask = small.emptyMask();
        testing::rect(small, mask, 50, 50, 53, 51, 30);
        PixelSet cloned;
        EXPECT_TRUE(
            small2xPrepass(small.rgba, nullptr, mask, 200, 300, {.lama = &model, .handStroke = true}, &cloned).empty());
    }
}

TEST(Small2xPrepass, CropIsBilinearAndAlignedWithTheNativeGrid) {
    Film f = testing::flatFilm(224, 224, 0, 0, 1);
    // Neighbouring columns differ by one level, so a sample between them is 10.5 and shows whether
    // the crop rounds up or truncates to 10.
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 224; ++x) f.paint(x, y, x % 2 ? 11 : 10);
    Bytes crop;
    build2xCrop8(f.rgba, 224, 0, 0, crop);
    ASSERT_EQ(crop.size(), 448u * 448u * 4u);
    EXPECT_EQ(crop[(0 * 448 + 0) * 4 + 1], 10);   // (0, 0) is native (0, 0)
    EXPECT_EQ(crop[(0 * 448 + 2) * 4 + 1], 11);   // (2, 0) is native (1, 0)
    EXPECT_EQ(crop[(0 * 448 + 1) * 4 + 1], 11);   // half-way 10.5 rounds up
    EXPECT_EQ(crop[(0 * 448 + 1) * 4 + 3], 255);
}

}  // namespace
}  // namespace derodedo::Inpainter
