#pragma once
// The fibre fill: every pixel takes the per-channel median of the clean
// pixels in a small window of the unrepaired scan.

#include "repair/core/Inpainter.h"

namespace derodedo::Inpainter {

// `exclude` (null: `pixels` itself) may not serve as sources. Writes R, G, B
// of `into` and R, G, B, A (65535) of `out16` for every filled pixel.
void fiberFill(Bytes& into, Words* out16, const Bytes& rgba, int width, int height, const PixelSet& pixels,
               const PixelSet* exclude);

}  // namespace derodedo::Inpainter
