// The preview cube: the point-wise stages baked into a lattice, and its
// application on the processor by trilinear interpolation (the stand-in for
// a colour-cube filter on the GPU).

#include "tone/Adjustments.h"
#include "tone/ToneLanes.h"
#include "tone/ToneStages.h"

#include "platform/Dispatch.h"

#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

std::vector<float> Adjustments::toneCube(const AdjustmentState& state, std::size_t size) {
    std::vector<float> cube;
    toneCube(state, size, cube);
    return cube;
}

void Adjustments::toneCube(const AdjustmentState& state, std::size_t size, std::vector<float>& cube) {
    if (size < 2 || size > 256) {
        cube.clear();
        return;
    }
    const AdjustmentTable table(state);
    const ColourStage colour(state.saturation, state.vibrance, SplitTone(state));
    // Every entry is written below, its fourth value included.
    cube.resize(size * size * size * 4);
    const float step = 255.0f / static_cast<float>(size - 1);
    // The tables see one channel at a time, and every lattice index stands
    // for one value on each axis: the tables' part of an entry is read once
    // per axis and index, leaving the colour stage to run per entry. That is
    // pointwise's arithmetic, each entry still computed alone.
    std::vector<float> axes(3 * size);
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < size; ++i)
            axes[c * size + i] = tableBetween(table, c, clampTo(step * static_cast<float>(i), 255));
    const float* reds = axes.data();
    const float* greens = reds + size;
    const float* blues = greens + size;
    // Slices of one blue index never overlap, so they fill the buffer unlocked.
    forEach(size, [&](std::size_t bi) {
        float* out = &cube[bi * size * size * 4];
        for (std::size_t gi = 0; gi < size; ++gi) {
            std::size_t ri = 0;
            // Four reds at a time through the lanes, which give the scalar
            // stage's floats bit for bit.
            for (; ri + 4 <= size; ri += 4, out += 16) {
                f4 r = {reds[ri], reds[ri + 1], reds[ri + 2], reds[ri + 3]};
                f4 g = splat(greens[gi]), b = splat(blues[bi]);
                colour4(colour, r, g, b, 255);
                r /= 255;
                g /= 255;
                b /= 255;
                for (int l = 0; l < 4; ++l) {
                    out[l * 4] = r[l];
                    out[l * 4 + 1] = g[l];
                    out[l * 4 + 2] = b[l];
                    out[l * 4 + 3] = 1.0f;
                }
            }
            for (; ri < size; ++ri, out += 4) {
                float r = reds[ri], g = greens[gi], b = blues[bi];
                colour(r, g, b, 255);
                out[0] = r / 255;
                out[1] = g / 255;
                out[2] = b / 255;
                out[3] = 1.0f;
            }
        }
    });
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

// One pixel through the cube: the eight corners around it blended along
// red, then green, then blue. The two-pixel kernel below does these very
// operations in the same order, lane for lane.
template <class T>
[[gnu::always_inline]] inline void cubePixel(const float* C, std::size_t size, std::size_t dg, std::size_t db,
                                             const Axis& ar, const Axis& ag, const Axis& ab, T alpha, T* d, int ro,
                                             int bo) {
    constexpr float full = static_cast<float>(std::numeric_limits<T>::max());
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

// What one row of the pass needs: the cube, its strides and the axis lookup.
template <class T>
struct CubeRow {
    const float* C;
    std::size_t size, dg, db;
    float scale;
    std::uint32_t top;
    int ro, bo;
    const Axis* table8;  // 8-bit values have only 256 positions on an axis
    Axis axis(T v) const {
        if constexpr (sizeof(T) == 1) return table8[v];
        else return axisFor(static_cast<float>(v), scale, top);
    }
};

template <class T>
void cubeRowPortable(const CubeRow<T> k, const T* s, T* d, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x, s += 4, d += 4)
        cubePixel(k.C, k.size, k.dg, k.db, k.axis(s[k.ro]), k.axis(s[1]), k.axis(s[k.bo]), s[3], d, k.ro, k.bo);
}

