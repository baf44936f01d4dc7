#include "repair/matching/PostPasses.h"

#include "MatchingFixtures.h"

#include <gtest/gtest.h>

namespace derodedo::Inpainter {
namespace {

using testing::Film;
using testing::ScopedEnv;

// Film at 150 with a black rebate (luma 5) left of column `edgeX`; a block
// [x0, x1] × [y0, y1] is masked and filled at `fill`.
struct ToneRun {
    Film scan;
    Bytes into;
    Words into16;
    Mask mask;
    ToneRun(int W, int H, const std::function<double(int, int)>& picture) {
        scan = testing::greyFilm(W, H, picture);
        mask = scan.emptyMask();
        into = scan.rgba;
        into16.resize(into.size());
        sync16();
    }
    void fillBlock(int x0, int y0, int x1, int y1, double fill) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                mask[static_cast<std::size_t>(y * scan.w + x)] = 1;
                set(x, y, fill);
            }
        sync16();
    }
    void set(int x, int y, double v) {
        for (int c = 0; c < 3; ++c) into[static_cast<std::size_t>(y * scan.w + x) * 4 + c] = static_cast<std::uint8_t>(v);
        for (int c = 0; c < 3; ++c) into16[static_cast<std::size_t>(y * scan.w + x) * 4 + c] = static_cast<std::uint16_t>(v * 257);
    }
    void sync16() {
        for (std::size_t i = 0; i < into.size(); ++i) into16[i] = static_cast<std::uint16_t>(into[i] * 257);
    }
    int at(int x, int y) const { return into[static_cast<std::size_t>(y * scan.w + x) * 4]; }
    void run(const ComponentSet& exclude = {}, const Footprints& fp = {}, const ComponentSet& painted = {}) {
        const auto h = testing::holesOf(mask, scan.w);
        toneMatch(into, &into16, scan.rgba, scan.w, scan.h, mask, {h.indices, h.componentOf, h.boxes}, h.slot,
                  {.exclude = &exclude, .footprints = &fp, .painted = &painted});
    }
};

auto rebateLeft(int edgeX) {
    return [edgeX](int x, int) { return x < edgeX ? 5.0 : 150.0; };
}

TEST(ToneMatch, SingleCellDecisions) {
    struct Case {
        const char* name;
        int x0;          // block of 10 × 10 at (x0, 40)
        double fill;
        const char* rebateSide;  // DERODEDO_TONE_REBATESIDE, or null
        int expect;
    } cases[] = {
        {"fill in the film is moved to the film level", 50, 140, nullptr, 150},
        {"a shift of 1.5 or less is not applied", 50, 149, nullptr, 149},
        {"a fill on the rebate side goes to the rebate level", 28, 80, nullptr, 5},
        {"a one-sided shift of 120 or more is refused", 28, 130, nullptr, 130},
        {"without the one-sided test the film level wins", 28, 80, "0", 150},
    };
    for (const Case& c : cases) {
        ScopedEnv side("DERODEDO_TONE_REBATESIDE", c.rebateSide);
        ToneRun r(100, 100, rebateLeft(40));
        r.fillBlock(c.x0, 40, c.x0 + 9, 49, c.fill);
        r.run();
        EXPECT_EQ(r.at(c.x0 + 5, 45), c.expect) << c.name;
        EXPECT_EQ(r.into16[static_cast<std::size_t>(45 * 100 + c.x0 + 5) * 4], c.expect * 257) << c.name;
    }
}

TEST(ToneMatch, TheModelsFillKeepsTheBrightLineItCarries) {
    // A white window frame (252, above the scanner background's 240) runs
    // down film at 100 through a fill that carries it at 235, as the model
    // paints it. Taken for a barrier, the frame would move the whole fill
    // to the film's 100, frame and all.
    auto frame = [](int x, int) { return x >= 48 && x <= 51 ? 252.0 : 100.0; };
    auto paint = [](ToneRun& r) {
        r.fillBlock(40, 40, 59, 49, 100);
        for (int y = 40; y <= 49; ++y)
            for (int x = 48; x <= 51; ++x) r.set(x, y, 235);
    };
    ToneRun classical(100, 100, frame);
    paint(classical);
    classical.run();
    EXPECT_LT(classical.at(50, 45), 235);

    ToneRun model(100, 100, frame);
    paint(model);
    model.run({}, {}, {0});
    EXPECT_EQ(model.at(50, 45), 235);
    EXPECT_EQ(model.at(42, 45), 100);

    // Against the rebate the model's fill still takes the rebate's level.
    ToneRun rebate(100, 100, rebateLeft(40));
    rebate.fillBlock(28, 40, 37, 49, 80);
    rebate.run({}, {}, {0});
    EXPECT_EQ(rebate.at(33, 45), 5);
}

