// Strokes grown whole: a hair, a crack or a scratch the map marks over a
// stretch is marked over its whole length, on a print, a negative, a scan
// read brought down or one whose hairs are as wide as a film scanner draws
// them; what is left alone: a web's strands, a hair on grass, a
// faint line, a mark of a few pixels, a line too long for a stroke, and the
// picture line a hair crosses (the hair goes on past it).

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/StrokeGrowth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::Picture;
using tg::Point;
using tg::distanceToSegment;
using tg::layStroke;

namespace {

// A hair's gentle curve from (x0, y0) to (x1, y1).
std::vector<Point> curve(float x0, float y0, float x1, float y1, float bow, int steps = 40) {
    std::vector<Point> out;
    for (int k = 0; k <= steps; ++k) {
        const float t = static_cast<float>(k) / steps;
        out.push_back({x0 + t * (x1 - x0) + bow * std::sin(3.14159f * t) * 0.6f,
                       y0 + t * (y1 - y0) + bow * std::sin(6.28318f * t)});
    }
    return out;
}

// The map marks, at `answer`, the stroke's pixels within the box.
std::vector<float> markedStretch(const Picture& p, const std::vector<int>& stroke, int x0, int y0, int x1, int y1,
                                 float answer = 0.8f) {
    std::vector<float> map(static_cast<std::size_t>(p.w) * p.h, 0.05f);
    for (const int k : stroke) {
        const int x = k % p.w, y = k / p.w;
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1) map[static_cast<std::size_t>(k)] = answer;
    }
    return map;
}

double markedShare(const std::vector<float>& map, const std::vector<int>& pixels) {
    const auto n = std::count_if(pixels.begin(), pixels.end(),
                                 [&](int k) { return map[static_cast<std::size_t>(k)] > 0.5f; });
    return pixels.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(pixels.size());
}

// Marked pixels farther than `reach` from every pixel of `near`.
int markedAway(const std::vector<float>& map, int w, int h, const std::vector<int>& near, int reach) {
    std::vector<std::uint8_t> close(static_cast<std::size_t>(w) * h, 0);
    for (const int k : near)
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int x = k % w + dx, y = k / w + dy;
                if (x >= 0 && y >= 0 && x < w && y < h) close[static_cast<std::size_t>(y) * w + x] = 1;
            }
    int away = 0;
    for (std::size_t i = 0; i < map.size(); ++i) away += map[i] > 0.5f && !close[i];
    return away;
}

}  // namespace

TEST(StrokeGrowth, MarksAStrokeMarkedInPartOverItsWholeLength) {
    struct Case {
        const char* what;
        float ground, level, width, grainLevels;
        std::vector<Point> line;
        double scale;
    };
    const Case cases[] = {
        {"a dark hair on a pale wall", 190, 40, 2, 2, curve(30, 20, 200, 160, 25), 1},
        {"a white crack on a print's mid grey", 110, 230, 2, 2,
         {{20, 40}, {60, 55}, {85, 50}, {120, 90}, {150, 95}, {190, 140}, {220, 150}}, 1},
        {"a bright scratch on a negative's dark ground", 50, 160, 2, 3, {{10, 170}, {230, 10}}, 1},
        {"a hair on a scan read at half its size", 180, 30, 4, 2, curve(20, 20, 220, 150, 20), 2},
        {"a hair as wide as a film scanner draws it", 190, 35, 7, 2, curve(30, 20, 200, 160, 25), 1},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(240, 180, c.ground);
        const auto stroke = layStroke(p, c.line, c.width, c.level);
        tg::grain(p, c.grainLevels, 7);
        // The net answered over a stretch at the picture's middle only.
        auto map = markedStretch(p, stroke, 100, 0, 140, 179);
        ASSERT_LT(markedShare(map, stroke), 0.35) << c.what;
        const auto grown = StrokeGrowth::grow(map, p.rgba(), p.w, p.h, {.scale = c.scale});
        EXPECT_EQ(grown.strokes, 1) << c.what;
        EXPECT_GE(markedShare(map, stroke), 0.95) << c.what;
        EXPECT_EQ(markedAway(map, p.w, p.h, stroke, 2), 0) << c.what;
    }
}

