// Straight scratches: a scratch running the length of a picture through its
// changes of tone is marked over its length, bright or dark, along the
// frame's long or short side or at an angle, across a corner of the frame,
// down a soft edge of the picture, on a scan read brought down too; over
// plain ground, one that stands far off it; and on the road where the net
// answers for a stretch of it. The picture's own straight lines are left: a
// lamp's rod between its lamp and the ceiling, a door frame between two
// tones, a faint seam down a soft edge, a floor's seams, a web's thread, a
// lit wire at night, panelling, a short line, a faint line over plain
// ground, and on the road a line the net reads as picture all along.

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/StraightScratches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::Picture;

namespace {

// Bands of picture one above the other, each `band` rows tall, their tones
// as a landscape's or a room's change from sky to wall to floor. `shade`
// levels a pixel rise across the middle 80 columns (a soft edge of the
// picture running down it); `offsetRight` lifts the right half at once.
Picture bands(int w, int h, int band, float offsetRight = 0, float shade = 0) {
    static const float tones[] = {70, 150, 100, 190, 120, 160};
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float t = tones[(y / band) % 6] + (x >= w / 2 ? offsetRight : 0.0f) +
                            shade * static_cast<float>(std::clamp(x - w / 2, -40, 40));
            float* v = p.at(x, y);
            v[0] = v[1] = v[2] = t;
        }
    return p;
}

Picture transposedPicture(const Picture& p) {
    Picture t(p.h, p.w);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) std::copy_n(const_cast<Picture&>(p).at(x, y), 3, t.at(y, x));
    return t;
}

std::vector<int> transposedPixels(const std::vector<int>& pixels, int w, int h) {
    std::vector<int> out;
    for (const int k : pixels) out.push_back((k % w) * h + k / w);
    return out;
}

double foundShare(const std::vector<PlainBlots::Blot>& found, const std::vector<int>& pixels) {
    const auto n = std::count_if(pixels.begin(), pixels.end(), [&](int k) { return tg::anyBlotHolds(found, k); });
    return pixels.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(pixels.size());
}

// Found pixels farther than `reach` from the segment a to b.
int foundAway(const std::vector<PlainBlots::Blot>& found, int w, tg::Point a, tg::Point b, float reach) {
    int away = 0;
    for (const auto& blot : found)
        for (const int k : blot.pixels)
            away += tg::distanceToSegment({static_cast<float>(k % w), static_cast<float>(k / w)}, a, b) > reach;
    return away;
}

}  // namespace

TEST(StraightScratches, MarksAScratchThatRunsThroughThePicture) {
    struct Case {
        const char* what;
        float level, width;
        tg::Point a, b;  // at the picture's own pixel
        bool across;     // along the frame's other side
        int scale;
        float shade = 0;    // the ground's rise across the scratch, levels a pixel
        float plain = -1;   // the level of plain ground instead of bands, when set
    };
    const Case cases[] = {
        {"a white scratch on a print", 235, 2, {203, 40}, {215, 560}, false, 1},
        {"a dark scratch on a slide", 20, 1.5f, {203, 40}, {215, 560}, false, 1},
        {"a scratch along the frame's other side", 235, 2, {203, 40}, {215, 560}, true, 1},
        {"a scratch on a scan read at half its size", 20, 4, {203, 40}, {215, 560}, false, 2},
        {"a white scratch at an angle", 235, 2, {60, 40}, {340, 560}, false, 1},
        {"a dark scratch at 45°", 20, 2, {30, 100}, {370, 440}, true, 1},
        {"a white scratch down a soft edge of the picture", 235, 2, {198, 40}, {206, 560}, false, 1, 0.55f},
        {"a white scratch across a corner of the frame", 235, 2, {0, 280}, {270, 0}, false, 1},
        {"a white scratch over plain ground", 235, 2, {200, 40}, {205, 560}, false, 1, 0, 120},
        {"a dark scratch at an angle across a plain sky", 30, 2, {60, 40}, {340, 560}, false, 1, 0, 200},
    };
    for (const Case& c : cases) {
        const float s = static_cast<float>(c.scale);
        Picture p = c.plain >= 0 ? tg::plain(400 * c.scale, 600 * c.scale, c.plain)
                                 : bands(400 * c.scale, 600 * c.scale, 90 * c.scale, 0, c.shade);
        const tg::Point a{c.a.x * s, c.a.y * s}, b{c.b.x * s, c.b.y * s};
        const auto line = tg::layStroke(p, {a, b}, c.width, c.level);
        tg::grain(p, 2, 11);
        const Picture q = c.across ? transposedPicture(p) : p;
        const auto pixels = c.across ? transposedPixels(line, p.w, p.h) : line;
        const auto found = StraightScratches::find(q.rgba(), q.w, q.h, {.scale = static_cast<double>(c.scale)});
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_GE(foundShare(found, pixels), 0.9) << c.what;
        const tg::Point qa = c.across ? tg::Point{a.y, a.x} : a, qb = c.across ? tg::Point{b.y, b.x} : b;
        EXPECT_EQ(foundAway(found, q.w, qa, qb, 4 * s), 0) << c.what;
    }
}

