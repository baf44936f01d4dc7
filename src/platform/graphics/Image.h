#pragma once
// An immutable raster picture over a block of bytes it shares ownership of:
// the stand-in for a platform image. It may share a pixel array with its
// producer (no copy), so a change of that storage shows in the picture.

#include "platform/graphics/ColorSpace.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace derodedo::gfx {

// Where alpha sits and whether colour is premultiplied by it.
enum class AlphaInfo {
    none,                // no alpha: gray, RGB or CMYK components only
    premultipliedLast,   // RGBA, colour premultiplied
    premultipliedFirst,  // ARGB, colour premultiplied
    last,                // RGBA straight
    first,               // ARGB straight
    noneSkipLast,        // RGBx: the last component is padding
    noneSkipFirst,       // xRGB
};

// Component byte order: host order for the default; little-endian 16-bit
// components; 32-bit little-endian pixel words (ARGB words become BGRA bytes).
enum class ByteOrder { defaultOrder, little16, little32, big16, big32 };

struct PixelFormat {
    std::size_t bitsPerComponent = 8;  // 8 or 16
    std::size_t bitsPerPixel = 32;
    AlphaInfo alpha = AlphaInfo::premultipliedLast;
    ByteOrder byteOrder = ByteOrder::defaultOrder;
};

class Image;
using ImageRef = std::shared_ptr<const Image>;

class Image {
public:
    // A picture over `bytes` (kept alive by `owner`). Null when the layout does
    // not fit the bytes or is not one this layer draws.
    static ImageRef create(std::size_t width, std::size_t height, std::size_t bytesPerRow, PixelFormat format,
                           ColorSpaceRef space, std::shared_ptr<const void> owner, const std::uint8_t* bytes,
                           std::size_t byteCount, bool shouldInterpolate = true);
    // A picture that owns a copy of `bytes`.
    static ImageRef copying(std::size_t width, std::size_t height, std::size_t bytesPerRow, PixelFormat format,
                            ColorSpaceRef space, const std::uint8_t* bytes, std::size_t byteCount);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t bitsPerComponent() const { return format_.bitsPerComponent; }
    std::size_t bitsPerPixel() const { return format_.bitsPerPixel; }
    AlphaInfo alphaInfo() const { return format_.alpha; }
    ByteOrder byteOrder() const { return format_.byteOrder; }
    const PixelFormat& format() const { return format_; }
    const ColorSpaceRef& colorSpace() const { return space_; }
    bool shouldInterpolate() const { return interpolate_; }
    bool hasAlpha() const;
    // Colour components plus alpha or padding.
    std::size_t componentCount() const;

    const std::uint8_t* bytes() const { return bytes_; }
    std::size_t byteCount() const { return byteCount_; }
    const std::shared_ptr<const void>& owner() const { return owner_; }

    // Rows [y0, y1) as a picture sharing this one's bytes; null when out of range.
    ImageRef croppingRows(std::size_t y0, std::size_t y1) const;
    // The same bytes read with another layout (same size); null when it does not fit.
    ImageRef reinterpreted(PixelFormat format, ColorSpaceRef space) const;

private:
    Image() = default;
    std::size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
    PixelFormat format_;
    ColorSpaceRef space_;
    std::shared_ptr<const void> owner_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t byteCount_ = 0;
    bool interpolate_ = true;
};

}  // namespace derodedo::gfx