#if defined(__x86_64__)
// Two pixels to a 256-bit vector: the low half carries the first, the high
// half the second. Each half does the portable kernel's four-lane operations
// in its order (add, subtract and multiply round alike in any width; the
// clamp's max and min pick what its selects pick, NaN going to 0), so the
// bytes are the same; the tests compare the two.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 cornerPair(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 weightPair(float a, float b) {
    return _mm256_set_m128(_mm_set1_ps(b), _mm_set1_ps(a));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lerp8(__m256 a, __m256 b, __m256 f) {
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f));
}

template <class T>
[[gnu::target("avx2")]] void cubeRowAvx2(const CubeRow<T> k, const T* s, T* d, std::size_t width) {
    constexpr float full = static_cast<float>(std::numeric_limits<T>::max());
    const __m256 fullV = _mm256_set1_ps(full), nudgeV = _mm256_set1_ps(kNudge<T>), zero = _mm256_setzero_ps();
    const std::size_t dg = k.dg, db = k.db;
    std::size_t x = 0;
    for (; x + 2 <= width; x += 2, s += 8, d += 8) {
        const Axis ar0 = k.axis(s[k.ro]), ag0 = k.axis(s[1]), ab0 = k.axis(s[k.bo]);
        const Axis ar1 = k.axis(s[4 + k.ro]), ag1 = k.axis(s[5]), ab1 = k.axis(s[4 + k.bo]);
        const T alpha0 = s[3], alpha1 = s[7];
        const float* p = k.C + ((ab0.i0 * k.size + ag0.i0) * k.size + ar0.i0) * 4;
        const float* q = k.C + ((ab1.i0 * k.size + ag1.i0) * k.size + ar1.i0) * 4;
        const __m256 fr = weightPair(ar0.f, ar1.f);
        const __m256 c00 = lerp8(cornerPair(p, q), cornerPair(p + 4, q + 4), fr);
        const __m256 c10 = lerp8(cornerPair(p + dg, q + dg), cornerPair(p + dg + 4, q + dg + 4), fr);
        const __m256 c01 = lerp8(cornerPair(p + db, q + db), cornerPair(p + db + 4, q + db + 4), fr);
        const __m256 c11 = lerp8(cornerPair(p + db + dg, q + db + dg), cornerPair(p + db + dg + 4, q + db + dg + 4), fr);
        const __m256 fg = weightPair(ag0.f, ag1.f);
        const __m256 out = lerp8(lerp8(c00, c10, fg), lerp8(c01, c11, fg), weightPair(ab0.f, ab1.f));
        const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(out, fullV), nudgeV);
        alignas(32) std::int32_t v[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(v),
                           _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, zero), fullV)));
        d[k.ro] = static_cast<T>(v[0]);
        d[1] = static_cast<T>(v[1]);
        d[k.bo] = static_cast<T>(v[2]);
        d[3] = alpha0;
        d[4 + k.ro] = static_cast<T>(v[4]);
        d[5] = static_cast<T>(v[5]);
        d[4 + k.bo] = static_cast<T>(v[6]);
        d[7] = alpha1;
    }
    if (x < width) cubePixel(k.C, k.size, dg, db, k.axis(s[k.ro]), k.axis(s[1]), k.axis(s[k.bo]), s[3], d, k.ro, k.bo);
}

bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

thread_local bool portableCubeWanted = false;

template <class T>
void cubeRows(std::span<const float> cube, std::size_t size, const T* src, std::size_t srcStride, T* dst,
              std::size_t dstStride, std::size_t width, std::size_t height, ChannelOrder order) {
    constexpr float full = static_cast<float>(std::numeric_limits<T>::max());
    CubeRow<T> k;
    k.C = cube.data();
    k.size = size;
    k.dg = size * 4;
    k.db = size * size * 4;
    k.scale = static_cast<float>(size - 1) / full;
    k.top = static_cast<std::uint32_t>(size - 2);
    k.ro = order == ChannelOrder::rgba ? 0 : 2;
    k.bo = 2 - k.ro;
    Axis table8[256];
    if constexpr (sizeof(T) == 1)
        for (int v = 0; v < 256; ++v) table8[v] = axisFor(static_cast<float>(v), k.scale, k.top);
    k.table8 = table8;
    auto row = &cubeRowPortable<T>;
#if defined(__x86_64__)
    if (!portableCubeWanted && haveAvx2()) row = &cubeRowAvx2<T>;
#endif
    const std::size_t grain = std::max<std::size_t>(1, 65536 / std::max<std::size_t>(width, 1));
    forRanges(height, grain, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) row(k, src + y * srcStride, dst + y * dstStride, width);
    });
}

