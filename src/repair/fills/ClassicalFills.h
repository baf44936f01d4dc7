#pragma once
// The classical fills and helpers of the repair pipeline that surround the
// model fill: seeded diffusion with synthesized grain, regrain of model
// fills, guided tone of hand strokes, bleed widening and the per-side split.

#include "repair/core/Inpainter.h"

#include <optional>
#include <utility>
#include <vector>

namespace derodedo::Inpainter {

// Fills the listed pixels by seeded iterative diffusion with synthesized
// grain; `film` marks pixels not to be taken as film (null: the mask). False
// when told to stop.
bool diffusionFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                   const std::vector<int>& indices, int iterations, const Mask* film,
                   const ShouldContinue& shouldContinue, const Progress& progress);

// Adds correlated synthetic grain, measured on the film ring, to the listed
// model-fill pixels.
void regrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
             const std::vector<int>& indices, const Mask* film);

// Guided-filter tone correction of a hand-stroke fill; `rgba` is the
// unrepaired image.
void guidedTone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& hole);

// Widens the mask over the bleed rim of marks; true when it changed it.
bool bleedBoundary(const Bytes& rgba, int width, int height, Mask& mask, const std::vector<Box>& boxes);

// Splits a hole's pixels into a dark and a light side; none when it does not split.
std::optional<std::pair<std::vector<int>, std::vector<int>>> perSideSplit(const Bytes& rgba, int width, int height,
                                                                          const Mask& mask,
                                                                          const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
