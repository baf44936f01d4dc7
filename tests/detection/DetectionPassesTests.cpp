#include "DetectionTestSupport.h"
#include "LogCapture.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace derodedo;
using derodedo::testing::constantNet;
using derodedo::testing::EnvGuard;
using derodedo::testing::FunctionNet;
using derodedo::testing::greyImage;
using derodedo::testing::LogCapture;
using Sizes = std::vector<std::pair<int, int>>;

namespace {

// Every knob of the plan unset, and no stored settings, for the test's life.
struct CleanKnobs {
    EnvGuard fine{"DERODEDO_FINE", std::nullopt}, fineAuto{"DERODEDO_FINE_AUTO", std::nullopt},
        mid{"DERODEDO_MIDPASS", std::nullopt}, dim{"DERODEDO_FINE_DIM", std::nullopt},
        gain{"DERODEDO_FINE_GAIN", std::nullopt}, veto{"DERODEDO_EDGEVETO", std::nullopt},
        carry{"DERODEDO_BORDER_CARRY", std::nullopt}, downscale{"DERODEDO_DOWNSCALE", std::nullopt};
    CleanKnobs() { clearDefaults(); }
    ~CleanKnobs() { clearDefaults(); }
    static void clearDefaults() {
        for (const char* key : {"fineDetect", "fineAutoDetect", "midPassDetect"}) UserDefaults::standard().remove(key);
    }
};

struct PlanRun {
    Sizes sizes;
    std::vector<double> progress;
    DetectionEngine::FineOnly fineOnly;
    std::vector<float> map;
};

PlanRun detect(int w, int h, std::optional<bool> fine = std::nullopt,
           FunctionNet::Fn f = [](int, int, int, int) { return 0.0f; }, const DetectionEngine::Options& options = {}) {
    auto net = std::make_shared<FunctionNet>(std::move(f));
    DetectionEngine engine(net, "fake.pt");
    engine.setOptions(options);
    engine.lastFineOnly = {9, 9};
    const auto rgba = greyImage(w, h);
    PlanRun run;
    run.map = engine.probabilityMapSRGB(rgba, w, h, fine, false, {}, [&](double p) { run.progress.push_back(p); });
    run.sizes = net->passSizes();
    run.fineOnly = engine.lastFineOnly;
    return run;
}

// Answers by pass: each pass is told apart by the width of its image.
FunctionNet::Fn byPassWidth(std::map<int, float> values) {
    return [values](int, int, int w, int) { return values.at(w); };
}

}  // namespace

TEST(DetectionKnobs, SettingsFollowTheirSources) {
    CleanKnobs clean;
    auto& defaults = UserDefaults::standard();
    // finePass: the variable decides alone when present.
    EXPECT_FALSE(DetectionEngine::finePass(8000));
    EXPECT_TRUE(DetectionEngine::finePass(8001));
    {
        EnvGuard g("DERODEDO_FINE", "1");
        EXPECT_TRUE(DetectionEngine::finePass(100));
    }
    for (const char* off : {"0", "yes", "true", ""}) {
        EnvGuard g("DERODEDO_FINE", off);
        EXPECT_FALSE(DetectionEngine::finePass(12000)) << off;
    }
    defaults.set("fineDetect", true);
    EXPECT_TRUE(DetectionEngine::finePass(100));
    defaults.remove("fineDetect");
    defaults.set("fineAutoDetect", false);
    EXPECT_FALSE(DetectionEngine::fineAutoEnabled());
    EXPECT_FALSE(DetectionEngine::finePass(12000));
    {
        EnvGuard g("DERODEDO_FINE_AUTO", "no");  // present and not "0": on
        EXPECT_TRUE(DetectionEngine::fineAutoEnabled());
    }
    defaults.set("fineAutoDetect", 0);  // a number is no stored Boolean
    EXPECT_TRUE(DetectionEngine::fineAutoEnabled());

    EXPECT_TRUE(DetectionEngine::midPassEnabled());
    defaults.set("midPassDetect", false);
    EXPECT_FALSE(DetectionEngine::midPassEnabled());
    {
        EnvGuard g("DERODEDO_MIDPASS", "1");
        EXPECT_TRUE(DetectionEngine::midPassEnabled());
    }
    {
        EnvGuard g("DERODEDO_MIDPASS", "0");
        defaults.set("midPassDetect", true);
        EXPECT_FALSE(DetectionEngine::midPassEnabled());
    }

    const std::pair<const char*, int> dims[] = {{"6000", 6000}, {"+12", 12}, {"-3", -3}, {"", 0},
                                                {"12px", 0},    {" 5", 0},   {"+-1", 0}, {"1e3", 0}};
    for (const auto& [text, value] : dims) {
        EnvGuard g("DERODEDO_FINE_DIM", text);
        EXPECT_EQ(DetectionEngine::fineDim(), value) << text;
    }
    EXPECT_EQ(DetectionEngine::fineDim(), 0);
    const std::pair<const char*, float> gains[] = {{"0.5", 0.5f}, {"2", 2.0f}, {"1e-1", 0.1f}, {"x", 1.0f}, {"", 1.0f}};
    for (const auto& [text, value] : gains) {
        EnvGuard g("DERODEDO_FINE_GAIN", text);
        EXPECT_FLOAT_EQ(DetectionEngine::fineGain(), value) << text;
    }
    for (const char* v : {"1", "0", "true"}) {
        EnvGuard g("DERODEDO_EDGEVETO", v);
        EXPECT_EQ(DetectionEngine::edgeVetoEnabled(), std::string(v) == "1") << v;
    }
    {
        EnvGuard a("DERODEDO_CPU_ONLY", "1"), b("DERODEDO_UNITS", "gpu");
        EXPECT_EQ(DetectionEngine::computeUnits(), ml::ComputeUnits::cpuOnly);
    }
}

