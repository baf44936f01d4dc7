#pragma once
// A model-free look at a scan's local contrast: every pixel's departure from
// a blurred copy of the picture, in units of the local grain. It gives the
// threshold view (grey where a small detail stands clear of the grain), the
// spots that view shows, and pinholes (tiny, isolated, very bright points).
//
// rgba: 8-bit RGBA, 4 bytes a pixel, row-major; only red, green and blue are
// read. Spots and pinholes are lists of pixel indices (y * width + x), one
// list per spot, in the order the component search finds them.

#include "platform/graphics/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace derodedo::SpotsVisualizer {

// The threshold view as an sRGB picture; none when the image cannot be
// analysed or the picture cannot be made.
gfx::ImageRef render(std::span<const std::uint8_t> rgba, int width, int height, float threshold);
// The same grey levels, one byte a pixel.
std::optional<std::vector<std::uint8_t>> renderGray(std::span<const std::uint8_t> rgba, int width, int height,
                                                    float threshold);
// The spots the view shows.
std::vector<std::vector<int>> marks(std::span<const std::uint8_t> rgba, int width, int height, float threshold);
// Pinholes. DERODEDO_PIN_SIGMA, _EXCESS, _ISOLATION, _MAXPX, _EXTENT, _FILL
// and _RINGEXCESS override the tuning at every call.
std::vector<std::vector<int>> pinholes(std::span<const std::uint8_t> rgba, int width, int height,
                                       float sigmaBar = 6, float excessBar = 80, float isolation = 0.25f);

}  // namespace derodedo::SpotsVisualizer
