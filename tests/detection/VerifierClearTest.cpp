// Clearing a vetoed mark out of the probability map: rim pad, the slope
// flood with its cap, the faint-rim flood.

#include "detection/Verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace derodedo {
namespace {

struct Map {
    int w, h;
    std::vector<float> v;
    Map(int w_, int h_, float fill = 0.0f) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_, fill) {}
    float& operator()(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
    int idx(int x, int y) const { return y * w + x; }
};

TEST(VerifierClear, RimPad) {
    struct Case {
        std::vector<int> box;
        int pad;
    };
    const Case cases[] = {
        {{0, 0, 5}, 16},             // malformed
        {{0, 0, 62, 0}, 16},         // 63 wide
        {{0, 0, 63, 10}, 16},        // 64
        {{10, 0, 109, 5}, 25},       // 100
        {{0, 0, 3, 510}, 127},       // 511 tall
        {{0, 0, 511, 0}, 128},       // 512
        {{0, 0, 2000, 2000}, 128},
    };
    for (const Case& c : cases) EXPECT_EQ(Verifier::rimPad(c.box), c.pad) << c.box.size();
}

TEST(VerifierClear, MalformedInputChangesNothing) {
    Map m(20, 20, 0.9f);
    const auto before = m.v;
    const std::vector<int> seeds{m.idx(5, 5)};
    EXPECT_EQ(Verifier::clearMark(m.v, seeds, {5, 5, 5}, 20, 20), 0);
    EXPECT_EQ(Verifier::clearFaintRim(m.v, seeds, {5, 5, 5}, 20, 20), 0);
    EXPECT_EQ(Verifier::clearMark(m.v, seeds, {5, 5, 5, 5}, 20, 19), 0);  // map is not width × height
    EXPECT_EQ(Verifier::clearFaintRim(m.v, seeds, {5, 5, 5, 5}, 21, 20), 0);
    // Seeds beyond the map are skipped.
    EXPECT_EQ(Verifier::clearMark(m.v, {-1, 400, 100000}, {5, 5, 5, 5}, 20, 20), 0);
    EXPECT_EQ(m.v, before);
}

// A cone: 0.9 at the centre, falling by 0.05 a pixel (Chebyshev distance) to 0.
Map cone(int w, int h, int cx, int cy, std::vector<int>& seeds) {
    Map m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = std::max(std::abs(x - cx), std::abs(y - cy));
            const float v = 0.9f - 0.05f * static_cast<float>(d);
            m(x, y) = v > 0 ? v : 0.0f;
            if (m(x, y) > 0.5f) seeds.push_back(m.idx(x, y));
        }
    return m;
}

TEST(VerifierClear, SlopesThenFaintRimLeaveOtherMarksAlone) {
    std::vector<int> seeds;
    Map m = cone(120, 120, 30, 30, seeds);
    // Another mark far from the first's padded box.
    for (int y = 100; y < 110; ++y)
        for (int x = 100; x < 110; ++x) m(x, y) = 0.8f;
    m(99, 100) = 0.03f;  // its own faint rim
    const std::vector<int> box{22, 22, 38, 38};  // the seeds' box (d ≤ 8)

    int aboveFloor = 0, faintNonZero = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            if (m(x, y) > 0.05f) ++aboveFloor;
            else if (m(x, y) != 0) ++faintNonZero;
        }
    ASSERT_GT(faintNonZero, 0);  // the cone's values at d = 17 (0.05, the floor itself)

    EXPECT_EQ(Verifier::clearMark(m.v, seeds, box, 120, 120), aboveFloor);
    int leftFaint = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            EXPECT_LE(m(x, y), 0.05f);
            if (m(x, y) != 0) ++leftFaint;
        }
    EXPECT_EQ(leftFaint, faintNonZero);  // values at the floor are the rim's
    EXPECT_EQ(Verifier::clearFaintRim(m.v, seeds, box, 120, 120), faintNonZero);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) EXPECT_EQ(m(x, y), 0.0f);
    EXPECT_EQ(m(100, 100), 0.8f);
    EXPECT_EQ(m(99, 100), 0.03f);
}