bool cubeFits(std::span<const float> cube, std::size_t size) {
    return size >= 2 && size <= 256 && cube.size() == size * size * size * 4;
}

// The red blends of cubePixel read from the prepared planes; the green and
// blue blends and the rounding are cubePixel's own. The channel order is a
// constant of each copy, so that the byte reads and stores use fixed offsets.
template <int RO>
void preparedBand(const float* planes, std::size_t lines, const Axis* axes, const std::uint8_t* src,
                  std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride, std::size_t width, std::size_t y0,
                  std::size_t y1) {
    constexpr float full = 255;
    constexpr int BO = 2 - RO;
    const std::size_t dg = 256 * 4, db = lines * 256 * 4;
    for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = dst + y * dstStride;
        for (std::size_t x = 0; x < width; ++x, s += 4, d += 4) {
            const Axis ag = axes[s[1]], ab = axes[s[BO]];
            const std::uint8_t alpha = s[3];
            const float* p = planes + ((ab.i0 * lines + ag.i0) * 256 + s[RO]) * 4;
            const f4 fg = splat(ag.f);
            const f4 out =
                lerp4(lerp4(corner(p), corner(p + dg), fg), lerp4(corner(p + db), corner(p + db + dg), fg), splat(ab.f));
            const i4 v = truncate4(clamp4(out * full + kNudge<std::uint8_t>, full));
            d[RO] = static_cast<std::uint8_t>(v[0]);
            d[1] = static_cast<std::uint8_t>(v[1]);
            d[BO] = static_cast<std::uint8_t>(v[2]);
            d[3] = alpha;
        }
    }
}

#if defined(__x86_64__)
// Two pixels of preparedBand, as 32-bit levels: the first in the low half.
template <int RO>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i preparedPair(const float* planes, std::size_t lines,
                                                                       const Axis* axes, const std::uint8_t* s) {
    constexpr int BO = 2 - RO;
    const std::size_t dg = 256 * 4, db = lines * 256 * 4;
    const Axis ag0 = axes[s[1]], ab0 = axes[s[BO]], ag1 = axes[s[5]], ab1 = axes[s[4 + BO]];
    const float* p = planes + ((ab0.i0 * lines + ag0.i0) * 256 + s[RO]) * 4;
    const float* q = planes + ((ab1.i0 * lines + ag1.i0) * 256 + s[4 + RO]) * 4;
    const __m256 fg = weightPair(ag0.f, ag1.f);
    const __m256 out = lerp8(lerp8(cornerPair(p, q), cornerPair(p + dg, q + dg), fg),
                             lerp8(cornerPair(p + db, q + db), cornerPair(p + db + dg, q + db + dg), fg),
                             weightPair(ab0.f, ab1.f));
    const __m256 full = _mm256_set1_ps(255);
    const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(out, full), _mm256_set1_ps(kNudge<std::uint8_t>));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, _mm256_setzero_ps()), full));
}

// preparedBand four pixels at a time: two 256-bit vectors of two pixels each,
// every half doing cubePixel's four-lane operations in its order (see
// cubeRowAvx2), then the four results packed to bytes together (the clamp
// already holds them to 0…255, so the saturating packs change nothing) and
// stored with the source's alpha bytes in one write.
template <int RO>
[[gnu::target("avx2")]] void preparedBandAvx2(const float* planes, std::size_t lines, const Axis* axes,
                                              const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                                              std::size_t dstStride, std::size_t width, std::size_t y0, std::size_t y1) {
    // Bytes of the packed red, green, blue (and cube alpha) to the picture's
    // channel order; the alpha bytes come from the source.
    const __m128i order = RO == 0 ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                                  : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (std::size_t y = y0; y < y1; ++y) {
        const std::uint8_t* s = src + y * srcStride;
        std::uint8_t* d = dst + y * dstStride;
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4, s += 16, d += 16) {
            const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            // Pixels 0 and 1, then 2 and 3.
            const __m256i a = preparedPair<RO>(planes, lines, axes, s);
            const __m256i b = preparedPair<RO>(planes, lines, axes, s + 8);
            // Words: low lane 0, 2; high lane 1, 3. Bytes likewise, twice.
            const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_setzero_si256());
            const __m128i ordered = _mm_shuffle_epi8(
                _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_blendv_epi8(ordered, source, alphaBytes));
        }
        if (x < width) preparedBand<RO>(planes, lines, axes, s, 0, d, 0, width - x, 0, 1);
    }
}
#endif

