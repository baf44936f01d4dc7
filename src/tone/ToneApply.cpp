// The tone passes over 8- and 16-bit RGBA: tables, colour and split toning
// per pixel, then local tone against the neighbourhood guide.

#include "tone/Adjustments.h"
#include "tone/ToneLanes.h"
#include "tone/ToneStages.h"

#include <cstring>
#include <limits>

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

namespace {

// Pieces of at least this many pixels: smaller ones cost more to hand out
// than to tone.
constexpr std::size_t kPiecePixels = 1 << 16;

template <class T>
constexpr float fullScale() {
    return static_cast<float>(std::numeric_limits<T>::max());
}

// Everything a pass needs, prepared once per call.
template <class T>
struct Pass {
    bool point = false;     // tables and colour
    bool copyOnly = false;  // 8-bit: identity tables and no colour
    ColourStage colour;
    AdjustmentTable table;
    std::vector<float> lut;  // 16-bit: three channels of 65536 interpolated entries
    bool local = false;
    float shadows = 0, highlights = 0;

    // With withPoint false the constructor stops before filling lut and copyOnly stays false, so
    // pointSpan must not run on such a pass: callers test point first.
    Pass(const AdjustmentState& s, bool withPoint)
        : point(withPoint),
          colour(s.saturation, s.vibrance, SplitTone(s)),
          table(s),
          local(s.localToneActive()),
          shadows(s.shadows / 100),
          highlights(s.highlights / 100) {
        if (!point) return;
        if constexpr (sizeof(T) == 1) {
            bool identity = true;
            for (int v = 0; v < 256; ++v)
                identity = identity && table.r[v] == v && table.g[v] == v && table.b[v] == v;
            // Unchanged tables alone are not enough: an active colour stage still alters pixels,
            // so both must be idle before pointSpan may copy instead of tone.
            copyOnly = identity && !colour.active();
        } else {
            // Between two entries of the unrounded transfer a 16-bit value
            // interpolates, so deep pictures keep their gradations instead of
            // posterising to 256, and their tone curve keeps its slope.
            lut.resize(3 * 65536);
            for (int c = 0; c < 3; ++c) {
                const auto& t = table.fine(c);
                // Each channel fills its own block of 65536 entries, red first; pointSpan finds
                // green and blue by the same spacing.
                float* out = &lut[static_cast<std::size_t>(c) * 65536];
                for (int v = 0; v < 65536; ++v) {
                    // 257 is 65535 / 255, so 16-bit values map exactly onto table positions 0…255.
                    // For v = 1000, x is about 3.891, and the entry lies 0.891 of the way from
                    // t[3] to t[4], scaled back up by 257. At v = 65535, i is 255 and the upper
                    // index is held at 255 too, which keeps the read inside the table.
                    const float x = static_cast<float>(v) / 257;
                    const int i = static_cast<int>(std::floor(x));
                    const float lo = t[std::min(i, 255)], hi = t[std::min(i + 1, 255)];
                    out[v] = (lo + (x - static_cast<float>(i)) * (hi - lo)) * 257;
                }
            }
        }
    }
};

// Table entries of one channel of four pixels.
template <class E, class T>
[[gnu::always_inline]] inline f4 lookup4(const E* table, const T* px, std::size_t c) {
    // Pixels are interleaved, so channel c of the four sits at c, 4 + c, 8 + c and 12 + c. The
    // sample itself is the index: each table needs an entry for every value of T.
    return f4{static_cast<float>(table[px[c]]), static_cast<float>(table[px[4 + c]]),
              static_cast<float>(table[px[8 + c]]), static_cast<float>(table[px[12 + c]])};
}

// Stores four toned pixels, truncated as the scalar path truncates.
template <class T>
[[gnu::always_inline]] inline void store4(const T* src, T* dst, f4 r, f4 g, f4 b, bool copyAlpha) {
    // The colours arrive already loaded into lanes, so src and dst may be the same pixels. Without
    // copyAlpha the alpha in dst is left untouched.
    const i4 ri = truncate4(r), gi = truncate4(g), bi = truncate4(b);
    for (int l = 0; l < 4; ++l) {
        dst[4 * l] = static_cast<T>(ri[l]);
        dst[4 * l + 1] = static_cast<T>(gi[l]);
        dst[4 * l + 2] = static_cast<T>(bi[l]);
        if (copyAlpha) dst[4 * l + 3] = src[4 * l + 3];
    }
}

// Runs the tables and then the colour stage over n pixels. Whole groups of four go through the
// lanes and the last zero to three through the scalar code, so both must round alike or a pixel's
// result would depend on its place in the row.
template <class T>
void pointSpan(const Pass<T>& pass, const T* src, T* dst, std::size_t n) {
    constexpr float full = fullScale<T>();
    // Equal pointers mean toning in place, where alpha is already right. Otherwise the two spans
    // must not overlap, as memcpy below requires.
    const bool copyAlpha = src != dst;
    if constexpr (sizeof(T) == 1) {
        if (pass.copyOnly) {
            if (copyAlpha) std::memcpy(dst, src, n * 4);
            return;
        }
        const auto &tr = pass.table.r, &tg = pass.table.g, &tb = pass.table.b;
        // Without colour the byte tables give the final values directly, with no trip through
        // floats.
        if (!pass.colour.active()) {
            for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
                dst[0] = tr[src[0]];
                dst[1] = tg[src[1]];
                dst[2] = tb[src[2]];
                if (copyAlpha) dst[3] = src[3];
            }
            return;
        }
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, src += 16, dst += 16) {
            f4 r = lookup4(tr.data(), src, 0), g = lookup4(tg.data(), src, 1), b = lookup4(tb.data(), src, 2);
            colour4(pass.colour, r, g, b, full);
            store4(src, dst, r, g, b, copyAlpha);
        }
        for (; i < n; ++i, src += 4, dst += 4) {
            float r = tr[src[0]], g = tg[src[1]], b = tb[src[2]];
            pass.colour(r, g, b, full);
            // These casts truncate and do not clamp, so they rely on the colour stage leaving each
            // channel within 0…full.
            dst[0] = static_cast<T>(r);
            dst[1] = static_cast<T>(g);
            dst[2] = static_cast<T>(b);
            if (copyAlpha) dst[3] = src[3];
        }
    } else {
        const float* lr = pass.lut.data();
        const float* lg = lr + 65536;
        const float* lb = lg + 65536;
        const bool colour = pass.colour.active();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, src += 16, dst += 16) {
            f4 r = lookup4(lr, src, 0), g = lookup4(lg, src, 1), b = lookup4(lb, src, 2);
            if (colour) {
                colour4(pass.colour, r, g, b, full);
            } else {
                // With the colour stage skipped, nothing else bounds the interpolated values
                // before they are cast to T, so the clamp happens here.
                r = clamp4(r, full);
                g = clamp4(g, full);
                b = clamp4(b, full);
            }
            store4(src, dst, r, g, b, copyAlpha);
        }
        for (; i < n; ++i, src += 4, dst += 4) {
            float r = lr[src[0]], g = lg[src[1]], b = lb[src[2]];
            if (colour) {
                pass.colour(r, g, b, full);
            } else {
                r = clampTo(r, full);
                g = clampTo(g, full);
                b = clampTo(b, full);
            }
            dst[0] = static_cast<T>(r);
            dst[1] = static_cast<T>(g);
            dst[2] = static_cast<T>(b);
            if (copyAlpha) dst[3] = src[3];
        }
    }
}

