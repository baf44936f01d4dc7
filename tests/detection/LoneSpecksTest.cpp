// Lone specks: a dot of a few pixels, dark or bright, sharp or soft, alone
// on plain ground under grain is found, and the road marks it whatever the
// net answers; what is not a lone speck on plain ground (grain, a field of
// stars, a street's lamps at night, a row of dots, a dot beside an edge or
// on leaves, a scratch, a larger blot) is left.

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/LoneSpecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::Picture;

namespace {

constexpr int W = 240, H = 180;

// A dot `diameter` px across at (cx, cy), laid `opacity` of the way to
// `level`; soft, its edge ramps over two pixels. Returns its centre pixel.
int dot(Picture& p, float cx, float cy, float diameter, float level, float opacity = 0.95f, bool soft = false) {
    return tg::lay_ellipse(p, cx, cy, diameter / 2, diameter / 2, 0.0f, level, opacity, soft ? 2.0f : 1.0f);
}

}  // namespace

TEST(LoneSpecks, FindsALoneSpeckDarkOrBrightOnPlainGround) {
    struct Case {
        const char* what;
        float ground, level, diameter, opacity;
        bool soft;
    };
    const Case cases[] = {
        {"a dark soft dot on a pale sky", 220, 10, 5, 0.95f, true},
        {"a grey soft dot on dark grey", 72, 40, 5, 0.7f, true},
        {"a dark sharp dot on mid grey", 150, 10, 7, 0.95f, false},
        {"a dark soft dot on brown", 92, 10, 9, 0.95f, true},
        {"a white speck on a dark print", 60, 250, 5, 0.9f, false},
        {"a white soft speck on mid grey", 140, 250, 8, 0.9f, true},
        {"a pinhole on a night sky", 25, 230, 4, 0.95f, false},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(W, H, c.ground);
        const int centre = dot(p, 120.3f, 90.4f, c.diameter, c.level, c.opacity, c.soft);
        tg::grain(p, 2.5f, 41);
        const auto found = LoneSpecks::find(p.rgba(), W, H);
        EXPECT_TRUE(tg::anyBlotHolds(found, centre)) << c.what;
        for (const auto& b : found)
            for (const int i : b.pixels)
                EXPECT_LE(std::hypot(i % W - 120.3, i / W - 90.4), c.diameter / 2 + 4) << c.what << ": off the dot";
    }
}

TEST(LoneSpecks, LeavesWhatIsNoLoneSpeckOnPlainGround) {
    struct Case {
        const char* what;
        float ground;
        void (*draw)(Picture&);
    };
    const Case cases[] = {
        {"heavy grain alone", 120, [](Picture& p) { tg::grain(p, 2.5f, 7); }},
        {"a field of stars", 20,
         [](Picture& p) {
             std::mt19937 rng(9);
             std::uniform_real_distribution<float> x(30, W - 30), y(30, H - 30);
             for (int k = 0; k < 30; ++k) dot(p, x(rng), y(rng), 4, 240);
         }},
        {"a street's lamps at night", 20,
         [](Picture& p) {
             for (int k = 0; k < 3; ++k) dot(p, 50.3f + 70 * k, 90.4f, 5, 240);
         }},
        {"three dots in a row", 200,
         [](Picture& p) {
             for (int k = 0; k < 3; ++k) dot(p, 90.3f + 25 * k, 90.4f, 5, 20);
         }},
        {"a dot beside an edge",
         150,
         [](Picture& p) {
             tg::fillBox(p, 0, 0, 114, H - 1, 60, 60, 60);
             dot(p, 120.3f, 90.4f, 5, 10);
         }},
        {"a dot on leaves", 0,
         [](Picture& p) {
             p = tg::foliage(W, H, 5);
             dot(p, 120.3f, 90.4f, 6, 10);
         }},
        {"a scratch", 180, [](Picture& p) { tg::fillBox(p, 119, 0, 120, H - 1, 30, 30, 30); }},
        {"a larger blot", 180, [](Picture& p) { dot(p, 120.3f, 90.4f, 20, 15); }},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(W, H, c.ground);
        c.draw(p);
        tg::grain(p, 2.5f, 41);
        EXPECT_TRUE(LoneSpecks::find(p.rgba(), W, H).empty()) << c.what;
    }
}

TEST(LoneSpecks, TheRoadMarksThemWhateverTheNetAnswers) {
    Picture p = tg::plain(W, H, 200);
    const int centre = dot(p, 120.3f, 90.4f, 6, 20, 0.95f, true);
    tg::grain(p, 2.5f, 41);
    const auto rgba = p.rgba();
    for (const bool on : {true, false})
        EXPECT_EQ(tg::mapWithoutNet(rgba, W, H, on)[static_cast<std::size_t>(centre)] > 0.95f, on)
            << (on ? "on" : "off");
}
