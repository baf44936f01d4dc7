// The second detection wave on the real state: a detector whose darkest
// defect hides fainter ones, so only a look at the repaired picture finds
// them.

#include "SessionFixture.h"

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"
#include "platform/ml/ModelRuntime.h"

#include <gtest/gtest.h>

namespace derodedo::testing {
namespace {

// Marks pixels below 60 in red, unless the tile holds one below 30: then
// only those are marked.
class MaskingNet final : public DetectorNet {
public:
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        int cut = 60;
        for (int y = oy; y < std::min(height, oy + tile); ++y)
            for (int x = ox; x < std::min(width, ox + tile); ++x)
                if (rgba[(static_cast<std::size_t>(y) * width + x) * 4] < 30) cut = 30;
        std::vector<float> out(static_cast<std::size_t>(tile) * tile, 0.01f);
        for (int y = 0; y < tile && oy + y < height; ++y)
            for (int x = 0; x < tile && ox + x < width; ++x)
                if (rgba[(static_cast<std::size_t>(oy + y) * width + ox + x) * 4] < cut) out[y * tile + x] = 0.95f;
        return out;
    }
};

std::shared_ptr<DetectionEngine> maskingEngine() {
    return std::make_shared<DetectionEngine>(std::make_shared<MaskingNet>(), "masking.pt");
}

class SecondWaveTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        AppEnvironment env = environment();
        env.alerts = alerts;
        env.makeDetector = [] { return maskingEngine(); };
        s = AppState::make(*store, std::move(env));
        s->makeWaveEngine = [](const DetectionEngine&) { return maskingEngine(); };
        loop.settle();
    }
    // A mid-grey scan with 3 × 3 specks of the given red levels.
    std::filesystem::path specks(const std::string& name, std::vector<std::tuple<int, int, std::uint8_t>> at) {
        const int w = 96, h = 64;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 128);
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        for (auto [x, y, v] : at)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const std::size_t i = (static_cast<std::size_t>(y + dy) * w + x + dx) * 4;
                    px[i] = px[i + 1] = px[i + 2] = v;
                }
        auto picture = gfx::Image::copying(w, h, w * 4, gfx::PixelFormat{}, gfx::ColorSpace::sRGB(), px.data(),
                                           px.size());
        const auto to = dir.path() / "scans" / name;
        std::filesystem::create_directories(to.parent_path());
        ScanImage::write(picture, to, std::nullopt, nullptr, std::nullopt, std::nullopt, std::nullopt);
        return to;
    }
    void detect() {
        s->runDetection();
        ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    }
};

TEST_F(SecondWaveTest, FindsTheSpeckTheDarkestOneHidAndSavesTheRaisedMap) {
    openAndSelect({specks("w.tif", {{20, 20, 5}, {70, 40, 45}})});
    auto doc = s->current();
    detect();
    // Hidden at first: the detection itself marks only the darkest speck.
    ASSERT_TRUE(pump([&] { return log.count("detect: w.tif map replaced") == 1; }));
    EXPECT_EQ(log.count(" px over threshold in 1 marks"), 1u);
    ASSERT_TRUE(pump([&] { return log.count("px in the second wave") == 1 && !s->busy->secondLook.get(); }));
    ASSERT_TRUE(pump([&] { return s->statusMessage->find("on a second look") != std::string::npos; }));
    EXPECT_EQ(s->statusMessage.get(), "w.tif: 1 more mark found on a second look, 2 in all\u2014review, then Repair.");
    EXPECT_GT((*doc->probMap())[40 * 96 + 70], 0.5f);
    drain();
    EXPECT_GT(doc->evictProbIfSaved(), 0);  // the raised map is the saved one
}

// The status line's figures add up to what the inspector shows: two faint
// specks touching at a corner are one more mark, as the overlay draws them.
TEST_F(SecondWaveTest, ItsFiguresAddUpToTheMarksTheInspectorCounts) {
    openAndSelect({specks("c.tif", {{20, 20, 5}, {60, 30, 45}, {63, 33, 45}})});
    detect();
    ASSERT_TRUE(pump([&] { return s->statusMessage->find("on a second look") != std::string::npos; }));
    EXPECT_EQ(s->statusMessage.get(), "c.tif: 1 more mark found on a second look, 2 in all\u2014review, then Repair.");
    // The overlay's refresh waits out its debounce on the loop's clock.
    ASSERT_TRUE(pump([&] {
        loop.advance(0.05);
        const auto summary = s->detectionSummary.get();
        return summary && summary->line.rfind("2 marks", 0) == 0;
    }));
    EXPECT_EQ(s->statusMessage.get(), "c.tif: 1 more mark found on a second look, 2 in all\u2014review, then Repair.");
    // A new sensitivity: the line counts again, as the inspector does,
    // rather than keep the figure of the old one.
    s->threshold = 0.3;
    EXPECT_TRUE(pump([&] {
        loop.advance(0.05);
        return s->statusMessage.get() == "c.tif: 2 marks at 70%\u2014review, then Repair.";
    })) << s->statusMessage.get();
    drain();
}

