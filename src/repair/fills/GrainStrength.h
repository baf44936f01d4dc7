#pragma once
// How strong the film's grain is around a fill (per component, per channel,
// in colour) and how much grain a fill already carries; and real grain taken
// from donor film for a fill's pixels.

#include "repair/core/Inpainter.h"
#include "repair/core/PixelToolkit.h"

#include <array>
#include <optional>
#include <vector>

namespace derodedo::Inpainter {

// The grain sigma (luma levels) of the film within 16 px of each connected
// component of `indices`, handed back per index. Without `fineOnly`: 2.2 ×
// the spread of the residual from a 3 px box mean, capped at the spread of
// the residual from a 12 px one. With it: 1.4826 × MAD of the fine residuals
// of the pixels within 25 levels of the median local level (the plain fine
// spread with 16 or fewer). 0 for a component with 16 or fewer film pixels.
std::vector<float> grainSigmaPerPixel(const Bytes& rgba, int width, int height, const Mask& mask,
                                      const std::vector<int>& indices, const Slot& slot, bool fineOnly);

// The grain sigma (luma levels) of the film within 16 px of each connected
// component of `indices`, on the grain's own scale: 1.4826 × the median
// absolute deviation of the residual from a 3 px box mean, capped at that of
// the residual from a 12 px one. Picture is left out of the measure: the film
// within 5 px of any mark (where a mark's soft rim lies), and the film within
// 3 px of residuals four times the grain's (lines and edges). 0 with 16 film
// pixels or fewer.
std::vector<float> filmGrainSigmaPerPixel(const Bytes& rgba, int width, int height, const Mask& mask,
                                          const std::vector<int>& indices, const Slot& slot);

// The fine detail of the film within 16 px of a connected component of
// `indices`, over the film where the 3 px box mean climbs at most 2 levels a
// pixel, so that the picture's edges and lines are left out and its fine
// texture is not.
struct FineDetail {
    // The spread (luma levels) of the residual from that box mean; 0 with 16
    // such pixels or fewer.
    float spread = 0.0f;
    // How alike in every direction the detail is: the mean of each pixel's
    // least squared second difference over four directions (across, down and
    // both diagonals), over the mean of all four. Film grain reads 0.17
    // (strongly correlated) to 0.28 (white), and specks and pores about as
    // much; blades, fibres, weave and wood grain, which run along a
    // direction, read far less. 0 with 16 such pixels or fewer.
    float isotropy = 0.0f;
};
// Per index, the fine detail of its component.
std::vector<FineDetail> fineDetailAwayFromEdges(const Bytes& rgba, int width, int height, const Mask& mask,
                                                const std::vector<int>& indices, const Slot& slot);

// The grain already in the filled pixels: per component (a sprawling one's
// per 128 px tile of it, a tile of 16 pixels or fewer taking the
// component's), 1.4826 × MAD of each pixel's luma residual from its 7 × 7
// mean (0 with 16 pixels or fewer).
std::vector<float> existingGrainPerComponent(const Bytes& out, int width, int height, const Mask& mask,
                                             const std::vector<int>& indices, const Slot& slot);

// How the film's noise divides among R, G and B (each 0.5 … 2; 1, 1, 1 when
// unmeasured), sampled 6 and 7 px left of up to about 300 fill pixels, pairs
// across an edge of the picture left out.
std::array<float, 3> channelNoiseShares(const Bytes& rgba, int width, int height, const Mask& mask,
                                        const std::vector<int>& indices);

// The strength of the film's red-minus-blue noise, sampled like the channel
// shares and as robustly; 0 with fewer than 32 samples.
float chromaNoiseSigma(const Bytes& rgba, int width, int height, const Mask& mask, const std::vector<int>& indices);

// For each index, the grain (colour minus local mean) of a donor pixel of
// clean film at its component's best donor offset, zero-mean per component;
// none where no usable donor exists.
std::vector<std::optional<std::array<float, 3>>> transplantResiduals(const Bytes& rgba, int width, int height,
                                                                     const Mask& mask,
                                                                     const std::vector<int>& indices,
                                                                     const Slot& slot);

}  // namespace derodedo::Inpainter
