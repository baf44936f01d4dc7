#pragma once
// The chroma of the film around a fill, as offsets from luma (R − Y, G − Y,
// B − Y), for the regrain of model fills.

#include "repair/core/Inpainter.h"

#include <array>
#include <optional>
#include <vector>

namespace derodedo::Inpainter {

using Chroma = std::array<double, 3>;

// For each index, the chroma of the nearby film (a Gaussian average, sigma
// 8, over the unmasked pixels of the indices' box grown by 24). None when
// any index is out of reach of film or the box exceeds 8,000,000 pixels.
std::optional<std::vector<Chroma>> localRingChroma(const Bytes& rgba, int width, int height, const Mask& mask,
                                                   const std::vector<int>& indices);

// The mean chroma of the surrounding film in 16 bands of luma (band b holds
// luma 16b … 16b + 15); unmeasured bands take the band below (or the lowest
// measured one). None with fewer than 200 film pixels.
std::optional<std::array<std::optional<Chroma>, 16>> ringChromaByLuma(const Bytes& rgba, int width, int height,
                                                                      const Mask& mask,
                                                                      const std::vector<int>& indices);

}  // namespace derodedo::Inpainter
