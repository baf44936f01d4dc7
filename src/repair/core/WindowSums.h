#pragma once
// The sums of a value, its square and a count over the (2r + 1)² window of
// every cell of a box, over the cells a flag admits, taken as boxSumInto takes
// them (rows then columns, each a running sum in the same order) without
// planes of the values or of the window sums: a long mark's box holds
// millions of cells, and every fresh page of a plane costs more than the
// arithmetic that fills it.

#include "platform/Dispatch.h"
#include "repair/core/PixelToolkit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace derodedo::Inpainter {

// value(y, x) is the value of the cell in row y, column x of a box `width`
// cells wide and `height` high.
template <class Value>
class WindowSums {
public:
    // A large box goes in blocks of this many columns to every core; a
    // caller gathering per block can tell a cell's block by its column.
    static constexpr std::size_t columnsEach = 64;
    // The widest window whose row counts fit the count plane's bytes; each
    // radius must be at most this.
    static constexpr int maxRadius = 127;

    // A box of `bandFrom` cells or more goes out in blocks to every core.
    WindowSums(int width, int height, Value value, std::size_t bandFrom = std::size_t{1} << 20)
        : value_(std::move(value)), w_(std::max(width, 1)), h_(std::max(height, 1)),
          cells_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_)), bandFrom_(bandFrom),
          rowV_(new double[cells_]), rowQ_(new double[cells_]), rowN_(new std::uint8_t[cells_]) {}

    std::size_t columnBlocks() const { return (static_cast<std::size_t>(w_) + columnsEach - 1) / columnsEach; }

    // Calls cell(k, y, x, sumV, sumQ, sumN) for every cell k = y·width + x,
    // over the cells for which in(k) holds; in is read before the first
    // call, so cell may change what it answers. Large boxes go in blocks of
    // rows, then of columns, to every core; every sum is the one thread's.
    template <class In, class Cell>
    void each(int radius, const In& in, const Cell& cell) {
        const int r = std::max(radius, 0);
        const std::size_t W = static_cast<std::size_t>(w_);
        // The three running sums of a row go side by side in one loop (each
        // adds and takes away in the order boxRowSum does, so every sum is
        // its own); the counts are whole numbers of at most 2r + 1, which an
        // integer sum and a byte hold exactly.
        auto rows = [&](int ya, int yb) {
            std::vector<double> v(W), q(W);
            std::vector<int> n(W);
            const int last = w_ - 1;
            for (int y = ya; y < yb; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * W;
                for (std::size_t x = 0; x < W; ++x) {
                    const bool counted = in(at + x);
                    const double e = counted ? value_(y, x) : 0.0;
                    v[x] = e;
                    q[x] = counted ? e * e : 0.0;
                    n[x] = counted ? 1 : 0;
                }
                double sv = 0.0, sq = 0.0;
                int sn = 0;
                for (int j = -r; j <= r; ++j) {
                    const auto k = static_cast<std::size_t>(std::clamp(j, 0, last));
                    sv += v[k];
                    sq += q[k];
                    sn += n[k];
                }
                double* dV = rowV_.get() + at;
                double* dQ = rowQ_.get() + at;
                std::uint8_t* dN = rowN_.get() + at;
                for (int x = 0; x < w_; ++x) {
                    dV[x] = sv;
                    dQ[x] = sq;
                    dN[x] = static_cast<std::uint8_t>(sn);
                    const auto add = static_cast<std::size_t>(std::min(x + r + 1, last));
                    const auto sub = static_cast<std::size_t>(std::clamp(x - r, 0, last));
                    sv += v[add];
                    sv -= v[sub];
                    sq += q[add];
                    sq -= q[sub];
                    sn += n[add] - n[sub];
                }
            }
        };
        // The counts are whole numbers, so an integer running sum is the
        // double one exactly.
        auto columns = [&](std::size_t xa, std::size_t xb) {
            const std::size_t span = xb - xa;
            std::vector<double> aV(span, 0.0), aQ(span, 0.0);
            std::vector<int> aN(span, 0);
            for (int j = -r; j <= r; ++j) {
                const std::size_t at = static_cast<std::size_t>(std::clamp(j, 0, h_ - 1)) * W;
                for (std::size_t x = xa; x < xb; ++x) {
                    aV[x - xa] += rowV_[at + x];
                    aQ[x - xa] += rowQ_[at + x];
                    aN[x - xa] += rowN_[at + x];
                }
            }
            for (int y = 0; y < h_; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * W;
                const std::size_t add = static_cast<std::size_t>(std::min(y + r + 1, h_ - 1)) * W;
                const std::size_t sub = static_cast<std::size_t>(std::clamp(y - r, 0, h_ - 1)) * W;
                for (std::size_t x = xa; x < xb; ++x) {
                    const std::size_t i = x - xa;
                    cell(at + x, y, x, aV[i], aQ[i], static_cast<double>(aN[i]));
                    aV[i] += rowV_[add + x];
                    aV[i] -= rowV_[sub + x];
                    aQ[i] += rowQ_[add + x];
                    aQ[i] -= rowQ_[sub + x];
                    aN[i] += rowN_[add + x];
                    aN[i] -= rowN_[sub + x];
                }
            }
        };
        inRowBands(cells_, h_, rows, bandFrom_);
        if (cells_ < bandFrom_) {
            columns(0, W);
            return;
        }
        dispatch::concurrentPerform(columnBlocks(), [&](std::size_t b) {
            columns(b * columnsEach, std::min((b + 1) * columnsEach, W));
        });
    }

private:
    const Value value_;
    const int w_, h_;
    const std::size_t cells_, bandFrom_;
    // The row sums; every cell is written before it is read.
    std::unique_ptr<double[]> rowV_, rowQ_;
    std::unique_ptr<std::uint8_t[]> rowN_;
};

}  // namespace derodedo::Inpainter
