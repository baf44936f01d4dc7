#pragma once
// Small helpers shared by the post-fill passes: argument checks, the shift
// rule that writes a level change into both buffers, grouping of hole pixels
// by component, and text formatting for log lines. Internal to the matching
// passes.

#include "repair/core/Inpainter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace derodedo::Inpainter::detail {

// printf-style text for log lines.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The checks every post-fill pass makes before it reads a single pixel: the
// image size is positive, the buffers and the mask hold the image, every hole
// pixel lies inside it and every entry of `indices` has a component number.
// A 16-bit twin of the wrong length is refused too. False (with one log line
// naming the pass) when anything does not fit.
bool passArgsOk(const char* pass, const Bytes& into, const Words* out16, const Bytes& rgba, int width, int height,
                const Mask& mask, const std::vector<int>& indices, const std::vector<int>* componentOf);

// Pixel count of a width × height image, 0 for a non-positive size.
inline std::size_t pixelCount(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Round half away from zero, clamped to [lo, hi]; NaN gives lo.
inline double roundClamp(double v, double lo, double hi) {
    if (!(v == v)) return lo;
    return std::clamp(std::round(v), lo, hi);
}

// Shift rule of the post-fill passes: R, G and B of pixel p move by d levels
// (8-bit scale), each buffer from its own current value; alpha stays.
inline void shiftPixel(Bytes& into, Words* out16, int p, double d) {
    const std::size_t k = static_cast<std::size_t>(p) * 4;
    for (int c = 0; c < 3; ++c) {
        into[k + c] = static_cast<std::uint8_t>(roundClamp(into[k + c] + d, 0, 255));
        if (out16) (*out16)[k + c] = static_cast<std::uint16_t>(roundClamp((*out16)[k + c] + 257.0 * d, 0, 65535));
    }
}

// The plain level (R + G + B) / 3 of pixel p.
inline double level3(const Bytes& rgba, int p) {
    const std::size_t k = static_cast<std::size_t>(p) * 4;
    return (static_cast<double>(rgba[k]) + rgba[k + 1] + rgba[k + 2]) / 3.0;
}

// The mean R, G and B over the mark pixels of the 3 × 3 block around
// (x, y), the pixel's own included when marked; a fill pixel's difference
// from it is the fill's own grain there. Zeros when none is marked.
inline std::array<double, 3> markMean3x3(const Bytes& into, const Mask& mask, int width, int height, int x, int y) {
    std::array<double, 3> mean{};
    int m = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
            const std::size_t q = static_cast<std::size_t>(qy) * width + qx;
            if (!mask[q]) continue;
            for (int ch = 0; ch < 3; ++ch) mean[ch] += into[q * 4 + ch];
            ++m;
        }
    if (m > 0)
        for (double& v : mean) v /= m;
    return mean;
}

// The hole pixels of every component, in the order of `indices`: one list
// per component number from 0 to the largest seen below `limit` (the number
// of boxes; larger numbers have no box and are left out).
std::vector<std::vector<int>> groupByComponent(const std::vector<int>& indices, const std::vector<int>& componentOf,
                                               std::size_t limit);

// The element at index n / 2 of the ascending sort (upper median); 0 when
// empty. Sorts the copy it is given.
double upperMedian(std::vector<double> values);

// Centred running mean over ±h (the window shortened at the ends).
std::vector<double> runningMean(const std::vector<double>& v, int h);

// The toolkit's seven-tap blur of an interleaved RGB plane, in place, its
// rows in blocks on the pool for a large plane. `edges` and `band` are
// scratch kept between calls.
void blurSevenTaps(double* rgb, int w, int h, std::vector<double>& edges, std::vector<double>& band);

// The grain match's smooth tone of the w × h window at (x0, y0) of an image
// `width` pixels wide: the window's RGB blurred six times by the toolkit's
// seven-tap blur, then the mean of the three channels.
std::vector<double> grainSmoothTone(const Bytes& into, int width, int x0, int y0, int w, int h);

// How far the texture carry reaches from a component's box for its patches.
inline constexpr int textureCarryReach = 96;

// What the texture carry may take. `inStepOnly`: a patch only where it
// runs on from the rim, for a smooth fill as for one with detail of its own.
struct TextureCarryOptions {
    bool inStepOnly = false;
};

// A smooth fill on picture texture (its detail under 0.6 of the film's
// spread) takes the film's detail above the smooth tone from beside the
// hole, patch-wise at the offsets whose detail best meets the rim's; its
// tone stays. A fill with some detail of its own (under 0.85) takes it only
// where the patch runs on from the rim, and is otherwise topped up to the
// film's strength. `notFilm` marks pixels that are no film beside the
// mask. Returns the pixels changed.
int carryTexture(Bytes& into, Words* out16, int width, int height, const Mask& mask, const Mask& notFilm,
                 const std::vector<int>& mem, const Box& box, const TextureCarryOptions& options = {});

}  // namespace derodedo::Inpainter::detail
