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
// when told to stop (nothing written then); true when every listed pixel was
// written. Buffers that do not fit the image are refused (logged, nothing
// written, true).
struct DiffusionOptions {
    int iterations = 400;
    const Mask* film = nullptr;
    ShouldContinue shouldContinue;
    Progress progress;
};
bool diffusionFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
                   const std::vector<int>& indices, const DiffusionOptions& options = {});

// Gives the listed model-fill pixels the grain of the film around them
// (transplanted or synthesized and correlated like it, only the part the
// fill lacks) and, on film with little colour noise, its chroma.
void regrain(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& mask,
             const std::vector<int>& indices, const Mask* film);

// Moves the low-pass tone of each hole component (12 px or more) to an
// edge-aware estimate from the known film around it; `rgba` is the source of
// the repair. Always writes one log line.
void guidedTone(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const Mask& hole);

// Widens the mask over the bleed rim of marks; true when it changed it. A
// mark reads and writes the mask no farther than this from its box.
inline constexpr int bleedWindowMargin = 24;
// A mark's window of at least `bandFrom` cells shares its rows and columns
// out over every core in bands; the widening is the same at any size. Marks
// of a few hundred pixels across (a hair, a short scratch) otherwise widen
// on one core each, the last of them while the other cores wait: on the
// whole-road scan the pass took a fifth longer with bands only from a
// million cells.
inline constexpr std::size_t bleedBandCells = std::size_t{1} << 15;
bool bleedBoundary(const Bytes& rgba, int width, int height, Mask& mask, const std::vector<Box>& boxes,
                   std::size_t bandFrom = bleedBandCells);

// Splits a hole's pixels into a dark and a light side when its surround shows
// two distinct, locally flat tones; none otherwise.
std::optional<std::pair<std::vector<int>, std::vector<int>>> perSideSplit(const Bytes& rgba, int width, int height,
                                                                          const Mask& mask,
                                                                          const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
