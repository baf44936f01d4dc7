#pragma once
// The model-fill driver: plans 512-pixel windows over the pixels routed to
// the inpainting model, runs the window workers on parallel lanes and writes
// the results back (8-bit and 16-bit in step).

#include "repair/core/Inpainter.h"
#include "repair/fills/LamaWindow.h"

#include <optional>
#include <utility>
#include <vector>

namespace derodedo {
class InpaintModel;
}

namespace derodedo::Inpainter {

// Known picture laid under a hole's shape beside it, for the hole's own test
// of the fills: masked for the model as `contextOnly` is and never written;
// each answered with the model's fill of it, blended from the windows as a
// hole's pixels are, when windows cover all of it.
struct ModelProbes {
    // Each probe's pixels.
    std::vector<std::vector<int>> pixels;
    // Per probe, three values a pixel (0…1) in the order of its pixels; empty
    // while unanswered. A probe answered once keeps its answer.
    std::vector<std::vector<float>> answers;
};

// Fills `largeIndices`; `contextOnly` pixels are masked for the model and
// never written; `attempt` varies the windows between re-rolls. False when
// cancelled (nothing written then), true otherwise.
struct LamaFillOptions {
    int attempt = 0;
    // Null: none.
    const std::vector<int>* contextOnly = nullptr;
    // Null: none. Answered by the parallel form only.
    ModelProbes* probes = nullptr;
    ShouldContinue shouldContinue;
    Progress progress;
};
bool lamaFill(Bytes& into, Words* out16, int width, int height, const Mask& mask, const std::vector<int>& largeIndices,
              InpaintModel& lama, const LamaFillOptions& options = {});

// The move of the windows of a re-roll: (0, 0) for attempt 0, (−55, 3) for
// attempt 1, each in −128 … 128.
std::pair<int, int> lamaJitter(int attempt);

// The windows over `largeIndices` (pixels outside the image left out), in
// raster order of their seeds, each centred (up to the jitter and the image
// border) on the first pixel no earlier window covered; every pixel is
// covered by exactly one window. Logs one line per window. None when
// shouldContinue answers false.
std::optional<std::vector<Window>> planLamaWindows(const std::vector<int>& largeIndices, int width, int height,
                                                   int attempt, bool twoX, const ShouldContinue& shouldContinue);

// The blend weight of footprint cell (r, c) of a window at feather width F
// (≥ 1): its distance to the nearest inner edge over F, at least 0.01; edges
// on the image border do not count.
float lamaFeatherWeight(const Window& window, int r, int c, int width, int height, int feather);

// The one-lane form, used when the lane count is below 1.
bool lamaFillSequential(Bytes& into, Words* out16, int width, int height, const Mask& mask,
                        const std::vector<int>& largeIndices, InpaintModel& lama, int attempt,
                        const ShouldContinue& shouldContinue, const Progress& progress);

}  // namespace derodedo::Inpainter
