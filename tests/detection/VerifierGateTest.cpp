// The second-look gate over small frames with test models, and the line-band
// test that exempts scanner lines from it.

#include "VerifierTestSupport.h"

#include "LogCapture.h"
#include "platform/UserDefaults.h"
#include "heal/LineBand.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace derodedo {
namespace {

using testing::EnvGuard;
using testing::Frame;
using testing::LogCapture;
using testing::TempDir;
using testing::VerifierModelTest;

// ---------------------------------------------------------------- line bands

std::vector<int> bar(int width, double cx, double cy, double length, double thick, double degrees) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    std::vector<int> px;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
            if (std::abs(u) < length / 2 && std::abs(v) < thick / 2) px.push_back(y * width + x);
        }
    return px;
}

TEST(LineBand, ShapesAndThickness) {
    struct Case {
        const char* what;
        double length, thick, degrees, minThick;
        bool band;
    };
    const Case cases[] = {
        {"1000 x 3 horizontal", 1000, 3, 0, 0, true},
        {"1000 x 3 with minThick 3", 1000, 3, 0, 3, true},
        {"1000 x 3 with minThick 4", 1000, 3, 0, 4, false},
        {"1000 x 3 vertical", 1000, 3, 90, 0, true},
        {"140 long is too short", 140, 2, 0, 0, false},
        {"400 x 90 is too thick", 400, 90, 0, 0, false},
        {"turned 2 degrees", 1000, 3, 2, 0, true},
        {"turned 10 degrees", 1000, 3, 10, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Inpainter::isLineBand(bar(1200, 600, 600, c.length, c.thick, c.degrees), 1200, c.minThick), c.band)
            << c.what;
    EXPECT_FALSE(Inpainter::isLineBand({}, 100, 0));
}

// A long thick hair whose bends leave its major axis along a column: the
// moments alone call it a band, its spread across the axis does not.
std::vector<int> wavy(int width, double amplitude, double thick) {
    std::vector<int> px;
    for (int y = 200; y < 1000; ++y)
        for (int x = 0; x < width; ++x)
            if (std::abs(x - 600 - amplitude * std::sin(2 * M_PI * (y - 200) / 400.0)) < thick / 2)
                px.push_back(y * width + x);
    return px;
}

TEST(LineBand, AWavyHairIsNoBand) {
    EXPECT_FALSE(Inpainter::isLineBand(wavy(1200, 80, 12), 1200, 10));
    EXPECT_FALSE(Inpainter::isLineBand(wavy(1200, 30, 12), 1200, 10));
    EXPECT_TRUE(Inpainter::isLineBand(wavy(1200, 2, 12), 1200, 10));
}

// ---------------------------------------------------------------- settings

TEST(VerifierSettings, SwitchAndThreshold) {
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<std::string> env;
        std::optional<bool> stored;
        bool on;
    };
    const Case cases[] = {
        {"1", false, true}, {"0", true, false}, {"yes", std::nullopt, false}, {"", true, false},
        {std::nullopt, false, false}, {std::nullopt, true, true}, {std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        EnvGuard env("DERODEDO_VERIFIER", c.env);
        if (c.stored) defaults.set(Verifier::defaultsKey, *c.stored);
        else defaults.remove(Verifier::defaultsKey);
        EXPECT_EQ(Verifier::enabled(), c.on) << c.env.value_or("(unset)") << " / " << c.stored.value_or(-1);
    }
    defaults.set(Verifier::defaultsKey, 1);  // a number is not a stored Boolean
    EXPECT_TRUE(Verifier::enabled());
    defaults.remove(Verifier::defaultsKey);

    const std::pair<std::optional<std::string>, float> thresholds[] = {
        {std::nullopt, 0.7f}, {"0", 0.0f}, {"0.45", 0.45f}, {"1.5", 1.5f}, {"abc", 0.7f}, {"0.5x", 0.7f}, {"", 0.7f},
    };
    for (const auto& [env, want] : thresholds) {
        EnvGuard thr("DERODEDO_VERIFIER_THR", env);
        EXPECT_EQ(Verifier::threshold(), want) << env.value_or("(unset)");
    }
}

TEST(VerifierSettings, SummaryLine) {
    Verifier::Stats s;
    s.candidates = 12;
    s.straightKept = 2;
    s.vetoed = 3;
    s.confirmKept = 1;
    s.threshold = 0.7f;
    s.ms = 45;
    s.findMs = 8;
    s.loadMs = 120;
    s.vetoedPx = 2450;
    EXPECT_EQ(s.line(),
              "verifier: 12 large candidates (2 straight lines kept unasked), 3 vetoed, 1 kept on the second "
              "opinion (thr 0.70) in 45 ms (components 8 ms, model load 120 ms first), 2450 px cleared");
    s.confirmKept = 0;
    s.loadMs = 0;
    EXPECT_EQ(s.line(),
              "verifier: 12 large candidates (2 straight lines kept unasked), 3 vetoed (thr 0.70) in 45 ms "
              "(components 8 ms), 2450 px cleared");
}

// ---------------------------------------------------------------- the gate

// Three 21 × 21 marks, each with a slope ring (0.3) and a faint rim (0.04):
// A red 255 (score 1), B red 255 green 0, C red 0 (score 0); and a 900 × 3
// scanner line of red 255.
struct Scene : Frame {
    Scene() : Frame(1000, 400) {
        square(100, 100, 21, 0.9f, 255, 255);  // A
        ring(100, 100, 21, 3, 0.3f);
        ring(100, 100, 21, 5, 0.04f);
        square(400, 100, 21, 0.9f, 255, 0);  // B
        ring(400, 100, 21, 3, 0.3f);
        square(700, 100, 21, 0.9f, 0, 0);  // C
        ring(700, 100, 21, 3, 0.3f);
        for (int y = 300; y < 303; ++y)
            for (int x = 50; x < 950; ++x) {
                prob[at(x, y)] = 0.8f;
                rgba[4 * at(x, y)] = 255;
            }
    }
};

class VerifierGate : public VerifierModelTest {};

TEST_F(VerifierGate, OffUnlessForced) {
    install("verifier_centre_red.pt", "Verifier");
    EnvGuard off("DERODEDO_VERIFIER", "0");
    Scene s;
    const auto before = s.prob;
    EXPECT_FALSE(Verifier::gate(s.prob, s.rgba, s.width, s.height));
    EXPECT_EQ(s.prob, before);
    EXPECT_TRUE(Verifier::gate(s.prob, s.rgba, s.width, s.height, true));
}

TEST_F(VerifierGate, BadSizesAndMissingModelGiveNothing) {
    Scene s;
    const auto before = s.prob;
    EXPECT_FALSE(Verifier::gate(s.prob, s.rgba, s.width, s.height, true));  // no model installed
    install("verifier_centre_red.pt", "Verifier");
    Verifier::testing::resetModels();
    EXPECT_FALSE(Verifier::gate(s.prob, s.rgba, s.width, s.height - 1, true));
    EXPECT_FALSE(Verifier::gate(s.prob, std::span(s.rgba).first(s.rgba.size() - 1), s.width, s.height, true));
    EXPECT_EQ(s.prob, before);
}

TEST_F(VerifierGate, VetoesClearMarksAndKeepLinesAndOthers) {
    install("verifier_centre_red.pt", "Verifier");
    Scene s;
    const Scene untouched;
    auto stats = Verifier::gate(s.prob, s.rgba, s.width, s.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 4);
    EXPECT_EQ(stats->straightKept, 1);
    EXPECT_EQ(stats->vetoed, 2);
    EXPECT_EQ(stats->confirmKept, 0);  // no confirm model: the first opinion stands
    EXPECT_FLOAT_EQ(stats->threshold, 0.7f);
    ASSERT_EQ(stats->vetoedBoxes.size(), 2u);
    EXPECT_EQ(stats->vetoedBoxes[0], (std::vector<int>{100, 100, 120, 120}));
    EXPECT_EQ(stats->vetoedBoxes[1], (std::vector<int>{400, 100, 420, 120}));
    ASSERT_EQ(stats->vetoedPixels[0].size(), 441u);
    ASSERT_EQ(stats->vetoedScores[0].size(), 441u);
    for (float v : stats->vetoedScores[0]) EXPECT_EQ(v, 0.9f);  // taken before the clearing
    // The marks, their slopes and A's faint rim are gone (21² + ring of 3 and 5).
    EXPECT_EQ(stats->vetoedPx, 2 * (27 * 27));
    for (int y = 90; y < 131; ++y)
        for (int x = 90; x < 131; ++x) ASSERT_EQ(s.prob[s.at(x, y)], 0.0f) << x << "," << y;
    for (int p : stats->vetoedPixels[1]) EXPECT_EQ(s.prob[p], 0.0f);
    // C (score 0) and the line band are untouched.
    for (int y = 90; y < 131; ++y)
        for (int x = 690; x < 731; ++x) ASSERT_EQ(s.prob[s.at(x, y)], untouched.prob[s.at(x, y)]);
    for (int x = 50; x < 950; ++x) ASSERT_EQ(s.prob[s.at(x, 301)], 0.8f);

    // The same frame again: the model is loaded, so no load time.
    Scene again;
    auto second = Verifier::gate(again.prob, again.rgba, again.width, again.height, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->loadMs, 0);
    EXPECT_EQ(second->line().find("model load"), std::string::npos);

    // Lines asked about too.
    EnvGuard lines("DERODEDO_VERIFIER_LINES", "1");
    Scene asked;
    auto withLines = Verifier::gate(asked.prob, asked.rgba, asked.width, asked.height, true);
    ASSERT_TRUE(withLines);
    EXPECT_EQ(withLines->straightKept, 0);
    EXPECT_EQ(withLines->vetoed, 3);
    EXPECT_EQ(asked.prob[asked.at(500, 301)], 0.0f);
}

TEST_F(VerifierGate, SecondOpinionOverturnsVetoes) {
    install("verifier_centre_red.pt", "Verifier");
    install("verifier_centre_green.pt", "VerifierConfirm");
    Scene s;
    auto stats = Verifier::gate(s.prob, s.rgba, s.width, s.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->vetoed, 1);  // A: green 255 keeps the veto
    EXPECT_EQ(stats->confirmKept, 1);  // B: green 0 overturns it
    EXPECT_EQ(stats->vetoedBoxes[0][0], 100);
    EXPECT_EQ(s.prob[s.at(410, 110)], 0.9f);
    EXPECT_NE(stats->line().find(", 1 kept on the second opinion"), std::string::npos);
}

// A figure taken for one blot (a solid 80 x 80 mark, 6 % of the frame)
// with a crack 2 px wide running out of it, and a 24 x 24 blot: the figure's
// body is vetoed unasked, the crack beyond its rim and the blot stay (the
// model, red 0 everywhere, keeps every mark it is asked about), while a
// branch barely over the cut, the figure's own fringe, goes with it.
TEST_F(VerifierGate, AFiguresBodyIsVetoedUnaskedAndItsCracksStay) {
    install("verifier_centre_red.pt", "Verifier");
    Frame f(320, 320);
    f.square(100, 100, 80, 0.9f, 0);
    for (int x = 180; x < 300; ++x)
        for (int y = 139; y < 141; ++y) f.prob[f.at(x, y)] = 0.9f;
    for (int y = 180; y < 200; ++y)
        for (int x = 119; x < 121; ++x) f.prob[f.at(x, y)] = 0.55f;
    f.square(30, 250, 24, 0.9f, 0);
    auto stats = Verifier::gate(f.prob, f.rgba, f.width, f.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->figures, 1);
    EXPECT_EQ(stats->vetoed, 1);
    ASSERT_EQ(stats->vetoedBoxes.size(), 1u);
    EXPECT_EQ(stats->vetoedBoxes[0], (std::vector<int>{100, 100, 299, 199}));
    for (int y = 100; y < 180; ++y)
        for (int x = 100; x < 180; ++x) ASSERT_EQ(f.prob[f.at(x, y)], 0.0f) << x << "," << y;
    for (int x = 190; x < 300; ++x) ASSERT_EQ(f.prob[f.at(x, 140)], 0.9f) << x;
    for (int y = 180; y < 200; ++y) ASSERT_EQ(f.prob[f.at(120, y)], 0.0f) << y;
    EXPECT_EQ(f.prob[f.at(40, 260)], 0.9f);
}

// A print's crazing: a lattice of thin lines joined at twenty places. The
// model (red 255 everywhere, so it vetoes whatever it is asked about) is
// not asked about it, where it is asked about a reticle of two lines that
// cross once and about the same lattice drawn in bars too wide for cracks.
TEST_F(VerifierGate, ANetworkOfThinLinesIsKeptUnaskedWhereAReticleIsAsked) {
    install("verifier_centre_red.pt", "Verifier");
    Frame f(1200, 500);  // the wide lattice stays under a figure's share
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) f.rgba[i] = 255;
    const auto bar = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) f.prob[f.at(x, y)] = 0.9f;
    };
    const auto lattice = [&](int left, int thick) {
        for (int k = 0; k < 4; ++k) bar(left, 50 + 30 * k, left + 160, 50 + 30 * k + thick - 1);
        for (int k = 0; k < 5; ++k) bar(left + 40 * k, 50, left + 40 * k + thick - 1, 140 + thick - 1);
    };
    lattice(50, 2);
    bar(400, 100, 500, 101);  // the reticle
    bar(450, 50, 451, 150);
    lattice(600, 8);
    auto stats = Verifier::gate(f.prob, f.rgba, f.width, f.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->networksKept, 1);
    EXPECT_EQ(stats->vetoed, 2);
    EXPECT_EQ(f.prob[f.at(130, 80)], 0.9f);
    EXPECT_EQ(f.prob[f.at(450, 100)], 0.0f);
    EXPECT_EQ(f.prob[f.at(604, 84)], 0.0f);
    EXPECT_NE(stats->line().find(", 1 network of thin lines kept unasked"), std::string::npos);
}

