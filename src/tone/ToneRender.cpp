// Whole-picture renders: the picture's pixels are copied once into a packed
// result (read in place when their layout already is the result's, drawn
// otherwise) and toned there.

#include "tone/Adjustments.h"
#include "tone/ToneStages.h"

#include "platform/LargeMemory.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/PixelLayout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace derodedo {

using namespace tone_detail;
using namespace Adjustments;

namespace {

// Far beyond any scan, as the bitmap contexts refuse.
constexpr std::size_t kMaxBytes = std::size_t{1} << 40;

// The space a result is drawn in: the picture's own when it is RGB, else sRGB.
gfx::ColorSpaceRef resultSpace(const gfx::Image& image) {
    const auto& space = image.colorSpace();
    return space && space->model() == gfx::ColorModel::rgb ? space : gfx::ColorSpace::sRGB();
}

// srcStride counts values of T, not bytes. src and dst are the same buffer when the picture was
// drawn, so the work must be able to run in place.
template <class T>
using RowsWork = std::function<void(const T* src, std::size_t srcStride, T* dst, std::size_t width, std::size_t height)>;

// Whether the picture's rows can be read as the result's layout: RGBA,
// alpha last and premultiplied, host-order values, in the same space.
template <class T>
bool readsInPlace(const gfx::Image& image, const gfx::PixelFormat& format, const gfx::ColorSpaceRef& space) {
    const auto& f = image.format();
    if (f.bitsPerComponent != format.bitsPerComponent || f.bitsPerPixel != format.bitsPerPixel) return false;
    // A picture without a colour space is taken as sRGB, so it matches only when the result is
    // sRGB too.
    if (image.colorSpace() ? !(image.colorSpace()->model() == gfx::ColorModel::rgb && image.colorSpace()->sameAs(*space))
                           : !space->sameAs(*gfx::ColorSpace::sRGB()))
        return false;
    const auto layout = gfx::detail::describe(f, gfx::ColorModel::rgb);
    constexpr int c = sizeof(T);
    if (!layout || layout->colorComps != 3 || layout->pixelBytes != 4 * c || !layout->premultiplied || layout->swap16)
        return false;
    if (layout->colorOffset[0] != 0 || layout->colorOffset[1] != c || layout->colorOffset[2] != 2 * c ||
        layout->alphaOffset != 3 * c)
        return false;
    // The rows will be read through a T pointer with a stride in whole values, so both the base
    // address and the row length must divide evenly.
    return reinterpret_cast<std::uintptr_t>(image.bytes()) % alignof(T) == 0 && image.bytesPerRow() % sizeof(T) == 0;
}

// Gives null for an empty picture, a size over the limit, a failed allocation or a refused
// context. The work runs once, on the whole picture.
template <class T>
gfx::ImageRef packedCopy(const gfx::Image& image, const RowsWork<T>& work) {
    const std::size_t w = image.width(), h = image.height();
    if (w == 0 || h == 0) return nullptr;
    const gfx::ColorSpaceRef space = resultSpace(image);
    constexpr std::size_t bits = sizeof(T) * 8;
    const gfx::PixelFormat format{bits, 4 * bits, gfx::AlphaInfo::premultipliedLast,
                                  bits == 16 ? gfx::ByteOrder::little16 : gfx::ByteOrder::defaultOrder};
    std::size_t rowBytes = 0, bytes = 0;
    // The products are checked for overflow before the limit, since a wrapped size could come out
    // small enough to pass it.
    if (__builtin_mul_overflow(w, 4 * sizeof(T), &rowBytes) || __builtin_mul_overflow(rowBytes, h, &bytes) ||
        bytes > kMaxBytes)
        return nullptr;
    const bool direct = readsInPlace<T>(image, format, space);
    // A drawn copy composites over the buffer, so it must start clear; a
    // copy read in place writes every value.
    void* raw = direct ? std::malloc(bytes) : std::calloc(bytes, 1);
    if (!raw) return nullptr;
    // Takes the buffer at once, so the early return below frees it. On success ownership moves
    // into the image.
    std::shared_ptr<void> owner(raw, std::free);
    memory::adviseHugePages(raw, bytes);
    T* buf = static_cast<T*>(raw);
    if (direct) {
        work(reinterpret_cast<const T*>(image.bytes()), image.bytesPerRow() / sizeof(T), buf, w, h);
    } else {
        auto ctx = gfx::BitmapContext::createOver(static_cast<std::uint8_t*>(raw), w, h, rowBytes, format, space);
        if (!ctx) return nullptr;
        // The buffer now holds the picture in the result's layout, and the work tones it where it
        // lies.
        ctx->drawWhole(image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
        work(buf, w * 4, buf, w, h);
    }
    return gfx::Image::create(w, h, rowBytes, format, space, std::move(owner), static_cast<const std::uint8_t*>(raw),
                              bytes);
}

// Drops the fraction after clamping, so 12.7 becomes 12.
std::uint8_t level(float v) { return static_cast<std::uint8_t>(clampTo(v, 255)); }

}  // namespace

namespace tone_detail {

// Rows read in place borrow the picture's memory and carry no owner, so the picture must outlive
// them. Drawn rows carry their buffer with them.
std::optional<Rgba8Rows> rgba8Rows(const gfx::Image& image) {
    const std::size_t w = image.width(), h = image.height();
    if (w == 0 || h == 0) return std::nullopt;
    const gfx::ColorSpaceRef space = resultSpace(image);
    const gfx::PixelFormat format{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    if (readsInPlace<std::uint8_t>(image, format, space)) return Rgba8Rows{image.bytes(), image.bytesPerRow(), w, h, {}};
    std::size_t bytes = 0;
    // h * 4 is computed before the overflow check sees it and could itself wrap, hence the
    // separate bound on h.
    if (__builtin_mul_overflow(w, h * 4, &bytes) || h > kMaxBytes / 4 || bytes > kMaxBytes) return std::nullopt;
    void* raw = std::calloc(bytes, 1);
    if (!raw) return std::nullopt;
    std::shared_ptr<void> keep(raw, std::free);
    auto ctx = gfx::BitmapContext::createOver(static_cast<std::uint8_t*>(raw), w, h, w * 4, format, space);
    if (!ctx) return std::nullopt;
    ctx->drawWhole(image, gfx::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
    return Rgba8Rows{static_cast<const std::uint8_t*>(raw), w * 4, w, h, std::move(keep)};
}

// Only borrows, and never draws: a picture in another layout gives nullopt, and the caller can
// turn to 8-bit rows. The picture must outlive the result.
std::optional<Rgba16Rows> rgba16Rows(const gfx::Image& image) {
    const std::size_t w = image.width(), h = image.height();
    if (w == 0 || h == 0 || image.bitsPerComponent() != 16) return std::nullopt;
    const gfx::PixelFormat format{16, 64, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::little16};
    if (!readsInPlace<std::uint16_t>(image, format, resultSpace(image))) return std::nullopt;
    return Rgba16Rows{reinterpret_cast<const std::uint16_t*>(image.bytes()), image.bytesPerRow() / 2, w, h};
}

// stride is both input and output. If the samples are gathered, the returned rows hold nothing
// else and stride becomes 1; otherwise the rows are the full picture and stride stays, raised to 1
// if it was 0. Callers must walk the rows with the value left in it.
std::optional<Rgba8Rows> sampledRgba8Rows(const gfx::Image& image, std::size_t& stride) {
    const std::size_t w = image.width(), h = image.height();
    if (w == 0 || h == 0) return std::nullopt;
    stride = std::max<std::size_t>(stride, 1);
    const gfx::ColorSpaceRef space = resultSpace(image);
    const gfx::PixelFormat format{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};
    const std::size_t px = image.bitsPerPixel() / 8;
    // Gathering is skipped when it would save nothing, when pixels are not whole bytes and so
    // cannot be copied singly, or when w * h would pass the limit.
    if (stride == 1 || readsInPlace<std::uint8_t>(image, format, space) || image.bitsPerPixel() % 8 != 0 ||
        px == 0 || h > kMaxBytes / w)
        return rgba8Rows(image);
    // A draw of the same size maps every pixel on its own (no filtering, and
    // a pixel over a clear target comes out the same however its row is
    // made up), so the gathered pixels draw to the values the whole picture
    // would give them.
    const std::size_t samples = (w * h - 1) / stride + 1;
    // A 1000 x 1000 picture with stride 2 has 999999 / 2 + 1 = 500000 samples. The non-throwing
    // new turns a failed allocation into nullopt.
    std::shared_ptr<std::uint8_t[]> gathered(new (std::nothrow) std::uint8_t[samples * px]);
    if (!gathered) return std::nullopt;
    const std::uint8_t* base = image.bytes();
    const std::size_t bpr = image.bytesPerRow();
    std::uint8_t* into = gathered.get();
    forRanges(samples, std::size_t{1} << 15, [&](std::size_t a, std::size_t b) {
        // Each piece finds its own start by division, then steps from there. With w = 10 and
        // stride 7, sample 3 is pixel 21, at row 2, column 1.
        std::size_t row = (a * stride) / w, col = (a * stride) % w;
        for (std::size_t s = a; s < b; ++s) {
            std::memcpy(into + s * px, base + row * bpr + col * px, px);
            col += stride;
            // A stride can be longer than a row, so several rows may be crossed at once: with w =
            // 10, column 5 plus a stride of 25 moves 3 rows down to column 0.
            if (col >= w) {
                row += col / w;
                col %= w;
            }
        }
    });
    // The samples become a one-row picture in the source's format and colour space, so drawing it
    // makes the same conversion. It shares ownership of the gathered bytes.
    auto row = gfx::Image::create(samples, 1, samples * px, image.format(), image.colorSpace(), gathered,
                                  gathered.get(), samples * px, image.shouldInterpolate());
    // stride has not been changed yet, so it still fits the full rows returned here.
    if (!row) return rgba8Rows(image);
    auto drawn = rgba8Rows(*row);
    if (!drawn) return std::nullopt;
    stride = 1;
    return drawn;
}

}  // namespace tone_detail

gfx::ImageRef Adjustments::render(const gfx::ImageRef& image, const AdjustmentState& state) {
    // With nothing to change the same image is returned, not a copy, so it keeps its depth and
    // layout. Any other state gives an 8-bit result, or null if the copy fails.
    if (state.isIdentity() || !image) return image;
    return packedCopy<std::uint8_t>(*image, [&](const std::uint8_t* src, std::size_t stride, std::uint8_t* dst,
                                                std::size_t w, std::size_t h) { toneRows(state, src, stride, dst, w, h); });
}

gfx::ImageRef Adjustments::renderForExport(const gfx::ImageRef& image, const AdjustmentState& state) {
    if (state.isIdentity() || !image) return image;
    // Only 16-bit pictures take the deep path; other depths get the 8-bit render.
    if (image->bitsPerComponent() != 16) return render(image, state);
    auto out = packedCopy<std::uint16_t>(*image, [&](const std::uint16_t* src, std::size_t stride, std::uint16_t* dst,
                                                     std::size_t w, std::size_t h) {
        toneRows(state, src, stride, dst, w, h);
    });
    // If the 16-bit copy fails, the 8-bit one is tried, which needs half the memory.
    return out ? out : render(image, state);
}

// Marks where the picture's values reach the black and white points. It tests the values before
// any toning and has no shortcut for an identity state, so an unadjusted picture still gives a
// map.
gfx::ImageRef Adjustments::renderClipping(const gfx::ImageRef& image, const AdjustmentState& state) {
    if (!image) return nullptr;
    // Both limits count as clipped: with 0 and 255, only values of exactly 0 or 255 are marked.
    const int kb = level(state.blackPoint), kw = level(state.whitePoint);
    return packedCopy<std::uint8_t>(*image, [&](const std::uint8_t* src, std::size_t stride, std::uint8_t* dst,
                                                std::size_t w, std::size_t h) {
        // Pieces hold about 65536 pixels, which is 16 rows at a width of 4000. Wider rows than
        // that go one at a time. w is not zero here, as packedCopy has already turned away empty
        // pictures.
        forRanges(h, std::max<std::size_t>(1, 65536 / w), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                const std::uint8_t* s = src + y * stride;
                std::uint8_t* d = dst + y * w * 4;
                for (std::size_t x = 0; x < w; ++x, s += 4, d += 4) {
                    // The flags and out are complete before d is written, because s and d are the
                    // same pixel when the picture was drawn into the buffer.
                    bool low[3], high[3];
                    for (int c = 0; c < 3; ++c) {
                        low[c] = s[c] <= kb;
                        high[c] = s[c] >= kw;
                    }
                    std::uint8_t out[3];
                    // Black is tested first, so it wins if the points cross and every channel is
                    // both low and high.
                    if (low[0] && low[1] && low[2]) {
                        out[0] = out[1] = out[2] = 0;
                    } else if (high[0] && high[1] && high[2]) {
                        out[0] = out[1] = out[2] = 255;
                    } else if (!(low[0] || low[1] || low[2] || high[0] || high[1] || high[2])) {
                        // Mid grey marks a pixel with no channel at either limit.
                        out[0] = out[1] = out[2] = 128;
                    } else {
                        // A partly clipped pixel lights its clipped channels, whichever end they
                        // reached. With limits 10 and 245, the pixel 250, 100, 5 becomes 255, 0,
                        // 255.
                        for (int c = 0; c < 3; ++c) out[c] = low[c] || high[c] ? 255 : 0;
                    }
                    d[0] = out[0];
                    d[1] = out[1];
                    d[2] = out[2];
                    d[3] = s[3];
                }
            }
        });
    });
}

}  // namespace derodedo
