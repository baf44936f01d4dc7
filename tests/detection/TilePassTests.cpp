/*
 * Checks how a picture is cut into overlapping windows for a net and how the answers are joined
 * into one map, with fake nets standing in so that each expected value can be worked out by hand.
 * The helper runs a tile pass over a plain grey picture, since the fakes answer from position or
 * call count and not from the pixels. FunctionNet records the calls it gets, which lets the tests
 * compare origins, window shapes and the moment a cancelled pass stops. The last test covers
 * bilinear resampling on its own.
 */
#include "DetectionTestSupport.h"
#include "detection/TilePass.h"

#include <gtest/gtest.h>

using namespace derodedo;
using derodedo::testing::FunctionNet;

namespace {

std::vector<float> pass(DetectorNet& net, int w, int h, const std::function<bool()>& go = {},
                        const std::function<void(int, int)>& done = {}) {
    const auto rgba = derodedo::testing::greyImage(w, h);
    return detection::tilePass(net, rgba, w, h, go, done);
}

// Answers one constant per tile: the tile's position in the list, plus one.
class TileIndexNet final : public DetectorNet {
public:
    // The count goes up before it is used, so the first tile answers 1. The blending test relies
    // on tiles being asked from left to right, and on a fresh net for each pass.
    std::vector<float> probabilityTile(std::span<const std::uint8_t>, int, int, int, int, int tile) override {
        return std::vector<float>(static_cast<std::size_t>(tile) * tile, static_cast<float>(++count));
    }
    int count = 0;
};

}  // namespace

// Square tiles step by 896; a window of another shape steps by its own
// length less the overlap of 128, along either axis.
TEST(TilePass, TileGridIsRowMajorWithStepsOfTheWindowLessTheOverlap) {
    using Window = DetectorNet::Window;
    struct Case {
        int w, h;
        // Left empty, the net keeps the default window of 1024 x 1024.
        std::optional<Window> shape;
        std::vector<std::pair<int, int>> origins;
    };
    // Another tile starts only while the last one falls short of the far edge. Two tiles reach 896
    // + 1024 = 1920, so a width of 1800 needs two and 1921 needs a third at 1792. That tile keeps
    // its regular step and is not pulled back to fit the picture.
    const Case cases[] = {
        {1024, 1024, {}, {{0, 0}}},
        {1, 1, {}, {{0, 0}}},
        {1025, 10, {}, {{0, 0}, {896, 0}}},
        {1800, 900, {}, {{0, 0}, {896, 0}}},
        {1921, 1025, {}, {{0, 0}, {896, 0}, {1792, 0}, {0, 896}, {896, 896}, {1792, 896}}},
        {40000, 16, Window{16384, 64}, {{0, 0}, {16256, 0}, {32512, 0}}},
        {16, 16385, Window{64, 16384}, {{0, 0}, {0, 16256}}},
        {3000, 300, Window{2048, 384}, {{0, 0}, {1920, 0}}},
    };
    for (const Case& c : cases) {
        FunctionNet net([](int, int, int, int) { return 0.0f; });
        net.shape = c.shape;
        const auto map = pass(net, c.w, c.h);
        EXPECT_EQ(map.size(), std::size_t(c.w) * c.h);
        const Window expected = c.shape.value_or(Window{1024, 1024});
        std::vector<std::pair<int, int>> origins;
        for (const auto& call : net.calls) {
            origins.emplace_back(call.ox, call.oy);
            EXPECT_EQ((Window{call.tile, call.rows}), expected);
        }
        EXPECT_EQ(origins, c.origins) << c.w << "x" << c.h;
    }
}

TEST(TilePass, EmptyImageMakesNoCall) {
    FunctionNet net([](int, int, int, int) { return 1.0f; });
    EXPECT_TRUE(pass(net, 0, 50).empty());
    EXPECT_TRUE(pass(net, 50, 0).empty());
    EXPECT_TRUE(net.calls.empty());
}

