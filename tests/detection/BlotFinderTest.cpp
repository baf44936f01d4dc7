// The blot finder proposes every opaque blot a person sees at a glance,
// dark or bright, on plain and on busy ground, and covers it whole with the
// pixels it would mark; it proposes nothing on plain ground under grain.

#include "BusyGround.h"
#include "detection/BlotFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace derodedo;
namespace tg = derodedo::testing;
using tg::Picture;

namespace {

constexpr int W = 400, H = 300;

Picture plain(float level) { return tg::plain(W, H, level); }

// The largest share of the blot's pixels that one proposed spot would mark.
double bestCover(const std::vector<std::uint8_t>& rgba, const std::vector<int>& blot) {
    const std::set<int> own(blot.begin(), blot.end());
    double best = 0;
    for (const auto& spot : BlotFinder::find(rgba, W, H)) {
        const auto px = BlotFinder::pixels(spot, rgba, W, H);
        const auto hit = std::count_if(px.begin(), px.end(), [&](int i) { return own.count(i) > 0; });
        best = std::max(best, static_cast<double>(hit) / static_cast<double>(own.size()));
    }
    return best;
}

}  // namespace

TEST(BlotFinder, ProposesAnOpaqueBlotWholeOnAnyGround) {
    struct Case {
        const char* ground;
        float level;  // the blot's
        float area;
    };
    const Case cases[] = {{"plain", 15, 60},    {"plain", 245, 150},  {"foliage", 12, 120}, {"foliage", 12, 300},
                          {"foliage", 240, 200}, {"machine", 15, 150}, {"machine", 245, 250}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const std::string g = c.ground;
        Picture p = g == "plain" ? plain(140) : g == "foliage" ? tg::foliage(W, H, seed) : tg::machine(W, H, seed);
        tg::grain(p, 3.0f, seed + 100);
        const auto blot = tg::lay_blot(p, 200.3f, 150.6f, c.area, c.level, seed + 200);
        EXPECT_GE(bestCover(p.rgba(), blot), 0.9) << c.ground << ", level " << c.level << ", " << c.area << " px";
        ++seed;
    }
}

TEST(BlotFinder, ProposesNothingOnPlainGroundUnderGrain) {
    Picture p = plain(120);
    tg::grain(p, 4.0f, 5);
    EXPECT_TRUE(BlotFinder::find(p.rgba(), W, H).empty());
}

TEST(BlotFinder, MarksTheBlotAndNotItsGround) {
    Picture p = plain(160);
    tg::grain(p, 2.0f, 6);
    const auto blot = tg::lay_blot(p, 120.5f, 90.5f, 200, 20, 7);
    const auto rgba = p.rgba();
    const auto spots = BlotFinder::find(rgba, W, H);
    ASSERT_FALSE(spots.empty());
    // Within two pixels of the blot: its soft edge and the one pixel grown.
    std::vector<std::uint8_t> near(static_cast<std::size_t>(W) * H, 0);
    for (int i : blot)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = i % W + dx, y = i / W + dy;
                if (x >= 0 && y >= 0 && x < W && y < H) near[static_cast<std::size_t>(y) * W + x] = 1;
            }
    // The spot on the blot (others round it, a bright halo of ground beside
    // the dark blot among them, are the judge's to turn down).
    const std::set<int> own(blot.begin(), blot.end());
    std::vector<int> best;
    std::size_t most = 0;
    for (const auto& spot : spots) {
        auto px = BlotFinder::pixels(spot, rgba, W, H);
        const auto hit = static_cast<std::size_t>(std::count_if(px.begin(), px.end(), [&](int i) { return own.count(i) > 0; }));
        if (hit > most) most = hit, best = std::move(px);
    }
    ASSERT_GE(most * 10, own.size() * 9);
    for (int i : best) EXPECT_TRUE(near[static_cast<std::size_t>(i)]) << i % W << "," << i / W;
}

TEST(BlotFinder, APictureTooSmallForAnySpotGivesNone) {
    const std::vector<std::uint8_t> rgba(static_cast<std::size_t>(10) * 400 * 4, 128);
    EXPECT_TRUE(BlotFinder::find(rgba, 10, 400).empty());
    EXPECT_TRUE(BlotFinder::find(rgba, 400, 10).empty());
}
