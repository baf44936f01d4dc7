#include "heal/LintRoller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

using namespace derodedo;
using Components = std::vector<LintRoller::Component>;

namespace {
std::vector<std::uint8_t> maskOf(const std::vector<int>& bits) { return {bits.begin(), bits.end()}; }
}  // namespace

TEST(LintRollerComponents, OrderAndContents) {
    struct Case {
        const char* name;
        std::vector<int> mask;
        int width, height;
        Components expected;
    };
    const Case cases[] = {
        {"empty size", {}, 0, 0, {}},
        {"nothing set", {0, 0, 0, 0}, 2, 2, {}},
        {"3 x 1 row", {1, 1, 1}, 3, 1, {{0, 1, 2}}},
        {"2 x 2 flood order", {1, 1, 1, 1}, 2, 2, {{0, 2, 3, 1}}},
        {"corner contact", {1, 0, 0, 1}, 2, 2, {{0}, {3}}},
        {"row end does not wrap", {0, 0, 1, 1, 0, 0}, 3, 2, {{2}, {3}}},
        {"order of first pixels", {0, 1, 0, 1, 1, 0, 0, 0, 1}, 3, 3, {{1, 4, 3}, {8}}},
    };
    for (const Case& c : cases) {
        const auto bytes = maskOf(c.mask);
        EXPECT_EQ(LintRoller::components(bytes, c.width, c.height), c.expected) << c.name;
        // The bool form gives the same answer.
        std::unique_ptr<bool[]> flags(new bool[c.mask.size() + 1]);
        for (std::size_t i = 0; i < c.mask.size(); ++i) flags[i] = c.mask[i] != 0;
        EXPECT_EQ(LintRoller::components(std::span<const bool>(flags.get(), c.mask.size()), c.width, c.height),
                  c.expected)
            << c.name;
    }
}

TEST(LintRollerComponents, FullMaskIsOneComponentStartingAtZero) {
    const int w = 300, h = 250;  // over 65,536 pixels: one long stack-based fill
    std::vector<std::uint8_t> mask(w * h, 1);
    auto comps = LintRoller::components(mask, w, h);
    ASSERT_EQ(comps.size(), 1u);
    EXPECT_EQ(comps[0].size(), std::size_t(w * h));
    EXPECT_EQ(comps[0][0], 0);
}

TEST(LintRollerComponents, ShouldContinueIsAskedOnlyAtSeedsOnMultiplesOf65536) {
    const int w = 512, h = 300;  // indices 0, 65536 and 131072 lie on row starts
    int asked = 0;
    auto stop = [&] {
        ++asked;
        return false;
    };
    // Seeds off the multiples: everything is returned, nothing is asked.
    std::vector<std::uint8_t> mask(w * h, 0);
    mask[5] = 1;
    mask[65536 + 7] = 1;
    EXPECT_EQ(LintRoller::components(mask, w, h, stop).size(), 2u);
    EXPECT_EQ(asked, 0);
    // A seed at index 0 stops at once.
    mask[0] = 1;
    EXPECT_TRUE(LintRoller::components(mask, w, h, stop).empty());
    EXPECT_EQ(asked, 1);
    // A seed at 65536 stops after the components before it.
    mask[0] = 0;
    mask[65536] = 1;
    EXPECT_EQ(LintRoller::components(mask, w, h, stop), (Components{{5}}));
    // A pixel at 65536 reached from an earlier seed is no seed: not asked.
    asked = 0;
    std::vector<std::uint8_t> column(w * h, 0);
    for (int y = 0; y < h; ++y) column[y * w] = 1;
    EXPECT_EQ(LintRoller::components(column, w, h, [&] {
                  ++asked;
                  return true;
              }).size(),
              1u);
    EXPECT_EQ(asked, 1);
}

