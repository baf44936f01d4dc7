/*
 * Encoded bytes go through one path here: the format is sniffed, the matching decoder runs, the
 * picture is drawn into an 8-bit sRGB bitmap, and its colour bytes are packed as RGB.
 * decodePreview shrinks during that drawing and turns the packed pixels afterwards, using an
 * orientation parsed separately from the same encoded bytes. decodeRender skips both steps. A
 * format that is not recognised, a failed decode or a bitmap that cannot be made comes back as an
 * empty result, while an unreadable orientation merely counts as 1.
 */
#include "rawdng/PreviewDecoders.h"

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/DecodeInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace derodedo::rawpreview {
namespace {

constexpr std::size_t kPreviewSide = 2048;
constexpr gfx::PixelFormat kRGBA8{8, 32, gfx::AlphaInfo::premultipliedLast, gfx::ByteOrder::defaultOrder};

// Collects the value from its least significant byte upwards, so big-endian input is read from the
// far end: bytes 01 12 give 0x12, then 0x01 << 8, together 274. There is no bounds check, so
// callers test the range first.
std::uint32_t readInt(std::span<const std::uint8_t> d, std::size_t at, int size, bool little) {
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint8_t b = d[at + static_cast<std::size_t>(little ? i : size - 1 - i)];
        v |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    return v;
}

// Tag 274 of IFD0 of a TIFF structure.
int tiffOrientation(std::span<const std::uint8_t> t) {
    if (t.size() < 8) return 1;
    bool little;
    if (t[0] == 'I' && t[1] == 'I') little = true;
    else if (t[0] == 'M' && t[1] == 'M') little = false;
    else return 1;
    const std::size_t ifd = readInt(t, 4, 4, little);
    // The offset is compared with the size first, because the unsigned subtraction would otherwise
    // wrap and let a bad offset pass.
    if (ifd > t.size() || t.size() - ifd < 2) return 1;
    const std::size_t count = readInt(t, ifd, 2, little);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = ifd + 2 + 12 * k;
        // The entry count comes from the data and may be larger than the table really is, so each
        // 12-byte entry must fit before it is read.
        if (at + 12 > t.size()) break;
        if (readInt(t, at, 2, little) != 274) continue;
        // Only type 3, a 16-bit SHORT, with at least one value is accepted. Such a value sits in
        // the first two bytes of the value field in either byte order, hence the two-byte read at
        // offset 8.
        if (readInt(t, at + 2, 2, little) != 3 || readInt(t, at + 4, 4, little) < 1) return 1;
        const int v = static_cast<int>(readInt(t, at + 8, 2, little));
        return v >= 1 && v <= 8 ? v : 1;
    }
    return 1;
}

std::optional<gfx::detail::FileBytes> copied(std::span<const std::uint8_t> bytes) {
    gfx::detail::FileBytes f;
    f.data = gfx::detail::allocatePixels(bytes.size());
    if (!f.data) return std::nullopt;
    std::memcpy(f.data.get(), bytes.data(), bytes.size());
    f.size = bytes.size();
    return f;
}

gfx::ImageRef decodeAny(std::span<const std::uint8_t> bytes, std::uint32_t minimumSize) {
    // Empty input leaves before the copy. Running out of memory, in the copy or inside a decoder,
    // ends as a null picture; other exceptions pass through to the caller.
    if (bytes.empty()) return nullptr;
    try {
        auto file = copied(bytes);
        if (!file) return nullptr;
        gfx::DecodeOptions options;
        options.minimumSize = minimumSize;
        switch (gfx::detail::sniff(file->begin(), file->size)) {
            case gfx::detail::Kind::jpeg: return gfx::detail::decodeJPEG(*file, options);
            case gfx::detail::Kind::tiff: return gfx::detail::decodeTIFF(*file, options);
            case gfx::detail::Kind::png: return gfx::detail::decodePNG(*file, options);
            case gfx::detail::Kind::unknown: return nullptr;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// The picture drawn into an 8-bit sRGB bitmap of the given size, as RGB.
std::optional<RawLook::Decoded> drawnRGB(const gfx::Image& image, std::size_t width, std::size_t height) {
    auto ctx = gfx::BitmapContext::create(width, height, kRGBA8, gfx::ColorSpace::sRGB());
    if (!ctx) return std::nullopt;
    ctx->setInterpolation(gfx::Interpolation::high);
    ctx->drawWhole(image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    RawLook::Decoded out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgb.resize(width * height * 3);
    for (std::size_t y = 0; y < height; ++y) {
        // Bitmap rows may be padded, so each source row is found through bytesPerRow while the
        // output rows are tightly packed. The fourth byte is dropped.
        const std::uint8_t* src = ctx->data() + y * ctx->bytesPerRow();
        std::uint8_t* dst = out.rgb.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    return out;
}

}  // namespace

int orientationOf(std::span<const std::uint8_t> d) {
    if (d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) return tiffOrientation(d);
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return 1;
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF) return 1;
        const std::uint8_t marker = d[at + 1];
        // These markers stand alone with no length field, so only their two bytes are skipped.
        // Reading a length here would jump to a wrong position.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // The metadata segments come before the scan data, so the search ends at the start of scan
        // or the end of the image.
        if (marker == 0xDA || marker == 0xD9) return 1;
        const std::size_t length = (static_cast<std::size_t>(d[at + 2]) << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > d.size()) return 1;
        // The segment length counts its own two bytes. The TIFF structure starts 10 bytes after
        // the marker (2 marker, 2 length, 6 signature) and holds length - 8 bytes. APP1 segments
        // with another signature are stepped over.
        if (marker == 0xE1 && length >= 8 && std::memcmp(d.data() + at + 4, "Exif\0\0", 6) == 0)
            return tiffOrientation(d.subspan(at + 10, length - 8));
        at += 2 + length;
    }
    return 1;
}

// Walks the output and looks up the stored pixel for each position, so every output pixel is
// written exactly once. Orientations 5 to 8 swap the sides. With W = 3, H = 2 and orientation 6
// the result is 2 wide and 3 high, and its top left pixel comes from stored (0, 1), the bottom
// left. The input must hold W * H * channels bytes.
std::vector<std::uint8_t> oriented(std::span<const std::uint8_t> px, int W, int H, int channels, int o, int& outW,
                                   int& outH) {
    const bool swap = o >= 5 && o <= 8;
    outW = swap ? H : W;
    outH = swap ? W : H;
    std::vector<std::uint8_t> out(px.size());
    const std::size_t C = static_cast<std::size_t>(channels);
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            int sx = x, sy = y;
            switch (o) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = H - 1 - x; break;
                case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                case 8: sx = W - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) + static_cast<std::size_t>(x)) * C,
                        px.data() + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(W) + static_cast<std::size_t>(sx)) * C, C);
        }
    return out;
}