// The wave's own detector judges blots as the one it looks after does, so
// the look again reads a picture as Detect reads it.
TEST_F(SecondWaveTest, ItsDetectorTakesTheJudgeOfTheOneItLooksAfter) {
    auto like = std::make_shared<DetectionEngine>(std::make_shared<MaskingNet>(), "judged.pt");
    like->setJudge(ml::Model::load(std::filesystem::path(DERODEDO_TEST_MODELS) / "speck_detector.pt",
                                   ml::ComputeUnits::cpuOnly));
    const auto made = SecondWaveFacet::engineForWave(
        *like, [](const DetectionEngine& l) { return std::make_shared<DetectionEngine>(std::make_shared<MaskingNet>(), l.modelURL()); });
    ASSERT_TRUE(made && like->judge());
    EXPECT_EQ(made->judge(), like->judge());
}

TEST_F(SecondWaveTest, NothingMoreFoundKeepsTheMapAndSaysSo) {
    openAndSelect({specks("n.tif", {{20, 20, 45}})});
    auto doc = s->current();
    detect();
    auto before = doc->probMap();
    ASSERT_TRUE(pump([&] {
        return s->statusMessage.get() == "n.tif: looked again, nothing more found\u2014review, then Repair.";
    }));
    EXPECT_EQ(doc->probMap(), before);
    drain();
}

TEST_F(SecondWaveTest, DroppedWhenNothingIsMarkedOrTheMarksChangeOrItIsOff) {
    openAndSelect({specks("d.tif", {}), specks("e.tif", {{20, 20, 5}, {70, 40, 45}})});
    detect();
    ASSERT_TRUE(pump([&] { return log.count("secondwave: d.tif dropped") == 1; }));
    EXPECT_FALSE(s->busy->secondLook.get());

    selectAndWait(docNamed("e.tif"));
    auto doc = s->current();
    store->set("secondWaveAtDetect", false);
    detect();
    store->set("secondWaveAtDetect", true);
    // A brush stroke in the same turn the wave starts: its result can only
    // land after it.
    s->startSecondWave(doc, 1, maskingEngine(), nullptr, false, *doc->scan);
    doc->maskVersion += 1;
    ASSERT_TRUE(pump([&] { return log.count("secondwave: e.tif dropped") == 1; }));
    EXPECT_LT((*doc->probMap())[40 * 96 + 70], 0.5f);

    store->set("secondWaveAtDetect", false);
    s->detectAndWait(doc);
    ASSERT_TRUE(pump([&] { return !s->detecting.get(); }));
    EXPECT_FALSE(s->busy->secondLook.get());
    EXPECT_EQ(log.count("secondwave: e.tif"), 1u);
    drain();
}

TEST_F(SecondWaveTest, ACancelledWaveEndsSilentlyWhateverItFound) {
    openAndSelect({specks("s.tif", {{20, 20, 5}, {70, 40, 45}})});
    auto doc = s->current();
    detect();
    ASSERT_TRUE(pump([&] { return log.count("secondwave: s.tif") == 1; }));
    drain();
    const auto before = log.count("secondwave: s.tif");
    auto map = doc->probMap();
    // Started and superseded within one turn: its result can only land after.
    s->startSecondWave(doc, 1, maskingEngine(), nullptr, false, *doc->scan);
    EXPECT_TRUE(s->busy->secondLook.get());
    const auto token = s->secondWaveToken.value();
    s->cancelSecondWave();
    EXPECT_EQ(s->secondWaveToken.value(), token + 1);
    EXPECT_FALSE(s->busy->secondLook.get());
    drain();
    EXPECT_EQ(log.count("secondwave: s.tif"), before);
    EXPECT_EQ(doc->probMap(), map);
}

}  // namespace
}  // namespace derodedo::testing
