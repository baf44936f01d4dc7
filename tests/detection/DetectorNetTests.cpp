#include "DetectionTestSupport.h"
#include "TestSupport.h"
#include "detection/OneByOneNet.h"
#include "detection/TilePass.h"
#include "platform/DustError.h"
#include "platform/ml/ModelRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace derodedo;
using derodedo::testing::OneByOneNet;
using derodedo::testing::EnvGuard;
using derodedo::testing::modelFixture;

namespace {

// Pixel (x, y) of a test image: distinct red, green, blue, and alpha 0 on
// every other pixel (the network must see those pixels opaque).
std::vector<std::uint8_t> patternImage(int w, int h) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x * 3 + y);
            p[3] = (x + y) % 2 ? 0 : 255;
        }
    return rgba;
}

}  // namespace

// A thin picture costs by its pixels: it is read in windows shaped to it,
// its whole short side and some zero bytes beyond by up to a tile's pixels
// along it (one run for a 4000 x 10 strip, three for a 40,000 x 16 one),
// and a net that looks at each pixel alone (echo) answers as in square
// tiles, whichever way the picture lies; one that looks 7 px around
// (speck) as well but near the seams, which lie elsewhere. A picture whose
// square tiles are at least half its own (481 px thin and more), or no
// longer than a tile, keeps them.
TEST(ModelDetectorNet, AThinPictureIsReadInWindowsShapedToItWithTheAnswersOfSquareTiles) {
    struct Case {
        const char* fixture;
        int w, h;
        std::size_t runs;
        float tolerance;  // of a value, or of a part of one above 1
    };
    const Case cases[] = {
        {"echo_detector.pt", 4000, 10, 1, 1e-6f},  {"echo_detector.pt", 10, 4000, 1, 1e-6f},
        {"echo_detector.pt", 40000, 16, 3, 1e-6f}, {"echo_detector.pt", 1900, 200, 1, 1e-6f},
        {"echo_detector.pt", 4000, 480, 3, 1e-6f}, {"echo_detector.pt", 4000, 481, 5, 0.0f},
        {"echo_detector.pt", 1024, 16, 1, 0.0f},   {"echo_detector.pt", 1100, 900, 2, 0.0f},
        {"speck_detector.pt", 4000, 10, 1, 0.01f}, {"speck_detector.pt", 30, 3000, 1, 0.01f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        auto model = ml::Model::load(modelFixture(c.fixture));
        ModelDetectorNet net(model);
        auto rgba = patternImage(c.w, c.h);
        for (std::size_t i = 0; i < rgba.size(); i += 4 * 997) rgba[i] = rgba[i + 1] = rgba[i + 2] = 250;  // specks
        const auto read = detection::tilePass(net, rgba, c.w, c.h, {}, {});
        EXPECT_EQ(net.runs(), c.runs);
        ModelDetectorNet alone(model);
        OneByOneNet oneByOne(alone);
        const auto reference = detection::tilePass(oneByOne, rgba, c.w, c.h, {}, {});
        ASSERT_EQ(read.size(), reference.size());
        std::size_t off = 0;
        for (std::size_t i = 0; i < read.size(); ++i)
            off += std::abs(read[i] - reference[i]) > c.tolerance * std::max(1.0f, std::abs(reference[i]));
        EXPECT_EQ(off, 0u);
    }
}

TEST(ModelDetectorNet, EdgeTileIsZeroFilledAndOpaqueBGR) {
    const int w = 10, h = 7, ox = 6, oy = 4, tile = 8;
    const auto rgba = patternImage(w, h);
    const auto bytes = ModelDetectorNet::tileBytes(rgba, w, h, ox, oy, tile);
    ASSERT_EQ(bytes.size(), std::size_t(tile * tile * 4));
    for (int r = 0; r < tile; ++r)
        for (int c = 0; c < tile; ++c) {
            const std::uint8_t* t = &bytes[(r * tile + c) * 4];
            if (r < h - oy && c < w - ox) {
                const std::uint8_t* s = &rgba[((oy + r) * w + ox + c) * 4];
                EXPECT_EQ(t[0], s[2]);
                EXPECT_EQ(t[1], s[1]);
                EXPECT_EQ(t[2], s[0]);
                EXPECT_EQ(t[3], 255);
            } else {
                EXPECT_EQ(t[0] | t[1] | t[2] | t[3], 0) << r << "," << c;
            }
        }
}

TEST(ModelDetectorNet, ModelSeesTheTileAsPixelBufferBytes) {
    // The echo model packs each pixel it receives into blue + 256 green +
    // 65536 red, and answers -1 where all four bytes are zero.
    ModelDetectorNet net(ml::Model::load(modelFixture("echo_detector.pt")));
    const int w = 1100, h = 1000, ox = 896, oy = 0;
    const auto rgba = patternImage(w, h);
    const auto p = net.probabilityTile(rgba, w, h, ox, oy, DetectionEngine::tile);
    ASSERT_EQ(p.size(), std::size_t(1024 * 1024));
    auto expected = [&](int x, int y) {
        const std::uint8_t* s = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        return static_cast<float>(s[2] + 256 * s[1] + 65536 * s[0]);
    };
    for (int r : {0, 1, 500, 999})
        for (int c : {0, 1, 100, 203}) EXPECT_EQ(p[r * 1024 + c], expected(ox + c, oy + r)) << r << "," << c;
    EXPECT_EQ(p[0 * 1024 + 204], -1.0f);     // beyond the right edge
    EXPECT_EQ(p[1000 * 1024 + 0], -1.0f);    // beyond the bottom edge
    EXPECT_EQ(p[1023 * 1024 + 1023], -1.0f);
}

TEST(ModelDetectorNet, HalfOutputsAreWidenedAndMissingProbabilityFails) {
    const int w = 3, h = 2;
    const auto rgba = patternImage(w, h);
    ModelDetectorNet half(ml::Model::load(modelFixture("half_detector.pt")));
    const auto p = half.probabilityTile(rgba, w, h, 0, 0, 4);
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[0], 0.0f);               // green of (0, 0)
    EXPECT_EQ(p[4 + 2], 1.0f / 256.0f);  // green of (2, 1) is its row, 1
    EXPECT_EQ(p[3], 0.0f);               // beyond the image

    ModelDetectorNet named(ml::Model::load(modelFixture("named_model.pt")));
    try {
        named.probabilityTile(rgba, w, h, 0, 0, 4);
        FAIL() << "expected a prediction error";
    } catch (const DustError& e) {
        EXPECT_EQ(e.kind(), DustError::Kind::prediction);
        EXPECT_STREQ(e.what(), "Model prediction failed");
    }
}

TEST(DetectionEngineModels, BundledDetectorsComeFromTheResourcesFolder) {
    derodedo::testing::TempDir dir;
    EnvGuard resources("DERODEDO_RESOURCES", dir.path().string());
    auto expectMissing = [](const std::function<void()>& make) {
        try {
            make();
            ADD_FAILURE() << "expected a model error";
        } catch (const DustError& e) {
            EXPECT_EQ(e.kind(), DustError::Kind::model);
            EXPECT_STREQ(e.what(), "Dust detector model missing from app bundle");
        }
    };
    expectMissing([] { DetectionEngine engine; });
    expectMissing([] { DetectionEngine::makeBundledDigital(); });

    std::filesystem::create_directories(dir / "models");
    std::ofstream(dir / "models" / "DustDetectorDigital.pt") << "damaged";
    expectMissing([] { DetectionEngine::makeBundledDigital(); });

    std::filesystem::copy_file(modelFixture("speck_detector.pt"), dir / "models" / "DustDetector.pt");
    DetectionEngine engine;
    EXPECT_EQ(engine.modelURL(), dir / "models" / "DustDetector.pt");
    EXPECT_EQ(engine.lastFineOnly, (DetectionEngine::FineOnly{0, 0}));
}