TEST_F(VerifierGate, ScoresEqualToTheThresholdVeto) {
    install("verifier_centre_red.pt", "Verifier");
    install("verifier_centre_green.pt", "VerifierConfirm");
    // Both models score 153 / 255 for this mark; the threshold is that value.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, 153.0f / 255.0f).ptr;
    EnvGuard thr("DERODEDO_VERIFIER_THR", std::string(text, end));
    Frame f(200, 200);
    f.square(50, 50, 21, 0.9f, 153, 153);
    auto stats = Verifier::gate(f.prob, f.rgba, f.width, f.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->vetoed, 1);
    EXPECT_EQ(stats->confirmKept, 0);
    // One level lower scores below it.
    Frame g(200, 200);
    g.square(50, 50, 21, 0.9f, 152, 255);
    EXPECT_EQ(Verifier::gate(g.prob, g.rgba, g.width, g.height, true)->vetoed, 0);
}

TEST_F(VerifierGate, BatchesAtTheLimitAndDumps) {
    install("verifier_batch_size.pt", "Verifier");
    TempDir dump;
    EnvGuard dumpTo("DERODEDO_VERIFIER_DUMP", (dump.path() / "sub").string());
    Frame f(1200, 200);
    for (int k = 0; k < 33; ++k) f.square(10 + 35 * k, 60 + (k % 3) * 30, 20, 0.9f, 0);  // 400 px each
    auto stats = Verifier::gate(f.prob, f.rgba, f.width, f.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 33);
    EXPECT_EQ(stats->vetoed, 33);  // every score (32 or 1) is above 0.7
    // One call of 32 crops, then one of 1; a line per candidate in order.
    std::ifstream csv(dump.path() / "sub" / "cands.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "20,70,400,32");  // centroid (19.5 → 20, 69.5 → 70)
    EXPECT_EQ(lines[31].substr(lines[31].rfind(',')), ",32");
    EXPECT_EQ(lines[32].substr(lines[32].rfind(',')), ",1");
    EXPECT_EQ(std::filesystem::file_size(dump.path() / "sub" / "crops.f32"), 33u * 1048576u);
}

TEST_F(VerifierGate, SidecarBatchLimitSplitsCalls) {
    install("verifier_batch_size.pt", "Verifier", R"([{"inputs": [{"name": "crops", "shape": [4, 4, 256, 256]}]}])");
    TempDir dump;
    EnvGuard dumpTo("DERODEDO_VERIFIER_DUMP", dump.path().string());
    Frame f(400, 100);
    for (int k = 0; k < 6; ++k) f.square(10 + 60 * k, 40, 20, 0.9f, 0);
    ASSERT_TRUE(Verifier::gate(f.prob, f.rgba, f.width, f.height, true));
    EXPECT_EQ(Verifier::batchLimit(), 4);
    std::ifstream csv(dump.path() / "cands.csv");
    std::stringstream text;
    text << csv.rdbuf();
    EXPECT_EQ(text.str(), "20,50,400,4\n80,50,400,4\n140,50,400,4\n200,50,400,4\n260,50,400,2\n320,50,400,2\n");
}

TEST_F(VerifierGate, FailedPredictionKeepsEveryMark) {
    install("verifier_wrong_count.pt", "Verifier");
    Scene s;
    const auto before = s.prob;
    LogCapture log;
    EXPECT_FALSE(Verifier::gate(s.prob, s.rgba, s.width, s.height, true));
    EXPECT_EQ(s.prob, before);
    // The model loaded and its answer was refused, rather than no model.
    EXPECT_TRUE(log.contains("verifier: prediction failed; this frame keeps every mark")) << log.text();

    // A failing confirm model leaves the first opinion's vetoes standing:
    // the same vetoes as without one, so only the log tells it was asked.
    Verifier::testing::resetModels();
    install("verifier_centre_red.pt", "Verifier");
    install("verifier_wrong_count.pt", "VerifierConfirm");
    log.clear();
    auto stats = Verifier::gate(s.prob, s.rgba, s.width, s.height, true);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->vetoed, 2);
    EXPECT_EQ(stats->confirmKept, 0);
    EXPECT_EQ(log.count("verifier: the second opinion failed; the first model's vetoes stand"), 1u) << log.text();
    EXPECT_EQ(log.count(stats->line()), 1u) << log.text();
}

