#pragma once
// Correlated grain noise and the grain correlation measures of the fills.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <optional>
#include <vector>

namespace derodedo::Inpainter {

// A uniform draw on [lo, hi] with 24 random bits (unbiased, single precision).
float uniformDraw(SeededRNG& rng, float lo, float hi);
// One standard normal value by Box–Muller: u1 on [2^-23, 1], then u2 on [0, 1].
float gaussianDraw(SeededRNG& rng);

// w × h unit-variance normal values (Box–Muller from the generator), smoothed
// by a Gaussian of `sigma`; advances the generator.
std::vector<float> correlatedNoise(int w, int h, float sigma, SeededRNG& rng);

// Lag-`lag` correlation of the fine residual of a field over the flagged
// values.
float lag1Rho(const std::vector<float>& field, int w, int h, const std::vector<std::uint8_t>& use, int lag,
              bool note);

struct RingGrain {
    std::optional<float> sigma;  // none: white grain
    float rho = 0;
};
// The grain of the ring around the holes; none with 399 usable pixels or fewer.
std::optional<RingGrain> ringGrainSigma(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