namespace {

// The documented labelling, one pixel at a time: seeds in index order, each
// flood filled with a stack, neighbours pushed left, right, up, down.
Components floodReference(const std::vector<std::uint8_t>& mask, int w, int h) {
    Components out;
    std::vector<std::uint8_t> seen(mask.size(), 0);
    for (int i = 0; i < w * h; ++i) {
        if (!mask[i] || seen[i]) continue;
        LintRoller::Component list;
        std::vector<int> stack{i};
        seen[i] = 1;
        while (!stack.empty()) {
            const int e = stack.back();
            stack.pop_back();
            list.push_back(e);
            const int x = e % w, y = e / w;
            for (int j : {x > 0 ? e - 1 : -1, x < w - 1 ? e + 1 : -1, y > 0 ? e - w : -1, y < h - 1 ? e + w : -1})
                if (j >= 0 && mask[j] && !seen[j]) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
        }
        out.push_back(std::move(list));
    }
    return out;
}

}  // namespace

// Large masks are labelled in bands of rows at once and joined across the
// seams: the lists and their order must not change.
TEST(LintRollerComponents, LargeMasksKeepTheSerialListsAndOrder) {
    const int w = 700, h = 530;  // well past the size labelled in bands
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        std::function<bool(int, int)> set;
    };
    const Case cases[] = {
        {"random speckle", [&](int, int) { return rng() % 100 < 45; }},
        {"long diagonals", [](int x, int y) { return (x + 2 * y) % 97 < 3 || (3 * x - y + 5000) % 211 < 2; }},
        // Columns that only meet at the bottom: their sets join late, and
        // their first pixels lie in the top band.
        {"comb joined below", [h](int x, int y) { return (x % 9 == 0) || y == h - 1; }},
        {"one-row stripes", [](int, int y) { return y % 2 == 0; }},
        {"spiral-like rings", [](int x, int y) { return ((x / 5) + (y / 5)) % 7 == 0 || (x * y) % 13 == 0; }},
        {"everything", [](int, int) { return true; }},
        {"nothing", [](int, int) { return false; }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> mask(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mask[std::size_t(y) * w + x] = c.set(x, y) ? 1 : 0;
        EXPECT_EQ(LintRoller::components(mask, w, h), floodReference(mask, w, h)) << c.name;
    }
}

TEST(LintRollerComponents, LargeMaskStopsAtTheSameSeedAsTheSerialScan) {
    const int w = 1024, h = 400;  // multiples of 65,536 on the starts of rows 64, 128, ...
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    for (int y = 0; y < h; y += 2) mask[std::size_t(y) * w + 3] = 1;  // many small seeds
    mask[65536] = 1;
    mask[131072] = 1;
    const Components all = floodReference(mask, w, h);
    int asked = 0;
    const auto got = LintRoller::components(mask, w, h, [&] { return ++asked < 2; });
    EXPECT_EQ(asked, 2);
    // The components before the seed at 131,072, as the serial scan keeps them.
    Components expected;
    for (const auto& comp : all)
        if (comp[0] < 131072) expected.push_back(comp);
    EXPECT_EQ(got, expected);
}

TEST(LintRollerMedian, RadiusZeroQuantises) {
    const std::vector<float> plane{2.5f, -0.5f, 300.0f, 254.49f, 0.5f, 17.0f};
    EXPECT_EQ(LintRoller::medianBackground(plane, 3, 2, 0), (std::vector<float>{3, 0, 255, 254, 1, 17}));
}

TEST(LintRollerMedian, RadiusZeroRoundsEveryHalfAndItsNeighboursAsRoundDoes) {
    // Each half level, the floats either side of it and the whole levels,
    // from below zero to beyond the top, and the values with no level.
    std::vector<float> plane{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::infinity(), -0.0f, 1e30f};
    for (int k = -2; k <= 257; ++k) {
        const float half = static_cast<float>(k) + 0.5f;
        for (float v : {half, std::nextafter(half, -1000.0f), std::nextafter(half, 1000.0f), static_cast<float>(k)})
            plane.push_back(v);
    }
    const auto out = LintRoller::medianBackground(plane, static_cast<int>(plane.size()), 1, 0);
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const float r = std::round(plane[i]);
        const float expected = !(r > 0.0f) ? 0.0f : std::min(r, 255.0f);
        EXPECT_EQ(out[i], expected) << plane[i];
    }
}

