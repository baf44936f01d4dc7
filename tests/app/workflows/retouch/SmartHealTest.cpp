// The Heal tool on a real state with a detector that scores dark pixels:
// the crop round the stroke, the first cutoff, the look and its adoption,
// the contrast rule, and = and - through the key handler.

#include "RetouchFixture.h"

#include "detection/DetectionEngine.h"
#include "detection/DetectorNet.h"

#include <gtest/gtest.h>

#include <cmath>

namespace derodedo::testing {
namespace {

// Scores every pixel whose red is below 60 at `dark`, the rest at 0.001.
class ScoreNet final : public DetectorNet {
public:
    explicit ScoreNet(float dark) : dark(dark) {}
    std::vector<float> probabilityTile(std::span<const std::uint8_t> rgba, int width, int height, int ox, int oy,
                                       int tile) override {
        std::vector<float> out(static_cast<std::size_t>(tile) * tile, 0.001f);
        for (int y = 0; y < tile && oy + y < height; ++y)
            for (int x = 0; x < tile && ox + x < width; ++x)
                if (rgba[(static_cast<std::size_t>(oy + y) * width + ox + x) * 4] < 60)
                    out[static_cast<std::size_t>(y) * tile + x] = dark;
        return out;
    }
    float dark;
};

class SmartHealTest : public RetouchTest {
protected:
    void start(std::optional<float> dark) {
        AppEnvironment env = environment();
        env.alerts = alerts;
        // The net's score alone: the fixture's speck on plain ground would
        // otherwise be a lone speck, marked whatever the net answers.
        if (dark) env.makeDetector = [d = *dark] {
            auto engine = std::make_shared<DetectionEngine>(std::make_shared<ScoreNet>(d), "score.pt");
            engine->setOptions({.plainBlots = false});
            return engine;
        };
        s = AppState::make(*store, std::move(env));
        loop.settle();
    }
    void key(const std::string& c) { s->handleKeyEvent(keyEvent(KeyEventType::keyDown, c, c == "=" ? 24 : 27)); }
    void heal(const std::vector<Point>& points, double r) {
        s->tool = Tool::smart;
        drag(points, r);
        ASSERT_TRUE(pump([&] { return s->statusMessage->find("looking closely") == std::string::npos; }));
    }
};

TEST_F(SmartHealTest, TheCropIsOneTileRoundTheStrokeShiftedInwardAtEdges) {
    struct Case {
        int lo, hi, limit;
        std::pair<int, int> crop;  // start, length
    };
    const std::vector<Case> cases = {
        {968, 1032, 4000, {489, 1024}},   // (1024 − 65) div 2 = 479 before
        {0, 40, 4000, {0, 1024}},         // at the left edge: shifted in
        {3950, 3999, 4000, {2976, 1024}}, // at the right edge
        {10, 50, 700, {0, 700}},          // narrower than a tile: the whole side
        {100, 1300, 4000, {100, 1201}},   // wider than a tile: kept
    };
    for (const auto& c : cases) EXPECT_EQ(BrushFacet::smartWiden(c.lo, c.hi, c.limit), c.crop) << c.lo << "-" << c.hi;
    EXPECT_FLOAT_EQ(BrushFacet::smartFirstCut(0.5), 0.1f);
    EXPECT_FLOAT_EQ(BrushFacet::smartFirstCut(0.05), 0.02f);
    EXPECT_FLOAT_EQ(BrushFacet::smartFirstCut(0.2), 0.07f);
}

TEST_F(SmartHealTest, ContrastMarksSpecksOfTenPixelsAndNotOfNine) {
    const int w = 64, h = 64;
    auto crop = [&](int pixels) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 128);
        for (int i = 0; i < pixels; ++i) {
            const std::size_t at = (static_cast<std::size_t>(30 + i / 5) * w + 30 + i % 5) * 4;
            px[at] = px[at + 1] = px[at + 2] = 100;
        }
        return px;
    };
    const Stamps stroke{{{32, 31}, 6}};
    for (auto [pixels, marked] : std::vector<std::pair<int, std::size_t>>{{9, 0}, {10, 10}}) {
        auto look = BrushFacet::smartLook(crop(pixels), 0, 0, w, h, std::vector<float>(w * h, 0.05f), stroke, 0.1f);
        EXPECT_EQ(look.marks.size(), marked) << pixels;
        EXPECT_EQ(look.byContrast, marked > 0);
        EXPECT_EQ(look.modelCount, 0);
        EXPECT_FLOAT_EQ(look.maxProb, 0.05f);
    }
    // With 64 or fewer pixels outside the stroke only the model marks.
    auto look = BrushFacet::smartLook(crop(10), 26, 26, 12, 12, std::vector<float>(144, 0.05f),
                                      {{{32, 31}, 20}}, 0.1f);
    EXPECT_TRUE(look.marks.empty());
}