TEST_F(VerifierGate, NoModelCallWithoutAskedCandidates) {
    // The failing model would make any call fail: a result means no call.
    install("verifier_wrong_count.pt", "Verifier");
    Frame small(300, 300);
    small.square(10, 10, 17, 0.9f, 255);  // 289 px: too small
    const auto before = small.prob;
    auto none = Verifier::gate(small.prob, small.rgba, small.width, small.height, true);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->candidates, 0);
    EXPECT_EQ(none->vetoed, 0);
    EXPECT_EQ(none->vetoedPx, 0);
    EXPECT_EQ(small.prob, before);

    Frame line(600, 50);
    for (int x = 10; x < 590; ++x)
        for (int y = 20; y < 22; ++y) line.prob[line.at(x, y)] = 0.9f;
    auto onlyLines = Verifier::gate(line.prob, line.rgba, line.width, line.height, true);
    ASSERT_TRUE(onlyLines);
    EXPECT_EQ(onlyLines->candidates, 1);
    EXPECT_EQ(onlyLines->straightKept, 1);
}

TEST_F(VerifierGate, CancellationBeforeABatchLeavesTheMap) {
    install("verifier_centre_red.pt", "Verifier");
    Scene s;
    const auto before = s.prob;
    int asked = 0;
    EXPECT_FALSE(Verifier::gate(s.prob, s.rgba, s.width, s.height, true, [&] { ++asked; return false; }));
    EXPECT_GE(asked, 1);
    EXPECT_EQ(s.prob, before);

    // Cancelled while finding candidates, with nothing left to ask: statistics.
    Frame corner(600, 50);
    corner.square(0, 0, 20, 0.9f, 255);
    auto stats = Verifier::gate(corner.prob, corner.rgba, corner.width, corner.height, true, [] { return false; });
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->candidates, 0);
}

TEST_F(VerifierGate, ConcurrentGatesShareTheModel) {
    install("verifier_centre_red.pt", "Verifier");
    std::vector<Scene> scenes(4);
    std::vector<std::optional<Verifier::Stats>> results(scenes.size());
    std::vector<std::thread> lanes;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        lanes.emplace_back([&, i] {
            results[i] = Verifier::gate(scenes[i].prob, scenes[i].rgba, scenes[i].width, scenes[i].height, true);
        });
    for (auto& t : lanes) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->vetoed, 2);
    }
}

}  // namespace
}  // namespace derodedo
