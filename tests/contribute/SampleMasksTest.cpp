/*
 * Checks how user strokes, detector probabilities and vetoed marks become a label mask, and how
 * masks and frames are scaled. In the masks 255 stands for dust, 64 for a rejected detection, 4
 * for unknown and 0 for nothing. labelMask takes a rim as pixel indexes, the form
 * repairThisMarkRim returns, and the pooling must keep the ranking of those labels. The frames are
 * tiny, so expected values can be worked out by hand.
 */
#include "contribute/CorrectionStore.h"

#include <gtest/gtest.h>

namespace derodedo {
namespace {

namespace CS = CorrectionStore;

TEST(SampleMasksTest, FloorThresholdFollowsTheThreshold) {
    // The values fit 0.35 of the threshold, held between 0.02 and 0.1: 0.2 gives 0.07, while 0.5
    // would give 0.175 and stops at 0.1. The last case shows that the floor does not rise above
    // the threshold itself.
    const std::vector<std::pair<float, float>> cases = {{0.5f, 0.1f}, {0.2f, 0.07f}, {0.04f, 0.02f}, {0.01f, 0.01f}};
    for (auto [t, f] : cases) EXPECT_FLOAT_EQ(CS::floorThreshold(t), f) << t;
}

TEST(SampleMasksTest, LabelsFollowTheUserOverTheDetector) {
    struct Case {
        std::uint8_t user;
        float p;
        bool leveled, rim;
        std::uint8_t label;
        int added, strong, lev;
    };
    // Threshold 0.5, floor 0.1.
    const std::vector<Case> cases = {
        {0, 0.5f, false, false, 0, 0, 0, 0},     {0, 0.51f, false, false, 255, 0, 0, 0},
        {2, 0.1f, false, false, 0, 0, 0, 0},     {2, 0.11f, false, false, 64, 0, 1, 0},
        {1, 0.0f, false, false, 255, 1, 0, 0},   {1, 0.5f, false, true, 4, 0, 0, 0},
        {1, 0.51f, false, true, 255, 1, 0, 0},   {1, 0.2f, true, true, 255, 1, 0, 0},
        {0, 0.0f, true, false, 255, 0, 0, 1},    {7, 0.9f, false, false, 255, 0, 0, 0},
        {2, 0.9f, true, true, 64, 0, 1, 0},
    };
    for (const auto& c : cases) {
        // The pixel under test sits among ordinary ones.
        std::vector<std::uint8_t> user = {0, c.user, 0};
        std::vector<float> prob = {0, c.p, 0};
        std::vector<std::int64_t> lev, rim;
        // The index is listed twice to show that a pixel is counted once; the 99 in the rim lies
        // outside the three pixels and must be ignored.
        if (c.leveled) lev = {1, 1};
        if (c.rim) rim = {1, 99};
        const auto out = CS::labelMask(user, prob.data(), 3, 1, 0.5f, lev, rim);
        SCOPED_TRACE(::testing::Message() << int(c.user) << " p " << c.p << " lev " << c.leveled << " rim " << c.rim);
        EXPECT_EQ(out.mask, (std::vector<std::uint8_t>{0, c.label, 0}));
        EXPECT_EQ(out.added, c.added);
        EXPECT_EQ(out.stronglyErased, c.strong);
        EXPECT_EQ(out.leveled, c.lev);
        EXPECT_EQ(out.erased, c.user == 2 ? 1 : 0);
    }
}

TEST(SampleMasksTest, WithoutAMapErasedPixelsAreNotStrong) {
    std::vector<std::uint8_t> user = {0, 1, 2, 2};
    const auto out = CS::labelMask(user, nullptr, 2, 2, 0.5f, {}, {});
    EXPECT_EQ(out.mask, (std::vector<std::uint8_t>{0, 255, 0, 0}));
    EXPECT_EQ(out.erased, 2);
    EXPECT_EQ(out.stronglyErased, 0);
}

TEST(SampleMasksTest, MaxPoolRanksDustOverRejectedOverUnknown) {
    // Bytes between the labels are snapped to one of them: 11 already comes out as 64, and 128 as
    // 255.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::uint8_t>> cases = {
        {{4, 0, 64, 0}, 64}, {{4, 0, 0, 255}, 255}, {{4, 4, 0, 0}, 4}, {{0, 0, 0, 0}, 0}, {{10, 11, 0, 0}, 64},
        {{127, 0, 0, 128}, 255}};
    for (const auto& [block, want] : cases) EXPECT_EQ(CS::maxPoolMask(block, 2, 2, 1, 1), std::vector<std::uint8_t>{want});
    // Uneven blocks still cover every source pixel once.
    std::vector<std::uint8_t> row(7, 0);
    // Three cells of a fixed width of 2 would stop at index 5 and lose this last pixel.
    row[6] = 255;
    EXPECT_EQ(CS::maxPoolMask(row, 7, 1, 3, 1), (std::vector<std::uint8_t>{0, 0, 255}));
}

TEST(SampleMasksTest, ResampleNearestPicksSourceBytes) {
    const std::vector<std::uint8_t> grid = {1, 2, 3, 4};
    // The source position is rounded down, so the single output row reads row 0. Sampling at pixel
    // centers would read row 1 and give 3, 3, 4, 4.
    EXPECT_EQ(CS::resampleNearest(grid, 2, 2, 4, 1), (std::vector<std::uint8_t>{1, 1, 2, 2}));
    EXPECT_EQ(CS::resampleNearest(grid, 2, 2, 1, 2), (std::vector<std::uint8_t>{1, 3}));
    EXPECT_EQ(CS::resampleNearest(grid, 0, 2, 2, 1), (std::vector<std::uint8_t>{0, 0}));
}

TEST(SampleMasksTest, RimIsTheRingAroundOverruledMarks) {
    auto mark = [](std::vector<std::int32_t> px, std::optional<bool> confirmed) {
        VetoedMark m;
        m.px = std::move(px);
        m.confirmed = confirmed;
        return m;
    };
    // The counts match a disc of radius 4 without its center: 48 pixels in the open and 16 in a
    // corner. A 7 by 7 square would also give 48 but leave 15 in the corner.
    EXPECT_EQ(CS::repairThisMarkRim({mark({10 * 100 + 10}, false)}, 100, 100).size(), 48u);
    EXPECT_EQ(CS::repairThisMarkRim({mark({0}, false)}, 100, 100).size(), 16u);
    // Just a mark with confirmed set to false is overruled; a confirmed or undecided one lays no
    // rim.
    EXPECT_TRUE(CS::repairThisMarkRim({mark({1010}, true), mark({1010}, std::nullopt)}, 100, 100).empty());
    // A laid rim is taken as recorded (in range), less every overruled mark's pixels.
    VetoedMark laid = mark({5}, false);
    laid.laidRim = std::vector<std::int32_t>{4, 5, 6, 50, -1, 100000};
    // Of the laid rim, -1 and 100000 are out of range and 5 is the mark itself, which leaves 4, 6
    // and 50. The second mark has no laid rim and gets the computed 48.
    EXPECT_EQ(CS::repairThisMarkRim({laid, mark({5050}, false)}, 100, 100).size(), 3u + 48u);
    // Out-of-range pixels alone give nothing.
    EXPECT_TRUE(CS::repairThisMarkRim({mark({-3, 10000}, false)}, 100, 100).empty());
}

TEST(SampleMasksTest, SampleSizeKeepsTheLongEdgeWithinLimit) {
    struct Case {
        int w, h, sw, sh;
    };
    // The short edge is rounded here, unlike in DevCorpus::pairSize: 10 * 3600 / 3601 is 9.997 and
    // gives 10. It does not fall below 1, as 100000 by 1 shows.
    for (auto c : std::vector<Case>{{6000, 4000, 3600, 2400}, {3600, 2000, 3600, 2000}, {3601, 10, 3600, 10},
                                    {10, 7201, 5, 3600}, {100000, 1, 3600, 1}}) {
        const auto s = CS::sampleSize(c.w, c.h);
        EXPECT_EQ(s.width, c.sw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.sh) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace derodedo
