#include "ToneFixtures.h"
#include "tone/Adjustments.h"
#include "tone/AdjustmentTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace derodedo;
using namespace derodedo::testing;

TEST(CubeTest, IdentityAndSaturationZero) {
    AdjustmentState onlyLocal;
    onlyLocal.highlights = 50;
    onlyLocal.shadows = -20;
    for (const AdjustmentState& s : {AdjustmentState(), onlyLocal}) {
        const auto cube = Adjustments::toneCube(s);
        ASSERT_EQ(cube.size(), 48u * 48 * 48 * 4);
        for (std::size_t b = 0; b < 48; ++b)
            for (std::size_t g = 0; g < 48; ++g)
                for (std::size_t r = 0; r < 48; ++r) {
                    const float* e = &cube[((b * 48 + g) * 48 + r) * 4];
                    ASSERT_NEAR(e[0], r / 47.0f, 1e-5f);
                    ASSERT_NEAR(e[1], g / 47.0f, 1e-5f);
                    ASSERT_NEAR(e[2], b / 47.0f, 1e-5f);
                    ASSERT_EQ(e[3], 1.0f);
                }
    }

    AdjustmentState grey;
    grey.saturation = 0;
    const auto cube = Adjustments::toneCube(grey, 9);
    ASSERT_EQ(cube.size(), 9u * 9 * 9 * 4);
    for (std::size_t i = 0; i < 9 * 9 * 9; ++i) {
        const float r = static_cast<float>(i % 9) / 8, g = static_cast<float>(i / 9 % 9) / 8,
                    b = static_cast<float>(i / 81) / 8;
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(cube[i * 4 + c], y, 1e-5f) << i;
    }
    EXPECT_TRUE(Adjustments::toneCube(grey, 1).empty());
}

TEST(CubeTest, LatticeCarriesInterpolatedTableValues) {
    AdjustmentState s;
    s.exposure = 1.3f;
    s.contrast = 40;
    const AdjustmentTable t(s);
    const auto cube = Adjustments::toneCube(s);
    // Lattice point 7 lies at 255·7/47 ≈ 37.98, between entries 37 and 38.
    const float x = 255.0f / 47 * 7;
    const float expect = (t.r[37] + (x - 37) * (t.r[38] - t.r[37])) / 255;
    EXPECT_FLOAT_EQ(cube[7 * 4], expect);
    EXPECT_NE(cube[7 * 4] * 255, static_cast<float>(t.r[38]));
}

TEST(CubeTest, EveryEntryIsThePointwiseStageOfItsLatticeColour) {
    // Bit for bit, whatever shortcut the build takes: sizes whose red count
    // is and is not a multiple of four, and states with each colour stage.
    AdjustmentState vivid = fullState(false);
    vivid.saturation = 1.8f;
    vivid.vibrance = -0.6f;
    AdjustmentState splitOnly;
    splitOnly.splitShadowSat = 60;
    splitOnly.splitShadowHue = 190;
    splitOnly.splitBalance = 30;
    AdjustmentState grey;
    grey.saturation = 0;
    grey.exposure = -0.7f;
    for (const AdjustmentState& s : {AdjustmentState(), fullState(false), vivid, splitOnly, grey})
        for (const std::size_t size : {48u, 17u, 2u}) {
            const auto cube = Adjustments::toneCube(s, size);
            ASSERT_EQ(cube.size(), size * size * size * 4);
            const AdjustmentTable table(s);
            const SplitTone split(s);
            const float step = 255.0f / static_cast<float>(size - 1);
            auto at = [&](std::size_t i) { return std::clamp(step * static_cast<float>(i), 0.0f, 255.0f); };
            for (std::size_t b = 0; b < size; ++b)
                for (std::size_t g = 0; g < size; ++g)
                    for (std::size_t r = 0; r < size; ++r) {
                        const auto v =
                            Adjustments::pointwise(table, s.saturation, s.vibrance, split, at(r), at(g), at(b));
                        const float* e = &cube[((b * size + g) * size + r) * 4];
                        const float want[4] = {v[0] / 255, v[1] / 255, v[2] / 255, 1};
                        ASSERT_EQ(std::memcmp(e, want, sizeof want), 0)
                            << "size " << size << " at " << r << "," << g << "," << b;
                    }
        }
}

