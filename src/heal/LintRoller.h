#pragma once
// The speck finder of the Dedu Rariv and the small mask and plane primitives
// that the detection and repair code share.
//
// Masks are one flag per pixel (bool or 0/1 bytes), planes one Float per pixel,
// rows one after another: pixel (x, y) at index y * width + x. Arrays hold at
// least width * height entries; only the first width * height are read. Pixel
// indices are `int`: images have fewer than 2^31 pixels.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace derodedo::LintRoller {

using Component = std::vector<int>;
using ShouldContinue = std::function<bool()>;

// The 4-connected components of the set pixels, in increasing order of their
// first (smallest) index; each list begins with that pixel and goes on in the
// order a stack-based flood fill reaches the others (neighbours pushed left,
// right, up, down). Before starting a component at an index that is a
// multiple of 65,536 it asks shouldContinue; false ends the scan and the
// components found so far are returned.
std::vector<Component> components(std::span<const bool> mask, int width, int height,
                                  const ShouldContinue& shouldContinue = {});
std::vector<Component> components(std::span<const std::uint8_t> mask, int width, int height,
                                  const ShouldContinue& shouldContinue = {});

// The median of the plane (quantised to whole levels 0…255) over the
// (2 radius + 1)-square window around every pixel, clipped to the image; for
// an even count the upper middle value. Asks shouldContinue at every 32nd
// row; false returns the rows done so far followed by zeros.
std::vector<float> medianBackground(std::span<const float> plane, int width, int height, int radius,
                                    const ShouldContinue& shouldContinue = {});

}  // namespace derodedo::LintRoller
