#pragma once
// How a pixel format places its components in memory: the byte offset of each
// colour component and of alpha, and how values are stored. Shared by the
// picture, the bitmap context and the drawing kernels of this folder.

#include "platform/graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace derodedo::gfx::detail {

struct PixelLayout {
    ColorModel model = ColorModel::rgb;
    int colorComps = 3;        // 1, 3 or 4
    int bytesPerComp = 1;      // 1 or 2
    int pixelBytes = 4;
    int colorOffset[4] = {0, 0, 0, 0};  // byte offset of each colour component in a pixel
    int alphaOffset = -1;      // byte offset of alpha, -1 when there is none (or it is padding)
    int padOffset = -1;        // byte offset of a skipped component
    bool premultiplied = false;
    bool swap16 = false;       // 16-bit values stored in the other byte order than the host's

    bool hasAlpha() const { return alphaOffset >= 0; }
};

// The colour model a picture without a colour space is read in, by its count
// of colour components.
ColorModel inferredModel(int colorComponents);
// The space drawn from when a picture has none: generic gray, sRGB or device CMYK.
ColorSpaceRef defaultSpace(ColorModel model);

// The layout of `format` for colour components of `model`; none when the format
// is not one this layer reads and writes.
std::optional<PixelLayout> describe(const PixelFormat& format, ColorModel model);

// The model a picture of this format in this space is read in (inferred from
// the component count when the space is null); none when they do not fit.
std::optional<ColorModel> modelFor(const PixelFormat& format, const ColorSpace* space);

// width × bitsPerPixel / 8, or none on overflow.
std::optional<std::size_t> rowLength(std::size_t width, const PixelFormat& format);

// Whether bytesPerRow and byteCount hold width × height pixels of the format.
bool fits(std::size_t width, std::size_t height, std::size_t bytesPerRow, const PixelFormat& format,
          std::size_t byteCount);

}  // namespace derodedo::gfx::detail