template <class T>
float lumaOf(const T* p) {
    return luma709(p[0], p[1], p[2]) / fullScale<T>();
}

// Scales all three channels by one gain, which keeps their ratios until one reaches the limit. In
// 8 bits a gain of 1.5 takes 101 to 151 (151.5 truncated) and 200 to 255 (300 clamped). Alpha is
// not touched.
template <class T>
[[gnu::always_inline]] inline void localPixel(const Pass<T>& pass, T* p, float y, float guide) {
    const float gain = localGain(y, guide, pass.shadows, pass.highlights);
    if (gain == 1) return;
    constexpr float full = fullScale<T>();
    p[0] = static_cast<T>(clampTo(static_cast<float>(p[0]) * gain, full));
    p[1] = static_cast<T>(clampTo(static_cast<float>(p[1]) * gain, full));
    p[2] = static_cast<T>(clampTo(static_cast<float>(p[2]) * gain, full));
}

// Local tone on four pixels in place, against the guide values g, or each
// pixel's own luma when ownGuide.
template <class T>
[[gnu::always_inline]] inline void local4(const Pass<T>& pass, T* p, f4 g, bool ownGuide) {
    constexpr float full = fullScale<T>();
    const f4 r = load4(p, 0), gr = load4(p, 1), b = load4(p, 2);
    const f4 y = luma4(r, gr, b) / full;
    // y is taken from the pixels as they stand now, after any point stages. With ownGuide set, g
    // is ignored, so runFlat can pass zeros.
    const f4 gain = localGain4(y, ownGuide ? y : g, pass.shadows, pass.highlights);
    // A gain of exactly 1 leaves a value as it is, as the scalar path's skip does.
    store4(p, p, clamp4(r * gain, full), clamp4(gr * gain, full), clamp4(b * gain, full), false);
}