TEST(LintRollerMedian, WindowClippedToTheImageTakesTheUpperMiddle) {
    EXPECT_EQ(LintRoller::medianBackground(std::vector<float>{10, 20}, 2, 1, 1), (std::vector<float>{20, 20}));
    // 3 x 3, radius 1: the corner window holds 4 values, the centre 9.
    const std::vector<float> plane{9, 1, 5, 3, 7, 2, 8, 4, 6};
    const auto out = LintRoller::medianBackground(plane, 3, 3, 1);
    EXPECT_EQ(out[0], 7);  // {9, 1, 3, 7} sorted 1 3 7 9, rank 2
    EXPECT_EQ(out[4], 5);  // all nine, rank 4
    EXPECT_EQ(out[8], 6);  // {7, 2, 4, 6} sorted 2 4 6 7, rank 2
}

namespace {

// Every pixel of the median background against the sorted window of the
// rounded, clamped values.
void expectBruteForceMedian(const std::vector<float>& plane, int w, int h, int radius) {
    const auto out = LintRoller::medianBackground(plane, w, h, radius);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::vector<int> window;
            for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy)
                for (int xx = std::max(0, x - radius); xx <= std::min(w - 1, x + radius); ++xx)
                    window.push_back(
                        std::clamp(static_cast<int>(std::round(plane[static_cast<std::size_t>(yy) * w + xx])), 0, 255));
            std::sort(window.begin(), window.end());
            ASSERT_EQ(out[static_cast<std::size_t>(y) * w + x], static_cast<float>(window[window.size() / 2]))
                << x << "," << y << " in " << w << "x" << h << " radius " << radius;
        }
}

}  // namespace

TEST(LintRollerMedian, MatchesABruteForceMedian) {
    // Radii on both sides of the switch between the sliding and the column
    // histograms, windows wider than the image, noise and smooth film, and
    // planes large enough to be done in bands of rows, their last band short.
    struct Case {
        int w, h, radius;
        bool smooth;
    };
    const Case cases[] = {{41, 37, 4, false}, {41, 37, 3, true},  {5, 9, 6, false},    {60, 23, 6, true},
                          {33, 40, 7, false}, {3, 2, 12, false},  {70, 50, 9, true},   {1, 17, 2, false},
                          {260, 131, 3, true}, {190, 181, 6, false}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-20.0f, 280.0f), grain(-4.0f, 4.0f);
    for (const Case& c : cases) {
        const int w = c.w, h = c.h;
        std::vector<float> plane(static_cast<std::size_t>(w * h));
        for (int i = 0; i < w * h; ++i)
            plane[static_cast<std::size_t>(i)] = c.smooth ? 120 + 60 * std::sin(i % w / 9.0) + grain(rng) : value(rng);
        expectBruteForceMedian(plane, w, h, c.radius);
    }
}

TEST(LintRollerMedian, WideWindowsMatchABruteForceMedian) {
    // Radii beyond the plane's size and windows that straddle both borders,
    // on whole levels with many repeats.
    const int w = 53, h = 31;
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    std::uint32_t s = 12345;
    for (float& v : plane) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 24);  // 0 … 255
    }
    for (int radius : {0, 1, 15, 40}) expectBruteForceMedian(plane, w, h, radius);
}

TEST(LintRollerMedian, ShouldContinueStopsAtRowsOf32) {
    const int w = 4, h = 70;
    std::vector<float> plane(w * h, 100.0f);
    auto none = LintRoller::medianBackground(plane, w, h, 1, [] { return false; });
    EXPECT_EQ(none, std::vector<float>(w * h, 0.0f));
    int asked = 0;
    auto partial = LintRoller::medianBackground(plane, w, h, 1, [&] { return ++asked < 3; });
    EXPECT_EQ(asked, 3);  // rows 0, 32 and 64
    for (int y = 0; y < h; ++y) EXPECT_EQ(partial[y * w], y < 64 ? 100.0f : 0.0f) << y;
}
