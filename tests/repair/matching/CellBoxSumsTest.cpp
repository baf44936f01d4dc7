#include "repair/matching/CellBoxSums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace derodedo::Inpainter {
namespace {

// A window's flags from a seeded generator, about one cell in `oneIn` set.
std::vector<std::uint8_t> flags(int W, int H, std::uint32_t seed, int oneIn) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(W) * H);
    for (auto& v : f) {
        seed = seed * 1664525u + 1013904223u;
        v = (seed >> 16) % static_cast<std::uint32_t>(oneIn) == 0 ? 1 : 0;
    }
    return f;
}

// The listed cells of a case: the pixels to correct, some outside the
// window (-1), some listed twice.
struct Listing {
    std::vector<int> cells, order;
};

Listing listing(const std::vector<int>& cells) {
    Listing l;
    l.cells = cells;
    for (std::size_t k = 0; k < cells.size(); ++k)
        if (cells[k] >= 0) l.order.push_back(static_cast<int>(k));
    std::stable_sort(l.order.begin(), l.order.end(),
                     [&](int a, int b) { return cells[static_cast<std::size_t>(a)] < cells[static_cast<std::size_t>(b)]; });
    return l;
}

// A slanting band `thick` cells across from corner to corner.
std::vector<int> slant(int W, int H, int thick) {
    std::vector<int> cells;
    for (int y = 0; y < H; ++y) {
        const int x0 = static_cast<int>(static_cast<long long>(y) * (W - thick) / std::max(H - 1, 1));
        for (int x = x0; x < std::min(x0 + thick, W); ++x) cells.push_back(y * W + x);
    }
    return cells;
}

// A mark bent like a C: its back down the left, its arms along the top and
// bottom, so that the columns of the arms are listed far apart with no cell
// listed near them between.
std::vector<int> bent(int W, int H, int thick) {
    std::vector<int> cells;
    for (int y = 0; y < H; ++y)
        for (int x = 2; x < W - 2; ++x) {
            const bool back = x < 2 + thick, arm = y < thick || y >= H - thick;
            if (back || arm) cells.push_back(y * W + x);
        }
    return cells;
}

// The clamped box sum at one cell, added up cell by cell.
template <typename Value>
double plainSum(const Value& value, int W, int H, int r, int cell) {
    const int cx = cell % W, cy = cell / W;
    double sum = 0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) sum += value(std::clamp(cx + i, 0, W - 1), std::clamp(cy + j, 0, H - 1));
    return sum;
}

// The windows of the cases, with the cells read in each: at the window's
// edges and corners, with radii wider than the window, along a slanting
// mark, with cells listed twice or outside, and on a window large enough to
// share its rows and columns out.
struct Case {
    const char* name;
    int W, H, r;
    std::vector<int> cells;
};

std::vector<Case> boxCases() {
    return {
        {"one cell inside", 40, 30, 3, {15 * 40 + 20}},
        {"the four corners", 40, 30, 5, {0, 39, 29 * 40, 29 * 40 + 39}},
        {"radius wider than the window", 12, 9, 12, {0, 4 * 12 + 6, 8 * 12 + 11}},
        {"one row", 50, 1, 4, {3, 17, 18, 49}},
        {"one column", 1, 60, 6, {0, 7, 31, 59}},
        {"listed twice and outside", 30, 30, 2, {-1, 5 * 30 + 5, 5 * 30 + 5, -1, 29 * 30}},
        {"a slanting band", 300, 200, 12, slant(300, 200, 9)},
        {"a slanting band at a wide radius", 300, 200, 96, slant(300, 200, 9)},
        {"a long mark's window", 1100, 1000, 32, slant(1100, 1000, 6)},
        {"a mark bent like a C", 120, 300, 5, bent(120, 300, 3)},
    };
}