TEST(ToneMatch, LeavesFillsWithoutABarrierOrTooLittleFilm) {
    ToneRun flat(100, 100, [](int, int) { return 150.0; });
    flat.fillBlock(50, 40, 59, 49, 100);
    flat.run();
    EXPECT_EQ(flat.at(55, 45), 100);

    // 9 × 9 image, 5 × 5 fill: 56 film samples.
    ToneRun tiny(9, 9, [](int x, int) { return x < 2 ? 5.0 : 150.0; });
    tiny.fillBlock(2, 2, 6, 6, 100);
    tiny.run();
    EXPECT_EQ(tiny.at(4, 4), 100);

    // More than one fill pixel in twenty beyond the barrier.
    ToneRun spotted(100, 100, rebateLeft(40));
    spotted.fillBlock(50, 40, 59, 49, 140);
    for (int x = 50; x < 60; ++x) spotted.set(x, 40, 5);
    spotted.run();
    EXPECT_EQ(spotted.at(55, 45), 140);

    // Almost all rebate around the fill: no measurement.
    ToneRun deep(100, 100, rebateLeft(90));
    deep.fillBlock(40, 40, 49, 49, 80);
    deep.run();
    EXPECT_EQ(deep.at(45, 45), 80);
}

TEST(ToneMatch, StraddleGuardLeavesFillsOnAWideFilm) {
    // Film rising from 60 by 5 a column (p90 - p10 well over 60) beside a
    // rebate.
    ToneRun r(100, 100, [](int x, int) { return x < 55 ? 5.0 : 60.0 + 5 * (x - 55); });
    r.fillBlock(60, 40, 69, 49, 100);
    r.run();
    EXPECT_EQ(r.at(65, 45), 100);
    ScopedEnv guard("DERODEDO_STRADDLE_TONEGUARD", "0");
    r.run();
    EXPECT_NE(r.at(65, 45), 100);
}

TEST(ToneMatch, LargeComponentsBlendCellShifts) {
    // Rebate below row 60; a 41 × 10 fill at 140 whose last column is at 100:
    // cell shifts +10 and +50 (no cap) blended along the width.
    ToneRun r(120, 100, [](int, int y) { return y >= 60 ? 5.0 : 150.0; });
    r.fillBlock(40, 45, 80, 54, 140);
    for (int y = 45; y <= 54; ++y) r.set(80, y, 100);
    r.run();
    EXPECT_EQ(r.at(50, 50), 150);  // fx < 0.5: the first cell alone
    EXPECT_EQ(r.at(70, 50), 160);  // 0.75 × 10 + 0.25 × 50
    EXPECT_EQ(r.at(80, 50), 130);  // 0.5 × 10 + 0.5 × 50
}

TEST(ToneMatch, ExcludedComponentWithAFootprintIsStillMatched) {
    ToneRun r(100, 100, rebateLeft(40));
    r.fillBlock(50, 40, 59, 49, 140);
    ToneRun excluded = r;
    excluded.run({0});
    EXPECT_EQ(excluded.at(55, 45), 140);
    std::vector<int> footprint;
    for (int y = 39; y <= 50; ++y)
        for (int x = 49; x <= 60; ++x) {
            footprint.push_back(y * 100 + x);
            if (!r.mask[static_cast<std::size_t>(y * 100 + x)]) r.set(x, y, 140);
        }
    r.run({0}, {{0, footprint}});
    EXPECT_EQ(r.at(55, 45), 150);
    EXPECT_EQ(r.at(49, 39), 150);
}

TEST(ToneMatch, FilmBulkLevelFindsTheBarriers) {
    ToneRun r(100, 100, [](int x, int) { return x < 20 ? 5.0 : x > 80 ? 250.0 : 100.0; });
    const Box all{0, 0, 99, 99, 0};
    const auto m = filmBulkLevel(r.scan.rgba, 100, 100, r.mask, all, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->level, 100);
    EXPECT_EQ(m->whiteAt, 240);
    EXPECT_EQ(m->blackAt, 12);
    EXPECT_EQ(m->filmSpread, 0);
    EXPECT_FALSE(filmBulkLevel(r.scan.rgba, 100, 100, r.mask, Box{40, 40, 60, 60, 0}, 5));
}

}  // namespace
}  // namespace derodedo::Inpainter
