// Hand fixes laid back by Repair. A clone stroke made over a hair: the
// clone's soft rim blends the copy with the hair beneath it, and where Repair
// then removes the rest of the hair, the rim must not keep its dark share as
// a contour. A stroke healed live over clean film comes back as it was.

#include "DarkDetector.h"
#include "RetouchFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace derodedo::testing {
namespace {

class CloneRepairTest : public RetouchTest {
protected:
    // A state whose detector marks the dark pixels.
    void launchDark() {
        waitForLoads();
        store->set("secondWaveAtDetect", false);
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = darkDetector;
        s = AppState::make(*store, std::move(env));
        loop.settle();
        s->canvasWindow = canvas;
    }
};

TEST_F(CloneRepairTest, TheCloneRimKeepsNoShareOfAHairRepairLaterRemoves) {
    launchDark();
    const int w = 200, h = 140;
    std::uint64_t state = 9;
    auto grain = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % 9) - 4;
    };
    // Grey film (150) with a dark hair (30), 3 px wide, slanting across it.
    auto hairAt = [](int x, int y) { return x > 30 && x < 170 && std::abs(y - 70 - (x - 100) / 8) <= 1; };
    auto path = writePicture("hair.tif", w, h, [&](int x, int y) -> std::array<std::uint8_t, 3> {
        const auto v = static_cast<std::uint8_t>(hairAt(x, y) ? 30 : 150 + grain());
        return {v, v, v};
    });
    openAndSelect({path});
    auto doc = s->current();
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));

    // Clean film from above cloned along the middle of the hair, soft-edged.
    s->tool = Tool::clone;
    held.option = true;
    drag({{100, 30}}, 3);
    held.option = false;
    std::vector<Point> stroke;
    for (int x = 80; x <= 120; x += 2) stroke.push_back({double(x), 70.0 + (x - 100) / 8.0});
    drag(stroke, 8);

    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    // Every pixel where the hair lay, under the clone's rim or not, is film.
    int darkest = 255;
    for (int y = 40; y < 100; ++y)
        for (int x = 31; x < 170; ++x)
            if (hairAt(x, y)) darkest = std::min(darkest, cleanedAt(doc, x, y)[0]);
    EXPECT_GT(darkest, 125);
    drain();
}

// Wood-like stripes with grain; a stroke over clean film is healed live,
// then Repair runs: the heal is the user's fix and comes back as it was, to
// the pixel (the scan held no mark under it for the fresh fill to remove).
TEST_F(CloneRepairTest, AStrokeHealedLiveKeepsItsPixelsThroughRepair) {
    launchDark();
    const int w = 200, h = 140;
    std::uint64_t state = 9;
    auto grain = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % 9) - 4;
    };
    auto path = writePicture("stripes.tif", w, h, [&](int x, int y) -> std::array<std::uint8_t, 3> {
        const bool hair = x > 30 && x < 170 && std::abs(y - 90 - (x - 100) / 8) <= 1;
        const auto v = static_cast<std::uint8_t>(hair ? 30 : 140 + 20 * std::cos(x * 2 * M_PI / 14) + grain());
        return {v, v, v};
    });
    openAndSelect({path});
    auto doc = s->current();
    s->runDetection();
    ASSERT_TRUE(pump([&] { return !s->detecting.get() && s->statusMessage->find("found") != std::string::npos; }));
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    const auto before = *ViewFacet::rgbaBytes(*doc->ensureCleaned());
    s->tool = Tool::add;
    std::vector<Point> stroke;
    for (int x = 60; x <= 140; x += 2) stroke.push_back({double(x), 40.0});
    drag(stroke, 4);
    ASSERT_TRUE(pump([&] { return !s->liveHealing->contains(doc->id) && s->queuedHeals[doc->id].empty(); }));
    const auto healed = *ViewFacet::rgbaBytes(*doc->ensureCleaned());
    s->applyInpaint();
    ASSERT_TRUE(pump([&] { return !s->inpainting.get(); }));
    const auto repaired = *ViewFacet::rgbaBytes(*doc->ensureCleaned());
    int healedPixels = 0, worst = 0;
    for (std::size_t k = 0; k < healed.size(); k += 4)
        if (healed[k] != before[k]) {
            ++healedPixels;
            worst = std::max(worst, std::abs(int(repaired[k]) - int(healed[k])));
        }
    ASSERT_GT(healedPixels, 0);
    EXPECT_EQ(worst, 0);
    drain();
}

}  // namespace
}  // namespace derodedo::testing
