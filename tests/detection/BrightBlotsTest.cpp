// Bright blots: a white fleck or chip of tens to hundreds of pixels on a
// print's tones or a negative's ground is found, and the road marks it
// whatever the net answers; a picture's lights (soft, in pairs, ringed,
// dim in the dark, a shaded ball, beside a pale area, on leaves, larger, long,
// a bar, below the picture's brightest) are left.

#include "BusyGround.h"
#include "DetectionTestSupport.h"
#include "detection/BrightBlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::Picture;

namespace {

constexpr int W = 240, H = 180;
// The fractions keep the shapes off the pixel grid. lay_ellipse truncates them, so the centre
// pixel is (120, 90), index 90 * 240 + 120 = 21720.
constexpr float cx = 120.3f, cy = 90.4f;

// Takes a colour per channel, for sepia and tinted grounds; tg::plain gives one level to all
// three.
Picture toned(float r, float g, float b) {
    Picture p(W, H);
    tg::fillBox(p, 0, 0, W - 1, H - 1, r, g, b);
    return p;
}

}  // namespace

TEST(BrightBlots, FindsAWhiteFleckOnAPrintOrANegative) {
    struct Case {
        const char* what;
        float ground[3];
        // Semi-axes a (the long one) and b in pixels, so a fleck covers about 3.14 * a * b: 63 px
        // for 5 by 4, 173 px for 11 by 5. An opacity of 0.5 lays level 250 over 70 as 160.
        float a, b, level, opacity;
    };
    const Case cases[] = {
        {"a white fleck on a print's mid grey", {140, 140, 140}, 8, 3, 245, 1.0f},
        {"a chip on a sepia print", {165, 135, 100}, 6, 4, 245, 1.0f},
        {"a speck on a print's light grey", {190, 190, 190}, 5, 4, 252, 1.0f},
        {"a see-through fleck on dark grey", {70, 70, 70}, 7, 4, 250, 0.5f},
        {"bright dust on a negative's dark ground", {35, 30, 40}, 7, 5, 240, 1.0f},
        {"a chip of 170 px", {120, 120, 120}, 11, 5, 240, 1.0f},
    };
    for (const Case& c : cases) {
        Picture p = toned(c.ground[0], c.ground[1], c.ground[2]);
        const int centre = tg::lay_ellipse(p, cx, cy, c.a, c.b, 0.5f, c.level, c.opacity);
        // Grain goes on last so that it covers fleck and ground alike; the fixed seed gives every
        // case the same grain.
        tg::grain(p, 2.5f, 41);
        const auto found = BrightBlots::find(p.rgba(), W, H);
        EXPECT_TRUE(tg::anyBlotHolds(found, centre)) << c.what;
        // This also fails on a blot found elsewhere in the picture. The bound is a circle on the
        // long semi-axis, so it is looser across the short one. It passes when nothing is found,
        // hence the check before it.
        for (const auto& blot : found)
            for (const int i : blot.pixels)
                EXPECT_LE(std::hypot(i % W - cx, i / W - cy), c.a + 3) << c.what << ": off the fleck";
    }
}

TEST(BrightBlots, LeavesAPicturesLights) {
    struct Case {
        const char* what;
        float ground;
        // A plain function pointer suffices: the lambdas capture nothing, as cx, cy, W and H are
        // namespace constants.
        void (*draw)(Picture&);
    };
    // The soft light's ramp of 3 spreads its edge from radius 8.5 to 11.5. The label's bar is 40
    // by 4, or 160 px, within the area of the flecks found above, so its area alone does not rule
    // it out.
    const Case cases[] = {
        {"a soft light", 90, [](Picture& p) { tg::lay_ellipse(p, cx, cy, 10, 10, 0.0f, 240, 1.0f, 3.0f); }},
        {"two lights side by side", 120,
         [](Picture& p) {
             tg::lay_ellipse(p, cx - 20, cy, 6, 4, 0.0f, 245, 1.0f);
             tg::lay_ellipse(p, cx + 20, cy, 6, 4, 0.0f, 245, 1.0f);
         }},
        {"a lamp's rim", 100,
         [](Picture& p) {
             tg::lay_ellipse(p, cx, cy, 9, 9, 0.0f, 245, 1.0f);
             // Laid second, at the ground's level, to cut the disc into a ring about 4 px wide.
             tg::lay_ellipse(p, cx, cy, 5, 5, 0.0f, 100, 1.0f);
         }},
        {"a dim light in the dark", 30, [](Picture& p) { tg::lay_ellipse(p, cx, cy, 7, 5, 0.0f, 110, 1.0f); }},
        {"a shaded ball", 60,
         [](Picture& p) {
             for (int y = 80; y <= 101; ++y)
                 for (int x = 110; x <= 131; ++x)
                     if (std::hypot(x - cx, y - cy) <= 10.5f) {
                         float* v = p.at(x, y);
                         // Falls from 250 at column 110 to 140 at column 130, still well above the
                         // ground of 60.
                         v[0] = v[1] = v[2] = 250.0f - 5.5f * static_cast<float>(x - 110);
                     }
         }},
        {"a light beside a pale area", 100,
         [](Picture& p) {
             // Leaves about three columns of ground between the light and the pale area.
             tg::fillBox(p, 130, 0, W - 1, H - 1, 240, 240, 240);
             tg::lay_ellipse(p, cx, cy, 6, 4, 0.0f, 245, 1.0f);
         }},
        {"a white fleck on leaves", 0,
         [](Picture& p) {
             // Replaces the whole picture, so the case's ground of 0 is never seen.
             p = tg::foliage(W, H, 5);
             tg::lay_ellipse(p, cx, cy, 7, 4, 0.5f, 245, 1.0f);
         }},
        {"a white stroke longer than a blot", 120, [](Picture& p) { tg::fillBox(p, 80, 89, 160, 91, 245, 245, 245); }},
        {"a white patch larger than a fleck", 120,
         [](Picture& p) { tg::lay_ellipse(p, cx, cy, 14, 7, 0.5f, 240, 1.0f); }},
        {"a label's white bar", 120, [](Picture& p) { tg::fillBox(p, 100, 89, 139, 92, 245, 245, 245); }},
        {"a pale patch below a bright sky", 80,
         [](Picture& p) {
             // The patch is 55 levels above its ground but 115 below this band.
             tg::fillBox(p, 0, 0, W - 1, 30, 250, 250, 250);
             tg::lay_ellipse(p, cx, cy + 20, 7, 5, 0.0f, 135, 1.0f);
         }},
    };
    for (const Case& c : cases) {
        Picture p = tg::plain(W, H, c.ground);
        c.draw(p);
        tg::grain(p, 2.5f, 41);
        EXPECT_TRUE(BrightBlots::find(p.rgba(), W, H).empty()) << c.what;
    }
}

TEST(BrightBlots, TheRoadMarksThemWhateverTheNetAnswers) {
    Picture p = tg::plain(W, H, 140);
    const int centre = tg::lay_ellipse(p, cx, cy, 8, 3, 0.5f, 245, 1.0f);
    tg::grain(p, 2.5f, 41);
    const auto rgba = p.rgba();
    // The run with the switch off shows that the mark depends on it.
    for (const bool on : {true, false})
        EXPECT_EQ(tg::mapWithoutNet(rgba, W, H, on)[static_cast<std::size_t>(centre)] > 0.95f, on)
            << (on ? "on" : "off");
}