TEST(StraightScratches, LeavesThePicturesOwnStraightLines) {
    struct Case {
        const char* what;
        std::function<Picture()> draw;
    };
    const Case cases[] = {
        {"a lamp's rod between the ceiling and its lamp",
         [] {
             Picture p(400, 600);
             for (int y = 0; y < p.h; ++y)  // a wall lit from above
                 for (int x = 0; x < p.w; ++x) std::fill_n(p.at(x, y), 3, 215.0f - y * 0.1f);
             tg::fillBox(p, 0, 0, 399, 49, 35, 35, 35);
             tg::layStroke(p, {{200, 45}, {200, 470}}, 2, 35);
             tg::lay_ellipse(p, 200, 500, 30, 30, 0, 35, 1);
             return p;
         }},
        {"a door frame between two tones",
         [] {
             Picture p = bands(400, 600, 90, 30);
             tg::layStroke(p, {{199, 40}, {199, 560}}, 2, 20);
             return p;
         }},
        {"a faint seam down a soft edge of the picture",
         [] {
             Picture p = bands(400, 600, 90, 0, 0.55f);
             for (int y = 40; y < 560; ++y)
                 for (const int x : {199, 200})
                     for (int c = 0; c < 3; ++c) p.at(x, y)[c] -= 16;
             return p;
         }},
        {"a floor's seams at an angle, over its light's slow fall",
         [] {
             Picture p(500, 600);
             for (int y = 0; y < p.h; ++y)
                 for (int x = 0; x < p.w; ++x) std::fill_n(p.at(x, y), 3, 200.0f - y * 0.1f);
             for (int k = 0; k < 3; ++k)
                 tg::layStroke(p, {{40.0f + 150 * k, 20}, {200.0f + 150 * k, 580}}, 1.5f, 110);
             return p;
         }},
        {"a web's thread that ends at its spider",
         [] {
             Picture p(500, 600);
             for (int y = 0; y < p.h; ++y)
                 for (int x = 0; x < p.w; ++x) std::fill_n(p.at(x, y), 3, 20.0f + y * 0.08f);
             tg::layStroke(p, {{60, 10}, {300, 470}}, 1.5f, 170);
             tg::lay_ellipse(p, 320, 515, 45, 45, 0, 150, 1);
             return p;
         }},
        {"a lit wire at an angle across a night sky and a roof",
         [] {
             Picture p(500, 600);
             for (int y = 0; y < p.h; ++y)
                 for (int x = 0; x < p.w; ++x) std::fill_n(p.at(x, y), 3, y < 320 ? 25.0f : 60.0f);
             tg::layStroke(p, {{80, 20}, {300, 580}}, 1.5f, 160);
             return p;
         }},
        {"panelling",
         [] {
             Picture p = bands(400, 600, 90);
             for (int k = 0; k < 6; ++k) tg::layStroke(p, {{80.0f + 45 * k, 30}, {80.0f + 45 * k, 570}}, 2, 30);
             return p;
         }},
        {"a short line", [] {
             Picture p = bands(400, 600, 90);
             tg::layStroke(p, {{200, 200}, {200, 400}}, 2, 235);
             return p;
         }},
        {"a faint line over plain ground",
         [] {
             Picture p = tg::plain(400, 600, 120);
             tg::layStroke(p, {{200, 40}, {205, 560}}, 2, 138);
             return p;
         }},
        {"a lit wire across a night sky",
         [] {
             Picture p = tg::plain(400, 600, 15);
             tg::layStroke(p, {{0, 300}, {399, 310}}, 2, 200);
             return p;
         }},
    };
    for (const Case& c : cases) {
        Picture p = c.draw();
        tg::grain(p, 2, 5);
        EXPECT_TRUE(StraightScratches::find(p.rgba(), p.w, p.h).empty()) << c.what;
    }
}

// On the road the pass carries the net's word: a scratch the net answers
// for over a stretch (below the default sensitivity, as the net reads a
// scratch crossing busy picture) is marked over its whole length; one the
// net reads as picture all along, as it does a pipe or a panel's seam, is
// not; and with the passes off nothing is.
TEST(StraightScratches, TheRoadMarksThemWhereTheNetAnswersForAStretch) {
    Picture p = bands(400, 600, 90);
    const auto line = tg::layStroke(p, {{200, 40}, {210, 560}}, 2, 235);
    tg::grain(p, 2, 3);
    struct Case {
        const char* what;
        float answer;  // the net's over the scratch's first 60 rows, 0 elsewhere
        bool passes, marked;
    };
    for (const Case c : {Case{"the net answers for a stretch", 0.4f, true, true},
                         Case{"the net reads it as picture", 0.0f, true, false},
                         Case{"the passes off", 0.4f, false, false}}) {
        // In the picture's own pixels, whatever the size of the copy read
        // (a small picture is read enlarged too).
        DetectionEngine engine(std::make_shared<tg::FunctionNet>([&](int x, int y, int w, int h) {
                                   const float u = x * 400.0f / w, v = y * 600.0f / h;
                                   return u >= 195 && u <= 215 && v >= 40 && v < 100 ? c.answer : 0.0f;
                               }),
                               "fake.pt");
        engine.setOptions({.plainBlots = c.passes});
        const auto map = engine.probabilityMapSRGB(p.rgba(), p.w, p.h, std::nullopt, false, {}, {});
        const auto marked = std::count_if(line.begin(), line.end(), [&](int k) { return map[k] > 0.95f; });
        EXPECT_EQ(marked >= static_cast<long>(line.size() * 9 / 10), c.marked) << c.what;
    }
}

TEST(StraightScratches, AStripTooThinToReadFindsNothing) {
    struct Case {
        int w, h;
        double scale;
    };
    for (const Case c : {Case{3000, 3, 1.0}, Case{3, 3000, 1.0}, Case{100, 100, 1.0}, Case{100000, 16, 27.8}}) {
        Picture p = bands(c.w, c.h, 90);
        EXPECT_TRUE(StraightScratches::find(p.rgba(), p.w, p.h, {.scale = c.scale}).empty()) << c.w << "x" << c.h;
    }
}
