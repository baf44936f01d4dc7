#include "repair/core/PixelToolkit.h"

#include "SyntheticFilm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {
namespace {

TEST(PixelToolkit, BoxBlurAndBoxSum) {
    const std::vector<float> plane = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(boxBlur(plane, 3, 2, 0), plane);
    // Radius beyond the image: clamp-weighted means, divisor still 2r + 1.
    const std::vector<float> wide = boxBlur(std::vector<float>{0, 10}, 2, 1, 3);
    EXPECT_NEAR(wide[0], (4 * 0 + 3 * 10) / 7.0, 1e-5);
    EXPECT_NEAR(wide[1], (3 * 0 + 4 * 10) / 7.0, 1e-5);
    const std::vector<double> ones(7 * 5, 1.0);
    for (double v : boxSum(ones, 7, 5, 2)) EXPECT_EQ(v, 25.0);
    EXPECT_TRUE(boxBlur({}, 0, 0, 1).empty());
}

// A plane large enough to be summed in row and column parts over the pool:
// whole numbers sum exactly, so each cell must equal its clamped window
// counted directly, at the parts' seams and the edges alike.
TEST(PixelToolkit, BoxSumOfALargePlaneMatchesTheWindowCountedDirectly) {
    const int w = 1030, h = 1021, r = 5;
    std::vector<double> plane(static_cast<std::size_t>(w) * h);
    std::uint32_t state = 3;
    for (auto& v : plane) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<double>(state >> 24);
    }
    const std::vector<double> sums = boxSum(plane, w, h, r);
    for (int y : {0, 1, 63, 64, 65, 500, 1019, 1020})
        for (int x : {0, 4, 255, 256, 257, 511, 512, 1024, 1029}) {
            double direct = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i)
                    direct += plane[static_cast<std::size_t>(std::clamp(y + j, 0, h - 1)) * w +
                                    static_cast<std::size_t>(std::clamp(x + i, 0, w - 1))];
            ASSERT_EQ(sums[static_cast<std::size_t>(y) * w + x], direct) << x << "," << y;
        }
}

// A plane given row by row must sum exactly as the stored plane does, bit
// for bit, with values whose sums round (thirds), below and above the size
// shared out over the pool.
TEST(PixelToolkit, BoxSumOfRowsMatchesTheStoredPlaneBitForBit) {
    for (const auto& [w, h] : {std::pair{37, 29}, std::pair{1030, 1021}}) {
        std::vector<double> plane(static_cast<std::size_t>(w) * h);
        std::uint32_t state = 7;
        for (auto& v : plane) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<double>(state >> 22) / 3.0;
        }
        std::vector<double> stored, given, rowSums;
        boxSumInto(plane, w, h, 12, stored, rowSums);
        boxSumOfRowsInto(
            [&](int y, double* row) {
                std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(y) * w, w, row);
            },
            w, h, 12, given, rowSums);
        ASSERT_EQ(given.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(given[i], stored[i]) << w << "x" << h << " at " << i;
    }
}

TEST(PixelToolkit, SevenTapAndGaussians) {
    std::vector<double> shortArray(5, 7.0);
    blurSeparable(shortArray, 2, 1);
    EXPECT_EQ(shortArray, std::vector<double>(5, 7.0));
    std::vector<double> constant(4 * 3 * 3, 100.0);
    blurSeparable(constant, 4, 3);
    for (double v : constant) EXPECT_NEAR(v, 100.0 * 0.9999 * 0.9999, 1e-9);

    std::vector<float> spike(9 * 9, 0.0f);
    spike[40] = 1.0f;
    EXPECT_EQ(gaussBlur(spike, 9, 9, 0.1f), spike);  // one tap: a copy
    std::vector<float> in = spike;
    blurGaussianF(in, 9, 9, 0.3f);  // radius max(⌈0.9⌉, 1): three taps
    EXPECT_GT(in[39], 0.0f);
    EXPECT_EQ(in[38], 0.0f);
    float total = 0;
    for (float v : gaussBlur(spike, 9, 9, 1.0f)) total += v;
    EXPECT_NEAR(total, 1.0f, 1e-5);
}

// The seven taps read the edge pixel for every pixel past the border, on
// planes narrower than the taps as well, and every value is the plain sum
// of its taps in order.
TEST(PixelToolkit, SevenTapBlurRepeatsTheEdgeOnEveryShape) {
    const auto& taps = blurSeparableTaps;
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {3, 7}, {5, 2}, {6, 6}, {7, 9}, {13, 4}}) {
        std::vector<double> plane(static_cast<std::size_t>(w) * h * 3);
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<double>((i * 7919) % 251) + 0.25 * (i % 3);
        std::vector<double> across(plane.size()), expected(plane.size());
        const auto at = [&](const std::vector<double>& v, int x, int y, int c) {
            return v[(static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 3 + c];
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double a = 0.0;
                    for (int k = -3; k <= 3; ++k) a += taps[k + 3] * at(plane, x + k, y, c);
                    across[(static_cast<std::size_t>(y) * w + x) * 3 + c] = a;
                }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    double a = 0.0;
                    for (int k = -3; k <= 3; ++k) a += taps[k + 3] * at(across, x, y + k, c);
                    expected[(static_cast<std::size_t>(y) * w + x) * 3 + c] = a;
                }
        blurSeparable(plane, w, h);
        EXPECT_EQ(plane, expected) << w << " x " << h;
    }
}

