#include "models/lama/LamaEngine.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "platform/DustError.h"
#include "platform/ml/ModelRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

namespace derodedo {
namespace {

constexpr std::size_t S = LamaEngine::size;
const std::filesystem::path models = DERODEDO_TEST_MODELS;

// A window of one colour per channel with a square hole painted white.
struct Window {
    // Colours are interleaved, three floats a pixel, while the mask has one. The hole spans x 200
    // to 259 and y 220 to 299; its white differs from all three surrounding values, so a hole
    // passed through unfilled would show.
    std::vector<float> rgb = std::vector<float>(S * S * 3);
    std::vector<float> mask = std::vector<float>(S * S, 0.0f);
    Window() {
        for (std::size_t p = 0; p < S * S; ++p) {
            const std::size_t x = p % S, y = p / S;
            const bool hole = x >= 200 && x < 260 && y >= 220 && y < 300;
            mask[p] = hole ? 1.0f : 0.0f;
            rgb[3 * p] = hole ? 1.0f : 0.2f;
            rgb[3 * p + 1] = hole ? 1.0f : 0.5f;
            rgb[3 * p + 2] = hole ? 1.0f : 0.8f;
        }
    }
};

TEST(LamaEngine, MissingBundledModelIsAModelError) {
    testing::TempDir empty;
    // The default constructor looks for the model among the resources; an empty folder there makes
    // the load fail.
    setenv("DERODEDO_RESOURCES", empty.path().c_str(), 1);
    try {
        LamaEngine engine;
        ADD_FAILURE() << "loaded without a model file";
    } catch (const DustError& e) {
        EXPECT_EQ(e.kind(), DustError::Kind::model);
    }
    unsetenv("DERODEDO_RESOURCES");
}

TEST(LamaEngine, FillsTheHoleAndKeepsTheChannelsApart) {
    LamaEngine engine(models / "lama_inpainter.pt");
    EXPECT_EQ(engine.concurrentLanes(), 4);  // no plan to wait for on the CPU
    const Window w;
    const std::vector<float> out = engine.inpaint(w.rgb, w.mask);
    ASSERT_EQ(out.size(), S * S * 3);
    // Row 260, column 230 lies in the hole; row 10, column 10 is far from it.
    const std::size_t inside = 260 * S + 230, outside = 10 * S + 10;
    const float expected[3] = {0.2f, 0.5f, 0.8f};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(out[3 * inside + c], expected[c], 0.01f) << c;
        // Outside the hole the input must come back exactly, hence no tolerance; the fill itself
        // may be off by 0.01.
        EXPECT_EQ(out[3 * outside + c], w.rgb[3 * outside + c]) << c;
    }
}

TEST(LamaEngine, HalfPrecisionOutputIsWidened) {
    LamaEngine full(models / "lama_inpainter.pt");
    LamaEngine half(models / "lama_inpainter_half.pt");
    const Window w;
    const std::vector<float> a = full.inpaint(w.rgb, w.mask);
    const std::vector<float> b = half.inpaint(w.rgb, w.mask);
    ASSERT_EQ(a.size(), b.size());
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    // Half floats just below 1 are 1/2048 apart, so the bound allows two such steps.
    EXPECT_LT(worst, 1.0f / 1024);
}

TEST(LamaEngine, ShortWindowsAreRefused) {
    LamaEngine engine(models / "lama_inpainter.pt");
    const Window w;
    // Each pair is one element short in just one of the two buffers, so both lengths have to be
    // checked.
    for (auto [colours, cells] : {std::pair{S * S * 3 - 1, S * S}, std::pair{S * S * 3, S * S - 1}}) {
        try {
            engine.inpaint(std::vector<float>(colours), std::vector<float>(cells));
            ADD_FAILURE() << colours << " " << cells;
        } catch (const DustError& e) {
            EXPECT_EQ(e.kind(), DustError::Kind::prediction);
        }
    }
}

TEST(LamaEngine, LanesShareTheCores) {
    EXPECT_EQ(LamaEngine::intraOpThreadsFor(4, 8), 2);
    // Two cores over four lanes would give 0 threads; the share never falls below 1.
    EXPECT_EQ(LamaEngine::intraOpThreadsFor(4, 2), 1);
    EXPECT_EQ(LamaEngine::intraOpThreadsFor(1, 8), 8);
}

// The lanes' share of the cores is the engine's own: after it loaded and
// predicted, other predictions (the detector's, the second look's) still get
// the process's count, on old threads and new ones.
TEST(LamaEngine, TheLanesShareLeavesOtherPredictionsAlone) {
    const int standard = ml::defaultIntraOpThreads();
    auto onFreshThread = [](const std::function<int()>& f) {
        int seen = 0;
        // The join comes before the return, so the result is written before it is read.
        std::thread([&] { seen = f(); }).join();
        return seen;
    };
    // The capture must start before the engine is built, or a line logged while loading would be
    // missed.
    testing::LogCapture log;
    LamaEngine engine(models / "lama_inpainter.pt");
    const Window w;
    (void)engine.inpaint(w.rgb, w.mask);
    EXPECT_EQ(ml::intraOpThreads(), standard);
    EXPECT_EQ(onFreshThread([&] {
                  (void)engine.inpaint(w.rgb, w.mask);
                  return ml::intraOpThreads();
              }),
              standard);
    EXPECT_EQ(onFreshThread([] { return ml::intraOpThreads(); }), standard);

    // The log says what runs where, in this runtime's terms.
    const int lane = LamaEngine::intraOpThreadsFor(4, ml::defaultIntraOpThreads());
    // Two predictions have run by now, yet the line may appear only once.
    EXPECT_EQ(log.count("lama lanes: 4 on the CPU, " + std::to_string(lane) + (lane == 1 ? " thread each" : " threads each")),
              1u)
        << log.text();
    for (const char* foreign : {"Neural Engine", "ANE", "GPU", "macOS"}) EXPECT_FALSE(log.contains(foreign)) << foreign;
}

}  // namespace
}  // namespace derodedo
