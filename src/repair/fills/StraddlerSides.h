#pragma once
// A hole across one straight edge between two flat tones (a lit tower's
// side against the sky) that the model filled as a blend of the two: each
// side's part of the hole is filled again from its own side's rim alone,
// the edge run straight through between them. The model, seeing both tones
// round the hole, can lay a pale strip of their mix over the darker side;
// or a halo beside the edge: neither side's rim holds that tone.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <set>
#include <vector>

namespace derodedo::Inpainter {

struct StraddlerSidesInput {
    // The scan before any fill, and the working mask.
    const Bytes& rgba;
    int width = 0, height = 0;
    const Mask& mask;
    Components components;
    // The model-filled straddlers to look at.
    const std::set<int>& straddlers;
};

// A straddler whose box spans more than this is left alone: one straight
// edge through it is the rarer the larger it is.
inline constexpr int straddlerSidesMaxSpan = 128;

// Refills, in `out` (and `out16` when given), each of `in.straddlers` whose
// rim reads as one straight edge between two flat tones and whose model fill
// holds, away from that edge, a twentieth or more of a side's pixels a tenth of
// the step or more outside its side's ring. Returns the pixels refilled.
// One log line a straddler looked at.
std::vector<int> refillBlendedStraddlers(Bytes& out, Words* out16, const StraddlerSidesInput& in);

}  // namespace derodedo::Inpainter
