// Thumbnails. A JPEG is decoded at the largest DCT scale (1/8, 1/4, 1/2) that
// still gives at least the wanted size (DecodeOptions::minimumSize), which
// skips most of the inverse transform and colour conversion; the rest, and
// every TIFF and PNG after a full decode, is scaled down by area averaging.

#include "platform/graphics/ImageThumbnail.h"

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/DecodeInternal.h"
#include "platform/graphics/ImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace derodedo::gfx {
namespace {

const char* typeIdentifier(detail::Kind k) {
    switch (k) {
    case detail::Kind::tiff: return "public.tiff";
    case detail::Kind::jpeg: return "public.jpeg";
    case detail::Kind::png: return "public.png";
    case detail::Kind::unknown: break;
    }
    return nullptr;
}

ImageRef scaledDown(const Image& image, int maxDim) {
    const std::size_t w = image.width(), h = image.height();
    const std::size_t longer = std::max(w, h);
    std::size_t ow = w, oh = h;
    if (longer > static_cast<std::size_t>(maxDim)) {
        const double s = static_cast<double>(maxDim) / static_cast<double>(longer);
        ow = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(w) * s)));
        oh = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(h) * s)));
    }
    ColorSpaceRef space = image.colorSpace();
    if (!space || space->model() != ColorModel::rgb) space = ColorSpace::sRGB();
    auto ctx = BitmapContext::create(ow, oh, PixelFormat{8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder},
                                     space);
    if (!ctx) return nullptr;
    ctx->setInterpolation(Interpolation::low);
    ctx->drawWhole(image, Rect{0, 0, static_cast<double>(ow), static_cast<double>(oh)});
    return ctx->snapshot();
}

}  // namespace

ThumbnailOutcome makeThumbnail(const std::filesystem::path& path, int maxDim) {
    ThumbnailOutcome out;
    std::uint8_t head[16] = {};
    std::size_t got = 0;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return out;
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    out.opened = true;
    const detail::Kind kind = detail::sniff(head, got);
    if (const char* t = typeIdentifier(kind)) out.type = t;
    if (kind == detail::Kind::unknown) {
        out.status = -3;
        return out;
    }
    maxDim = std::max(maxDim, 1);
    try {
        DecodeOptions options;
        options.minimumSize = static_cast<std::uint32_t>(maxDim);
        ImageRef decoded = decodeImageFile(path, options);
        if (decoded) out.image = scaledDown(*decoded, maxDim);
    } catch (const std::bad_alloc&) {
        out.image = nullptr;
    }
    if (!out.image) out.status = -4;
    return out;
}

}  // namespace derodedo::gfx
