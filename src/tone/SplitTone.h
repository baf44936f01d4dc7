#pragma once
// Split toning derived once from a tone state: one hue added to the shadows
// and another to the highlights, fading towards the pivot between them and
// towards pure black and white. The offsets carry no luma of their own, so
// toning shifts hue and chroma but not brightness.

#include "tone/AdjustmentState.h"

#include <array>

namespace derodedo {

struct SplitTone {
    std::array<float, 3> sh{};  // shadow hue offset (r, g, b)
    std::array<float, 3> hi{};  // highlight hue offset
    float ks = 0;               // shadow strength
    float kh = 0;               // highlight strength
    float pivot = 0.5f;         // luma 0…1 between shadows and highlights
    bool active = false;

    explicit SplitTone(const AdjustmentState& state);

    // The fully saturated colour of `hue` degrees minus its own luma.
    static std::array<float, 3> offset(float hue);
    // How strongly the shadow hue acts at luma L (0…1), before strength and scale.
    float shadowWeight(float L) const;
    // Adds the toning to one pixel whose channels run to `scale` (255 or
    // 65535). No clamping: the caller clamps.
    void apply(float& r, float& g, float& b, float scale) const;
};

}  // namespace derodedo
