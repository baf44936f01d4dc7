/*
 * Reads a rectangular window of a picture as packed premultiplied RGBA. The in-memory route copies
 * rows straight out of shared buffers; the other route draws the window of a decoded picture into
 * a bitmap laid over the result's own memory. On a deep read both take the 8-bit list from the
 * high bytes of the 16-bit values, so the two lists agree. Windows are checked, not clipped: one
 * that sticks out of the picture gives an empty result.
 */
#include "imaging/EnginePixels.h"

#include "platform/graphics/BitmapContext.h"

#include <cstring>

namespace derodedo {

PixelSource::PixelSource(std::int64_t width, std::int64_t height,
                         std::shared_ptr<const std::vector<std::uint8_t>> rgba,
                         std::shared_ptr<const std::vector<std::uint16_t>> rgba16)
    : width(width), height(height), rgba(std::move(rgba)), rgba16(std::move(rgba16)) {}

std::optional<CleanedWindow> PixelSource::cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw,
                                                        std::int64_t ch, bool deep) const {
    if (x0 < 0 || y0 < 0 || cw <= 0 || ch <= 0 || x0 + cw > width || y0 + ch > height) return std::nullopt;
    const auto total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The copy loops index by width and height alone, so the buffer must have exactly that size: a
    // 10 × 5 picture needs 200 values.
    if (!rgba || rgba->size() != total) return std::nullopt;
    // A 16-bit buffer of another length is ignored, and a deep read then widens the 8-bit values
    // instead.
    const bool wide = rgba16 && rgba16->size() == total;
    const auto rowLen = static_cast<std::size_t>(cw) * 4;
    CleanedWindow out;
    out.rgba.resize(rowLen * static_cast<std::size_t>(ch));
    // A shallow read takes the 8-bit buffer as it is and does not look at the 16-bit one.
    if (!deep) {
        for (std::int64_t row = 0; row < ch; ++row)
            std::memcpy(out.rgba.data() + static_cast<std::size_t>(row) * rowLen,
                        rgba->data() + (static_cast<std::size_t>(y0 + row) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(x0)) * 4,
                        rowLen);
        return out;
    }
    std::vector<std::uint16_t> deepValues(out.rgba.size());
    for (std::int64_t row = 0; row < ch; ++row) {
        const std::size_t src =
            (static_cast<std::size_t>(y0 + row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x0)) * 4;
        const std::size_t dst = static_cast<std::size_t>(row) * rowLen;
        for (std::size_t i = 0; i < rowLen; ++i) {
            // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 (0x8080) and
            // 255 becomes 65535. The shift below then gives the original byte back.
            const std::uint16_t v = wide ? (*rgba16)[src + i] : static_cast<std::uint16_t>((*rgba)[src + i] * 257);
            deepValues[dst + i] = v;
            out.rgba[dst + i] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    out.rgba16 = std::move(deepValues);
    return out;
}

std::optional<CleanedWindow> ImageCleanedSource::cleanedPixels(std::int64_t x0, std::int64_t y0, std::int64_t cw,
                                                               std::int64_t ch, bool deep) const {
    if (!image_) return std::nullopt;
    // The qualifier is needed: inside the class the plain name finds the member, not the free
    // function.
    return derodedo::cleanedPixels(*image_, x0, y0, cw, ch, deep);
}

std::optional<CleanedWindow> cleanedPixels(const gfx::Image& image, std::int64_t x0, std::int64_t y0,
                                           std::int64_t cw, std::int64_t ch, bool deep) {
    if (x0 < 0 || y0 < 0 || cw <= 0 || ch <= 0) return std::nullopt;
    if (x0 + cw > static_cast<std::int64_t>(image.width()) || y0 + ch > static_cast<std::int64_t>(image.height()))
        return std::nullopt;
    // The offset below counts whole bytes, so pixels that do not fill whole bytes are refused.
    if (image.bitsPerPixel() % 8 != 0) return std::nullopt;
    // The window as a picture over the same bytes.
    const std::size_t offset = static_cast<std::size_t>(y0) * image.bytesPerRow() +
                               static_cast<std::size_t>(x0) * image.bitsPerPixel() / 8;
    // The window keeps the parent's row stride, which lets it address its rows without a copy. It
    // is given no owner, so it only borrows the bytes and must not outlive the image.
    auto window = gfx::Image::create(static_cast<std::size_t>(cw), static_cast<std::size_t>(ch), image.bytesPerRow(),
                                     image.format(), image.colorSpace(), nullptr, image.bytes() + offset,
                                     image.byteCount() - offset, image.shouldInterpolate());
    if (!window) return std::nullopt;
    const gfx::ColorSpaceRef space = LiveHeal::pixelSpace(image);
    const auto w = static_cast<std::size_t>(cw), h = static_cast<std::size_t>(ch);
    const gfx::Rect all{0, 0, static_cast<double>(cw), static_cast<double>(ch)};
    CleanedWindow out;
    // The context draws straight into this memory, so it gets its final size first and must not be
    // resized while the context is in use.
    out.rgba.assign(w * h * 4, 0);
    if (!deep) {
        auto ctx = gfx::BitmapContext::createOver(
            out.rgba.data(), w, h, w * 4,
            gfx::PixelFormat{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder}, space);
        if (!ctx) return std::nullopt;
        // Window and target have the same size, so pixels map one to one and need no smoothing.
        ctx->setInterpolation(gfx::Interpolation::none);
        ctx->drawWhole(*window, all);
        return out;
    }
    std::vector<std::uint16_t> values(w * h * 4, 0);
    auto ctx = gfx::BitmapContext::createOver(
        reinterpret_cast<std::uint8_t*>(values.data()), w, h, w * 8,
        gfx::PixelFormat{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16}, space);
    if (!ctx) return std::nullopt;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(*window, all);
    for (std::size_t i = 0; i < values.size(); ++i) out.rgba[i] = static_cast<std::uint8_t>(values[i] >> 8);
    out.rgba16 = std::move(values);
    return out;
}

namespace LiveHeal {

gfx::ColorSpaceRef pixelSpace(const gfx::Image& image) {
    if (image.colorSpace() && image.colorSpace()->model() == gfx::ColorModel::rgb) return image.colorSpace();
    return gfx::ColorSpace::sRGB();
}

}  // namespace LiveHeal

}  // namespace derodedo
