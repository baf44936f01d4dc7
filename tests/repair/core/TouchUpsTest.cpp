#include "repair/core/TouchUps.h"

#include <gtest/gtest.h>

#include <string>

namespace derodedo::Inpainter {
namespace {

// One pixel of each kind in a 4 × 1 frame: the scan held a dark mark (30)
// that the fresh fill repaired to 150 at pixels 0 to 2; pixel 3 the fill left
// alone. Pixel 2 lies outside the repaired mask.
struct SettleCase {
    const char* name;
    int index;
    std::uint8_t touchUp;  // the hand fix's grey
    int expected;          // what is laid back
};

class SettleTouchUps : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTouchUps, TheMarksShareGoesWhereTheFillRepairedIt) {
    const SettleCase& c = GetParam();
    const Bytes scan = {30, 30, 30, 255, 30, 30, 30, 255, 30, 30, 30, 255, 90, 90, 90, 255};
    const Bytes fill = {150, 150, 150, 255, 150, 150, 150, 255, 150, 150, 150, 255, 90, 90, 90, 255};
    const Mask repaired = {1, 1, 0, 1};
    RepairPixelPatch patch;
    patch.p8.push_back({c.index, c.touchUp, c.touchUp, c.touchUp});
    const RepairPixelPatch out = settleTouchUps(patch, scan, nullptr, fill, nullptr, repaired, 4, 1);
    ASSERT_EQ(out.p8.size(), 1u);
    EXPECT_EQ(out.p8[0].r, c.expected) << c.name;
    EXPECT_EQ(out.p8[0].b, c.expected) << c.name;

    // The same in 16 bits, judged on the 16-bit scan and fill.
    Words scan16(scan.begin(), scan.end()), fill16(fill.begin(), fill.end());
    for (auto& v : scan16) v = static_cast<std::uint16_t>(v * 257);
    for (auto& v : fill16) v = static_cast<std::uint16_t>(v * 257);
    RepairPixelPatch deep;
    deep.p16.push_back({c.index, static_cast<std::uint16_t>(c.touchUp * 257), static_cast<std::uint16_t>(c.touchUp * 257),
                        static_cast<std::uint16_t>(c.touchUp * 257)});
    const RepairPixelPatch out16 = settleTouchUps(deep, scan, &scan16, fill, &fill16, repaired, 4, 1);
    EXPECT_NEAR(out16.p16[0].g, c.expected * 257, 257) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettleTouchUps,
    ::testing::Values(
        // A clone rim pixel of weight 0.5 over the mark: (150 + 30) / 2.
        SettleCase{"halfRim", 0, 90, 150},
        // A rim pixel that took the mark whole.
        SettleCase{"wholeMark", 1, 30, 150},
        // Clean film copied over the mark, a little darker than the fill: kept.
        SettleCase{"cleanCopy", 0, 140, 140},
        // Outside the repaired mask (an erased place, say): kept as it is.
        SettleCase{"outsideMask", 2, 30, 30},
        // Where the fill left the scan as it was: kept.
        SettleCase{"unchanged", 3, 60, 60}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace derodedo::Inpainter
