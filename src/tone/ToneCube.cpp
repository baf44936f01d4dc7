// The preview cube: the point-wise stages baked into a lattice, and its
// application on the processor by trilinear interpolation (the stand-in for
// a colour-cube filter on the GPU).

#include "tone/Adjustments.h"
#include "tone/ToneLanes.h"
#include "tone/ToneStages.h"

#include "platform/Dispatch.h"

#include <cstring>
#include <limits>

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

std::vector<float> Adjustments::toneCube(const AdjustmentState& state, std::size_t size) {
    if (size < 2 || size > 256) return {};
    const AdjustmentTable table(state);
    const SplitTone split(state);
    const float sat = state.saturation, vib = state.vibrance;
    std::vector<float> cube(size * size * size * 4, 1.0f);
    const float step = 255.0f / static_cast<float>(size - 1);
    // Slices of one blue index never overlap, so they fill the buffer unlocked.
    forEach(size, [&](std::size_t bi) {
        const float bv = clampTo(step * static_cast<float>(bi), 255);
        float* out = &cube[bi * size * size * 4];
        for (std::size_t gi = 0; gi < size; ++gi) {
            const float gv = clampTo(step * static_cast<float>(gi), 255);
            for (std::size_t ri = 0; ri < size; ++ri, out += 4) {
                const float rv = clampTo(step * static_cast<float>(ri), 255);
                const auto v = pointwise(table, sat, vib, split, rv, gv, bv);
                out[0] = v[0] / 255;
                out[1] = v[1] / 255;
                out[2] = v[2] / 255;
            }
        }
    });
    return cube;
}

namespace {

struct Axis {
    std::uint32_t i0 = 0;  // lower lattice index, at most size − 2
    float f = 0;           // weight of the upper one
};

inline Axis axisFor(float v, float scale, std::uint32_t top) {
    const float c = v * scale;
    std::uint32_t i = static_cast<std::uint32_t>(c);
    if (i > top) i = top;
    return {i, c - static_cast<float>(i)};
}

// Results are truncated, as the processor render truncates, so that the
// preview does not shift by half a level when it changes path. Interpolated
// floats land a hair below exact levels; this nudge, far below a level,
// keeps the identity cube exact.
template <class T>
constexpr float kNudge = sizeof(T) == 1 ? 0.001f : 0.05f;

inline f4 lerp4(f4 a, f4 b, f4 f) { return a + (b - a) * f; }

inline f4 corner(const float* p) {
    f4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void cubeRows(std::span<const float> cube, std::size_t size, const T* src, std::size_t srcStride, T* dst,
              std::size_t dstStride, std::size_t width, std::size_t height, ChannelOrder order) {
    constexpr float full = static_cast<float>(std::numeric_limits<T>::max());
    const float scale = static_cast<float>(size - 1) / full;
    const std::uint32_t top = static_cast<std::uint32_t>(size - 2);
    const int ro = order == ChannelOrder::rgba ? 0 : 2, bo = 2 - ro;
    const std::size_t dg = size * 4, db = size * size * 4;
    const float* C = cube.data();
    // 8-bit values have only 256 positions on an axis: look them up.
    Axis table8[256];
    if constexpr (sizeof(T) == 1)
        for (int v = 0; v < 256; ++v) table8[v] = axisFor(static_cast<float>(v), scale, top);
    auto axis = [&](T v) {
        if constexpr (sizeof(T) == 1) return table8[v];
        else return axisFor(static_cast<float>(v), scale, top);
    };
    const std::size_t grain = std::max<std::size_t>(1, 65536 / std::max<std::size_t>(width, 1));
    forRanges(height, grain, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const T* s = src + y * srcStride;
            T* d = dst + y * dstStride;
            for (std::size_t x = 0; x < width; ++x, s += 4, d += 4) {
                const Axis ar = axis(s[ro]), ag = axis(s[1]), ab = axis(s[bo]);
                const T alpha = s[3];
                // One entry is four floats, so a corner is one four-lane load.
                const float* p = C + ((ab.i0 * size + ag.i0) * size + ar.i0) * 4;
                const f4 fr = splat(ar.f);
                const f4 c00 = lerp4(corner(p), corner(p + 4), fr);
                const f4 c10 = lerp4(corner(p + dg), corner(p + dg + 4), fr);
                const f4 c01 = lerp4(corner(p + db), corner(p + db + 4), fr);
                const f4 c11 = lerp4(corner(p + db + dg), corner(p + db + dg + 4), fr);
                const f4 fg = splat(ag.f);
                const f4 out = lerp4(lerp4(c00, c10, fg), lerp4(c01, c11, fg), splat(ab.f));
                const i4 v = truncate4(clamp4(out * full + kNudge<T>, full));
                d[ro] = static_cast<T>(v[0]);
                d[1] = static_cast<T>(v[1]);
                d[bo] = static_cast<T>(v[2]);
                d[3] = alpha;
            }
        }
    });
}

bool cubeFits(std::span<const float> cube, std::size_t size) {
    return size >= 2 && size <= 256 && cube.size() == size * size * size * 4;
}

}  // namespace

bool Adjustments::applyToneCube(std::span<const float> cube, std::size_t size, const std::uint8_t* src,
                                std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride, std::size_t width,
                                std::size_t height, ChannelOrder order) {
    if (!cubeFits(cube, size) || !src || !dst || srcStride < width * 4 || dstStride < width * 4) return false;
    cubeRows(cube, size, src, srcStride, dst, dstStride, width, height, order);
    return true;
}

bool Adjustments::applyToneCube(std::span<const float> cube, std::size_t size, const std::uint16_t* src,
                                std::size_t srcStride, std::uint16_t* dst, std::size_t dstStride, std::size_t width,
                                std::size_t height, ChannelOrder order) {
    if (!cubeFits(cube, size) || !src || !dst || srcStride < width * 4 || dstStride < width * 4) return false;
    cubeRows(cube, size, src, srcStride, dst, dstStride, width, height, order);
    return true;
}

bool Adjustments::applyToneCube(std::span<const float> cube, std::size_t size, std::span<std::uint8_t> pixels,
                                std::size_t width, std::size_t height, ChannelOrder order) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || n > pixels.size() / 4) return false;
    return applyToneCube(cube, size, pixels.data(), width * 4, pixels.data(), width * 4, width, height, order);
}

bool Adjustments::applyToneCube(std::span<const float> cube, std::size_t size, std::span<std::uint16_t> pixels,
                                std::size_t width, std::size_t height, ChannelOrder order) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n) || n > pixels.size() / 4) return false;
    return applyToneCube(cube, size, pixels.data(), width * 4, pixels.data(), width * 4, width, height, order);
}

}  // namespace derodedo
