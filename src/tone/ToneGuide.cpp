/*
 * Reduces a picture's luma to a coarse grid of cell means, smooths the grid, and interpolates it
 * for single pixels. The constructors that take pixels or a luma function all go through
 * buildGuide, which picks the cell size, averages one grid row per task and then blurs. Row
 * callbacks can therefore run on several threads at once and must fill the whole width they are
 * given. Reading back depends on gw, gh, w and h still matching the grid they were built with.
 */
#include "tone/ToneGuide.h"

#include "tone/ToneStages.h"

#include <cmath>

namespace derodedo {
namespace tone_detail {
namespace {

// Rounds the quotient up, so 1025 over 512 gives 3. b must not be zero.
std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Running-sum box passes over `count` lines at once (lines `lineStride`
// cells apart, a line's cells `stride` apart), edge cells repeated. Each
// line's sum takes the same operations in the same order as it would alone;
// stepping all lines together lets them overlap instead of waiting on one
// sum at a time, and a pass down columns reads whole rows. Its cost does not
// depend on the radius.
constexpr std::size_t kLinesAtOnce = 16;

// count may not exceed kLinesAtOnce, the size of sum, and n must be at least 1 or last wraps
// around. src and dst must not overlap, as __restrict promises.
void boxLines(const float* __restrict src, float* __restrict dst, std::size_t count, std::size_t lineStride,
              std::size_t n, std::size_t stride, std::size_t r) {
    const std::size_t last = n - 1;
    const float window = static_cast<float>(2 * r + 1);
    float sum[kLinesAtOnce] = {};
    // Seeds each sum with the window centred on cell 0. With r = 2 the offsets run from -2 to 2
    // and read cells 0, 0, 0, 1, 2.
    for (std::size_t j = 0; j < 2 * r + 1; ++j) {
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(r);
        const float* s = src + std::min<std::size_t>(k < 0 ? 0 : static_cast<std::size_t>(k), last) * stride;
        for (std::size_t l = 0; l < count; ++l) sum[l] += s[l * lineStride];
    }
    // Writes the mean first, then slides the window one cell on. With r = 2, leaving k = 0 adds
    // cell 3 and drops one copy of cell 0; both indexes are held to the line's ends.
    for (std::size_t k = 0; k < n; ++k) {
        float* d = dst + k * stride;
        const float* in = src + std::min(k + r + 1, last) * stride;
        const float* out = src + (k >= r ? k - r : 0) * stride;
        for (std::size_t l = 0; l < count; ++l) {
            d[l * lineStride] = sum[l] / window;
            sum[l] = sum[l] + in[l * lineStride] - out[l * lineStride];
        }
    }
}

// Lines [a, b) of a pass, kLinesAtOnce at a time.
void boxRange(const float* src, float* dst, std::size_t a, std::size_t b, std::size_t lineStride, std::size_t n,
              std::size_t stride, std::size_t r) {
    for (std::size_t l = a; l < b; l += kLinesAtOnce)
        boxLines(src + l * lineStride, dst + l * lineStride, std::min(kLinesAtOnce, b - l), lineStride, n, stride, r);
}

void blur(ToneGuide& g) {
    // The radius is 1.5% of the longer grid side, rounded down: 512 cells give 7, a window of 15.
    // Small grids still get 2.
    const std::size_t r = std::max<std::size_t>(
        2, static_cast<std::size_t>(std::floor(0.015f * static_cast<float>(std::max(g.gw, g.gh)))));
    std::vector<float> tmp(g.grid.size());
    // Rows go from grid to tmp and columns from tmp back to grid, so each round ends in grid. The
    // row pass must be complete before columns read tmp.
    for (int pass = 0; pass < 2; ++pass) {
        forRanges(g.gh, 16, [&](std::size_t y0, std::size_t y1) {
            boxRange(g.grid.data(), tmp.data(), y0, y1, g.gw, g.gw, 1, r);
        });
        forRanges(g.gw, 16, [&](std::size_t x0, std::size_t x1) {
            boxRange(tmp.data(), g.grid.data(), x0, x1, 1, g.gh, g.gw, r);
        });
    }
}

}  // namespace

GuideGeometry guideGeometry(std::size_t width, std::size_t height) {
    GuideGeometry geo;
    // A 4000 x 3000 picture gets 8-pixel cells and a 500 x 375 grid. The lower bounds of 1 keep an
    // empty picture at one cell, so later divisions and last-cell indexes hold.
    geo.cell = std::max<std::size_t>(1, ceilDiv(std::max(width, height), 512));
    geo.gw = std::max<std::size_t>(1, ceilDiv(width, geo.cell));
    geo.gh = std::max<std::size_t>(1, ceilDiv(height, geo.cell));
    return geo;
}

GuideTap guideTap(std::size_t pixel, std::size_t cells, std::size_t size) {
    // Maps the pixel's centre to cell units, with whole numbers at cell centres. Pixel 12 of 4000
    // over 500 cells gives 1.0625, so cells 1 and 2 are blended with f = 0.0625.
    const float c = (static_cast<float>(pixel) + 0.5f) * static_cast<float>(cells) /
                        static_cast<float>(std::max<std::size_t>(size, 1)) -
                    0.5f;
    const float fl = std::floor(c);
    const std::size_t last = cells - 1;
    GuideTap t;
    // A negative float must not be cast to an unsigned type, so the first half cell is caught
    // before the cast. At the far edge i0 and i1 are the same cell.
    t.i0 = fl <= 0 ? 0 : std::min(static_cast<std::size_t>(fl), last);
    t.i1 = std::min(t.i0 + 1, last);
    t.f = clampTo(c - static_cast<float>(t.i0), 1);
    return t;
}

ToneGuide buildGuide(std::size_t width, std::size_t height,
                     const std::function<void(std::size_t, float*)>& rowLuma) {
    const GuideGeometry geo = guideGeometry(width, height);
    ToneGuide g;
    g.w = width;
    g.h = height;
    g.gw = geo.gw;
    g.gh = geo.gh;
    g.grid.assign(geo.gw * geo.gh, 0.0f);
    forEach(geo.gh, [&](std::size_t cy) {
        const std::size_t y0 = cy * geo.cell, y1 = std::min(y0 + geo.cell, height);
        // A zero height still has one grid row, which then keeps its zeros.
        if (y0 >= y1) return;
        std::vector<float> luma(width);
        float* sums = &g.grid[cy * geo.gw];
        for (std::size_t y = y0; y < y1; ++y) {
            rowLuma(y, luma.data());
            // x carries on from cell to cell, so each pixel of the row is added once.
            for (std::size_t cx = 0, x = 0; cx < geo.gw; ++cx) {
                const std::size_t xe = std::min(x + geo.cell, width);
                float s = sums[cx];
                for (; x < xe; ++x) s += luma[x];
                sums[cx] = s;
            }
        }
        for (std::size_t cx = 0; cx < geo.gw; ++cx) {
            // Edge cells can be narrower, and are divided by the pixels they really cover: at
            // width 1001 with 2-pixel cells, the last cell has one column.
            const std::size_t cols = std::min((cx + 1) * geo.cell, width) - std::min(cx * geo.cell, width);
            const std::size_t count = cols * (y1 - y0);
            sums[cx] = count > 0 ? sums[cx] / static_cast<float>(count) : 0.0f;
        }
    });
    blur(g);
    return g;
}

}  // namespace tone_detail

using namespace tone_detail;

ToneGuide::ToneGuide(std::size_t width, std::size_t height, const std::function<float(std::size_t)>& luma)
    : ToneGuide(buildGuide(width, height, [&](std::size_t y, float* out) {
          for (std::size_t x = 0; x < width; ++x) out[x] = luma(y * width + x);
      })) {}

namespace {

template <class T>
ToneGuide fromPixels(std::size_t width, std::size_t height, std::span<const T> px, float full) {
    return buildGuide(width, height, [&](std::size_t y, float* out) {
        const std::size_t whole = px.size() / 4;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t i = y * width + x;
            // whole counts complete pixels only, so a partial pixel at the end of the buffer is
            // not read.
            if (i >= whole) {
                out[x] = 0;
                continue;
            }
            const T* p = &px[i * 4];
            out[x] = luma709(p[0], p[1], p[2]) / full;
        }
    });
}

}  // namespace

ToneGuide::ToneGuide(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba8)
    : ToneGuide(fromPixels(width, height, rgba8, 255.0f)) {}

ToneGuide::ToneGuide(std::size_t width, std::size_t height, std::span<const std::uint16_t> rgba16)
    : ToneGuide(fromPixels(width, height, rgba16, 65535.0f)) {}

float ToneGuide::at(std::size_t x, std::size_t y) const {
    return guideBlend(*this, guideTap(x, gw, w), guideTap(y, gh, h));
}

float ToneGuide::factor(float y, float g, float s, float t) { return localGain(y, g, s, t); }

}  // namespace derodedo