// The drag writes each step's lattice over the last one's storage: what
// was there before, of any size or value, must leave no trace.
TEST(CubeTest, ALatticeWrittenOverOldStorageIsTheFreshOne) {
    std::vector<float> into(64 * 64 * 64 * 4, std::numeric_limits<float>::quiet_NaN());
    for (const auto& [state, size] : {std::pair{fullState(false), std::size_t{48}}, {AdjustmentState(), 9},
                                      {fullState(true), 48}}) {
        Adjustments::toneCube(state, size, into);
        const auto fresh = Adjustments::toneCube(state, size);
        ASSERT_EQ(into.size(), fresh.size());
        EXPECT_EQ(std::memcmp(into.data(), fresh.data(), fresh.size() * sizeof(float)), 0) << size;
    }
    Adjustments::toneCube(AdjustmentState(), 1, into);
    EXPECT_TRUE(into.empty());
}

TEST(CubeTest, ApplyingTheCube) {
    const std::size_t w = 64, h = 48;
    const auto px16 = scene16(w, h);
    const auto px8 = to8(px16);

    // The identity cube changes nothing, 8- or 16-bit.
    const auto identity = Adjustments::toneCube(AdjustmentState());
    auto same8 = px8;
    ASSERT_TRUE(Adjustments::applyToneCube(identity, 48, same8, w, h));
    EXPECT_EQ(same8, px8);
    auto same16 = px16;
    ASSERT_TRUE(Adjustments::applyToneCube(identity, 48, same16, w, h));
    EXPECT_EQ(same16, px16);

    // BGRA order tones the same colours, read from the other end.
    const auto cube = Adjustments::toneCube(fullState(false));
    auto rgba = px8;
    ASSERT_TRUE(Adjustments::applyToneCube(cube, 48, rgba, w, h));
    auto bgra = px8;
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    std::vector<std::uint8_t> out(bgra.size());
    ASSERT_TRUE(Adjustments::applyToneCube(cube, 48, bgra.data(), w * 4, out.data(), w * 4, w, h,
                                           Adjustments::ChannelOrder::bgra));
    for (std::size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], rgba[i + 2]);
        ASSERT_EQ(out[i + 1], rgba[i + 1]);
        ASSERT_EQ(out[i + 2], rgba[i]);
        ASSERT_EQ(out[i + 3], rgba[i + 3]);
    }

    // Refusals leave the pixels alone.
    auto untouched = px8;
    EXPECT_FALSE(Adjustments::applyToneCube(std::span(cube).first(100), 48, untouched, w, h));
    EXPECT_FALSE(Adjustments::applyToneCube(cube, 48, untouched, w, h + 1));
    EXPECT_EQ(untouched, px8);
}

namespace {

int worstDifference(const AdjustmentState& s, const std::vector<std::uint8_t>& px) {
    auto viaApply = px;
    Adjustments::apply(s, viaApply);
    auto viaCube = px;
    EXPECT_TRUE(Adjustments::applyToneCube(Adjustments::toneCube(s), 48, viaCube, viaCube.size() / 4, 1));
    int worst = 0;
    for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(viaApply[i] - viaCube[i]));
    return worst;
}

}  // namespace

