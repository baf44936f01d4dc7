#pragma once
// Box sums of a window's planes read at a list of its cells: the level
// match's film and fill measures around the pixels it corrects. Clamped box
// sums (indices beyond the window repeat the edge cell) of a plane
// `value(column, row)` at radius r, taken separably: along each row, then
// down each column.

#include "platform/Dispatch.h"
#include "repair/core/LeftAsFound.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

// A window's row sums: every cell is written before it is read, and a long
// mark's cells are first written by every core.
using RowSumPlane = std::vector<double, LeftAsFound<double>>;

// The cells of a W × H window whose sums are read, and where they go: the
// k-th entry reads cell cells[k] (none when -1) into out[k * stride + slot];
// `order` lists the entries with a cell, sorted by cell.
struct CellReads {
    int W = 0, H = 0;
    const std::vector<int>& cells;
    const std::vector<int>& order;
    std::vector<double>& out;
    int stride = 1;
};

// The buffers a plane's sums reuse.
struct BoxScratch {
    RowSumPlane rowSums;
    std::vector<double> acc;
};

// The columns [xa, xb) of the window to fn(xa, xb): a window of millions of
// cells gives them in blocks to every core, narrow blocks that stop closer
// to a slanting mark's last row in them.
template <typename Fn>
void inColumnBlocks(const CellReads& at, const Fn& fn) {
    if (static_cast<std::size_t>(at.W) * static_cast<std::size_t>(at.H) < (std::size_t{1} << 20)) {
        fn(0, at.W);
        return;
    }
    constexpr int columnsEach = 64;
    dispatch::concurrentPerform(static_cast<std::size_t>((at.W + columnsEach - 1) / columnsEach), [&](std::size_t b) {
        const int xa = static_cast<int>(b) * columnsEach;
        fn(xa, std::min(xa + columnsEach, at.W));
    });
}

// The columns' running sums from the window's top over the row sums in
// s.rowSums, read at the listed cells: each block of columns stops at the
// last row holding one, and every sum read is the one the whole column
// gives.
inline void columnSumsAt(const CellReads& at, int r, int slot, BoxScratch& s) {
    const int W = at.W, H = at.H;
    auto columns = [&](int xa, int xb, double* a) {
        int last = -1;
        for (const int k : at.order) {
            const int cell = at.cells[static_cast<std::size_t>(k)], x = cell % W;
            if (x >= xa && x < xb) last = std::max(last, cell / W);
        }
        if (last < 0) return;
        std::fill(a + xa, a + xb, 0.0);
        for (int j = -r; j <= r; ++j) {
            const double* row = s.rowSums.data() + static_cast<std::size_t>(std::clamp(j, 0, H - 1)) * W;
            for (int x = xa; x < xb; ++x) a[x] += row[x];
        }
        std::size_t next = 0;
        for (int y = 0; y <= last; ++y) {
            for (; next < at.order.size() && at.cells[static_cast<std::size_t>(at.order[next])] / W == y; ++next) {
                const int k = at.order[next];
                const int x = at.cells[static_cast<std::size_t>(k)] % W;
                if (x >= xa && x < xb) at.out[static_cast<std::size_t>(k) * at.stride + slot] = a[x];
            }
            const double* add = s.rowSums.data() + static_cast<std::size_t>(std::min(y + r + 1, H - 1)) * W;
            const double* sub = s.rowSums.data() + static_cast<std::size_t>(std::clamp(y - r, 0, H - 1)) * W;
            for (int x = xa; x < xb; ++x) {
                a[x] += add[x];
                a[x] -= sub[x];
            }
        }
    };
    s.acc.resize(static_cast<std::size_t>(W));
    inColumnBlocks(at, [&](int xa, int xb) { columns(xa, xb, s.acc.data()); });
}

// Every row's running sum from the window's left edge, then every column's
// from its top: the order of the additions is fixed by the window alone, so
// sums of fractional values come out the same to the last bit wherever they
// are read. A long mark's window holds millions of cells: its rows, then its
// columns, go in blocks to every core, every sum the one thread's.
template <typename Value>
void boxedAt(const Value& value, const CellReads& at, int r, int slot, BoxScratch& s) {
    const int W = at.W, H = at.H;
    const std::size_t cellCount = static_cast<std::size_t>(W) * H;
    s.rowSums.resize(cellCount);
    inRowBands(cellCount, H, [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            double* dst = s.rowSums.data() + static_cast<std::size_t>(y) * W;
            double sum = 0;
            for (int j = -r; j <= r; ++j) sum += value(std::clamp(j, 0, W - 1), y);
            for (int x = 0; x < W; ++x) {
                dst[x] = sum;
                sum += value(std::min(x + r + 1, W - 1), y);
                sum -= value(std::clamp(x - r, 0, W - 1), y);
            }
        }
    });
    columnSumsAt(at, r, slot, s);
}

