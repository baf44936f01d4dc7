#pragma once
// Running minima and maxima over a square, for the passes beside the net
// that open or close the picture (what a shape narrower than the square adds
// to its ground): one pass along the rows, one down the columns, each on
// bands of rows side by side. The picture's edges are repeated beyond it.

#include "platform/Dispatch.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace derodedo::SquareFilter {

inline constexpr std::size_t bandRows = 32;

inline std::size_t bands(int height) { return (static_cast<std::size_t>(height) + bandRows - 1) / bandRows; }

// Bands side by side on the pool, or one after another on the calling
// thread for a caller that already works on many pictures side by side.
enum class Run { parallel, serial };

template <class Fn>
void eachBand(int height, Run run, Fn fn) {
    if (run == Run::parallel) dispatch::concurrentPerform(bands(height), fn);
    else
        for (std::size_t b = 0; b < bands(height); ++b) fn(b);
}

// The pick (a minimum or a maximum) of each pixel and the `reach` pixels
// either side of it along its row; `load(y, row)` writes row y.
template <class T, class Load, class Pick>
void alongRows(Load load, std::vector<T>& out, int width, int height, int reach, Pick pick, Run run = Run::parallel) {
    const std::size_t W = static_cast<std::size_t>(width), r = static_cast<std::size_t>(reach);
    eachBand(height, run, [&](std::size_t b) {
        std::vector<T> padded(W + 2 * r);
        const int y1 = std::min(height, static_cast<int>((b + 1) * bandRows));
        for (int y = static_cast<int>(b * bandRows); y < y1; ++y) {
            T* o = out.data() + static_cast<std::size_t>(y) * W;
            load(y, padded.data() + r);
            std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(r), padded[r]);
            std::fill(padded.begin() + static_cast<std::ptrdiff_t>(r + W), padded.end(), padded[r + W - 1]);
            std::copy(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(W), o);
            for (std::size_t k = 1; k <= 2 * r; ++k)
                for (std::size_t x = 0; x < W; ++x) o[x] = pick(o[x], padded[x + k]);
        }
    });
}

// The same down each column.
template <class T, class Pick>
void downColumns(const std::vector<T>& in, std::vector<T>& out, int width, int height, int reach, Pick pick,
                 Run run = Run::parallel) {
    const std::size_t W = static_cast<std::size_t>(width);
    const auto rowAt = [&](int v) { return in.data() + static_cast<std::size_t>(std::clamp(v, 0, height - 1)) * W; };
    eachBand(height, run, [&](std::size_t b) {
        const int y1 = std::min(height, static_cast<int>((b + 1) * bandRows));
        for (int y = static_cast<int>(b * bandRows); y < y1; ++y) {
            T* o = out.data() + static_cast<std::size_t>(y) * W;
            std::copy(rowAt(y - reach), rowAt(y - reach) + W, o);
            for (int k = y - reach + 1; k <= y + reach; ++k) {
                const T* row = rowAt(k);
                for (std::size_t x = 0; x < W; ++x) o[x] = pick(o[x], row[x]);
            }
        }
    });
}

// The picks, as objects so that the loops above inline them.
struct Least {
    template <class T>
    T operator()(T a, T b) const {
        return std::min(a, b);
    }
};
struct Most {
    template <class T>
    T operator()(T a, T b) const {
        return std::max(a, b);
    }
};

// Two picks in turn over the square of side 2 reach + 1 (least then most:
// an opening; most then least: a closing), of the plane `load` writes row
// by row. `spare` is scratch of the picture's size.
template <class T, class Load, class First, class Second>
std::vector<T> twoPicks(Load load, std::vector<T>& spare, int width, int height, int reach, First first,
                        Second second, Run run = Run::parallel) {
    const std::size_t W = static_cast<std::size_t>(width);
    std::vector<T> out(spare.size());
    alongRows(load, spare, width, height, reach, first, run);
    downColumns(spare, out, width, height, reach, first, run);
    alongRows([&](int y, T* row) { std::copy_n(out.data() + static_cast<std::size_t>(y) * W, W, row); }, spare, width,
              height, reach, second, run);
    downColumns(spare, out, width, height, reach, second, run);
    return out;
}

}  // namespace derodedo::SquareFilter
