// Pictures Qt can read itself are handed over by Qt's conversion; every
// layout must give the pixels the generic draw gives.

#include "platform/graphics/BitmapContext.h"
#include "ui/canvas/ScanCanvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace derodedo;

namespace {

// What the generic path makes of a picture: a draw into Qt's own layout.
QImage drawn(const gfx::Image& image, bool keepAlpha) {
    // A new QImage starts with undefined pixels, so the fill further down has to come before the
    // draw.
    QImage out(static_cast<int>(image.width()), static_cast<int>(image.height()),
               keepAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Alpha first in a little-endian 32-bit word puts blue at byte 0 and alpha or padding at byte
    // 3, which is how Qt lays out both formats on a little-endian machine.
    gfx::PixelFormat f{8, 32, keepAlpha ? gfx::AlphaInfo::premultipliedFirst : gfx::AlphaInfo::noneSkipFirst,
                       gfx::ByteOrder::little32};
    // The context writes straight into the memory of `out`, so that buffer must stay in place
    // until the draw is done. Nothing else shares `out`, so the fill doesn't detach it to new
    // memory.
    auto ctx = gfx::BitmapContext::createOver(out.bits(), image.width(), image.height(),
                                              static_cast<std::size_t>(out.bytesPerLine()), f, gfx::ColorSpace::sRGB());
    out.fill(Qt::transparent);
    // The picture is drawn at its own size, and without interpolation no pixel can blend with its
    // neighbours.
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->draw(image, {0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())});
    return out;
}

}  // namespace

TEST(ToQImageTest, EveryLayoutGivesTheDrawnPixels) {
    struct Case {
        gfx::AlphaInfo alpha;
        gfx::ByteOrder order;
        int alphaAt;  // byte of the alpha (or padding) in a pixel
    };
    const Case cases[] = {
        {gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder, 3},
        {gfx::AlphaInfo::noneSkipLast, gfx::ByteOrder::defaultOrder, 3},
        {gfx::AlphaInfo::premultipliedFirst, gfx::ByteOrder::little32, 3},
        {gfx::AlphaInfo::noneSkipFirst, gfx::ByteOrder::little32, 3},
        {gfx::AlphaInfo::last, gfx::ByteOrder::defaultOrder, 3},  // straight alpha: the generic path
    };
    // A row holds 37 * 4 = 148 bytes of pixels and 12 spare, 160 in all. A conversion that took
    // the rows as tightly packed would drift from the second row on.
    const std::size_t w = 37, h = 23, bpr = w * 4 + 12;
    for (const Case& c : cases)
        for (bool keepAlpha : {true, false}) {
            // The fixed seed restarts for every case, so both keepAlpha passes see the same bytes
            // and a failure repeats.
            std::mt19937 rng(7);
            std::vector<std::uint8_t> bytes(bpr * h, 0xAB);
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    std::uint8_t* p = &bytes[y * bpr + x * 4];
                    // Every third column gets a random alpha in the layouts that have one; all
                    // other pixels start at 255.
                    const bool translucent = c.alpha != gfx::AlphaInfo::noneSkipLast &&
                                             c.alpha != gfx::AlphaInfo::noneSkipFirst && x % 3 == 0;
                    const std::uint8_t a = translucent ? static_cast<std::uint8_t>(rng() % 256) : 255;
                    // Colour bytes stay within 0 to a, as premultiplied data requires: a = 100
                    // gives 0 to 100, and a = 0 gives only 0. The sum a + 1u is at least 1, so the
                    // modulo never divides by zero.
                    for (int k = 0; k < 4; ++k)
                        p[k] = k == c.alphaAt ? (translucent || a == 255 ? a : 0x5A)
                                              : static_cast<std::uint8_t>(rng() % (a + 1u));
                    if (!translucent && (c.alpha == gfx::AlphaInfo::noneSkipLast || c.alpha == gfx::AlphaInfo::noneSkipFirst))
                        p[c.alphaAt] = 0x5A;  // padding says nothing
                }
            auto image = gfx::Image::copying(w, h, bpr, {8, 32, c.alpha, c.order}, gfx::ColorSpace::sRGB(), bytes.data(),
                                             bytes.size());
            ASSERT_TRUE(image);
            const QImage got = canvas::ScanCanvas::toQImage(image, keepAlpha);
            const QImage want = drawn(*image, keepAlpha);
            // Format and size come first, because the loops below take their bounds from `got` and
            // read `want` with them.
            ASSERT_EQ(got.format(), want.format());
            ASSERT_EQ(got.size(), want.size());
            for (int y = 0; y < got.height(); ++y)
                for (int x = 0; x < got.width(); ++x)
                    ASSERT_EQ(got.pixel(x, y), want.pixel(x, y))
                        << static_cast<int>(c.alpha) << " keepAlpha " << keepAlpha << " at " << x << "," << y;
            // The copy is the caller's: the picture's bytes are not shared.
            EXPECT_NE(static_cast<const void*>(got.constBits()), static_cast<const void*>(image->bytes()));
        }
}