// A loop drawn round a speck on a blade crosses the blade: the blade stands
// out from the blur as a speck does, but runs on past the stroke, and is
// picture. The speck's own pixels under the stroke are still marked.
TEST_F(SmartHealTest, ContrastLeavesABladeTheStrokeCrossesAndMarksTheSpeck) {
    const int w = 96, h = 96;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 160);
    auto paint = [&](int x, int y, std::uint8_t v) {
        const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
        px[at] = px[at + 1] = px[at + 2] = v;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 46; x <= 49; ++x) paint(x, y, 110);
    for (int y = 46; y <= 49; ++y)
        for (int x = 30; x <= 33; ++x) paint(x, y, 30);
    // The loop: a ring of stamps round (40, 48), through the blade and over
    // the speck.
    Stamps loop;
    for (int k = 0; k < 24; ++k) {
        const double a = k * 2 * 3.14159265358979 / 24;
        loop.push_back({{40 + 8 * std::cos(a), 48 + 8 * std::sin(a)}, 3});
    }
    const auto look = BrushFacet::smartLook(px, 0, 0, w, h, std::vector<float>(w * h, 0.05f), loop, 0.1f);
    for (int i : look.marks) EXPECT_LT(i % w, 42) << "marked " << i % w << "," << i / w;
    EXPECT_GE(look.marks.size(), 10u);
}

// The Heal tool put on a blot the model does not see: a loop drawn round it
// on a sky, and a stroke across it where it sits on a lip against the dark
// line of the mouth. The blot is marked; the loop's own ring of sky and the
// lips and the mouth the stroke crosses are not.
TEST_F(SmartHealTest, ContrastFindsTheBlotALoopRingsOrAStrokeCrosses) {
    struct Case {
        const char* what;
        double (*picture)(int x, int y);
        int cx, cy;
        double r;
        Stamps stamps;
    };
    const auto sky = [](int x, int y) { return 190.0 + 0.1 * y + 3 * std::sin(x / 17.0); };
    const auto lips = [](int x, int y) {
        if (x < 60 || x > 240) return 176.0;   // skin
        if (y >= 70 && y <= 96) return 112.0;  // upper lip
        if (y >= 97 && y <= 99) return 52.0;   // the mouth's line
        if (y >= 100 && y <= 128) return 118.0; // lower lip
        return 176.0;
    };
    Stamps loop, across;
    for (int k = 0; k < 40; ++k) {
        const double a = k * 2 * 3.14159265358979 / 40;
        loop.push_back({{150 + 22 * std::cos(a), 100 + 22 * std::sin(a)}, 5});
    }
    for (int x = 138; x <= 162; x += 3) across.push_back({{static_cast<double>(x), 106}, 12});
    const Case cases[] = {{"loop round a blot on a sky", sky, 150, 100, 7, loop},
                          {"stroke across a blot on a lip", lips, 150, 106, 6.6, across}};
    const int w = 300, h = 200;
    for (const auto& c : cases) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
        int blot = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool in = std::hypot(x - c.cx, y - c.cy) <= c.r;
                blot += in;
                std::uint32_t grain = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
                grain ^= grain >> 13, grain *= 0x5bd1e995u, grain ^= grain >> 15;
                const double v = in ? 22 : c.picture(x, y) + static_cast<double>(grain % 5) - 2;
                const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
                px[at] = px[at + 1] = px[at + 2] = static_cast<std::uint8_t>(v);
            }
        const auto look = BrushFacet::smartLook(px, 0, 0, w, h, std::vector<float>(w * h, 0.01f), c.stamps, 0.1f);
        int onBlot = 0, astray = 0;
        for (int i : look.marks) {
            const double d = std::hypot(i % w - c.cx, i / w - c.cy);
            if (d <= c.r) ++onBlot;
            else if (d > c.r + 2) ++astray;
        }
        EXPECT_GE(onBlot * 10, blot * 9) << c.what << ": " << onBlot << " of " << blot << " blot px marked";
        EXPECT_EQ(astray, 0) << c.what << ": " << astray << " px marked off the blot";
        EXPECT_TRUE(look.byContrast) << c.what;
    }
}

