#include "detection/extras/ChainBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace derodedo::ChainBridge {
namespace {

constexpr int W = 400, H = 200;

struct Mask {
    std::vector<std::uint8_t> m = std::vector<std::uint8_t>(std::size_t(W) * H, 0);
    // A horizontal stroke 3 pixels thick over columns x0 ... x1 - 1.
    Mask& stroke(int x0, int x1, int y = 100) {
        for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int x = x0; x < x1; ++x) m[std::size_t(yy) * W + std::size_t(x)] = 1;
        return *this;
    }
    // A 3 x 3 speck centred at (x, y).
    Mask& dot(int x, int y = 100) {
        for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int xx = x - 1; xx <= x + 1; ++xx) m[std::size_t(yy) * W + std::size_t(xx)] = 1;
        return *this;
    }
};

bool set(const std::vector<std::uint8_t>& m, int x, int y) { return m[std::size_t(y) * W + std::size_t(x)] != 0; }

TEST(ChainBridge, HairBrokenInThreeIsJoined) {
    Mask in;
    in.stroke(20, 60).stroke(90, 130).stroke(160, 200);
    const Result r = bridge(in.m, W, H);
    EXPECT_EQ(r.bridges, 2);
    EXPECT_GT(r.added, 0);
    for (int x = 20; x < 200; ++x) ASSERT_TRUE(set(r.mask, x, 100)) << x;
    EXPECT_FALSE(set(r.mask, 100, 104));  // thickness 3: nothing far off the line
    EXPECT_FALSE(set(in.m, 75, 100));     // the caller's mask is not touched
}

TEST(ChainBridge, SeparateHairsAreNotJoined) {
    struct Case {
        const char* what;
        Mask mask;
    };
    Mask offset;  // 60 apart along the line, 10 sideways
    offset.stroke(20, 60, 100).stroke(120, 160, 110);
    Mask far;  // a gap of 121
    far.stroke(20, 60).stroke(181, 221);
    Mask parallel;  // side by side
    parallel.stroke(20, 100, 90).stroke(20, 100, 110);
    Mask lonelyDot;  // a stroke and a single speck: one hop is not a chain
    lonelyDot.stroke(20, 60).dot(80);
    Mask tiny;  // a 7-pixel piece is invisible to the bridge
    tiny.stroke(20, 60);
    for (int x = 75; x < 82; ++x) tiny.m[std::size_t(100) * W + std::size_t(x)] = 1;
    tiny.stroke(100, 140);  // 40 beyond the first: joined, straight over the speck
    for (const Case& c : {Case{"offset", offset}, Case{"far", far}, Case{"parallel", parallel},
                          Case{"lonely dot", lonelyDot}}) {
        SCOPED_TRACE(c.what);
        const Result r = bridge(c.mask.m, W, H);
        EXPECT_EQ(r.bridges, 0);
        EXPECT_EQ(r.mask, c.mask.m);
    }
    const Result t = bridge(tiny.m, W, H);
    EXPECT_EQ(t.bridges, 1);  // between the strokes, not via the 7-pixel piece
}

TEST(ChainBridge, SpecksAlongTheLineAreHopped) {
    Mask in;
    in.stroke(20, 60).dot(80).dot(105).dot(130);
    const Result r = bridge(in.m, W, H);
    EXPECT_EQ(r.bridges, 3);
    for (int x = 20; x <= 130; ++x) ASSERT_TRUE(set(r.mask, x, 100)) << x;
    // Negative hops switch bridging off.
    EXPECT_EQ(bridge(in.m, W, H, 120, 60, 15, -1).bridges, 0);
}

// A hair that bends back before its break: a long stroke ending in a hook,
// then the rest of the hair on past the hook's tip. The hook's tip is no
// extreme of the piece along its axis, but it is where the piece ends.
TEST(ChainBridge, AHairBrokenAfterABendIsJoinedAtItsTip) {
    Mask in;
    const auto paint = [&](double x, double y) {
        for (int yy = int(std::lround(y)) - 1; yy <= int(std::lround(y)); ++yy)
            for (int xx = int(std::lround(x)) - 1; xx <= int(std::lround(x)); ++xx)
                in.m[std::size_t(yy) * W + std::size_t(xx)] = 1;
    };
    for (int y = 30; y <= 140; ++y) paint(100, y);                    // down the stroke
    for (int a = 180; a >= 0; --a)                                     // round the hook
        paint(115 + 15 * std::cos(a * M_PI / 180), 140 + 15 * std::sin(a * M_PI / 180));
    for (int y = 140; y >= 128; --y) paint(130, y);                   // up to its tip
    for (int y = 121; y >= 50; --y) paint(130, y);                    // the rest, past a gap
    const auto ps = pieces(in.m, W, H);
    ASSERT_EQ(ps.size(), 2u);
    const Result r = bridge(in.m, W, H);
    EXPECT_EQ(r.bridges, 1);
    for (int y = 121; y <= 128; ++y) EXPECT_TRUE(set(r.mask, 130, y)) << y;
}

TEST(ChainBridge, PiecesAndAxes) {
    Mask in;
    in.stroke(20, 60).dot(200);
    const auto ps = pieces(in.m, W, H);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_TRUE(ps[0].long_);
    EXPECT_EQ(ps[0].area, 120);
    EXPECT_DOUBLE_EQ(ps[0].width, 3.0);
    EXPECT_DOUBLE_EQ(ps[0].ends[0].x, 20);
    EXPECT_DOUBLE_EQ(ps[0].ends[1].x, 59);
    EXPECT_NEAR(ps[0].tips[0].x, -1, 1e-3);
    EXPECT_NEAR(ps[0].tips[1].x, 1, 1e-3);
    EXPECT_FALSE(ps[1].long_);
    EXPECT_DOUBLE_EQ(ps[1].width, 3.0);
    ASSERT_EQ(ps[1].ends.size(), 1u);
    EXPECT_DOUBLE_EQ(ps[1].ends[0].x, 200);

    const Axes a = pca({0, 1, 2, 3}, {0, 1, 2, 3});
    EXPECT_NEAR(a.axis.x, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(a.axis.y, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(a.large, 2.5, 1e-12);
    EXPECT_DOUBLE_EQ(a.small, 1e-9);

    std::vector<std::uint8_t> m(std::size_t(W) * H, 0);
    EXPECT_EQ(rasterize({10, 10}, {10, 10}, 3, m, W, H), 9);  // a disc of radius 1.5
    EXPECT_EQ(rasterize({10, 10}, {10, 10}, 3, m, W, H), 0);  // nothing new
}

TEST(ChainBridge, TraceReportsEveryChain) {
    Mask in;
    in.stroke(20, 60).stroke(90, 130);
    ::setenv("DERODEDO_BRIDGE_TRACE", "", 1);
    ::testing::internal::CaptureStderr();
    const Result r = bridge(in.m, W, H);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("DERODEDO_BRIDGE_TRACE");
    EXPECT_EQ(r.bridges, 1);
    EXPECT_NE(trace.find("BRIDGE KEEP from piece 0 area 120 end 1 hops 0 closed true: (59,"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(")->(90,"), std::string::npos) << trace;
    // The chain from the second stroke finds the pair already bridged.
    EXPECT_NE(trace.find("BRIDGE KEEP from piece 1 area 120 end 0 hops 0 closed true: \n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("BRIDGE DROP from piece 0 area 120 end 0 hops 0 closed false: \n"), std::string::npos)
        << trace;
}

}  // namespace
}  // namespace derodedo::ChainBridge
