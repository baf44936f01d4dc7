#pragma once
// The small image operations every pass of the repair engine shares: luma,
// box blurs and sums, a seven-tap blur, two Gaussian blurs, a lazily tiled
// box blur, component labelling, a seeded generator and a robust spread.

#include "platform/Dispatch.h"
#include "repair/core/Inpainter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

// Calls fn(c) for every c in [0, count) on the pool, the costliest first: a
// long mark's component takes most of such a loop, and started last it would
// run alone while the other threads sit idle. Each call must stand alone.
template <class Cost, class Fn>
void costliestFirst(std::size_t count, const Cost& cost, const Fn& fn) {
    std::vector<std::pair<long long, std::size_t>> order(count);
    for (std::size_t c = 0; c < count; ++c) order[c] = {-cost(c), c};
    std::sort(order.begin(), order.end());
    dispatch::concurrentPerform(count, [&](std::size_t i) { fn(order[i].second); });
}

// Calls fn(y0, y1) over the rows [0, height) of a plane of `cells` cells.
// From `from` cells (by default a million, a long mark's box) the rows go in
// bands of 64 to every core; each row is still one thread's work.
template <class Fn>
void inRowBands(std::size_t cells, int height, const Fn& fn, std::size_t from = std::size_t{1} << 20) {
    if (cells < from) {
        fn(0, height);
        return;
    }
    constexpr int rowsEach = 64;
    dispatch::concurrentPerform(static_cast<std::size_t>((height + rowsEach - 1) / rowsEach), [&](std::size_t b) {
        const int y0 = static_cast<int>(b) * rowsEach;
        fn(y0, std::min(y0 + rowsEach, height));
    });
}

// Rec. 601 luma of pixel i, double precision.
inline double luma(const Bytes& rgba, int i) {
    const std::size_t k = static_cast<std::size_t>(i) * 4;
    return 0.299 * rgba[k] + 0.587 * rgba[k + 1] + 0.114 * rgba[k + 2];
}
inline double luma(const std::uint8_t* rgba, int i) {
    const std::size_t k = static_cast<std::size_t>(i) * 4;
    return 0.299 * rgba[k] + 0.587 * rgba[k + 1] + 0.114 * rgba[k + 2];
}

// Rounding of a channel value to the two buffers: the 8-bit value is v clamped
// to 0…255 and rounded half away from zero; the 16-bit value 257 × the same
// clamped value, rounded, at most 65535.
inline std::uint8_t to8(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5);
}
inline std::uint16_t to16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 65535;
    const double s = v * 257.0 + 0.5;
    return s >= 65535.0 ? 65535 : static_cast<std::uint16_t>(s);
}
inline std::uint8_t to8f(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}
inline std::uint16_t to16f(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 65535;
    const float s = v * 257.0f + 0.5f;
    return s >= 65535.0f ? 65535 : static_cast<std::uint16_t>(s);
}

// Separable mean over a (2r+1)² window, clamp-to-edge, divided by 2r+1 in
// each pass (also where clamped). Single precision.
std::vector<float> boxBlur(const std::vector<float>& plane, int width, int height, int radius);
std::vector<float> boxBlurShared(const std::vector<float>& plane, int width, int height, int radius);
// The same window and edge rule, window sums in double precision.
std::vector<double> boxSum(const std::vector<double>& plane, int width, int height, int radius);
// The same sums into `out`, with `rowSums` as the scratch of the row pass:
// a caller taking many sums over one box (a long mark's box holds millions
// of cells) keeps both and stops clearing and faulting in fresh planes.
void boxSumInto(const std::vector<double>& plane, int width, int height, int radius, std::vector<double>& out,
                std::vector<double>& rowSums);
// One row's running window sums, edge cells repeated: dst[x] is the sum of
// row[x - radius .. x + radius], each taken from the last in the same order.
void boxRowSum(const double* row, int width, int radius, double* dst);
// The same sums of a plane that is never stored: fillRow(y, row) writes its
// y-th row (width values) into `row`.
void boxSumOfRowsInto(const std::function<void(int y, double* row)>& fillRow, int width, int height, int radius,
                      std::vector<double>& out, std::vector<double>& rowSums);
// In place on interleaved RGB doubles: taps 0.0441 0.1172 0.2106 0.2561 …,
// clamped indices; untouched when the array is too short.
void blurSeparable(std::vector<double>& rgb, int w, int h);
inline constexpr double blurSeparableTaps[7] = {0.0441, 0.1172, 0.2106, 0.2561, 0.2106, 0.1172, 0.0441};
// Counts of set cells over a rectangle (a summed-area table), for "any set
// cell within r" tests.
class NearCounts {
public:
    NearCounts(int x0, int y0, int w, int h) : x0_(x0), y0_(y0), w_(w), h_(h), sum_((w + 1) * static_cast<std::size_t>(h + 1), 0) {}
    template <typename Set>
    void build(Set set) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                sum_[(y + 1) * (w_ + 1) + x + 1] = sum_[y * (w_ + 1) + x + 1] + sum_[(y + 1) * (w_ + 1) + x] -
                                                   sum_[y * (w_ + 1) + x] + (set(x0_ + x, y0_ + y) ? 1 : 0);
    }
    // Whether any cell within Chebyshev distance r of (x, y) is set.
    bool near(int x, int y, int r) const {
        const int xa = std::max(x - r - x0_, 0), xb = std::min(x + r - x0_, w_ - 1);
        const int ya = std::max(y - r - y0_, 0), yb = std::min(y + r - y0_, h_ - 1);
        if (xa > xb || ya > yb) return false;
        const auto at = [&](int xx, int yy) { return sum_[static_cast<std::size_t>(yy) * (w_ + 1) + xx]; };
        return at(xb + 1, yb + 1) - at(xa, yb + 1) - at(xb + 1, ya) + at(xa, ya) > 0;
    }

