#pragma once
// The drawing engine behind BitmapContext: converts a picture's layout and
// colour space into a target's, scales it into a rectangle and composites it
// source-over. Targets are any block of memory with a pixel format, so code
// that owns its buffer can draw straight into it.

#include "platform/graphics/BitmapContext.h"

#include <cstddef>
#include <cstdint>

namespace derodedo::gfx::detail {

struct DrawTarget {
    std::uint8_t* data = nullptr;
    std::size_t width = 0, height = 0, bytesPerRow = 0;
    PixelFormat format;
    ColorSpaceRef space;
    Interpolation interpolation = Interpolation::low;
};

inline DrawTarget targetOf(BitmapContext& ctx) {
    return DrawTarget{ctx.data(), ctx.width(), ctx.height(), ctx.bytesPerRow(), ctx.format(), ctx.colorSpace(),
                      ctx.interpolation()};
}

// Whether a target of this layout can be drawn into.
bool validTarget(const DrawTarget& target);

// One draw of the whole picture into rect (target coordinates, y up).
void drawImage(const DrawTarget& target, const Image& image, const Rect& rect);

// The whole-picture draw: one draw when the target holds fewer than
// bandThreshold bytes (or the picture has fewer than two rows), else
// horizontal bands of at most 2^28 source bytes with two rows of overlap.
void drawWholeImage(const DrawTarget& target, const Image& image, const Rect& rect, std::size_t bandThreshold);

}  // namespace derodedo::gfx::detail
