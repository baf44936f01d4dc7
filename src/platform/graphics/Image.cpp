/*
 * Builds immutable pictures over raw pixel bytes after proving that the pixel format, the colour
 * model and the memory block agree. A picture is made in Image::create: modelFor settles the
 * colour model, describe turns the format into byte offsets or refuses it, and fits checks the
 * block's length without overflowing. copying, croppingRows and reinterpreted all end in create,
 * so a derived picture passes the same checks as a new one. Cropped and reinterpreted pictures
 * share the owner of the original bytes, which keeps that storage alive as long as one of them
 * exists.
 */
#include "platform/graphics/Image.h"

#include "platform/graphics/PixelLayout.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace derodedo::gfx {
namespace detail {

ColorModel inferredModel(int colorComponents) {
    switch (colorComponents) {
    case 1: return ColorModel::monochrome;
    case 4: return ColorModel::cmyk;
    default: return ColorModel::rgb;
    }
}

// Lab and other models fall through to sRGB, so callers get a three-component space for them.
ColorSpaceRef defaultSpace(ColorModel model) {
    switch (model) {
    case ColorModel::monochrome: return ColorSpace::genericGray();
    case ColorModel::cmyk: return ColorSpace::deviceCMYK();
    default: return ColorSpace::sRGB();
    }
}

namespace {

// Padding in front counts too, because it shifts the colour components by one just as alpha does.
bool alphaFirst(AlphaInfo a) {
    return a == AlphaInfo::premultipliedFirst || a == AlphaInfo::first || a == AlphaInfo::noneSkipFirst;
}

// Padding takes up a component like alpha, so RGBx is 3 + 1 = 4 components.
int extraComponents(AlphaInfo a) { return a == AlphaInfo::none ? 0 : 1; }

}  // namespace

std::optional<PixelLayout> describe(const PixelFormat& format, ColorModel model) {
    if (format.bitsPerComponent != 8 && format.bitsPerComponent != 16) return std::nullopt;
    PixelLayout L;
    L.model = model;
    switch (model) {
    case ColorModel::monochrome: L.colorComps = 1; break;
    case ColorModel::rgb: L.colorComps = 3; break;
    case ColorModel::cmyk: L.colorComps = 4; break;
    default: return std::nullopt;
    }
    const int comps = L.colorComps + extraComponents(format.alpha);
    L.bytesPerComp = static_cast<int>(format.bitsPerComponent / 8);
    // This is where a colour space that disagrees with the pixels is caught. An RGB space with 32
    // bits per pixel and no alpha gives 3 * 8 = 24, not 32, and is refused.
    if (format.bitsPerPixel != static_cast<std::size_t>(comps) * format.bitsPerComponent) return std::nullopt;
    L.pixelBytes = comps * L.bytesPerComp;

    const bool hostLittle = std::endian::native == std::endian::little;
    bool reversedWord = false;  // 8-bit components in a 32-bit little-endian word
    switch (format.byteOrder) {
    case ByteOrder::defaultOrder: break;
    case ByteOrder::little16:
    case ByteOrder::big16:
        if (L.bytesPerComp != 2) return std::nullopt;
        // Samples need swapping when their stated order differs from the host's, so little16 on a
        // little-endian machine needs none.
        L.swap16 = (format.byteOrder == ByteOrder::little16) != hostLittle;
        break;
    case ByteOrder::little32:
    case ByteOrder::big32:
        if (L.bytesPerComp != 1 || L.pixelBytes != 4) return std::nullopt;
        reversedWord = format.byteOrder == ByteOrder::little32;
        break;
    }
    // Maps a component's logical index to its byte in the pixel. For ARGB in a little32 word,
    // alpha 0 lands on byte 3, red 1 on byte 2 and blue 3 on byte 0, which is BGRA in memory.
    auto byteOf = [&](int component) {
        int b = component * L.bytesPerComp;
        return reversedWord ? 3 - b : b;
    };
    const int firstColor = alphaFirst(format.alpha) ? 1 : 0;
    for (int c = 0; c < L.colorComps; ++c) L.colorOffset[c] = byteOf(firstColor + c);
    const int extraIndex = alphaFirst(format.alpha) ? 0 : L.colorComps;
    switch (format.alpha) {
    case AlphaInfo::none: break;
    case AlphaInfo::premultipliedLast:
    case AlphaInfo::premultipliedFirst:
        L.alphaOffset = byteOf(extraIndex);
        L.premultiplied = true;
        break;
    case AlphaInfo::last:
    case AlphaInfo::first: L.alphaOffset = byteOf(extraIndex); break;
    case AlphaInfo::noneSkipLast:
    case AlphaInfo::noneSkipFirst: L.padOffset = byteOf(extraIndex); break;
    }
    return L;
}

std::optional<ColorModel> modelFor(const PixelFormat& format, const ColorSpace* space) {
    if (format.bitsPerComponent != 8 && format.bitsPerComponent != 16) return std::nullopt;
    if (format.bitsPerPixel == 0 || format.bitsPerPixel % format.bitsPerComponent) return std::nullopt;
    // A given space decides the model without a look at the component count; describe makes that
    // comparison afterwards.
    if (space) return space->model();
    // Without a space the count decides: 32 bits at 8 per component with alpha is 4 - 1 = 3, so
    // RGB, while the same size without alpha is CMYK.
    const int comps = static_cast<int>(format.bitsPerPixel / format.bitsPerComponent) - extraComponents(format.alpha);
    if (comps != 1 && comps != 3 && comps != 4) return std::nullopt;
    return inferredModel(comps);
}

std::optional<std::size_t> rowLength(std::size_t width, const PixelFormat& format) {
    if (format.bitsPerPixel % 8) return std::nullopt;
    const std::size_t bpp = format.bitsPerPixel / 8;
    if (bpp == 0 || width > std::numeric_limits<std::size_t>::max() / bpp) return std::nullopt;
    return width * bpp;
}

bool fits(std::size_t width, std::size_t height, std::size_t bytesPerRow, const PixelFormat& format,
          std::size_t byteCount) {
    if (width == 0 || height == 0) return false;
    auto row = rowLength(width, format);
    if (!row || bytesPerRow < *row) return false;
    // Divides instead of multiplying so that the size on the next line cannot wrap. bytesPerRow is
    // at least one here, since the row it must hold is not empty.
    if (height - 1 > (std::numeric_limits<std::size_t>::max() - *row) / bytesPerRow) return false;
    // The last row needs no trailing padding: 10 RGBA pixels wide, 64 bytes per row and 3 rows
    // need 64 * 2 + 40 = 168 bytes.
    return byteCount >= bytesPerRow * (height - 1) + *row;
}

}  // namespace detail