TEST(DetectionPasses, NativePlanUpTo4400) {
    CleanKnobs clean;
    const PlanRun run = detect(4400, 2900, true);
    EXPECT_EQ(run.sizes, (Sizes{{4400, 2900}}));
    EXPECT_EQ(run.fineOnly, (DetectionEngine::FineOnly{0, 0}));
    ASSERT_EQ(run.progress.size(), 20u);  // 5 x 4 tiles
    EXPECT_DOUBLE_EQ(run.progress.front(), 1.0 / 20);
    EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
    EXPECT_TRUE(detect(0, 10).map.empty());
}

TEST(DetectionPasses, PlanByLongEdge) {
    CleanKnobs clean;
    EXPECT_EQ(detect(4401, 100).sizes, (Sizes{{3600, 82}, {4400, 100}}));
    EXPECT_EQ(detect(100, 4401).sizes, (Sizes{{82, 3600}, {100, 4400}}));
    EXPECT_EQ(detect(9000, 600).sizes, (Sizes{{3600, 240}, {4400, 293}, {9000, 600}}));
    EXPECT_EQ(detect(8000, 500).sizes, (Sizes{{3600, 225}, {4400, 275}}));
    EXPECT_EQ(detect(8000, 500, true).sizes, (Sizes{{3600, 225}, {4400, 275}, {8000, 500}}));
    EXPECT_EQ(detect(9000, 600, false).sizes, (Sizes{{3600, 240}, {4400, 293}}));
    {
        EnvGuard g("DERODEDO_MIDPASS", "0");
        EXPECT_EQ(detect(9000, 600).sizes, (Sizes{{3600, 240}, {9000, 600}}));
    }
    {
        UserDefaults::standard().set("fineDetect", true);
        EXPECT_EQ(detect(8000, 500).sizes.size(), 3u);
        UserDefaults::standard().remove("fineDetect");
    }
    for (const char* v : {"0", "yes"}) {
        EnvGuard g("DERODEDO_FINE", v);
        EXPECT_EQ(detect(12000, 400).sizes.size(), 2u) << v;
    }
    {
        EnvGuard g("DERODEDO_FINE_DIM", "6000");
        EXPECT_EQ(detect(9000, 600).sizes.back(), std::make_pair(6000, 400));
        EXPECT_EQ(detect(5000, 300, true).sizes.back(), std::make_pair(5000, 300));
        EXPECT_EQ(detect(100000, 16).sizes, (Sizes{{100000, 16}}));
    }
}