TEST(PixelToolkit, LazyBoxBlurMatchesWholeImageBlurOnPartialTiles) {
    const testing::Film f = testing::flatFilm(300, 140, 120, 12, 7);
    LazyBoxBlur lazy(f.rgba, f.w, f.h, 16);
    std::vector<float> red(static_cast<std::size_t>(f.w) * f.h);
    for (std::size_t i = 0; i < red.size(); ++i) red[i] = f.rgba[i * 4];
    const std::vector<float> whole = boxBlur(red, f.w, f.h, 16);
    for (int p : {0, 299, 138 * 300 + 290, 130 * 300 + 5, 64 * 300 + 150})
        EXPECT_NEAR(lazy[0][p], whole[static_cast<std::size_t>(p)], 0.01f) << p;
    EXPECT_LE(lazy.cachedTiles(), 6u);
}

TEST(PixelToolkit, LabelComponents) {
    // 4 × 3: pixels at the end of row 0 and the start of row 1 are apart.
    const std::vector<int> indices = {3, 4, 9, 10};
    const Slot slot = Slot::of(indices);
    const Mask mask(12, 0);
    const Labels labels = labelComponents(indices, slot, 4, mask);
    ASSERT_EQ(labels.boxes.size(), 3u);
    EXPECT_EQ(labels.componentOf, (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(labels.boxes[0], (Box{3, 0, 3, 0, 1}));
    EXPECT_EQ(labels.boxes[2], (Box{1, 2, 2, 2, 2}));
    EXPECT_TRUE(labelComponents({}, Slot(), 4, mask).boxes.empty());
}

// A long list's neighbour lookups go in parts to every core: the labels,
// boxes and areas must be those of a plain flood over the list, for a list
// in raster order and for one in no order, with marks that touch the image's
// sides and rows that run on across them.
TEST(PixelToolkit, LabelComponentsOfALongList) {
    const int w = 211, h = 190;
    Mask mask(static_cast<std::size_t>(w) * h, 0);
    SeededRNG rng(11);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = rng.next() % 100 < 55;
    std::vector<int> raster;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) raster.push_back(static_cast<int>(i));
    ASSERT_GT(raster.size(), 16384u);
    std::vector<int> shuffled = raster;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const std::vector<int>* indices : {&raster, &shuffled}) {
        const Labels labels = labelComponents(*indices, Slot::of(*indices), w, mask);
        std::unordered_map<int, std::size_t> at;
        for (std::size_t e = 0; e < indices->size(); ++e) at[(*indices)[e]] = e;
        std::vector<int> label(indices->size(), -1);
        std::vector<Box> boxes;
        for (std::size_t start = 0; start < indices->size(); ++start) {
            if (label[start] >= 0) continue;
            const int l = static_cast<int>(boxes.size());
            Box b{w, h, -1, -1, 0};
            std::vector<std::size_t> todo{start};
            label[start] = l;
            while (!todo.empty()) {
                const int p = (*indices)[todo.back()];
                todo.pop_back();
                const int x = p % w, y = p / w;
                b = Box{std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y), b.area + 1};
                for (const int q : {x > 0 ? p - 1 : -1, x < w - 1 ? p + 1 : -1, p - w, p + w}) {
                    const auto it = at.find(q);
                    if (it == at.end() || label[it->second] >= 0) continue;
                    label[it->second] = l;
                    todo.push_back(it->second);
                }
            }
            boxes.push_back(b);
        }
        EXPECT_EQ(labels.componentOf, label);
        EXPECT_EQ(labels.boxes, boxes);
    }
}

TEST(PixelToolkit, SlotAndGenerator) {
    Slot s;
    for (int i = 0; i < 1000; ++i) s.set(i * 7919, i);
    EXPECT_EQ(s.find(7919 * 500), 500);
    EXPECT_EQ(s.find(3), -1);
    EXPECT_EQ(s.size(), 1000u);
    SeededRNG rng(0);
    EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);  // SplitMix64 from seed 0
}

TEST(PixelToolkit, RobustSpread) {
    EXPECT_EQ(mad({}), 1.0);
    EXPECT_EQ(mad({5}), 1e-6);
    EXPECT_DOUBLE_EQ(mad({1, 2, 3, 4}), 1.4826);
}

}  // namespace
}  // namespace derodedo::Inpainter
