#pragma once
// The strength of the scan's own grain, tone band by tone band, read from
// tiles across the whole scan: where every pixel around a fill is picture
// detail (a wall, rubble, foliage), the film beside it says nothing of the
// grain, but the plain film elsewhere in the scan still does.

#include "repair/core/Inpainter.h"

#include <array>

namespace derodedo::Inpainter {

// The grain match's four tone bands: [0, 80), [80, 140), [140, 200), [200, 256].
inline constexpr double grainBandEdges[5] = {0, 80, 140, 200, 256};
int grainBandOf(double tone);

struct GrainReference {
    // The grain's sigma (levels of the plain mean of R, G and B, against the
    // grain match's smooth tone) per tone band; all 0 when the scan is too
    // small, or too little of it film, to read.
    std::array<double, 4> sigma{};
    bool any() const { return sigma[0] > 0 || sigma[1] > 0 || sigma[2] > 0 || sigma[3] > 0; }
};

// Reads `into` (fills in place, so that marks do not lift the smooth tone)
// at the pixels that are film: neither in `mask` nor in `notFilm`.
GrainReference measureGrainReference(const Bytes& into, int width, int height, const Mask& mask,
                                     const Mask& notFilm);

}  // namespace derodedo::Inpainter
