#pragma once
// Shared pieces of the tone passes: the per-pixel arithmetic, the split of
// passes over rows on the worker pool, and the guide builder. Internal to
// src/tone, whose files build with -ffp-contract=off so that every path
// (8-bit, 16-bit, cube, measurements) rounds the same float operations alike.

#include "platform/graphics/Image.h"
#include "tone/AdjustmentState.h"
#include "tone/AdjustmentTable.h"
#include "tone/SplitTone.h"
#include "tone/ToneGuide.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace derodedo::tone_detail {

inline float luma709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

inline float smoothstep(float u) { return u * u * (3 - 2 * u); }

// Clamps to 0…full; NaN gives 0, so a value from a degenerate setting can
// never reach an integer conversion undefined.
inline float clampTo(float v, float full) { return v > 0 ? (v < full ? v : full) : 0; }

// One channel's table read at a value on the 0…255 scale: between two
// entries, the straight line between them.
inline float tableBetween(const AdjustmentTable& table, int c, float v) {
    const float x = clampTo(v, 255);
    const int i = static_cast<int>(std::floor(x));
    const auto& t = table.channel(c);
    const float lo = t[std::min(i, 255)], hi = t[std::min(i + 1, 255)];
    return lo + (x - static_cast<float>(i)) * (hi - lo);
}

// The local-tone gain of a pixel of luma y in a neighbourhood of luma g;
// s and t are shadows and highlights divided by 100.
[[gnu::always_inline]] inline float localGain(float y, float g, float s, float t) {
    if (!(y > 0.002f && y < 0.998f)) return 1;
    float o = y;
    if (s != 0) {
        const float u = 1 - g / 0.55f;
        if (u >= 0 && u * u > 0) {
            const float p = s * (u * u);
            const float e = s > 0 ? 1 / (1 + p) : 1 - p;
            o = std::pow(y, e);
        }
    }
    if (t != 0) {
        const float u = (g - 0.45f) / 0.55f;
        if (u >= 0 && u * u > 0) {
            const float p = t * (u * u);
            const float e = t >= 0 ? 1 + p : 1 / (1 - p);
            o = 1 - std::pow(1 - o, e);
        }
    }
    return o / y;
}

[[gnu::always_inline]] inline void splitPixel(const SplitTone& st, float& r, float& g, float& b, float scale) {
    const float L = luma709(r, g, b) / scale;
    const float f = std::min(12 * std::min(L, 1 - L), 1.0f);
    float ws = 0, wh = 0;
    if (L < st.pivot) ws = scale * f * st.ks * smoothstep(1 - L / st.pivot);
    else wh = scale * f * st.kh * smoothstep((L - st.pivot) / (1 - st.pivot));
    r += st.sh[0] * ws + st.hi[0] * wh;
    g += st.sh[1] * ws + st.hi[1] * wh;
    b += st.sh[2] * ws + st.hi[2] * wh;
}

// Saturation and vibrance, then split toning, then the clamp to full scale:
// the per-pixel stage after the table lookup.
struct ColourStage {
    float sat = 1, vib = 0;
    bool chroma = false;  // saturation or vibrance at work
    SplitTone split;

    ColourStage(float saturation, float vibrance, const SplitTone& s)
        : sat(saturation), vib(vibrance), chroma(vibrance != 0 || saturation != 1), split(s) {}
    bool active() const { return chroma || split.active; }

    [[gnu::always_inline]] void operator()(float& r, float& g, float& b, float full) const {
        if (chroma) {
            float k = sat;
            if (vib != 0) {
                const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
                const float S = mx > 0 ? (mx - mn) / mx : 0;
                k = sat + vib * (1 - S);
            }
            const float Y = luma709(r, g, b);
            r = Y + (r - Y) * k;
            g = Y + (g - Y) * k;
            b = Y + (b - Y) * k;
        }
        if (split.active) splitPixel(split, r, g, b, full);
        r = clampTo(r, full);
        g = clampTo(g, full);
        b = clampTo(b, full);
    }
};

// One axis of a guide lookup: the two cells around a pixel centre and the
// weight of the second.
struct GuideTap {
    std::size_t i0 = 0, i1 = 0;
    float f = 0;
};
GuideTap guideTap(std::size_t pixel, std::size_t cells, std::size_t size);

inline float guideBlend(const ToneGuide& g, const GuideTap& tx, const GuideTap& ty) {
    const float* r0 = &g.grid[ty.i0 * g.gw];
    const float* r1 = &g.grid[ty.i1 * g.gw];
    return (1 - ty.f) * ((1 - tx.f) * r0[tx.i0] + tx.f * r0[tx.i1]) + ty.f * ((1 - tx.f) * r1[tx.i0] + tx.f * r1[tx.i1]);
}

struct GuideGeometry {
    std::size_t cell = 1, gw = 1, gh = 1;
};
GuideGeometry guideGeometry(std::size_t width, std::size_t height);

// Builds a guide from rows of luma: rowLuma(y, out) writes the width lumas of
// row y and may do other work on that row first. Bands of one cell row run in
// parallel; inside a band rows go in order, so every cell sums its pixels in
// index order and the guide does not depend on how the work was split.
ToneGuide buildGuide(std::size_t width, std::size_t height, const std::function<void(std::size_t, float*)>& rowLuma);

// Calls fn(begin, end) over [0, n) in pieces of about `grain` or more, on the
// pool; a single call fn(0, n) while serial passes are asked for.
void forRanges(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn);
// Calls fn(i) for every i in [0, n): on the pool, or in order when serial.
void forEach(std::size_t n, const std::function<void(std::size_t)>& fn);


// The tone passes of `state` from rows of src (srcStride values apart) into
// the packed rows of dst (width·4 values a row); src may be dst. Local tone
// reads its guide from the rows after the earlier stages.
void toneRows(const AdjustmentState& state, const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
              std::size_t width, std::size_t height);
void toneRows(const AdjustmentState& state, const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
              std::size_t width, std::size_t height);


// A picture's pixels as 8-bit RGBA rows (premultiplied, alpha last) in its
// own RGB space: its own rows when they already are that, else a drawn copy
// that `keep` holds. None when the copy cannot be made.
struct Rgba8Rows {
    const std::uint8_t* base = nullptr;
    std::size_t bytesPerRow = 0, width = 0, height = 0;
    std::shared_ptr<void> keep;
    const std::uint8_t* pixel(std::size_t i) const { return base + (i / width) * bytesPerRow + (i % width) * 4; }
};
std::optional<Rgba8Rows> rgba8Rows(const gfx::Image& image);
// The pixels 0, stride, 2·stride, … of a picture (row order) as 8-bit RGBA:
// its own rows, read at that stride, when they already are that (`stride`
// kept); else those pixels alone, gathered into one packed row and drawn as
// the whole picture would draw them (`stride` becomes 1). A sampled read of
// a deep picture then neither converts nor holds the whole picture.
std::optional<Rgba8Rows> sampledRgba8Rows(const gfx::Image& image, std::size_t& stride);
// A 16-bit picture's own rows when they already are packed host-order RGBA
// in an RGB space (as the 16-bit renders are); none for any other picture.
struct Rgba16Rows {
    const std::uint16_t* base = nullptr;
    std::size_t valuesPerRow = 0, width = 0, height = 0;
};
std::optional<Rgba16Rows> rgba16Rows(const gfx::Image& image);

}  // namespace derodedo::tone_detail