TEST_F(SmartHealTest, AStrokeMarksWhatTheModelSeesAndTheKeysMoveTheCutoff) {
    start(0.5f);
    auto doc = openScan(120, 90, false, {{60, 45}});
    blockHeals(doc);
    heal({{58, 45}, {62, 45}}, 4);
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(s->statusMessage.get(), "Heal: marked 9 px (full-res look, max 0.50)\u2014= grabs more, - fewer.");
    EXPECT_EQ(healRequests(doc, 9, 1, true), 1u);
    ASSERT_TRUE(s->smartSession);
    EXPECT_EQ(s->smartSession->undoDepth, 1);
    EXPECT_EQ(s->smartSession->cw, 120);  // the image is narrower than a tile
    EXPECT_TRUE(log.contains("heallook: "));

    // - tightens past the speck's score: nothing above it.
    for (int i = 0; i < 7; ++i) key("-");
    EXPECT_FLOAT_EQ(s->smartSession->cut, 0.9f);
    EXPECT_TRUE(doc->undoStack.empty());
    EXPECT_EQ(s->statusMessage.get(), "Smart tolerance 0.90\u2014nothing above it here. = loosens, - tightens.");
    // = loosens again and marks the speck as a new step once below 0.5.
    key("=");
    EXPECT_TRUE(doc->undoStack.empty());
    key("=");
    ASSERT_EQ(doc->undoStack.size(), 1u);
    EXPECT_EQ(s->statusMessage.get(), "Smart tolerance 0.46: 9 px. = loosens, - tightens.");
    EXPECT_FALSE(doc->editsCommitted);
    // Another step in between ends the session silently.
    s->tool = Tool::add;
    drag({{5, 5}}, 0.4);
    key("=");
    EXPECT_FALSE(s->smartSession);
    EXPECT_EQ(doc->undoStack.size(), 2u);
}

TEST_F(SmartHealTest, TheCutoffLadderStopsAtItsBounds) {
    start(0.95f);
    auto doc = openScan(120, 90);
    auto press = [&](bool looser, int n) {
        s->smartSession = SmartSession{doc->id, 0, 0, 120, 90, std::vector<float>(120 * 90, 0),
                                       std::vector<bool>(120 * 90, false), 0.1f, std::nullopt};
        for (int i = 0; i < n; ++i) s->adjustSmartCut(looser);
        return s->smartSession->cut;
    };
    EXPECT_NEAR(press(true, 8), 0.0068f, 0.0001f);
    EXPECT_FLOAT_EQ(press(true, 9), 0.005f);
    EXPECT_NEAR(press(false, 6), 0.753f, 0.001f);
    EXPECT_FLOAT_EQ(press(false, 7), 0.9f);
}

TEST_F(SmartHealTest, NothingDustLikeKeepsASessionWithNothingOnTheStack) {
    start(0.001f);
    auto doc = openScan(120, 90, false, {{60, 45}});
    heal({{60, 45}}, 4);
    EXPECT_EQ(s->statusMessage.get(), "Heal: even at full resolution the model sees nothing dust-like there\u2014Brush "
                                      "(B) it and commit for training.");
    ASSERT_TRUE(s->smartSession);
    EXPECT_FALSE(s->smartSession->undoDepth);
    EXPECT_TRUE(doc->undoStack.empty());
}

TEST_F(SmartHealTest, AStrokeOverMarkedFilmAddsNothing) {
    start(0.95f);
    auto doc = openScan(120, 90, false, {{60, 45}});
    doc->userMask.emplace(120 * 90, 1);
    doc->displayUser.emplace(doc->displayW * doc->displayH, 1);
    heal({{60, 45}}, 4);
    EXPECT_EQ(s->statusMessage.get(), "Heal: already marked.");
    EXPECT_TRUE(doc->undoStack.empty());
}

TEST_F(SmartHealTest, WithoutADetectorTheErrorIsShown) {
    start(std::nullopt);
    openScan(120, 90);
    s->tool = Tool::smart;
    drag({{60, 45}}, 4);
    ASSERT_TRUE(pump([&] { return s->statusMessage->find("looking closely") == std::string::npos; }));
    EXPECT_EQ(s->statusMessage.get(), "no detector");
}

}  // namespace
}  // namespace derodedo::testing