private:
    int x0_, y0_, w_, h_;
    std::vector<int> sum_;
};

// In place on `channels` interleaved doubles: three passes of a 7-wide box
// along rows, then down columns, the ends repeated: near a Gaussian of
// spread 3.5 px at a few additions per sample.
void boxBlurThrice(std::vector<double>& plane, int w, int h, int channels);
// In place, single precision, radius max(⌈3σ⌉, 1), clamped edges.
// The normalised Gaussian taps of blurGaussianF: 2n + 1 of them, n = ⌈3σ⌉
// and at least 1.
std::vector<float> gaussianTaps(float sigma);
void blurGaussianF(std::vector<float>& plane, int w, int h, float sigma);
// To a new plane, radius trunc(4σ + 0.5), mirrored edges with the edge sample
// repeated.
std::vector<float> gaussBlur(const std::vector<float>& plane, int w, int h, float sigma);

// The box blur of R, G and B of an RGBA image, computed per 128 × 128 tile on
// first read. Threads may read one instance at once (a tile two of them ask
// for first may be computed twice, to the same values); the image must
// outlive it.
class LazyBoxBlur {
public:
    LazyBoxBlur(const Bytes& rgba, int width, int height, int radius);
    ~LazyBoxBlur();
    LazyBoxBlur(const LazyBoxBlur&) = delete;
    LazyBoxBlur& operator=(const LazyBoxBlur&) = delete;

    float value(int ch, int i);

    struct Plane {
        LazyBoxBlur* owner;
        int ch;
        float operator[](int i) const { return owner->value(ch, i); }
    };
    Plane operator[](int ch) { return Plane{this, ch}; }

    int width() const { return width_; }
    int height() const { return height_; }
    int radius() const { return radius_; }
    std::size_t cachedTiles() const { return cached_.load(std::memory_order_relaxed); }

    static constexpr int tile = 128;

private:
    using Planes = std::array<std::vector<float>, 3>;
    const Planes& planes(int tx, int ty);

    const std::uint8_t* rgba_;
    int width_;
    int height_;
    int radius_;
    int tilesX_;
    std::vector<std::atomic<Planes*>> tiles_;  // null until computed
    std::atomic<std::size_t> cached_{0};
};

// Pixel index → position in a list of pixel indices: a flat open-addressing
// table (the engine's `slot`).
class Slot {
public:
    Slot() = default;
    explicit Slot(std::size_t expected) { reserve(expected); }
    void reserve(std::size_t expected);
    void set(int pixel, int position);
    int find(int pixel) const;  // -1 when absent
    bool contains(int pixel) const { return find(pixel) >= 0; }
    std::size_t size() const { return size_; }
    void clear();
    // Every entry of `indices` at its position.
    static Slot of(const std::vector<int>& indices);

private:
    std::size_t bucket(int pixel) const {
        return (static_cast<std::uint32_t>(pixel) * 2654435761u) & mask_;
    }
    std::vector<int> keys_;
    std::vector<int> values_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

struct Labels {
    std::vector<int> componentOf;  // label per entry of indices
    std::vector<Box> boxes;        // one per label
};
// 4-connected labelling of the listed pixels (members are those with a slot
// entry; the mask's length bounds the neighbours). Labels follow the order of
// each component's first entry.
Labels labelComponents(const std::vector<int>& indices, const Slot& slot, int width, const Mask& mask);

// The components a pass works over, as labelled above: the marked pixels
// (ascending), the label of each and the box of each label.
struct Components {
    const std::vector<int>& indices;
    const std::vector<int>& componentOf;
    const std::vector<Box>& boxes;
};

// The inclusive bounding box of pixel indices in an image `width` wide, with
// their count as its area; {width, height, -1, -1} for an empty list.
Box pixelBox(const std::vector<int>& pixels, int width, int height);

// A network of cracks or a cluster of dust sprawls across the picture: its
// box spans more than a model window's half and is mostly film. Read as one,
// what lies round it is what most of the box holds (a plain backdrop, say),
// though it crosses faces and clothes as well; it is read in pieces instead.
bool sprawls(const Box& b);

// SplitMix64.
struct SeededRNG {
    std::uint64_t state;
    explicit SeededRNG(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A uniform random bit generator over every 64-bit value.
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
    result_type operator()() { return next(); }
};

// 1.4826 × median absolute deviation (upper medians), at least 1e-6; 1 for
// an empty list.
double mad(std::vector<double> values);

}  // namespace derodedo::Inpainter