// The runs of cells in each row where a plane may be other than zero: row
// y's runs are runs[rowStart[y], rowStart[y + 1]), left to right, each its
// first and last column.
struct RowRuns {
    std::vector<std::size_t> rowStart;
    std::vector<std::pair<int, int>> runs;
};

template <typename Flag>
RowRuns rowRuns(int W, int H, const Flag& flag) {
    RowRuns rr;
    rr.rowStart.reserve(static_cast<std::size_t>(H) + 1);
    for (int y = 0; y < H; ++y) {
        rr.rowStart.push_back(rr.runs.size());
        for (int x = 0; x < W; ++x) {
            if (!flag(x, y)) continue;
            const int a = x;
            while (x + 1 < W && flag(x + 1, y)) ++x;
            rr.runs.emplace_back(a, x);
        }
    }
    rr.rowStart.push_back(rr.runs.size());
    return rr;
}

// The sums boxedAt gives, for a plane that is exactly +0 outside the runs
// (a fill's level, or its step at the boundary, on the fill's cells only):
// where a row's running sum neither takes in nor lets go of a run's cell it
// adds and takes away zeros, which leave it as it is to the last bit, so
// there it is only copied on, and the sums are those of the whole row.
template <typename Value>
void sparseBoxedAt(const Value& value, const RowRuns& support, const CellReads& at, int r, int slot,
                   BoxScratch& s) {
    const int W = at.W, H = at.H;
    const std::size_t cellCount = static_cast<std::size_t>(W) * H;
    s.rowSums.resize(cellCount);
    inRowBands(cellCount, H, [&](int ya, int yb) {
        // The columns where a row's sum takes in or lets go of a run's cell.
        std::vector<std::pair<int, int>> moving;
        for (int y = ya; y < yb; ++y) {
            moving.clear();
            for (std::size_t k = support.rowStart[static_cast<std::size_t>(y)]; k < support.rowStart[static_cast<std::size_t>(y) + 1]; ++k) {
                const auto [a, b] = support.runs[k];
                moving.emplace_back(a - r - 1, b == W - 1 ? W - 1 : b - r - 1);
                moving.emplace_back(a == 0 ? 0 : a + r, b + r);
            }
            std::sort(moving.begin(), moving.end());
            double* dst = s.rowSums.data() + static_cast<std::size_t>(y) * W;
            double sum = 0;
            for (int j = -r; j <= r; ++j) sum += value(std::clamp(j, 0, W - 1), y);
            int x = 0;
            for (const auto& [from, to] : moving) {
                const int begin = std::max(from, x), end = std::min(to, W - 1);
                if (begin > end) continue;
                std::fill(dst + x, dst + begin, sum);
                for (x = begin; x <= end; ++x) {
                    dst[x] = sum;
                    sum += value(std::min(x + r + 1, W - 1), y);
                    sum -= value(std::clamp(x - r, 0, W - 1), y);
                }
            }
            std::fill(dst + x, dst + W, sum);
        }
    });
    columnSumsAt(at, r, slot, s);
}

// The listed cells column by column, and the columns each row lists: what
// the sums near the cells start from, made once for all planes of a window.
struct ListedSpans {
    // The entries with a cell, by column, then row.
    std::vector<int> byColumn;
    // Column x's entries are byColumn[columnStart[x], columnStart[x + 1]).
    std::vector<int> columnStart;
    // The first and last column listed in each row (first > last: none).
    std::vector<int> rowFirst, rowLast;
};

