#pragma once
// Correlated grain noise and the grain correlation measures of the fills.
// Draws come from the caller's SeededRNG, so a fixed seed gives a fixed field.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <optional>
#include <vector>

namespace derodedo::Inpainter {

// A uniform draw on [lo, hi] with 24 random bits (unbiased, single precision).
float uniformDraw(SeededRNG& rng, float lo, float hi);
// One standard normal value by Box–Muller: u1 on [2^-23, 1], then u2 on [0, 1].
float gaussianDraw(SeededRNG& rng);

// w × h normal values (Box–Muller from the generator, row by row), smoothed
// by a Gaussian of `sigma` (radius ⌈3σ⌉, clamped edges) and scaled back to
// unit variance; advances the generator past the white field. Empty for an
// empty size (no draw taken).
std::vector<float> correlatedNoise(int w, int h, float sigma, SeededRNG& rng);

// The robust lag-`lag` autocorrelation of a field's residual from its local
// mean (Gaussian 2.5) over the flagged pixels, leaving out clusters of large
// residuals (structure, not grain) unless DERODEDO_GRAIN_ROBUST_RHO is "0";
// `note` logs how many were left out. 0 with 200 usable pixels or fewer.
float lag1Rho(const std::vector<float>& field, int w, int h, const std::vector<std::uint8_t>& use, int lag,
              bool note);

struct RingGrain {
    std::optional<float> sigma;  // none: white grain
    float rho = 0;
};
// The grain correlation of the film ring (12 px, city-block) around the
// listed pixels, and the correlation sigma of the rho table that matches it.
// None when the ring has fewer than 400 pixels or its box exceeds 4,000,000
// pixels; no sigma when the ring's grain is white.
std::optional<RingGrain> ringGrainSigma(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices);

// The ratio of lag-1 to lag-2 luma-difference spreads around the listed
// pixels (within 32 px): 1 for uncorrelated grain, less for grain smooth over
// a pixel; 1 when it cannot be measured.
double grainCorrelation(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