gfx::ImageRef oriented(const gfx::ImageRef& image, int orientation) {
    if (!image || orientation < 2 || orientation > 8) return image;
    // Redrawing at the same size brings the picture to a known RGBA layout, and its own colour
    // space is kept where it has one. If no bitmap can be made, the picture is returned unturned.
    auto ctx = gfx::BitmapContext::create(image->width(), image->height(), kRGBA8,
                                          image->colorSpace() ? image->colorSpace() : gfx::ColorSpace::sRGB());
    if (!ctx) return image;
    ctx->setInterpolation(gfx::Interpolation::none);
    ctx->drawWhole(*image, {0, 0, static_cast<double>(image->width()), static_cast<double>(image->height())});
    const int W = static_cast<int>(image->width()), H = static_cast<int>(image->height());
    std::vector<std::uint8_t> tight(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4);
    for (int y = 0; y < H; ++y)
        std::memcpy(tight.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W) * 4,
                    ctx->data() + static_cast<std::size_t>(y) * ctx->bytesPerRow(), static_cast<std::size_t>(W) * 4);
    int w = 0, h = 0;
    const auto turned = oriented(tight, W, H, 4, orientation, w, h);
    return gfx::Image::copying(static_cast<std::size_t>(w), static_cast<std::size_t>(h), static_cast<std::size_t>(w) * 4, kRGBA8,
                               ctx->colorSpace(), turned.data(), turned.size());
}

std::optional<RawLook::Decoded> decodePreview(std::span<const std::uint8_t> bytes) {
    const gfx::ImageRef image = decodeAny(bytes, static_cast<std::uint32_t>(kPreviewSide));
    if (!image || image->width() == 0 || image->height() == 0) return std::nullopt;
    const std::size_t longer = std::max(image->width(), image->height());
    std::size_t w = image->width(), h = image->height();
    if (longer > kPreviewSide) {
        const double scale = static_cast<double>(kPreviewSide) / static_cast<double>(longer);
        // A 6000 x 4000 picture becomes 2048 x 1365. The floor of 1 keeps very thin pictures
        // alive: 10000 x 1 would otherwise round to a height of 0. Smaller pictures are never
        // enlarged.
        w = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(w) * scale)));
        h = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(h) * scale)));
    }
    auto rgb = drawnRGB(*image, w, h);
    if (!rgb) return std::nullopt;
    // The orientation is read from the encoded bytes, and the turn comes after shrinking so that
    // fewer pixels are moved. It relies on the decoded pixels being in stored order.
    const int o = orientationOf(bytes);
    if (o >= 2 && o <= 8) {
        int ow = 0, oh = 0;
        rgb->rgb = oriented(rgb->rgb, rgb->width, rgb->height, 3, o, ow, oh);
        rgb->width = ow;
        rgb->height = oh;
    }
    return rgb;
}

std::optional<RawLook::Decoded> decodeRender(std::span<const std::uint8_t> bytes) {
    const gfx::ImageRef image = decodeAny(bytes, 0);
    if (!image || image->width() == 0 || image->height() == 0) return std::nullopt;
    return drawnRGB(*image, image->width(), image->height());
}

}  // namespace derodedo::rawpreview