inline ListedSpans listedSpans(const CellReads& at) {
    ListedSpans sp;
    const int W = at.W;
    sp.columnStart.assign(static_cast<std::size_t>(W) + 1, 0);
    sp.rowFirst.assign(static_cast<std::size_t>(at.H), W);
    sp.rowLast.assign(static_cast<std::size_t>(at.H), -1);
    for (const int k : at.order) {
        const int cell = at.cells[static_cast<std::size_t>(k)], x = cell % W, y = cell / W;
        ++sp.columnStart[static_cast<std::size_t>(x) + 1];
        sp.rowFirst[static_cast<std::size_t>(y)] = std::min(sp.rowFirst[static_cast<std::size_t>(y)], x);
        sp.rowLast[static_cast<std::size_t>(y)] = std::max(sp.rowLast[static_cast<std::size_t>(y)], x);
    }
    for (int x = 0; x < W; ++x) sp.columnStart[static_cast<std::size_t>(x) + 1] += sp.columnStart[static_cast<std::size_t>(x)];
    // `order` runs by row, so each column's entries land in row order.
    sp.byColumn.resize(at.order.size());
    std::vector<int> fill(sp.columnStart.begin(), sp.columnStart.end() - 1);
    for (const int k : at.order) {
        const int x = at.cells[static_cast<std::size_t>(k)] % W;
        sp.byColumn[static_cast<std::size_t>(fill[static_cast<std::size_t>(x)]++)] = k;
    }
    return sp;
}

// The sums boxedAt gives, for a plane of whole numbers (counts, and
// coordinates and their products on flagged cells) whose sums stay below
// 2^53: each sum is then exact in any order, so the rows and columns are
// summed only as far as the listed cells reach, which around a long slanting
// mark is a band a few radii wide across a window of millions of cells.
template <typename Value>
void wholeBoxedAt(const Value& value, const CellReads& at, const ListedSpans& sp, int r, int slot, BoxScratch& s) {
    const int W = at.W, H = at.H;
    s.rowSums.resize(static_cast<std::size_t>(W) * H);
    // Row y's sums are read at the columns listed within r rows of it.
    std::vector<int> first(static_cast<std::size_t>(H), W), last(static_cast<std::size_t>(H), -1);
    for (int y = 0; y < H; ++y) {
        if (sp.rowFirst[static_cast<std::size_t>(y)] > sp.rowLast[static_cast<std::size_t>(y)]) continue;
        for (int v = std::max(y - r, 0); v <= std::min(y + r, H - 1); ++v) {
            first[static_cast<std::size_t>(v)] = std::min(first[static_cast<std::size_t>(v)], sp.rowFirst[static_cast<std::size_t>(y)]);
            last[static_cast<std::size_t>(v)] = std::max(last[static_cast<std::size_t>(v)], sp.rowLast[static_cast<std::size_t>(y)]);
        }
    }
    auto rows = [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            const int a = first[static_cast<std::size_t>(y)], b = last[static_cast<std::size_t>(y)];
            if (a > b) continue;
            double* dst = s.rowSums.data() + static_cast<std::size_t>(y) * W;
            double sum = 0;
            for (int j = a - r; j <= a + r; ++j) sum += value(std::clamp(j, 0, W - 1), y);
            for (int x = a;; ++x) {
                dst[x] = sum;
                if (x == b) break;
                sum += value(std::min(x + r + 1, W - 1), y);
                sum -= value(std::clamp(x - r, 0, W - 1), y);
            }
        }
    };
    // Each column slides from one listed cell down to the next. Only the
    // rows within r of a listed cell hold this plane's sums in the column:
    // across a wider gap (the two arms of a bent mark) the sum starts anew.
    auto columns = [&](int xa, int xb) {
        auto row = [&](int y, int x) { return s.rowSums[static_cast<std::size_t>(std::clamp(y, 0, H - 1)) * W + x]; };
        auto around = [&](int y, int x) {
            double sum = 0;
            for (int j = -r; j <= r; ++j) sum += row(y + j, x);
            return sum;
        };
        for (int x = xa; x < xb; ++x) {
            const int e0 = sp.columnStart[static_cast<std::size_t>(x)], e1 = sp.columnStart[static_cast<std::size_t>(x) + 1];
            if (e0 == e1) continue;
            int y = at.cells[static_cast<std::size_t>(sp.byColumn[static_cast<std::size_t>(e0)])] / W;
            double sum = around(y, x);
            for (int e = e0; e < e1; ++e) {
                const int k = sp.byColumn[static_cast<std::size_t>(e)];
                const int to = at.cells[static_cast<std::size_t>(k)] / W;
                if (to - y > 2 * r + 1) {
                    y = to;
                    sum = around(y, x);
                }
                for (; y < to; ++y) {
                    sum += row(std::min(y + r + 1, H - 1), x);
                    sum -= row(y - r, x);
                }
                at.out[static_cast<std::size_t>(k) * at.stride + slot] = sum;
            }
        }
    };
    inRowBands(static_cast<std::size_t>(W) * H, H, rows);
    inColumnBlocks(at, columns);
}

}  // namespace derodedo::Inpainter