ImageRef Image::create(std::size_t width, std::size_t height, std::size_t bytesPerRow, PixelFormat format,
                       ColorSpaceRef space, std::shared_ptr<const void> owner, const std::uint8_t* bytes,
                       std::size_t byteCount, bool shouldInterpolate) {
    if (!bytes) return nullptr;
    auto model = detail::modelFor(format, space.get());
    if (!model || !detail::describe(format, *model)) return nullptr;
    if (!detail::fits(width, height, bytesPerRow, format, byteCount)) return nullptr;
    auto* image = new (std::nothrow) Image();
    if (!image) return nullptr;
    image->width_ = width;
    image->height_ = height;
    image->bytesPerRow_ = bytesPerRow;
    image->format_ = format;
    image->space_ = std::move(space);
    image->owner_ = std::move(owner);
    image->bytes_ = bytes;
    image->byteCount_ = byteCount;
    image->interpolate_ = shouldInterpolate;
    return ImageRef(image);
}

ImageRef Image::copying(std::size_t width, std::size_t height, std::size_t bytesPerRow, PixelFormat format,
                        ColorSpaceRef space, const std::uint8_t* bytes, std::size_t byteCount) {
    if (!bytes || !detail::fits(width, height, bytesPerRow, format, byteCount)) return nullptr;
    // Only the bytes the picture reads are kept.
    const std::size_t used = bytesPerRow * (height - 1) + *detail::rowLength(width, format);
    std::shared_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[used]);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), bytes, used);
    // The address is taken before the call because moving `copy` into the owner argument empties
    // it.
    const std::uint8_t* data = copy.get();
    return create(width, height, bytesPerRow, format, std::move(space), std::move(copy), data, used);
}

bool Image::hasAlpha() const {
    switch (format_.alpha) {
    case AlphaInfo::premultipliedLast:
    case AlphaInfo::premultipliedFirst:
    case AlphaInfo::last:
    case AlphaInfo::first: return true;
    default: return false;
    }
}

std::size_t Image::componentCount() const { return format_.bitsPerPixel / format_.bitsPerComponent; }

ImageRef Image::croppingRows(std::size_t y0, std::size_t y1) const {
    if (y0 >= y1 || y1 > height_) return nullptr;
    const std::size_t offset = y0 * bytesPerRow_;
    // The byte count shrinks by the skipped rows, so create measures what is left from the new
    // first row. Rows [10, 20) start at 10 * bytesPerRow_ and give a height of 10.
    return create(width_, y1 - y0, bytesPerRow_, format_, space_, owner_, bytes_ + offset, byteCount_ - offset,
                  interpolate_);
}

ImageRef Image::reinterpreted(PixelFormat format, ColorSpaceRef space) const {
    // Width and row stride stay the same, so a format with larger pixels is refused when its row
    // no longer fits the stride.
    return create(width_, height_, bytesPerRow_, format, std::move(space), owner_, bytes_, byteCount_, interpolate_);
}

}  // namespace derodedo::gfx
