/*
 * Works out the hue offsets, strengths and pivot once from the settings, so that apply can pass
 * them to splitPixel for each pixel.
 */
#include "tone/SplitTone.h"

#include "tone/ToneStages.h"

#include <algorithm>
#include <cmath>

namespace derodedo {

using tone_detail::luma709;
using tone_detail::smoothstep;

// A balance of 100 puts pivot at 0.9, −100 at 0.1.
SplitTone::SplitTone(const AdjustmentState& s)
    : sh(offset(s.splitShadowHue)),
      hi(offset(s.splitHighlightHue)),
      ks(s.splitShadowSat / 100 * 0.25f),
      kh(s.splitHighlightSat / 100 * 0.25f),
      pivot(s.splitBalance / 200 * 0.8f + 0.5f),
      active(s.splitShadowSat != 0 || s.splitHighlightSat != 0) {}

std::array<float, 3> SplitTone::offset(float hue) {
    // The double fmod wraps negative hues: −30 becomes 330, so h is 5.5 and c is {1, 0, 0.5}.
    const float h = std::fmod(std::fmod(hue, 360.0f) + 360, 360.0f) / 60;
    const float X = 1 - std::fabs(std::fmod(h, 2.0f) - 1);
    std::array<float, 3> c;
    switch (static_cast<int>(std::floor(h))) {
    case 0: c = {1, X, 0}; break;
    case 1: c = {X, 1, 0}; break;
    case 2: c = {0, 1, X}; break;
    case 3: c = {0, X, 1}; break;
    case 4: c = {X, 0, 1}; break;
    default: c = {1, 0, X}; break;
    }
    const float L = luma709(c[0], c[1], c[2]);
    return {c[0] - L, c[1] - L, c[2] - L};
}

float SplitTone::shadowWeight(float L) const {
    if (!(L < pivot)) return 0;
    // f is 1 from L = 1/12 to 11/12 and falls to 0 at black and white.
    const float f = std::min(12 * std::min(L, 1 - L), 1.0f);
    return f * smoothstep(1 - L / pivot);
}

void SplitTone::apply(float& r, float& g, float& b, float scale) const {
    tone_detail::splitPixel(*this, r, g, b, scale);
}

}  // namespace derodedo