// Rows of a picture: with local tone, a first pass tones each band of guide
// cells and sums the guide, a second applies local tone against it.
template <class T>
void runRows(const Pass<T>& pass, const T* src, std::size_t srcStride, T* dst, std::size_t width,
             std::size_t height) {
    // Rows of dst are packed without padding, while src may have a longer stride. Both strides
    // count values of T, not bytes.
    const std::size_t dstStride = width * 4;
    // Brings row y of dst up to the state local tone expects: toned if the pass has point stages,
    // else copied from src. In place without point stages there is nothing to do.
    auto earlier = [&](std::size_t y) {
        const T* s = src + y * srcStride;
        T* d = dst + y * dstStride;
        if (pass.point) pointSpan(pass, s, d, width);
        else if (s != d) std::memcpy(d, s, width * 4 * sizeof(T));
    };
    // A width of 4000 gives 16 rows per piece. The inner max avoids dividing by zero, and the
    // outer one keeps at least a row per piece when a row is wider than kPiecePixels.
    const std::size_t grainRows = std::max<std::size_t>(1, kPiecePixels / std::max<std::size_t>(width, 1));
    if (!pass.local) {
        forRanges(height, grainRows, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) earlier(y);
        });
        return;
    }
    // The callback has a side effect: it tones row y into dst before measuring its luma. Each row
    // must therefore be visited exactly once; skipping one would leave it untoned, and a second
    // visit in place would apply the tables twice.
    const ToneGuide guide = buildGuide(width, height, [&](std::size_t y, float* luma) {
        earlier(y);
        const T* d = dst + y * dstStride;
        std::size_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const T* p = d + 4 * x;
            const f4 l = luma4(load4(p, 0), load4(p, 1), load4(p, 2)) / fullScale<T>();
            // Copied bytewise because luma + x need not be aligned for a vector store.
            __builtin_memcpy(luma + x, &l, sizeof l);
        }
        for (; x < width; ++x) luma[x] = lumaOf(d + 4 * x);
    });
    std::vector<GuideTap> columns(width);
    // The horizontal taps are the same for every row, so they are worked out once and shared
    // read-only by all pieces.
    for (std::size_t x = 0; x < width; ++x) columns[x] = guideTap(x, guide.gw, width);
    // This pass may start only when the guide is complete, since a row blends two guide rows. It
    // changes dst in place, but the guide keeps the luma from before, so the order of the rows
    // does not matter.
    forRanges(height, grainRows, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const GuideTap row = guideTap(y, guide.gh, height);
            T* d = dst + y * dstStride;
            std::size_t x = 0;
            for (; x + 4 <= width; x += 4, d += 16) {
                const GuideTap* c = &columns[x];
                const float* r0 = &guide.grid[row.i0 * guide.gw];
                const float* r1 = &guide.grid[row.i1 * guide.gw];
                const f4 fx = {c[0].f, c[1].f, c[2].f, c[3].f};
                const f4 a0 = {r0[c[0].i0], r0[c[1].i0], r0[c[2].i0], r0[c[3].i0]};
                const f4 a1 = {r0[c[0].i1], r0[c[1].i1], r0[c[2].i1], r0[c[3].i1]};
                const f4 b0 = {r1[c[0].i0], r1[c[1].i0], r1[c[2].i0], r1[c[3].i0]};
                const f4 b1 = {r1[c[0].i1], r1[c[1].i1], r1[c[2].i1], r1[c[3].i1]};
                // Bilinear blend: along x within the guide rows above and below, then between
                // them. With fx = 0.25, row.f = 0.5 and corners 0.2, 0.4 over 0.6, 0.8, the rows
                // give 0.25 and 0.65, and g is 0.45.
                const f4 g = (1 - row.f) * ((1 - fx) * a0 + fx * a1) + row.f * ((1 - fx) * b0 + fx * b1);
                local4(pass, d, g, false);
            }
            for (; x < width; ++x, d += 4) localPixel(pass, d, lumaOf(d), guideBlend(guide, columns[x], row));
        }
    });
}