TEST(VerifierClear, SlopeRule) {
    // A row: seed 0.9, then the values listed; which of them the flood takes.
    struct Case {
        const char* what;
        std::vector<float> row;
        int taken;  // pixels after the seed that become 0
    };
    const Case cases[] = {
        {"a shoulder at or below 0.2 always joins", {0.19f}, 1},
        {"0.6 after reaching 0.5 does not join", {0.5f, 0.6f}, 1},
        {"0.52 after reaching 0.5 joins", {0.5f, 0.52f}, 2},
        {"the floor itself never joins", {0.05f}, 0},
        {"a climb goes on from its lowest level", {0.3f, 0.32f, 0.34f, 0.36f}, 2},
    };
    for (const Case& c : cases) {
        const int w = static_cast<int>(c.row.size()) + 1;
        std::vector<float> m(static_cast<std::size_t>(w), 0.0f);
        m[0] = 0.9f;
        for (std::size_t i = 0; i < c.row.size(); ++i) m[i + 1] = c.row[i];
        const int cleared = Verifier::clearMark(m, {0}, {0, 0, 0, 0}, w, 1);
        EXPECT_EQ(cleared, 1 + c.taken) << c.what;
        for (int i = 1; i < w; ++i) EXPECT_EQ(m[i] == 0.0f, i <= c.taken) << c.what << " at " << i;
    }
    // The floor value is the rim flood's when it connects through values at or below the floor.
    std::vector<float> m{0.9f, 0.0f, 0.05f, 0.06f, 0.04f};
    EXPECT_EQ(Verifier::clearMark(m, {0}, {0, 0, 0, 0}, 5, 1), 1);
    EXPECT_EQ(Verifier::clearFaintRim(m, {0}, {0, 0, 0, 0}, 5, 1), 1);
    EXPECT_EQ(m, (std::vector<float>{0, 0, 0, 0.06f, 0.04f}));  // 0.06 stops it
}

// A vetoed mark (0.9, 20 × 20) on a wide plateau of 0.45 with specks on it
// just over the cut, and what must stay: a speck that peaks high, a faint
// speck on clear ground, a piece large enough to have been asked and a speck
// running out of the padded box (the mark's box grown by 16).
TEST(VerifierClear, PlateauRemnantsAreTheMarksLowSpecks) {
    Map m(200, 200);
    for (int y = 30; y < 150; ++y)
        for (int x = 30; x < 116; ++x) m(x, y) = 0.45f;
    std::vector<int> seeds;
    for (int y = 60; y < 80; ++y)
        for (int x = 60; x < 80; ++x) {
            m(x, y) = 0.9f;
            seeds.push_back(m.idx(x, y));
        }
    const std::vector<int> box{60, 60, 79, 79};  // padded: 44 .. 95
    const auto speck = [&](int x0, int y0, int side, float v) {
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) m(x, y) = v;
    };
    speck(50, 50, 2, 0.52f);  // remnants
    speck(85, 70, 3, 0.6f);
    speck(70, 88, 1, 0.55f);
    speck(85, 80, 3, 0.9f);  // peaks high: its own mark
    for (int y = 44; y < 60; ++y)  // clear ground in the box's corner
        for (int x = 80; x < 96; ++x) m(x, y) = 0.0f;
    speck(88, 48, 2, 0.55f);  // a faint speck on it
    for (int y = 81; y < 96; ++y)  // 20 × 15: asked in its own right
        for (int x = 44; x < 64; ++x) m(x, y) = 0.52f;
    speck(94, 90, 4, 0.52f);  // runs out of the box at x = 96

    std::vector<int> got = Verifier::plateauRemnants(m.v, seeds, box, 200, 200);
    std::sort(got.begin(), got.end());
    std::vector<int> want{m.idx(50, 50), m.idx(51, 50), m.idx(50, 51), m.idx(51, 51), m.idx(70, 88)};
    for (int y = 70; y < 73; ++y)
        for (int x = 85; x < 88; ++x) want.push_back(m.idx(x, y));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(Verifier::plateauRemnants(m.v, seeds, {1, 2, 3}, 200, 200).empty());
}

TEST(VerifierClear, LeakingFloodIsConfinedToThePaddedBox) {
    // A 10 × 10 mark inside a wide area of 0.1: the open flood passes its cap
    // (100 + 2000 pixels) and starts again inside the box grown by 16.
    Map m(400, 400, 0.1f);
    std::vector<int> seeds;
    for (int y = 200; y < 210; ++y)
        for (int x = 200; x < 210; ++x) {
            m(x, y) = 0.9f;
            seeds.push_back(m.idx(x, y));
        }
    const int cleared = Verifier::clearMark(m.v, seeds, {200, 200, 209, 209}, 400, 400);
    EXPECT_EQ(cleared, 42 * 42);
    EXPECT_EQ(m(184, 184), 0.0f);
    EXPECT_EQ(m(225, 225), 0.0f);
    EXPECT_EQ(m(183, 200), 0.1f);
    EXPECT_EQ(m(226, 200), 0.1f);
    // The same mark in a frame corner: the padded box is clipped to the frame.
    Map c(400, 400, 0.1f);
    std::vector<int> cornerSeeds;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            c(x, y) = 0.9f;
            cornerSeeds.push_back(c.idx(x, y));
        }
    EXPECT_EQ(Verifier::clearMark(c.v, cornerSeeds, {0, 0, 9, 9}, 400, 400), 26 * 26);
}

}  // namespace
}  // namespace derodedo
