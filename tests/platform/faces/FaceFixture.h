#pragma once
// The astronaut face crop (tests/fixtures/faces) as packed 8-bit RGBA, and
// quarter turns of such pixels.

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageFile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace derodedo::testing {

struct RGBAPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

inline RGBAPicture loadFaceFixture() {
    RGBAPicture out;
    auto image = gfx::decodeImageFile(std::filesystem::path(DERODEDO_FACE_FIXTURE));
    if (!image) return out;
    const gfx::PixelFormat rgba8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    auto ctx = gfx::BitmapContext::create(image->width(), image->height(), rgba8, gfx::ColorSpace::sRGB());
    if (!ctx) return out;
    ctx->draw(*image, gfx::Rect{0, 0, double(image->width()), double(image->height())});
    out.width = int(image->width());
    out.height = int(image->height());
    out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(ctx->data() + std::size_t(y) * ctx->bytesPerRow(), std::size_t(out.width) * 4,
                    out.rgba.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(out.width) * 4));
    return out;
}

// The picture turned a quarter turn clockwise, as seen.
inline RGBAPicture turnedClockwise(const RGBAPicture& in) {
    RGBAPicture out;
    out.width = in.height;
    out.height = in.width;
    out.rgba.resize(in.rgba.size());
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // (x, y) goes to (height - 1 - y, x).
            const std::size_t from = (std::size_t(y) * std::size_t(in.width) + std::size_t(x)) * 4;
            const std::size_t to = (std::size_t(x) * std::size_t(out.width) + std::size_t(in.height - 1 - y)) * 4;
            std::copy_n(in.rgba.begin() + std::ptrdiff_t(from), 4, out.rgba.begin() + std::ptrdiff_t(to));
        }
    return out;
}

// The picture k times as large, each pixel repeated over a k x k square: a
// large face for the guards whose rules depend on the face's size.
inline RGBAPicture enlarged(const RGBAPicture& in, int k) {
    RGBAPicture out;
    out.width = in.width * k;
    out.height = in.height * k;
    out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::copy_n(in.rgba.begin() + std::ptrdiff_t((std::size_t(y / k) * std::size_t(in.width) + std::size_t(x / k)) * 4),
                        4, out.rgba.begin() + std::ptrdiff_t((std::size_t(y) * std::size_t(out.width) + std::size_t(x)) * 4));
    return out;
}

// The picture at half its size, each pixel the mean of a 2 x 2 square: a
// face small enough that the eye cascade finds no eyes in it.
inline RGBAPicture halved(const RGBAPicture& in) {
    RGBAPicture out;
    out.width = in.width / 2;
    out.height = in.height / 2;
    out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int d = 0; d < 4; ++d)
                    sum += in.rgba[(std::size_t(2 * y + d / 2) * std::size_t(in.width) + std::size_t(2 * x + d % 2)) * 4 +
                                   std::size_t(c)];
                out.rgba[(std::size_t(y) * std::size_t(out.width) + std::size_t(x)) * 4 + std::size_t(c)] =
                    std::uint8_t((sum + 2) / 4);
            }
    return out;
}

// The picture placed at (x, y) on a flat grey canvas.
inline RGBAPicture placedOn(const RGBAPicture& in, int width, int height, int x0, int y0, std::uint8_t grey = 128) {
    RGBAPicture out;
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * std::size_t(height) * 4, grey);
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
    for (int y = 0; y < in.height; ++y)
        std::copy_n(in.rgba.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(in.width) * 4), std::size_t(in.width) * 4,
                    out.rgba.begin() + std::ptrdiff_t((std::size_t(y0 + y) * std::size_t(width) + std::size_t(x0)) * 4));
    return out;
}

}  // namespace derodedo::testing