TEST(TilePass, OverlapsAreWeightAveragedAndSingleCoverKeepsTheAnswer) {
    TileIndexNet net;  // tile 1 at x 0…1023 answers 1, tile 2 at x 896…1899 answers 2
    const int w = 1900, h = 40;
    const auto map = pass(net, w, h);
    const auto& weight = detection::blendWeights();
    for (int y : {0, 17, 39}) {
        for (int x = 0; x < w; ++x) {
            const float v = map[static_cast<std::size_t>(y) * w + x];
            if (x < 896) {
                ASSERT_FLOAT_EQ(v, 1.0f) << x;
            } else if (x >= 1024) {
                ASSERT_FLOAT_EQ(v, 2.0f) << x;
            } else {
                // The same column seen from each tile: x = 960 is column 960 of the first and
                // column 64 of the second. Both tiles share the row, so its weight cancels out of
                // the average.
                const float a = weight[x], b = weight[x - 896];
                ASSERT_NEAR(v, (a * 1.0f + b * 2.0f) / (a + b), 1e-6) << x;
            }
        }
    }
    // The taper: edges weigh less than the middle, symmetric, and the ramps of
    // two overlapping tiles make a whole.
    EXPECT_LT(weight[0], weight[64]);
    EXPECT_EQ(weight[512], 1.0f);
    EXPECT_EQ(weight[10], weight[1013]);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(weight[896 + i] + weight[i], 1.0f, 1e-6) << i;
}

TEST(TilePass, ConstantAnswersGiveAConstantMapToTheCorners) {
    struct Case {
        int w, h;
        std::optional<DetectorNet::Window> shape;
    };
    // Where four square tiles meet, and at the corners where the weights are lowest, the sum must
    // still be divided by its total weight to give back 0.75.
    for (const Case& c : {Case{2000, 1900, {}}, Case{40000, 16, DetectorNet::Window{16384, 64}},
                          Case{300, 5000, DetectorNet::Window{384, 2048}}}) {
        FunctionNet net([](int, int, int, int) { return 0.75f; });
        net.shape = c.shape;
        const auto map = pass(net, c.w, c.h);
        for (std::size_t i = 0; i < map.size(); ++i) ASSERT_NEAR(map[i], 0.75f, 1e-6) << c.w << "x" << c.h << " " << i;
    }
}

TEST(TilePass, CancellationIsAskedBeforeEveryTile) {
    FunctionNet net([](int, int, int, int) { return 0.0f; });
    EXPECT_THROW(pass(net, 3000, 3000, [] { return false; }), DetectionCancelled);
    EXPECT_TRUE(net.calls.empty());

    int asked = 0;
    // Two tiles are allowed and the third question is refused, so the pass throws with two calls
    // made out of the 16 this size needs.
    EXPECT_THROW(pass(net, 3000, 3000, [&] { return ++asked <= 2; }), DetectionCancelled);
    EXPECT_EQ(net.calls.size(), 2u);
    EXPECT_EQ(asked, 3);
}

TEST(TilePass, ProgressCountsTiles) {
    FunctionNet net([](int, int, int, int) { return 0.0f; });
    std::vector<std::pair<int, int>> seen;
    // Three columns by two rows give six tiles; the count starts at 1 and ends at the total.
    pass(net, 2000, 1100, {}, [&](int k, int n) { seen.emplace_back(k, n); });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
}

TEST(Resample, BilinearIsCentreAlignedWithClampedEdges) {
    const std::vector<float> small{0, 1, 2, 3};  // 2 x 2
    EXPECT_EQ(detection::resampleBilinear(small, 2, 2, 2, 2), small);
    const auto big = detection::resampleBilinear(small, 2, 2, 4, 4);
    // Output pixel centres fall at −0.25, 0.25, 0.75, 1.25 in the small map.
    const float col[4] = {0, 0.25f, 0.75f, 1};
    // The small map equals x + 2y, so the expected value splits by axis: at (1, 2) it is 0.25 + 2
    // × 0.75 = 1.75. Centres outside the map, such as −0.25, take the edge value.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(big[y * 4 + x], col[x] + 2 * col[y]) << x << "," << y;
    // Shrinking samples between pixels: 4 → 2 takes the mean of each pair.
    const auto back = detection::resampleBilinear({0, 2, 4, 6}, 4, 1, 2, 1);
    EXPECT_EQ(back, (std::vector<float>{1, 5}));
}
