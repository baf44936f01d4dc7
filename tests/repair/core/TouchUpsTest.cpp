#include "repair/core/TouchUps.h"

#include <gtest/gtest.h>

#include <string>

namespace derodedo::Inpainter {
namespace {

// A 20 × 20 frame of film at 150 whose scan held a dark mark (30) in
// columns 9 to 11, which the fresh fill repaired to 150; the repaired mask is
// those columns but for rows 0 to 2 (an erased place, say). At column 15 the
// fill moved film that held no mark (150 to 100).
struct SettleCase {
    const char* name;
    int x, y;
    std::uint8_t touchUp;  // the hand fix's grey
    int expected;          // what is laid back
};

class SettleTouchUps : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTouchUps, TheMarksShareGoesWhereTheFillRepairedIt) {
    const SettleCase& c = GetParam();
    const int W = 20, H = 20;
    Bytes scan(W * H * 4, 150), fill(W * H * 4, 150);
    Mask repaired(W * H, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 9; x <= 11; ++x) {
            for (int k = 0; k < 3; ++k) scan[(y * W + x) * 4 + k] = 30;
            repaired[y * W + x] = y >= 3;
        }
        for (int k = 0; k < 3; ++k) fill[(y * W + 15) * 4 + k] = 100;
        repaired[y * W + 15] = 1;
    }
    const std::int64_t index = c.y * W + c.x;
    RepairPixelPatch patch;
    patch.p8.push_back({index, c.touchUp, c.touchUp, c.touchUp});
    // The user painted the mark in rows 14 to 19: the live heal of that stroke.
    std::vector<std::uint8_t> user(W * H, 0);
    for (int y = 14; y < H; ++y)
        for (int x = 9; x <= 11; ++x) user[y * W + x] = 1;
    const RepairPixelPatch out = settleTouchUps(patch, scan, nullptr, fill, nullptr, repaired, W, H, user);
    ASSERT_EQ(out.p8.size(), 1u);
    EXPECT_EQ(out.p8[0].r, c.expected) << c.name;
    EXPECT_EQ(out.p8[0].b, c.expected) << c.name;

    // The same in 16 bits, judged on the 16-bit scan and fill.
    Words scan16(scan.begin(), scan.end()), fill16(fill.begin(), fill.end());
    for (auto& v : scan16) v = static_cast<std::uint16_t>(v * 257);
    for (auto& v : fill16) v = static_cast<std::uint16_t>(v * 257);
    RepairPixelPatch deep;
    deep.p16.push_back({index, static_cast<std::uint16_t>(c.touchUp * 257), static_cast<std::uint16_t>(c.touchUp * 257),
                        static_cast<std::uint16_t>(c.touchUp * 257)});
    const RepairPixelPatch out16 = settleTouchUps(deep, scan, &scan16, fill, &fill16, repaired, W, H, user);
    EXPECT_NEAR(out16.p16[0].g, c.expected * 257, 257) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettleTouchUps,
    ::testing::Values(
        // A clone rim pixel of weight 0.5 over the mark: (150 + 30) / 2.
        SettleCase{"halfRim", 10, 10, 90, 150},
        // A rim pixel that took the mark whole.
        SettleCase{"wholeMark", 9, 12, 30, 150},
        // Clean film copied over the mark, a little darker than the fill: kept.
        SettleCase{"cleanCopy", 11, 10, 140, 140},
        // Outside the repaired mask: kept as it is.
        SettleCase{"outsideMask", 10, 1, 30, 30},
        // Where the fill left the scan as it was: kept.
        SettleCase{"unchanged", 4, 10, 60, 60},
        // A fix over film that held no mark, which the fill moved: kept.
        SettleCase{"noMark", 15, 10, 130, 130},
        // A painted stroke the live heal healed to film of its own (100)
        // where the fresh fill made 150: the heal is kept to the pixel.
        SettleCase{"healedStroke", 10, 16, 100, 100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace derodedo::Inpainter