TEST(StrokeGrowth, LeavesWhatIsNoLoneStroke) {
    const auto hairOn = [](Picture& p) { return layStroke(p, curve(30, 20, 200, 160, 25), 2, 40); };
    struct Case {
        const char* what;
        std::function<std::vector<int>(Picture&)> draw;  // returns the stroke the map marks a stretch of
        int width = 240, height = 180;
    };
    const Case cases[] = {
        {"a web's strands",
         [](Picture& p) {
             std::vector<int> strand;
             for (int k = 0; k < 4; ++k) {
                 const auto a = layStroke(p, {{80, 45.0f + 28 * k}, {180, 50.0f + 28 * k}}, 1.5f, 60);
                 layStroke(p, {{85.0f + 30 * k, 40}, {90.0f + 30 * k, 140}}, 1.5f, 60);
                 if (k == 1) strand = a;
             }
             return strand;
         }},
        {"a hair on grass",
         [&](Picture& p) {
             // Blades all round the hair, none touching it.
             const auto hair = curve(30, 20, 200, 160, 25);
             const auto nearHair = [&](Point q) {
                 for (std::size_t k = 0; k + 1 < hair.size(); ++k)
                     if (distanceToSegment(q, hair[k], hair[k + 1]) < 5) return true;
                 return false;
             };
             std::mt19937 rng(5);
             std::uniform_real_distribution<float> u(0, 1);
             for (int k = 0; k < 400; ++k) {
                 const float x = 240 * u(rng), y = 180 * u(rng), a = 6.28318f * u(rng), len = 8 + 12 * u(rng);
                 const Point end{x + len * std::cos(a), y + len * std::sin(a)};
                 bool clear = true;
                 for (int t = 0; t <= 8 && clear; ++t)
                     clear = !nearHair({x + (end.x - x) * t / 8, y + (end.y - y) * t / 8});
                 if (clear) layStroke(p, {{x, y}, end}, 1.5f, 70 + 40 * u(rng));
             }
             return hairOn(p);
         }},
        {"a faint hair", [](Picture& p) { return layStroke(p, curve(30, 20, 200, 160, 25), 2, 160); }},
        {"a line too long for a stroke",
         [](Picture& p) { return layStroke(p, {{5, 150}, {1995, 20}}, 2, 40); }, 2000, 180},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(c.width, c.height, 190);
        const auto stroke = c.draw(p);
        tg::grain(p, 2, 9);
        auto map = markedStretch(p, stroke, 100, 0, 140, c.height - 1);
        const auto before = map;
        const auto grown = StrokeGrowth::grow(map, p.rgba(), p.w, p.h);
        EXPECT_EQ(grown.strokes, 0) << c.what;
        EXPECT_EQ(map, before) << c.what;
    }
    // Six pixels marked are too few to say the net took the line for damage.
    Picture p = tg::plain(240, 180, 190);
    const auto stroke = hairOn(p);
    tg::grain(p, 2, 9);
    auto map = markedStretch(p, stroke, 100, 0, 101, 179);
    EXPECT_EQ(StrokeGrowth::grow(map, p.rgba(), p.w, p.h).strokes, 0) << "a mark of a few pixels";
}