// A scaled copy thinner than the detector reads is not read; when neither
// is readable the picture is read at its own size, even with the
// full-resolution pass turned off, and the log says so.
TEST(DetectionPasses, AStripIsNotReadFromCopiesTooThinForTheDetector) {
    CleanKnobs clean;
    struct Case {
        int w, h;
        std::optional<bool> fine;
        Sizes sizes;
    };
    const Case cases[] = {
        {100000, 16, std::nullopt, {{100000, 16}}},
        {16, 100000, std::nullopt, {{16, 100000}}},
        {6000, 16, std::nullopt, {{6000, 16}}},
        {6000, 16, false, {{6000, 16}}},
        {8000, 34, std::nullopt, {{4400, 19}}},
        {8000, 36, std::nullopt, {{3600, 16}, {4400, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        LogCapture log;
        const PlanRun run = detect(c.w, c.h, c.fine);
        EXPECT_EQ(run.sizes, c.sizes);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
        const bool own = c.sizes.size() == 1 && c.sizes[0] == std::make_pair(c.w, c.h);
        EXPECT_EQ(log.contains("detect: a " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                               " picture brought to 3600 px would be thinner than the detector reads; read at its "
                               "own size"),
                  own)
            << log.text();
    }
}

TEST(DetectionPasses, TheCoarsePassRunsOnAThirdOfTheMainPassAndLiftsOnlyWhereItIsHigher) {
    CleanKnobs clean;
    const DetectionEngine::Options on{.coarsePass = true};
    const FunctionNet::Fn zero = [](int, int, int, int) { return 0.0f; };
    // Too small a copy: no coarse pass.
    EXPECT_EQ(detect(1400, 900, std::nullopt, zero, on).sizes, (Sizes{{1400, 900}}));
    EXPECT_EQ(detect(1500, 900, std::nullopt, zero, on).sizes, (Sizes{{1500, 900}, {500, 300}}));
    // Past the native plan it runs on a third of the 3600 px pass.
    EXPECT_EQ(detect(4401, 100, std::nullopt, zero, on).sizes, (Sizes{{3600, 82}, {4400, 100}, {1200, 27}}));
    const std::size_t centre = static_cast<std::size_t>(450) * 1500 + 750;
    PlanRun run = detect(1500, 900, std::nullopt, byPassWidth({{1500, 0.2f}, {500, 0.7f}}), on);
    EXPECT_FLOAT_EQ(run.map[centre], 0.7f);
    run = detect(1500, 900, std::nullopt, byPassWidth({{1500, 0.6f}, {500, 0.1f}}), on);
    EXPECT_FLOAT_EQ(run.map[centre], 0.6f);
    ASSERT_FALSE(run.progress.empty());
    for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GE(run.progress[i], run.progress[i - 1]);
    EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
    // Unasked, it does not run, whatever the environment says.
    EXPECT_EQ(detect(1500, 900).sizes, (Sizes{{1500, 900}}));
    EnvGuard env("DERODEDO_COARSE", "1");
    EXPECT_EQ(detect(1500, 900).sizes, (Sizes{{1500, 900}}));
}

// A picture thinner than the detector reads, whichever way it lies, is not
// read by any pass and gets an empty map, its progress complete and the
// reason in the log; one as thin as the detector reads is read.
TEST(DetectionPasses, APictureTooThinForTheDetectorIsNotReadAndTheLogSaysWhy) {
    CleanKnobs clean;
    struct Case {
        int w, h;
        bool read;
    };
    for (const Case c : {Case{100000, 15, false}, {15, 3000, false}, {300, 1, false}, {2000, 16, true},
                         {16, 900, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        LogCapture log;
        const PlanRun run = detect(c.w, c.h, std::nullopt, [](int, int, int, int) { return 0.9f; });
        ASSERT_EQ(run.map.size(), static_cast<std::size_t>(c.w) * c.h);
        ASSERT_FALSE(run.progress.empty());
        EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
        const std::string why = "detect: a " + std::to_string(c.w) + "x" + std::to_string(c.h) + " picture is " +
                                std::to_string(std::min(c.w, c.h)) +
                                " px thin; the detector reads pictures at least 16 px on each side";
        EXPECT_EQ(log.contains(why), !c.read) << log.text();
        EXPECT_EQ(run.sizes.empty(), !c.read);
        EXPECT_EQ(std::count(run.map.begin(), run.map.end(), 0.0f) == static_cast<std::ptrdiff_t>(run.map.size()),
                  !c.read);
    }
    EXPECT_EQ(DetectionEngine::tooThin("roll.png", 5000, 15),
              "roll.png is 15 px thin; the detector reads pictures at least 16 px on each side");
    EXPECT_EQ(DetectionEngine::tooThin("roll.png", 16, 5000), std::nullopt);
    EXPECT_EQ(DetectionEngine::tooThin("roll.png", 0, 5000), std::nullopt);
}

TEST(DetectionPasses, ProgressIsWeightedBySquaredLongEdgesAndMonotone) {
    CleanKnobs clean;
    const PlanRun run = detect(9000, 600);
    ASSERT_FALSE(run.progress.empty());
    for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GE(run.progress[i], run.progress[i - 1]);
    EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
    // Main 3600 x 240 is 4 tiles, mid 4400 x 293 is 5, fine 9000 x 600 is 10.
    const double total = 12'960'000.0 + 19'360'000.0 + 81'000'000.0;
    ASSERT_EQ(run.progress.size(), 19u);
    EXPECT_DOUBLE_EQ(run.progress[0], 0.25 * 12'960'000.0 / total);
    EXPECT_DOUBLE_EQ(run.progress[3], 12'960'000.0 / total);
    EXPECT_DOUBLE_EQ(run.progress[8], (12'960'000.0 + 19'360'000.0) / total);
}

TEST(DetectionPasses, MergesKeepTheLargerValueAndCountFineOnlyPixels) {
    CleanKnobs clean;
    const int w = 9000, h = 600;
    const std::size_t centre = static_cast<std::size_t>(300) * w + 4500;
    // Main 0.4, mid 0.3, fine 0.8: every pixel is lifted by the fine pass alone.
    PlanRun run = detect(w, h, std::nullopt, byPassWidth({{3600, 0.4f}, {4400, 0.3f}, {9000, 0.8f}}));
    EXPECT_EQ(run.fineOnly, (DetectionEngine::FineOnly{w * h, w * h}));
    EXPECT_FLOAT_EQ(run.map[centre], 0.8f);
    // Main 0.6, fine 0.8: raised but not fine-only.
    run = detect(w, h, std::nullopt, byPassWidth({{3600, 0.6f}, {4400, 0.3f}, {9000, 0.8f}}));
    EXPECT_EQ(run.fineOnly, (DetectionEngine::FineOnly{0, 0}));
    EXPECT_FLOAT_EQ(run.map[centre], 0.8f);
    // The mid pass lifts over the main pass; a lower fine pass lowers nothing.
    run = detect(w, h, std::nullopt, byPassWidth({{3600, 0.2f}, {4400, 0.7f}, {9000, 0.1f}}));
    EXPECT_FLOAT_EQ(run.map[centre], 0.7f);
    {
        // Gain 0.5: a fine value of 0.9 enters as 0.45.
        EnvGuard g("DERODEDO_FINE_GAIN", "0.5");
        run = detect(w, h, std::nullopt, byPassWidth({{3600, 0.4f}, {4400, 0.3f}, {9000, 0.9f}}));
        EXPECT_EQ(run.fineOnly, (DetectionEngine::FineOnly{0, 0}));
        EXPECT_FLOAT_EQ(run.map[centre], 0.45f);
    }
    // Two separate fine-only groups: the largest is reported.
    run = detect(w, h, std::nullopt, [](int x, int y, int pw, int) {
        if (pw != 9000) return 0.0f;
        if (x >= 100 && x < 110 && y >= 100 && y < 110) return 0.9f;  // 100 px
        if (x >= 5000 && x < 5030 && y >= 200 && y < 210) return 0.9f;  // 300 px
        return 0.0f;
    });
    EXPECT_EQ(run.fineOnly, (DetectionEngine::FineOnly{400, 300}));
}

TEST(DetectionPasses, CancellationStopsBetweenTilesAndSkipsTheRest) {
    CleanKnobs clean;
    auto net = constantNet(0.9f);
    DetectionEngine engine(net, "fake.pt");
    const int w = 9000, h = 600;
    const auto rgba = greyImage(w, h);
    int asked = 0;
    // Stop before the first tile of the fine pass (main 4 and mid 5 tiles).
    EXPECT_THROW(engine.probabilityMapSRGB(rgba, w, h, std::nullopt, false, [&] { return ++asked <= 9; }),
                 DetectionCancelled);
    EXPECT_EQ(net->calls.size(), 9u);
    EXPECT_EQ(engine.lastFineOnly, (DetectionEngine::FineOnly{0, 0}));
}

TEST(DetectionPasses, CameraScanForcesTheEdgeVeto) {
    CleanKnobs clean;
    // A hard horizontal edge at y = 200 and a thin mark along it.
    const int w = 400, h = 404;
    auto rgba = greyImage(w, h, 0);
    for (int y = 200; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 255;
    // Answered where the picture holds it, at any size it is read at.
    auto mark = [w](int px, int py, int width, int) {
        const int x = px * w / width, y = py * w / width;
        const bool on = (y == 203 && x >= 100 && x < 150) || (y == 204 && x >= 149 && x < 164) ||
                        (y == 205 && x >= 163 && x < 178);
        return on ? 0.9f : 0.0f;
    };
    DetectionEngine engine(std::make_shared<FunctionNet>(mark), "fake.pt");
    const std::size_t on = static_cast<std::size_t>(203) * w + 120;
    EXPECT_FLOAT_EQ(engine.probabilityMapSRGB(rgba, w, h)[on], 0.9f);
    EXPECT_EQ(engine.probabilityMapSRGB(rgba, w, h, std::nullopt, true)[on], 0.0f);
    EnvGuard veto("DERODEDO_EDGEVETO", "1");
    EXPECT_EQ(engine.probabilityMapSRGB(rgba, w, h)[on], 0.0f);
}

TEST(DetectionPasses, SpeckModelFindsSpecksEndToEnd) {
    CleanKnobs clean;
    DetectionEngine engine(derodedo::testing::modelFixture("speck_detector.pt"));
    const int w = 1500, h = 1100;
    auto rgba = greyImage(w, h, 150);
    auto dot = [&](int cx, int cy, std::uint8_t level) {
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x)
                for (int c = 0; c < 3; ++c) rgba[(static_cast<std::size_t>(y) * w + x) * 4 + c] = level;
    };
    dot(100, 100, 20);    // dark speck in the first tile
    dot(960, 500, 250);   // bright speck where two tiles overlap
    dot(1490, 1090, 20);  // near the far corner, where the tile runs past the image
    const auto map = engine.probabilityMapSRGB(rgba, w, h);
    auto at = [&](int x, int y) { return map[static_cast<std::size_t>(y) * w + x]; };
    EXPECT_GT(at(100, 100), 0.95f);
    EXPECT_GT(at(960, 500), 0.95f);
    EXPECT_GT(at(1490, 1090), 0.95f);
    EXPECT_LT(at(700, 700), 0.05f);
    EXPECT_LT(at(1493, 1060), 0.05f);  // the image edge itself is no mark
    EXPECT_EQ(at(1497, 1090), 0.0f);   // inside the cleared frame border
}

// A small picture is read again enlarged twice: a mark the enlarged copy
// does not see (fine detail at the picture's own pixel) falls under 0.5, a
// mark it sees stays; a picture larger than that, or a crop of one, is read
// once.
TEST(DetectionPasses, ASmallPictureKeepsOnlyTheMarksItsEnlargedCopySees) {
    CleanKnobs clean;
    const int w = 300, h = 200;
    const auto rgba = greyImage(w, h, 128);
    // The speck is answered at every size, where the picture holds it; the
    // detail only at the picture's own size.
    auto answer = [w](int px, int py, int width, int) {
        const double s = static_cast<double>(w) / width;
        const double x = px * s, y = py * s;
        if (std::hypot(x - 60, y - 50) <= 4) return 0.9f;
        if (width == w && px >= 200 && px < 203 && py == 120) return 0.8f;
        return 0.0f;
    };
    auto net = std::make_shared<FunctionNet>(answer);
    DetectionEngine engine(net, "fake.pt");
    const auto map = engine.probabilityMapSRGB(rgba, w, h);
    EXPECT_FLOAT_EQ(map[50 * w + 60], 0.9f);
    EXPECT_LT(map[120 * w + 201], 0.5f);
    EXPECT_EQ(net->passSizes(), (std::vector<std::pair<int, int>>{{w, h}, {2 * w, 2 * h}}));

    const int big = DetectionEngine::smallPictureEdge + 1;
    auto large = std::make_shared<FunctionNet>(answer);
    DetectionEngine once(large, "fake.pt");
    (void)once.probabilityMapSRGB(greyImage(big, h, 128), big, h);
    EXPECT_EQ(large->passSizes(), (std::vector<std::pair<int, int>>{{big, h}}));

    // The same pixels cut from a large scan (a heal's crop) are no small
    // picture: read once, their detail kept as the scan's.
    auto cropNet = std::make_shared<FunctionNet>(answer);
    DetectionEngine cropped(cropNet, "fake.pt");
    const auto cropMap = cropped.probabilityMap(rgba, w, h, DetectionEngine::MapOptions{.pictureSide = 6000});
    EXPECT_EQ(cropNet->passSizes(), (std::vector<std::pair<int, int>>{{w, h}}));
    EXPECT_FLOAT_EQ(cropMap[120 * w + 201], 0.8f);
}
