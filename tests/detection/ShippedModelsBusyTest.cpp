// The shipped film detector through the whole road on what people scan and
// what it used to get wrong there: opaque black blots on a busy subject
// (leaves, a machine) are marked whole, and a picture's thin uprights that
// run between two pieces of it (a lamp post from the ground to its lamp, a
// mast from a roof into the sky) are left whole, while a scratch across the
// same sky is marked.
//
// The blots on busy ground are what the shipped detector still leaves (it
// reads a black blot among leaves or machine parts as picture); they stay
// disabled until a model marks them, and are run by hand with
// --gtest_also_run_disabled_tests when one is tried. The plain-blot pass
// marks four of the machine's six blots; the leaves' lie on the foliage's
// own shadow, less than 40 levels above them, and two of the machine's
// against its dark seams and shading, where it does not reach. The net
// reads the scratch across the sky as a wire; the straight scratches' pass
// marks it, since it stands far off the sky and runs into no picture.

#include "BusyGround.h"
#include "ShippedRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;

namespace {

constexpr int W = 720, H = 540;

double shareMarked(const std::vector<float>& map, const std::vector<int>& pixels) {
    const auto on = std::count_if(pixels.begin(), pixels.end(), [&](int i) { return map[static_cast<std::size_t>(i)] > 0.5f; });
    return static_cast<double>(on) / static_cast<double>(pixels.size());
}

}  // namespace

TEST(ShippedModelsBusy, DISABLED_OpaqueBlackBlotsOnABusySubjectAreMarkedWhole) {
    struct Blot {
        float x, y, area;
    };
    const Blot blots[] = {{110.4f, 120.7f, 100}, {300.6f, 140.2f, 160}, {520.3f, 110.5f, 230},
                          {160.5f, 400.4f, 300}, {420.2f, 380.6f, 130}, {620.7f, 420.3f, 260}};
    for (const bool leaves : {true, false}) {
        tg::Picture p = leaves ? tg::foliage(W, H, 31) : tg::machine(W, H, 32);
        tg::grain(p, 3.0f, 33);
        std::vector<std::vector<int>> own;
        unsigned seed = 40;
        for (const Blot& b : blots) own.push_back(tg::lay_blot(p, b.x, b.y, b.area, 14.0f, seed++));
        const auto map = tg::shippedRoadMap(p.rgba(), W, H);
        for (std::size_t k = 0; k < own.size(); ++k)
            EXPECT_GE(shareMarked(map, own[k]), 0.9)
                << (leaves ? "leaves" : "a machine") << ": the blot of " << blots[k].area << " px at " << blots[k].x
                << ", " << blots[k].y;
    }
}

namespace {

// A sky from pale blue at the top to paler at the horizon, a dark ground
// along the bottom, a roof on the right; film grain over it all.
tg::Picture skyline() {
    tg::Picture p(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* v = p.at(x, y);
            const float t = static_cast<float>(y) / H;
            v[0] = 150 + 60 * t, v[1] = 185 + 40 * t, v[2] = 235 + 10 * t;
            if (y >= H - 50) v[0] = 60, v[1] = 62, v[2] = 55;  // the ground
            const int ridge = H - 170 + std::abs(x - 560) / 2;  // the roof's two slopes
            if (x >= 430 && y >= ridge) v[0] = 95, v[1] = 55, v[2] = 45;
        }
    return p;
}

void fill(tg::Picture& p, int x0, int y0, int x1, int y1, float r, float g, float b) {
    for (int y = std::max(0, y0); y <= std::min(H - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(W - 1, x1); ++x) {
            float* v = p.at(x, y);
            v[0] = r, v[1] = g, v[2] = b;
        }
}

long marksIn(const std::vector<float>& map, int x0, int y0, int x1, int y1) {
    long on = 0;
    for (int y = std::max(0, y0); y <= std::min(H - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(W - 1, x1); ++x) on += map[static_cast<std::size_t>(y) * W + x] > 0.5f;
    return on;
}

}  // namespace

namespace {

// The lamp post: a 5 px pole shaded across, from the ground to a lamp head
// with a lit glass under its cap. The mast: 3 px from the roof's ridge 160 px
// into the sky, two cross-bars near its top.
void layUprights(tg::Picture& p) {
    for (int y = 150; y < H - 50; ++y)
        for (int x = 180; x < 185; ++x) {
            float* v = p.at(x, y);
            v[0] = v[1] = v[2] = 70.0f - 8.0f * static_cast<float>(x - 180);
        }
    fill(p, 168, 128, 196, 136, 40, 40, 42);
    fill(p, 171, 137, 193, 149, 235, 225, 180);
    const int ridge = H - 170;
    fill(p, 559, ridge - 160, 561, ridge, 55, 55, 60);
    fill(p, 545, ridge - 150, 575, ridge - 149, 55, 55, 60);
    fill(p, 550, ridge - 120, 570, ridge - 119, 55, 55, 60);
}

// A scratch across the sky, from the frame's left edge to its top, 2 px wide
// and dark as dust; its pixels at least half covered.
std::vector<int> layScratch(tg::Picture& p) {
    std::vector<int> scratch;
    for (int x = 0; x < 330; ++x) {
        const float c = 300.0f - 0.9f * x;
        for (int y = static_cast<int>(c) - 2; y <= static_cast<int>(c) + 2; ++y) {
            if (y < 0 || y >= H) continue;
            const float cover = std::clamp(1.5f - std::abs(y - c), 0.0f, 1.0f);
            if (cover <= 0) continue;
            float* v = p.at(x, y);
            for (int k = 0; k < 3; ++k) v[k] += (30.0f - v[k]) * 0.85f * cover;
            if (cover >= 0.5f) scratch.push_back(y * W + x);
        }
    }
    return scratch;
}

}  // namespace

TEST(ShippedModelsBusy, ALampPostAndAMastOverASkyAreLeftWhole) {
    tg::Picture p = skyline();
    layUprights(p);
    tg::grain(p, 2.5f, 51);
    const auto map = tg::shippedRoadMap(p.rgba(), W, H);
    const int ridge = H - 170;
    EXPECT_LE(marksIn(map, 164, 124, 200, H - 45), 12) << "the lamp post";
    EXPECT_LE(marksIn(map, 541, ridge - 164, 579, ridge + 4), 12) << "the mast";
}

TEST(ShippedModelsBusy, AScratchAcrossTheSkyBesideTheUprightsIsMarked) {
    tg::Picture p = skyline();
    layUprights(p);
    const auto scratch = layScratch(p);
    tg::grain(p, 2.5f, 51);
    const auto map = tg::shippedRoadMap(p.rgba(), W, H);
    EXPECT_GE(shareMarked(map, scratch), 0.8) << "the scratch across the sky";
}