void preparedRows(const PreparedCube8& cube, const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
                  std::size_t dstStride, std::size_t width, std::size_t height, ChannelOrder order) {
    const std::size_t size = cube.size;
    const float scale = static_cast<float>(size - 1) / 255.0f;
    const auto top = static_cast<std::uint32_t>(size - 2);
    Axis table8[256];
    for (int v = 0; v < 256; ++v) table8[v] = axisFor(static_cast<float>(v), scale, top);
    const float* planes = cube.planes.data();
    const bool rgba = order == ChannelOrder::rgba;
    const std::size_t grain = std::max<std::size_t>(1, 65536 / std::max<std::size_t>(width, 1));
    auto band = rgba ? &preparedBand<0> : &preparedBand<2>;
#if defined(__x86_64__)
    if (!portableCubeWanted && haveAvx2()) band = rgba ? &preparedBandAvx2<0> : &preparedBandAvx2<2>;
#endif
    forRanges(height, grain, [&](std::size_t y0, std::size_t y1) {
        band(planes, size, table8, src, srcStride, dst, dstStride, width, y0, y1);
    });
}

}  // namespace

std::size_t Adjustments::preparedCube8Bytes(std::size_t size) { return size * size * 256 * 4 * sizeof(float); }

std::optional<Adjustments::PreparedCube8> Adjustments::prepareCube8(std::span<const float> cube, std::size_t size) {
    PreparedCube8 out;
    if (!prepareCube8(cube, size, out)) return std::nullopt;
    return out;
}

bool Adjustments::prepareCube8(std::span<const float> cube, std::size_t size, PreparedCube8& out) {
    if (!cubeFits(cube, size)) return false;
    out.size = size;
    // Every float is written below, so storage of the right size is reused
    // as it stands.
    out.planes.resize(size * size * 256 * 4);
    const float scale = static_cast<float>(size - 1) / 255.0f;
    const auto top = static_cast<std::uint32_t>(size - 2);
    Axis table8[256];
    for (int v = 0; v < 256; ++v) table8[v] = axisFor(static_cast<float>(v), scale, top);
    // Blue slices never overlap, so they fill the planes unlocked.
    forEach(size, [&](std::size_t bi) {
        for (std::size_t gi = 0; gi < size; ++gi) {
            const float* line = cube.data() + (bi * size + gi) * size * 4;
            float* to = out.planes.data() + (bi * size + gi) * 256 * 4;
            for (int r = 0; r < 256; ++r, to += 4) {
                const Axis a = table8[r];
                const f4 v = lerp4(corner(line + a.i0 * 4), corner(line + a.i0 * 4 + 4), splat(a.f));
                __builtin_memcpy(to, &v, sizeof v);
            }
        }
    });
    return true;
}

bool Adjustments::applyToneCube(const PreparedCube8& cube, const std::uint8_t* src, std::size_t srcStride,
                                std::uint8_t* dst, std::size_t dstStride, std::size_t width, std::size_t height,
                                ChannelOrder order) {
    if (cube.size < 2 || cube.size > 256 || cube.planes.size() != cube.size * cube.size * 256 * 4 || !src || !dst ||
        srcStride < width * 4 || dstStride < width * 4)
        return false;
    preparedRows(cube, src, srcStride, dst, dstStride, width, height, order);
    return true;
}

Adjustments::PortableCube::PortableCube() : previous_(portableCubeWanted) { portableCubeWanted = true; }
Adjustments::PortableCube::~PortableCube() { portableCubeWanted = previous_; }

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