// A buffer without a picture's shape: every pixel is its own guide, so the
// stages run together, piece by piece.
template <class T>
void runFlat(const Pass<T>& pass, T* px, std::size_t n) {
    // a and b count pixels, hence the factor 4 for the pointer. Pieces share no pixels and need no
    // guide from each other, so they can run in any order.
    forRanges(n, kPiecePixels, [&](std::size_t a, std::size_t b) {
        T* p = px + 4 * a;
        // The point stages must come first, because local tone takes its luma from the toned
        // values.
        if (pass.point) pointSpan(pass, p, p, b - a);
        if (pass.local) {
            std::size_t i = a;
            for (; i + 4 <= b; i += 4, p += 16) local4(pass, p, f4{}, true);
            for (; i < b; ++i, p += 4) {
                const float y = lumaOf(p);
                localPixel(pass, p, y, y);
            }
        }
    });
}

// True only when the buffer holds exactly width × height RGBA pixels: 3 × 2 needs 24 values, and
// 23 or 25 fail. Zero sides and an overflowing product fail too.
bool pictureShaped(std::size_t width, std::size_t height, std::size_t values) {
    std::size_t pixels = 0;
    if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &pixels)) return false;
    // Comparing with values / 4 first ensures that pixels * 4 cannot overflow.
    return pixels <= values / 4 && pixels * 4 == values;
}

template <class T>
void applyTo(const AdjustmentState& state, std::span<T> px, std::size_t width, std::size_t height, bool point) {
    // Up to three values left over after the last whole pixel are not touched.
    const std::size_t n = px.size() / 4;
    if (n == 0) return;
    const Pass<T> pass(state, point);
    // Shape matters to local tone alone; the other stages treat each pixel by itself. If the sizes
    // do not match the buffer, local tone still runs, with each pixel as its own guide.
    if (pass.local && pictureShaped(width, height, px.size())) runRows(pass, px.data(), width * 4, px.data(), width, height);
    else runFlat(pass, px.data(), n);
}

}  // namespace

namespace tone_detail {

// Has no early return for an identity state, because dst must receive the picture even when no
// stage changes it.
void toneRows(const AdjustmentState& state, const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst,
              std::size_t width, std::size_t height) {
    runRows(Pass<std::uint8_t>(state, true), src, srcStride, dst, width, height);
}

// srcStride counts 16-bit values, not bytes.
void toneRows(const AdjustmentState& state, const std::uint16_t* src, std::size_t srcStride, std::uint16_t* dst,
              std::size_t width, std::size_t height) {
    runRows(Pass<std::uint16_t>(state, true), src, srcStride, dst, width, height);
}

}  // namespace tone_detail

std::vector<double> Adjustments::curveSamples(const AdjustmentState::Curve& points, std::size_t steps) {
    return AdjustmentTable::sampleCurve(points, steps);
}

// Tones a single colour on the 0…255 scale and returns it unrounded. Local tone is left out, since
// it depends on the neighbourhood.
std::array<float, 3> Adjustments::pointwise(const AdjustmentTable& table, float sat, float vib, const SplitTone& split,
                                            float r, float g, float b) {
    float v[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) v[c] = tableBetween(table, c, v[c]);
    const ColourStage colour(sat, vib, split);
    colour(v[0], v[1], v[2], 255);
    return {v[0], v[1], v[2]};
}

// Works in place; an identity state leaves the buffer as it is.
void Adjustments::apply(const AdjustmentState& state, std::span<std::uint8_t> rgba, std::size_t width,
                        std::size_t height) {
    if (state.isIdentity()) return;
    applyTo(state, rgba, width, height, true);
}

void Adjustments::apply16(const AdjustmentState& state, std::span<std::uint16_t> rgba16, std::size_t width,
                          std::size_t height) {
    if (state.isIdentity()) return;
    applyTo(state, rgba16, width, height, true);
}

void Adjustments::localTone(const AdjustmentState& state, std::span<std::uint8_t> rgba, std::size_t width,
                            std::size_t height) {
    // With neither set every gain is exactly 1.
    if (!state.localToneActive()) return;
    // Passing false skips the tables and colour, so the guide is built from the pixels as given.
    // Any point stages must already have been applied to them.
    applyTo(state, rgba, width, height, false);
}

}  // namespace derodedo
