#pragma once
// Four pixels at a time: the per-pixel stages of ToneStages.h written over
// four-lane float vectors. Every lane does the scalar code's operations in
// the scalar code's order (IEEE operations round alike in a vector), and
// branches become selects whose unused side is thrown away, so a lane gives
// the scalar result bit for bit. The tests compare the two.

#include "tone/ToneStages.h"

#include <cstdint>

namespace derodedo::tone_detail {

using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

inline f4 splat(float v) { return f4{v, v, v, v}; }
// std::max and std::min, lane by lane.
inline f4 vmax(f4 a, f4 b) { return a < b ? b : a; }
inline f4 vmin(f4 a, f4 b) { return b < a ? b : a; }
inline f4 clamp4(f4 v, float full) { return v > 0 ? (v < full ? v : splat(full)) : splat(0); }
inline f4 luma4(f4 r, f4 g, f4 b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
inline f4 smooth4(f4 u) { return u * u * (3 - 2 * u); }
inline i4 truncate4(f4 v) { return __builtin_convertvector(v, i4); }
template <class T>
inline f4 load4(const T* p, std::size_t c) {
    return f4{static_cast<float>(p[c]), static_cast<float>(p[4 + c]), static_cast<float>(p[8 + c]),
              static_cast<float>(p[12 + c])};
}

[[gnu::always_inline]] inline void colour4(const ColourStage& cs, f4& r, f4& g, f4& b, float full) {
    if (cs.chroma) {
        f4 k = splat(cs.sat);
        if (cs.vib != 0) {
            const f4 mx = vmax(r, vmax(g, b)), mn = vmin(r, vmin(g, b));
            const f4 S = mx > 0 ? (mx - mn) / mx : splat(0);
            k = cs.sat + cs.vib * (1 - S);
        }
        const f4 Y = luma4(r, g, b);
        r = Y + (r - Y) * k;
        g = Y + (g - Y) * k;
        b = Y + (b - Y) * k;
    }
    if (cs.split.active) {
        const SplitTone& st = cs.split;
        const f4 L = luma4(r, g, b) / full;
        const f4 f = vmin(12 * vmin(L, 1 - L), splat(1.0f));
        const i4 shadow = L < st.pivot;
        const f4 ws = shadow ? full * f * st.ks * smooth4(1 - L / st.pivot) : splat(0);
        const f4 wh = shadow ? splat(0) : full * f * st.kh * smooth4((L - st.pivot) / (1 - st.pivot));
        r += st.sh[0] * ws + st.hi[0] * wh;
        g += st.sh[1] * ws + st.hi[1] * wh;
        b += st.sh[2] * ws + st.hi[2] * wh;
    }
    r = clamp4(r, full);
    g = clamp4(g, full);
    b = clamp4(b, full);
}

// localGain over four lanes; only the powers are taken lane by lane.
[[gnu::always_inline]] inline f4 localGain4(f4 y, f4 g, float s, float t) {
    const i4 inside = (y > 0.002f) & (y < 0.998f);
    f4 o = y;
    if (s != 0) {
        const f4 u = 1 - g / 0.55f;
        const i4 acts = inside & (u >= 0) & (u * u > 0);
        const f4 p = s * (u * u);
        const f4 e = s > 0 ? 1 / (1 + p) : 1 - p;
        for (int l = 0; l < 4; ++l)
            if (acts[l]) o[l] = std::pow(y[l], e[l]);
    }
    if (t != 0) {
        const f4 u = (g - 0.45f) / 0.55f;
        const i4 acts = inside & (u >= 0) & (u * u > 0);
        const f4 p = t * (u * u);
        const f4 e = t >= 0 ? 1 + p : 1 / (1 - p);
        for (int l = 0; l < 4; ++l)
            if (acts[l]) o[l] = 1 - std::pow(1 - o[l], e[l]);
    }
    return inside ? o / y : splat(1);
}

}  // namespace derodedo::tone_detail