TEST(CubeTest, CubeIsWithinOneLevelOfApplyWithoutLocalTone) {
    // Every colour on a lattice of step 3 (86³ colours), under every stage
    // that bends smoothly between lattice points.
    std::vector<std::uint8_t> lattice;
    for (int b = 0; b < 256; b += 3)
        for (int g = 0; g < 256; g += 3)
            for (int r = 0; r < 256; r += 3)
                lattice.insert(lattice.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
    AdjustmentState smooth = fullState(false);
    smooth.saturation = 0.85f;
    smooth.vibrance = 0;
    EXPECT_LE(worstDifference(smooth, lattice), 1);

    // Not so for two things that bend too sharply for 48 lattice points:
    // colours pushed past full scale by saturation above 1 (the clamp's kink
    // falls between points) and vibrance on near-black colours (whose own
    // saturation swings between points). There the cube may miss the render
    // by 2 to 4 levels, as a cube on the GPU would.
}

TEST(CubeTest, TheWideKernelAndThePreparedCubeGiveThePortableKernelsBytes) {
    // Cubes: the identity, a full state, a coarse inverting one, and one
    // whose entries leave 0…1 (NaN among them) so that the clamp works.
    std::vector<std::pair<std::size_t, std::vector<float>>> cubes;
    cubes.emplace_back(48, Adjustments::toneCube(AdjustmentState()));
    cubes.emplace_back(48, Adjustments::toneCube(fullState(false)));
    cubes.emplace_back(17, Adjustments::toneCube(fullState(false), 17));
    {
        std::vector<float> inverse;
        for (int b = 0; b < 4; ++b)
            for (int g = 0; g < 4; ++g)
                for (int r = 0; r < 4; ++r) inverse.insert(inverse.end(), {1 - r / 3.0f, 1 - g / 3.0f, 1 - b / 3.0f, 1});
        cubes.emplace_back(4, std::move(inverse));
        std::vector<float> wild(5 * 5 * 5 * 4);
        std::uint32_t seed = 7;
        for (auto& v : wild) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * 1.6f - 0.3f;
        }
        wild[4 * 31 + 1] = std::numeric_limits<float>::quiet_NaN();
        cubes.emplace_back(5, std::move(wild));
    }
    // One prepared cube refilled for every cube in turn, as the canvas
    // reuses its storage: it must not carry anything over.
    Adjustments::PreparedCube8 reused;
    // Widths off the wide kernels' steps (two pixels, four for the prepared
    // cube) leave tails for the single-pixel code; the ends of the scale sit
    // on the lattice's last cell.
    for (const std::size_t w : {1u, 2u, 3u, 5u, 63u, 64u}) {
        const std::size_t h = 37;
        auto px16 = scene16(w, h);
        px16[0] = px16[1] = px16[2] = 0;
        px16[px16.size() - 4] = px16[px16.size() - 3] = px16[px16.size() - 2] = 65535;
        px16[px16.size() - 1] = 1234;  // alpha is copied, whatever it holds
        const auto px8 = to8(px16);
        for (const auto& [size, cube] : cubes)
            for (const auto order : {Adjustments::ChannelOrder::rgba, Adjustments::ChannelOrder::bgra}) {
                auto wide8 = px8, plain8 = px8;
                auto wide16 = px16, plain16 = px16;
                ASSERT_TRUE(Adjustments::applyToneCube(cube, size, wide8, w, h, order));
                ASSERT_TRUE(Adjustments::applyToneCube(cube, size, wide16, w, h, order));
                {
                    Adjustments::PortableCube portable;
                    ASSERT_TRUE(Adjustments::applyToneCube(cube, size, plain8, w, h, order));
                    ASSERT_TRUE(Adjustments::applyToneCube(cube, size, plain16, w, h, order));
                }
                EXPECT_TRUE(wide8 == plain8) << "8-bit, size " << size << ", width " << w;
                // The prepared cube, into other rows and in place.
                const auto prepared = Adjustments::prepareCube8(cube, size);
                ASSERT_TRUE(prepared);
                std::vector<std::uint8_t> planes8(px8.size()), inPlace8 = px8;
                ASSERT_TRUE(Adjustments::applyToneCube(*prepared, px8.data(), w * 4, planes8.data(), w * 4, w, h, order));
                ASSERT_TRUE(
                    Adjustments::applyToneCube(*prepared, inPlace8.data(), w * 4, inPlace8.data(), w * 4, w, h, order));
                std::vector<std::uint8_t> portablePlanes8(px8.size());
                {
                    Adjustments::PortableCube portable;
                    ASSERT_TRUE(Adjustments::applyToneCube(*prepared, px8.data(), w * 4, portablePlanes8.data(), w * 4,
                                                           w, h, order));
                }
                EXPECT_TRUE(planes8 == plain8) << "prepared, size " << size << ", width " << w;
                EXPECT_TRUE(inPlace8 == plain8) << "prepared in place, size " << size << ", width " << w;
                EXPECT_TRUE(portablePlanes8 == plain8) << "portable prepared, size " << size << ", width " << w;
                ASSERT_TRUE(Adjustments::prepareCube8(cube, size, reused));
                std::vector<std::uint8_t> reused8(px8.size());
                ASSERT_TRUE(Adjustments::applyToneCube(reused, px8.data(), w * 4, reused8.data(), w * 4, w, h, order));
                EXPECT_TRUE(reused8 == plain8) << "refilled prepared cube, size " << size << ", width " << w;
                EXPECT_TRUE(wide16 == plain16) << "16-bit, size " << size << ", width " << w;
            }
    }
}

TEST(CubeTest, APreparedCubeRefusesWhatTheCubeRefuses) {
    const auto cube = Adjustments::toneCube(fullState(false), 9);
    EXPECT_FALSE(Adjustments::prepareCube8(std::span(cube).first(100), 9));
    EXPECT_FALSE(Adjustments::prepareCube8(cube, 1));
    Adjustments::PreparedCube8 into;
    EXPECT_FALSE(Adjustments::prepareCube8(std::span(cube).first(100), 9, into));
    EXPECT_EQ(into.size, 0u);
    const auto prepared = Adjustments::prepareCube8(cube, 9);
    ASSERT_TRUE(prepared);
    std::vector<std::uint8_t> px(4 * 4, 7), before = px;
    EXPECT_FALSE(Adjustments::applyToneCube(*prepared, px.data(), 8, px.data(), 16, 4, 1));  // short stride
    EXPECT_FALSE(Adjustments::applyToneCube(Adjustments::PreparedCube8{}, px.data(), 16, px.data(), 16, 4, 1));
    EXPECT_EQ(px, before);
}
