// Plain blots: an opaque black blot that stands out of the picture round it
// is found whole on plain and on busy ground, also where it lies on a thin
// dark line, and the road marks it whatever the net answers; the picture's
// own darks (a word's letters, a ring, a drawn outline, a slot, a shaded or
// coloured dark, a dark patch on dark ground, what lies along the frame) are
// left.

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/DetectionEngine.h"
#include "detection/PlainBlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::fillBox;
using tg::Picture;

namespace {

constexpr int W = 400, H = 300;

// The share of the blot's pixels that the blots found cover.
double cover(const std::vector<PlainBlots::Blot>& found, const std::vector<int>& blot) {
    std::set<int> marked;
    for (const auto& b : found) marked.insert(b.pixels.begin(), b.pixels.end());
    const auto hit = std::count_if(blot.begin(), blot.end(), [&](int i) { return marked.count(i) > 0; });
    return static_cast<double>(hit) / static_cast<double>(blot.size());
}

}  // namespace

TEST(PlainBlots, FindsAnOpaqueBlackBlotWholeOnPlainAndBusyGround) {
    struct Case {
        const char* ground;
        float x, y, area;
    };
    // The machine's blots lie inside its bands, one of them across a seam.
    const Case cases[] = {{"plain", 200.4f, 150.6f, 60},  {"plain", 120.3f, 90.2f, 300},
                          {"machine", 300.6f, 140.2f, 160}, {"machine", 520.3f, 110.5f, 230},
                          {"seam", 200.5f, 150.5f, 150}};
    for (const Case& c : cases) {
        const std::string ground = c.ground;
        const int w = ground == "machine" ? 720 : W, h = ground == "machine" ? 540 : H;
        Picture p = ground == "machine" ? tg::machine(w, h, 32) : tg::plain(W, H, 150);
        if (ground == "seam") fillBox(p, 0, 150, W - 1, 150, 20, 20, 20);
        tg::grain(p, 3.0f, 33);
        const auto own = tg::lay_blot(p, c.x, c.y, c.area, 14.0f, 40);
        const auto found = PlainBlots::find(p.rgba(), w, h);
        EXPECT_GE(cover(found, own), 0.9) << c.ground << ": the blot of " << c.area << " px";
    }
}

TEST(PlainBlots, LeavesThePicturesOwnDarks) {
    struct Case {
        const char* what;
        void (*draw)(Picture&);
    };
    const Case cases[] = {
        {"the machine's clean parts", [](Picture& p) { p = tg::machine(W, H, 32); }},
        {"a word's letters in a row",
         [](Picture& p) {
             for (int k = 0; k < 5; ++k) fillBox(p, 100 + 22 * k, 140, 112 + 22 * k, 158, 12, 12, 12);
         }},
        {"a ring",
         [](Picture& p) {
             fillBox(p, 180, 130, 204, 154, 12, 12, 12);
             fillBox(p, 188, 138, 196, 146, 150, 150, 150);
         }},
        {"a shaded dark",
         [](Picture& p) {
             for (int x = 180; x <= 204; ++x) {
                 const float v = 0.8f * static_cast<float>(x - 180);
                 fillBox(p, x, 130, x, 150, v, v, v);
             }
         }},
        {"a slot", [](Picture& p) { fillBox(p, 200, 130, 202, 145, 12, 12, 12); }},
        {"a dark red", [](Picture& p) { fillBox(p, 180, 130, 200, 150, 50, 8, 8); }},
        {"a drawn outline",
         [](Picture& p) {
             for (int y = 100; y < 200; ++y)
                 for (int x = 150; x < 250; ++x) {
                     const double r = std::hypot(x - 200.0, y - 150.0), a = std::atan2(y - 150.0, x - 200.0);
                     if (std::abs(r - 30) <= 2.5 && a >= 0 && a <= 1.8) fillBox(p, x, y, x, y, 12, 12, 12);
                 }
         }},
        {"a black patch on dark ground",
         [](Picture& p) {
             fillBox(p, 150, 100, 250, 200, 40, 40, 40);
             fillBox(p, 190, 140, 206, 156, 12, 12, 12);
         }},
        {"a black patch along the frame", [](Picture& p) { fillBox(p, 0, 130, 14, 150, 12, 12, 12); }},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(W, H, 150);
        c.draw(p);
        tg::grain(p, 1.0f, 33);
        EXPECT_TRUE(PlainBlots::find(p.rgba(), W, H).empty()) << c.what;
    }
}

TEST(PlainBlots, TheRoadMarksThemWhateverTheNetAnswers) {
    Picture p = tg::plain(W, H, 150);
    tg::grain(p, 3.0f, 33);
    const auto own = tg::lay_blot(p, 200.5f, 150.5f, 200, 14.0f, 40);
    const auto rgba = p.rgba();
    for (const bool on : {true, false}) {
        const auto map = tg::mapWithoutNet(rgba, W, H, on);
        const auto marked =
            std::count_if(own.begin(), own.end(), [&](int i) { return map[static_cast<std::size_t>(i)] > 0.95f; });
        if (on)
            EXPECT_EQ(marked, static_cast<long>(own.size()));
        else
            EXPECT_EQ(marked, 0);
    }
}
