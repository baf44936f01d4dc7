/*
 * Supplies the tone tests with input and a way to compare output: scene16 generates pixels, to8
 * narrows them, image8 and image16 wrap such buffers as pictures, and packedBytes turns a picture
 * back into a plain buffer. The buffers are tightly packed RGBA, so the vector's size must match
 * the width and height passed with it.
 */
#pragma once
// Small pictures and states shared by the tone tests.

#include "platform/graphics/ColorSpace.h"
#include "platform/graphics/Image.h"
#include "tone/AdjustmentState.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace derodedo::testing {

// A state with every stage at work; local tone only when asked.
inline AdjustmentState fullState(bool localTone) {
    AdjustmentState s;
    s.blackPoint = 6;
    s.whitePoint = 248;
    s.gamma = 1.1f;
    s.exposure = 0.4f;
    s.contrast = 25;
    s.whites = -10;
    s.blacks = 12;
    s.saturation = 1.2f;
    s.vibrance = 0.3f;
    s.warmth = 8;
    s.tint = -5;
    s.splitShadowHue = 210;
    s.splitShadowSat = 30;
    s.splitHighlightHue = 45;
    s.splitHighlightSat = 20;
    s.splitBalance = -10;
    // Points are input and output pairs from 0 to 1. Curves not set here keep their defaults.
    s.curves[0] = {{0, 0}, {0.3f, 0.27f}, {0.7f, 0.75f}, {1, 1}};
    s.curves[2] = {{0, 0.02f}, {1, 0.98f}};
    if (localTone) {
        s.shadows = 40;
        s.highlights = -30;
    }
    return s;
}

// A deterministic 16-bit RGBA picture with smooth regions, edges and noise,
// so that guides vary and every stage has work.
inline std::vector<std::uint16_t> scene16(std::size_t w, std::size_t h) {
    std::vector<std::uint16_t> px(w * h * 4);
    // The fixed seed gives the same pixels on every run for a given size.
    std::uint32_t seed = 12345;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Bits 20 to 29 give 0 to 1023; the low bits of such a generator repeat too soon to
            // serve as noise.
            const unsigned noise = (seed >> 20) & 0x3ff;
            // Blocks of 97 by 61 pixels form diagonal bands, one in three dark.
            const bool dark = (x / 97 + y / 61) % 3 == 0;
            const unsigned base = dark ? 4000 : 30000 + static_cast<unsigned>(x * 30000 / w);
            std::uint16_t* p = &px[(y * w + x) * 4];
            // The limit is needed: 60000 + 1023 * 7 = 67161 would wrap to 1625 in 16 bits.
            p[0] = static_cast<std::uint16_t>(std::min(65535u, base + noise * 7));
            // The y term brightens green downwards; from row 7742 on it is 65535 everywhere.
            p[1] = static_cast<std::uint16_t>(std::min(65535u, base * 9 / 10 + noise * 3 + static_cast<unsigned>(y * 8)));
            p[2] = static_cast<std::uint16_t>(std::min(65535u, base * 7 / 10 + noise * 5));
            p[3] = 65535;
        }
    return px;
}

inline std::vector<std::uint8_t> to8(const std::vector<std::uint16_t>& px) {
    std::vector<std::uint8_t> out(px.size());
    // 65535 / 257 is exactly 255, so full white and opaque alpha survive.
    for (std::size_t i = 0; i < px.size(); ++i) out[i] = static_cast<std::uint8_t>(px[i] / 257);
    return out;
}

inline gfx::ImageRef image8(const std::vector<std::uint8_t>& px, std::size_t w, std::size_t h,
                            gfx::ColorSpaceRef space = gfx::ColorSpace::sRGB()) {
    gfx::PixelFormat format{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    return gfx::Image::copying(w, h, w * 4, format, std::move(space), px.data(), px.size());
}

inline gfx::ImageRef image16(const std::vector<std::uint16_t>& px, std::size_t w, std::size_t h,
                             gfx::ColorSpaceRef space = gfx::ColorSpace::sRGB()) {
    // Rows are given in bytes, eight a pixel, while px counts 16-bit samples; hence the doubled
    // size below.
    gfx::PixelFormat format{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};
    return gfx::Image::copying(w, h, w * 8, format, std::move(space), reinterpret_cast<const std::uint8_t*>(px.data()),
                               px.size() * 2);
}

// The picture's bytes row by row, without padding.
inline std::vector<std::uint8_t> packedBytes(const gfx::Image& image) {
    const std::size_t row = image.width() * image.bitsPerPixel() / 8;
    std::vector<std::uint8_t> out(row * image.height());
    for (std::size_t y = 0; y < image.height(); ++y)
        std::memcpy(&out[y * row], image.bytes() + y * image.bytesPerRow(), row);
    return out;
}

}  // namespace derodedo::testing
