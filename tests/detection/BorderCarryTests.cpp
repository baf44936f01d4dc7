#include "DetectionTestSupport.h"

#include <gtest/gtest.h>

using namespace derodedo;
using derodedo::testing::EnvGuard;

namespace {

struct Map {
    int w, h;
    std::vector<float> v;
    Map(int width, int height, float fill = 0.0f) : w(width), h(height), v(std::size_t(width) * height, fill) {}
    float& at(int x, int y) { return v[std::size_t(y) * w + x]; }
    void suppress() { DetectionEngine::suppressBorder(v, w, h); }
};

}  // namespace

TEST(BorderCarry, StraightHairIsCarriedToTheEdge) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", std::nullopt);
    Map m(1000, 600);
    for (int y = 0; y < 40; ++y) m.at(500, y) = 0.6f;
    m.at(500, 6) = 0.8f;  // the peak on the inner line
    m.at(900, 3) = 0.9f;  // inside the band: cleared
    m.suppress();
    for (int y = 0; y < 6; ++y)
        for (int x = 497; x <= 503; ++x) EXPECT_EQ(m.at(x, y), (x >= 499 && x <= 501) ? 0.8f : 0.0f) << x << "," << y;
    EXPECT_EQ(m.at(500, 6), 0.8f);
    EXPECT_EQ(m.at(900, 3), 0.0f);
}

TEST(BorderCarry, DriftingScratchIsShiftedLineByLine) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", std::nullopt);
    Map m(600, 600);
    // Centre 200 on row 6 and 195 on row 16: 0.5 px of drift per row.
    m.at(200, 6) = 0.7f;
    m.at(195, 16) = 0.7f;
    m.suppress();
    // Row 0: shift 3, so columns floor(203) − 1 … ceil(203) + 1.
    for (int x = 195; x <= 210; ++x) EXPECT_EQ(m.at(x, 0), (x >= 202 && x <= 204) ? 0.7f : 0.0f) << x;
    // Row 5: shift 0.5, so columns floor(200.5) − 1 … ceil(200.5) + 1.
    for (int x = 195; x <= 210; ++x) EXPECT_EQ(m.at(x, 5), (x >= 199 && x <= 202) ? 0.7f : 0.0f) << x;
}

TEST(BorderCarry, SpeckWithoutReferenceRunIsOnlyCleared) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", std::nullopt);
    Map m(300, 300);
    for (int y = 3; y <= 8; ++y) m.at(100, y) = 0.9f;  // touches row 6, not row 16
    m.suppress();
    for (int y = 0; y < 6; ++y)
        for (int x = 95; x <= 105; ++x) EXPECT_EQ(m.at(x, y), 0.0f);
    EXPECT_EQ(m.at(100, 6), 0.9f);
}

TEST(BorderCarry, SwitchedOffClearsWithoutCarry) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", "0");
    Map m(100, 100);
    for (int y = 0; y < 30; ++y) m.at(50, y) = 0.9f;
    m.suppress();
    for (int y = 0; y < 6; ++y) EXPECT_EQ(m.at(50, y), 0.0f);
    EXPECT_EQ(m.at(50, 6), 0.9f);
}

TEST(BorderCarry, SmallMapsAndSidesOutOfReach) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", std::nullopt);
    Map tiny(12, 400, 0.9f);
    tiny.suppress();
    EXPECT_EQ(tiny.v, std::vector<float>(12 * 400, 0.9f));

    // 15 wide: the band is cleared; top and bottom carry, left and right not.
    Map m(15, 400);
    for (int y = 0; y < 400; ++y) m.at(7, y) = 0.6f;  // a vertical hair through both ends
    for (int x = 0; x < 15; ++x) m.at(x, 200) = 0.7f;  // a horizontal one off both sides
    m.suppress();
    EXPECT_EQ(m.at(7, 0), 0.6f);
    EXPECT_EQ(m.at(7, 399), 0.6f);
    EXPECT_EQ(m.at(0, 200), 0.0f);
    EXPECT_EQ(m.at(14, 200), 0.0f);
    EXPECT_EQ(m.at(7, 200), 0.7f);
}

TEST(BorderCarry, CornerPixelListedByTwoSidesTakesTheLarger) {
    EnvGuard carry("DERODEDO_BORDER_CARRY", std::nullopt);
    for (float left : {0.9f, 0.4f}) {
        Map m(200, 200);
        // A run crossing the top near the corner (carried to rows 0…5,
        // columns 1…4) and one crossing the left side (columns 0…5, rows 1…4).
        for (int x : {2, 3}) m.at(x, 6) = m.at(x, 16) = 0.5f;
        for (int y : {2, 3}) m.at(6, y) = m.at(16, y) = left;
        m.suppress();
        EXPECT_EQ(m.at(2, 2), std::max(0.5f, left));  // listed by both sides
        EXPECT_EQ(m.at(2, 0), 0.5f);                   // top only
        EXPECT_EQ(m.at(0, 2), left);                   // left only
        EXPECT_EQ(m.at(0, 0), 0.0f);                   // neither
    }
}
