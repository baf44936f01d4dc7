/*
 * Draws the picture at its own size straight into the QImage's memory, and returns a null image if
 * the source is empty or a buffer or context cannot be made.
 */
#include "ui/window/QtPicture.h"

#include "platform/graphics/BitmapContext.h"

namespace derodedo::ui {

QImage qtImage(const gfx::ImageRef& picture, bool keepAlpha) {
    if (!picture || picture->width() == 0 || picture->height() == 0) return {};
    QImage out(static_cast<int>(picture->width()), static_cast<int>(picture->height()),
               keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull()) return {};
    out.fill(Qt::transparent);
    // Must match the QImage format chosen above: alpha or filler in the top byte of a
    // little-endian 32-bit word, 0xAARRGGBB.
    const gfx::PixelFormat format{8, 32, keepAlpha ? gfx::AlphaInfo::premultipliedFirst : gfx::AlphaInfo::noneSkipFirst,
                                  gfx::ByteOrder::little32};
    auto ctx = gfx::BitmapContext::createOver(out.bits(), picture->width(), picture->height(),
                                              static_cast<std::size_t>(out.bytesPerLine()), format,
                                              gfx::ColorSpace::sRGB());
    if (!ctx) return {};
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->draw(*picture, {0, 0, static_cast<double>(picture->width()), static_cast<double>(picture->height())});
    return out;
}

}  // namespace derodedo::ui