TEST(StrokeGrowth, AHairGrowsOnPastTheLineItCrossesAndNotAlongIt) {
    Picture p = tg::plain(240, 180, 185);
    const auto pole = layStroke(p, {{150, 0}, {150, 179}}, 2, 60);
    const auto hair = layStroke(p, curve(20, 30, 230, 150, 15), 2, 35);
    tg::grain(p, 2, 3);
    int crossing = 0, n = 0;  // the row the hair crosses the pole at
    for (const int k : hair)
        if (std::abs(k % p.w - 150) <= 1) crossing += k / p.w, ++n;
    ASSERT_GT(n, 0);
    crossing /= n;
    auto map = markedStretch(p, hair, 60, 0, 110, 179);
    StrokeGrowth::grow(map, p.rgba(), p.w, p.h);
    std::vector<int> poleAway;  // the pole beyond the crossing
    for (const int k : pole)
        if (std::abs(k / p.w - crossing) > 10) poleAway.push_back(k);
    EXPECT_GE(markedShare(map, hair), 0.95);
    EXPECT_LT(markedShare(map, poleAway), 0.02);
}

// A fibre the net only nearly marks is marked whole where it is as plain as
// ink on a wall; what the net hesitates over for a reason is left: a faint
// answer, a grey line, a bright one (a wire's glint, lettering lit on a
// dark ground) and a coloured one (the shadow between two fruits).
TEST(StrokeGrowth, AFibreTheNetNearlyMarksIsMarkedWholeWhereItIsPlain) {
    const auto fibre = [](Picture& p, float level) {
        auto on = layStroke(p, curve(40, 30, 200, 150, 20), 2.5f, level);
        const auto branch = layStroke(p, {{120, 90}, {150, 40}, {175, 35}}, 2.0f, level);
        on.insert(on.end(), branch.begin(), branch.end());
        return on;
    };
    struct Case {
        const char* what;
        float ground, level, answer;
        bool coloured, marked;
    };
    const Case cases[] = {
        {"a black fibre on a pale wall", 190, 25, 0.4f, false, true},
        {"a black fibre the net reads faintly", 190, 25, 0.2f, false, false},
        {"a grey fibre", 190, 145, 0.4f, false, false},
        {"a bright line on a dark ground", 60, 235, 0.4f, false, false},
        {"a brown line", 190, 25, 0.4f, true, false},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(240, 180, c.ground);
        const auto stroke = fibre(p, c.level);
        if (c.coloured)
            for (const int k : stroke) {
                float* v = p.at(k % p.w, k / p.w);
                v[0] = 110, v[1] = 55, v[2] = 15;
            }
        tg::grain(p, 2, 11);
        // The net's answer over the fibre's middle, below what it marks.
        auto map = markedStretch(p, stroke, 90, 0, 150, 179, c.answer);
        ASSERT_LT(markedShare(map, stroke), 0.01) << c.what;
        StrokeGrowth::grow(map, p.rgba(), p.w, p.h);
        EXPECT_EQ(markedShare(map, stroke) >= 0.95, c.marked) << c.what << ": " << markedShare(map, stroke);
        EXPECT_EQ(markedAway(map, p.w, p.h, stroke, 2), 0) << c.what;
    }
}

TEST(StrokeGrowth, TheRoadGrowsWhatTheNetMarksInPart) {
    Picture p = tg::plain(240, 180, 190);
    const auto hair = layStroke(p, curve(30, 20, 200, 160, 25), 2, 40);
    tg::grain(p, 2, 7);
    std::vector<std::uint8_t> onHair(static_cast<std::size_t>(p.w) * p.h, 0);
    for (const int k : hair) onHair[static_cast<std::size_t>(k)] = 1;
    // In the picture's own pixels whatever copy the road gives the net.
    const auto net = std::make_shared<tg::FunctionNet>([&](int x, int y, int w, int h) {
        const int u = x * p.w / w, v = y * p.h / h;
        return u >= 100 && u <= 140 && onHair[static_cast<std::size_t>(v) * p.w + u] ? 0.9f : 0.0f;
    });
    for (const bool on : {true, false}) {
        DetectionEngine engine(net, "fake.pt");
        engine.setOptions({.plainBlots = on});
        const auto map = engine.probabilityMapSRGB(p.rgba(), p.w, p.h, std::nullopt, false, {}, {});
        EXPECT_EQ(markedShare(map, hair) >= 0.95, on) << (on ? "on" : "off");
    }
}
