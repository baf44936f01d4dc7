// The blot judge marks the spots its model calls damage over the pixels each
// covers, asks nothing about what the net marked already, and leaves the map
// as the net made it when the model fails; the engine runs it after the
// passes when it has one.

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/BlotJudge.h"
#include "detection/DetectionEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;

namespace {

constexpr int W = 300, H = 200;

// A grey ground with one dark and one bright blot; `dark` and `bright` get
// their pixels.
std::vector<std::uint8_t> twoBlots(std::vector<int>& dark, std::vector<int>& bright) {
    tg::Picture p(W, H);
    for (float& v : p.rgb) v = 140;
    tg::grain(p, 2.0f, 3);
    dark = tg::lay_blot(p, 80.5f, 100.5f, 150, 15, 4);
    bright = tg::lay_blot(p, 220.5f, 100.5f, 150, 245, 5);
    return p.rgba();
}

double shareOver(const std::vector<float>& map, const std::vector<int>& px, float level) {
    const auto n = std::count_if(px.begin(), px.end(), [&](int i) { return map[static_cast<std::size_t>(i)] > level; });
    return static_cast<double>(n) / static_cast<double>(px.size());
}

std::shared_ptr<const ml::Model> fixture(const char* name) { return ml::Model::load(tg::modelFixture(name)); }

}  // namespace

TEST(BlotJudge, MarksWhatItsModelCallsDamageAndNothingElse) {
    std::vector<int> dark, bright;
    const auto rgba = twoBlots(dark, bright);
    std::vector<float> map(static_cast<std::size_t>(W) * H, 0.0f);
    const auto stats = BlotJudge::confirm(map, rgba, W, H, *fixture("judge_dark.pt"));
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->marked, 1);
    EXPECT_GE(shareOver(map, dark, 0.5f), 0.9);
    EXPECT_EQ(shareOver(map, bright, 0.5f), 0.0);
}

TEST(BlotJudge, AsksNothingAboutWhatTheNetMarkedAndNeverLowersIt) {
    std::vector<int> dark, bright;
    const auto rgba = twoBlots(dark, bright);
    std::vector<float> map(static_cast<std::size_t>(W) * H, 0.0f);
    for (int i : dark) map[static_cast<std::size_t>(i)] = 0.97f;
    for (int i : bright) map[static_cast<std::size_t>(i)] = 0.6f;
    const auto before = map;
    const auto stats = BlotJudge::confirm(map, rgba, W, H, *fixture("judge_dark.pt"), {.keepAnswers = true});
    ASSERT_TRUE(stats);
    for (const auto& [spot, score] : stats->answered)
        EXPECT_FALSE(std::abs(spot.x - 80) <= 3 && std::abs(spot.y - 100) <= 3) << "the net's own mark was asked about";
    EXPECT_EQ(map, before) << "keepAnswers marks nothing";
    BlotJudge::confirm(map, rgba, W, H, *fixture("judge_dark.pt"));
    for (std::size_t i = 0; i < map.size(); ++i) ASSERT_GE(map[i], before[i]);
}

TEST(BlotJudge, AFailingModelLeavesTheMapAsTheNetMadeIt) {
    std::vector<int> dark, bright;
    const auto rgba = twoBlots(dark, bright);
    std::vector<float> map(static_cast<std::size_t>(W) * H, 0.1f);
    const auto before = map;
    EXPECT_FALSE(BlotJudge::confirm(map, rgba, W, H, *fixture("judge_miscounting.pt")));
    EXPECT_EQ(map, before);
    // Cancelled before it asks: the same.
    EXPECT_FALSE(BlotJudge::confirm(map, rgba, W, H, *fixture("judge_dark.pt"), {.shouldContinue = [] { return false; }}));
    EXPECT_EQ(map, before);
}

TEST(BlotJudge, TheEngineJudgesAfterItsPassesOnlyWhenGivenAJudge) {
    std::vector<int> dark, bright;
    const auto rgba = twoBlots(dark, bright);
    DetectionEngine engine(tg::constantNet(0.0f), "constant");
    // The dark blot is plain enough for the plain-blot pass, which would
    // mark it before the judge is asked.
    engine.setOptions({.plainBlots = false});
    const auto plain = engine.probabilityMapSRGB(rgba, W, H);
    EXPECT_EQ(shareOver(plain, dark, 0.5f), 0.0);
    engine.setJudge(fixture("judge_dark.pt"));
    const auto judged = engine.probabilityMapSRGB(rgba, W, H);
    EXPECT_GE(shareOver(judged, dark, 0.5f), 0.9);
    EXPECT_EQ(shareOver(judged, bright, 0.5f), 0.0);
    ASSERT_TRUE(engine.lastJudge);
    EXPECT_GE(engine.lastJudge->marked, 1);
}