// Summed near the listed cells, a plane of whole numbers gives every sum
// the whole-window running sums give, to the last bit, and the sum of its
// cells.
TEST(LevelBoxSums, WholeNumbersNearTheCellsAreTheWholeWindowSums) {
    for (const Case& c : boxCases()) {
        const auto f = flags(c.W, c.H, 7u + static_cast<std::uint32_t>(c.W), 3);
        auto flag = [&](int x, int y) { return static_cast<double>(f[static_cast<std::size_t>(y) * c.W + x]); };
        auto xy = [&](int x, int y) { return flag(x, y) * x * y; };
        auto yy = [&](int x, int y) { return flag(x, y) * y * y; };
        const Listing l = listing(c.cells);
        constexpr int stride = 3;
        std::vector<double> running(c.cells.size() * stride, -1.0), near(c.cells.size() * stride, -2.0);
        const CellReads runningAt{c.W, c.H, l.cells, l.order, running, stride};
        const CellReads nearAt{c.W, c.H, l.cells, l.order, near, stride};
        const ListedSpans spans = listedSpans(nearAt);
        BoxScratch a, b;
        // The scratch holds another plane's sums first, fractions, as the
        // level match's planes leave it.
        std::vector<double> other(c.cells.size());
        boxedAt([](int x, int y) { return (x * 7 + y) / 3.0; }, {c.W, c.H, l.cells, l.order, other, 1}, c.r, 0, b);
        boxedAt(flag, runningAt, c.r, 0, a);
        boxedAt(xy, runningAt, c.r, 1, a);
        boxedAt(yy, runningAt, c.r, 2, a);
        wholeBoxedAt(flag, nearAt, spans, c.r, 0, b);
        wholeBoxedAt(xy, nearAt, spans, c.r, 1, b);
        wholeBoxedAt(yy, nearAt, spans, c.r, 2, b);
        for (std::size_t k = 0; k < c.cells.size(); ++k) {
            for (int slot = 0; slot < stride; ++slot) {
                const std::size_t i = k * stride + static_cast<std::size_t>(slot);
                if (c.cells[k] < 0) ASSERT_EQ(near[i], -2.0) << c.name << ": entry " << k << " is outside";
                else ASSERT_EQ(near[i], running[i]) << c.name << ": entry " << k << " slot " << slot;
            }
            if (c.cells[k] < 0) continue;
            // A few cells checked against the plain sum, both ways agreeing.
            if (k % 97 != 0 && k + 1 != c.cells.size()) continue;
            EXPECT_EQ(near[k * stride], plainSum(flag, c.W, c.H, c.r, c.cells[k])) << c.name << ": entry " << k;
            EXPECT_EQ(near[k * stride + 1], plainSum(xy, c.W, c.H, c.r, c.cells[k])) << c.name << ": entry " << k;
        }
    }
}

// A plane that is zero off a few runs of each row (a fill's levels, thirds
// whose sums hang on their order) gives, with its rows' running sums copied
// on past the runs, every sum the whole rows give, to the last bit: with
// runs at the window's left and right edges, whole rows of them, rows with
// none, and runs closer together than the window's width.
TEST(LevelBoxSums, FillPlanesCopiedOnPastTheirRunsAreTheWholeRowSums) {
    for (const Case& c : boxCases()) {
        const auto f = flags(c.W, c.H, 11u + static_cast<std::uint32_t>(c.H), 2);
        // Runs: the flagged cells of every third row, each row's first and
        // last column among them, and the whole of every seventh row.
        auto on = [&](int x, int y) {
            if (y % 7 == 3) return true;
            if (y % 3 != 0) return false;
            return x == 0 || x == c.W - 1 || f[static_cast<std::size_t>(y) * c.W + x] != 0;
        };
        auto level = [&](int x, int y) {
            return on(x, y) ? static_cast<double>((x * 37 + y * 101) % 766) / 3.0 : 0.0;
        };
        const RowRuns runs = rowRuns(c.W, c.H, on);
        const Listing l = listing(c.cells);
        std::vector<double> whole(c.cells.size(), -1.0), copied(c.cells.size(), -1.0);
        BoxScratch a, b;
        boxedAt(level, {c.W, c.H, l.cells, l.order, whole, 1}, c.r, 0, a);
        sparseBoxedAt(level, runs, {c.W, c.H, l.cells, l.order, copied, 1}, c.r, 0, b);
        for (std::size_t k = 0; k < c.cells.size(); ++k)
            ASSERT_EQ(copied[k], whole[k]) << c.name << ": entry " << k;
    }
}

}  // namespace
}  // namespace derodedo::Inpainter
