#pragma once
// The model-fill driver: plans 512-pixel windows over the pixels routed to
// the inpainting model, runs the window workers on parallel lanes and writes
// the results back (8-bit and 16-bit in step).

#include "repair/core/Inpainter.h"

#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

// Fills `largeIndices`; `contextOnly` pixels are masked for the model and
// never written; `attempt` varies the windows between re-rolls. False when
// cancelled (nothing written then), true otherwise.
bool lamaFill(Bytes& into, Words* out16, int width, int height, const Mask& mask,
              const std::vector<int>& largeIndices, InpaintModel& lama, int attempt,
              const std::vector<int>& contextOnly, const ShouldContinue& shouldContinue, const Progress& progress);

// The one-lane form, used when the lane count is below 1.
bool lamaFillSequential(Bytes& into, Words* out16, int width, int height, const Mask& mask,
                        const std::vector<int>& largeIndices, InpaintModel& lama, int attempt,
                        const ShouldContinue& shouldContinue, const Progress& progress);

}  // namespace derodedo::Inpainter
