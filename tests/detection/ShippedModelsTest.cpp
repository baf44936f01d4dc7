// The trained detectors that ship in resources/models/: they load through the
// bundled-model lookup and find dark specks and a hair on a small scan made
// here (a soft picture with film-like grain), without marking the picture;
// the second look leaves that damage marked.

#include "DetectionTestSupport.h"
#include "detection/DetectionEngine.h"
#include "detection/Verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace derodedo;

namespace {

constexpr int W = 720, H = 540;

struct Speck {
    float x, y, radius;
};

// A soft picture: a diagonal sky gradient over a darker hill with a soft
// horizon and, for film, grain. Deterministic for a given seed.
std::vector<float> picture(bool grain, unsigned seed) {
    std::vector<float> lum(static_cast<std::size_t>(W) * H);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> n(lum.size());
    for (float& v : n) v = noise(rng);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float sky = 175.0f + 40.0f * (static_cast<float>(x + y) / (W + H));
            const float hill = 0.5f + 0.5f * std::tanh((y - (360.0f + 40.0f * std::sin(x / 90.0f))) / 20.0f);
            float v = sky * (1.0f - hill) + 130.0f * hill;
            if (grain) {
                // Grain clumps of about two pixels: a small box mean of noise.
                float g = 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::clamp(x + dx, 0, W - 1), yy = std::clamp(y + dy, 0, H - 1);
                        g += n[static_cast<std::size_t>(yy) * W + xx];
                    }
                v += g / 3.0f * 5.0f;
            }
            lum[static_cast<std::size_t>(y) * W + x] = v;
        }
    return lum;
}

// Coverage 0..1 of a soft disc at (x, y).
float disc(const Speck& s, int x, int y) {
    const float d = std::hypot(x - s.x, y - s.y);
    return std::clamp(s.radius + 0.5f - d, 0.0f, 1.0f);
}

// Coverage 0..1 of a hair: a thin arc about 2 px wide across x 440..540.
float hair(int x, int y) {
    if (x < 440 || x > 540) return 0.0f;
    const float cy = 130.0f + 0.004f * (x - 490.0f) * (x - 490.0f);
    return std::clamp(1.5f - std::abs(y - cy), 0.0f, 1.0f);
}

const std::vector<Speck>& specks() {
    static const std::vector<Speck> s = {
        {120.0f, 100.0f, 6.0f}, {300.0f, 210.0f, 4.5f}, {600.0f, 80.0f, 8.0f}, {200.0f, 450.0f, 5.0f},
        {560.0f, 470.0f, 7.0f}};
    return s;
}

std::vector<std::uint8_t> damagedScan(bool grain) {
    const auto lum = picture(grain, 7);
    std::vector<std::uint8_t> rgba(lum.size() * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * W + x;
            float cover = hair(x, y);
            for (const Speck& s : specks()) cover = std::max(cover, disc(s, x, y));
            const float v = lum[i] * (1.0f - 0.85f * cover) + 0.85f * cover * 25.0f;
            const auto g = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            rgba[i * 4] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 1.04f), 0L, 255L));
            rgba[i * 4 + 1] = g;
            rgba[i * 4 + 2] = static_cast<std::uint8_t>(std::clamp(std::lround(v * 0.94f), 0L, 255L));
            rgba[i * 4 + 3] = 255;
        }
    return rgba;
}

// Every speck and the hair are marked at the default threshold, and almost
// nothing away from them is.
void expectMarksTheDamage(const std::vector<float>& map) {
    ASSERT_EQ(map.size(), static_cast<std::size_t>(W) * H);
    auto at = [&](float x, float y) {
        return map[static_cast<std::size_t>(std::lround(y)) * W + static_cast<std::size_t>(std::lround(x))];
    };
    for (const Speck& s : specks()) EXPECT_GT(at(s.x, s.y), 0.5f) << "speck at " << s.x << ", " << s.y;
    int hairMarked = 0, hairPixels = 0;
    for (int x = 445; x <= 535; x += 5) {
        ++hairPixels;
        if (at(static_cast<float>(x), 130.0f + 0.004f * (x - 490.0f) * (x - 490.0f)) > 0.5f) ++hairMarked;
    }
    EXPECT_GE(hairMarked * 10, hairPixels * 8) << hairMarked << " of " << hairPixels << " hair samples";

    // Away from the damage (more than 12 px from it) the picture stays clean.
    long falsePixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool near = false;
            for (const Speck& s : specks()) near = near || std::hypot(x - s.x, y - s.y) < s.radius + 12.0f;
            near = near || (x > 428 && x < 552 && y > 110 && y < 180);
            if (!near && map[static_cast<std::size_t>(y) * W + x] > 0.5f) ++falsePixels;
        }
    EXPECT_LT(falsePixels, 50);
}

void expectFindsSpecks(DetectionEngine& engine, bool grain) {
    expectMarksTheDamage(engine.probabilityMapSRGB(damagedScan(grain), W, H, false));
}

}  // namespace

TEST(ShippedModels, FilmDetectorFindsSpecksOnAGrainyScan) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    DetectionEngine engine;
    EXPECT_EQ(engine.modelURL().filename(), "DustDetector.pt");
    expectFindsSpecks(engine, true);
}

TEST(ShippedModels, DigitalDetectorFindsSpecksOnAGrainlessPicture) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    auto engine = DetectionEngine::makeBundledDigital();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->modelURL().filename(), "DustDetectorDigital.pt");
    expectFindsSpecks(*engine, false);
}

// The second look asks about the hair (the one mark large enough) and leaves
// it, and every speck, on the map.
TEST(ShippedModels, SecondLookLeavesTheDamage) {
    derodedo::testing::EnvGuard resources("DERODEDO_RESOURCES", std::nullopt);
    derodedo::testing::EnvGuard model("DERODEDO_VERIFIER_MODEL", std::nullopt);
    derodedo::testing::EnvGuard confirm("DERODEDO_VERIFIER_CONFIRM", std::nullopt);
    Verifier::setResourcesDir(std::nullopt);
    Verifier::testing::resetModels();
    Verifier::testing::resetGuard(std::nullopt, "test");
    const auto rgba = damagedScan(true);
    DetectionEngine engine;
    auto map = engine.probabilityMapSRGB(rgba, W, H, false);
    const auto stats = Verifier::gate(map, rgba, W, H, true);
    ASSERT_TRUE(stats) << "the shipped second look did not run";
    EXPECT_GE(stats->candidates, 1);
    EXPECT_EQ(stats->vetoed, 0);
    expectMarksTheDamage(map);
    Verifier::testing::resetModels();
}
