// Thumbnails. A JPEG is decoded by libjpeg at the largest DCT scale (1/8, 1/4,
// 1/2) that still gives at least the wanted size, which skips most of the
// inverse transform and colour conversion; the rest, and every TIFF and PNG
// after a full decode, is scaled down by area averaging.
//
// libjpeg reports fatal errors through a jump back into decodeScaled(); that
// function keeps nothing with a destructor in its frame.

#include "platform/graphics/ImageThumbnail.h"

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/DecodeInternal.h"
#include "platform/graphics/ImageFile.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace derodedo::gfx {
namespace {

enum class Kind { tiff, jpeg, png, unknown };

Kind sniff(const std::uint8_t* p, std::size_t n) {
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::png;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Kind::jpeg;
    if (n >= 4 && ((p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
                   (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43))))
        return Kind::tiff;
    return Kind::unknown;
}

const char* typeIdentifier(Kind k) {
    switch (k) {
    case Kind::tiff: return "public.tiff";
    case Kind::jpeg: return "public.jpeg";
    case Kind::png: return "public.png";
    case Kind::unknown: break;
    }
    return nullptr;
}

// ---------------------------------------------------------------- JPEG

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// A truncated file is not a picture: the library would fill the rest with gray.
void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        onError(cinfo);
}

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 1000) onError(cinfo);
}

struct JpegJob {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    std::FILE* file = nullptr;
    int maxDim = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::size_t rowBytes = 0;
    std::uint32_t width = 0, height = 0;
    int comps = 0;
    bool adobe = false;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    JSAMPROW rows[16];

    ~JpegJob() {
        if (icc) std::free(icc);
        if (file) std::fclose(file);
    }
};

// The largest scale divisor that keeps the longer side at least `want`.
unsigned int scaleDenominator(std::uint32_t width, std::uint32_t height, int want) {
    const std::uint64_t longer = std::max(width, height);
    for (unsigned int d : {8u, 4u, 2u})
        if ((longer + d - 1) / d >= static_cast<std::uint64_t>(want)) return d;
    return 1;
}

bool decodeScaled(JpegJob& j) {
    j.cinfo.err = jpeg_std_error(&j.err.pub);
    j.err.pub.error_exit = onError;
    j.err.pub.emit_message = onMessage;
    j.err.pub.output_message = onOutput;
    if (setjmp(j.err.jump)) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    jpeg_create_decompress(&j.cinfo);
    j.progress.progress_monitor = onProgress;
    j.cinfo.progress = &j.progress;
    jpeg_stdio_src(&j.cinfo, j.file);
    jpeg_save_markers(&j.cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&j.cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(j.cinfo.image_width) * j.cinfo.image_height;
    bool usable = pixels > 0 && pixels <= (1ULL << 31) && j.cinfo.data_precision == 8;
    switch (j.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: j.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_YCbCr:
    case JCS_RGB: j.cinfo.out_color_space = JCS_RGB; break;
    case JCS_CMYK:
    case JCS_YCCK: j.cinfo.out_color_space = JCS_CMYK; break;
    default: usable = false; break;
    }
    if (!usable) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    jpeg_read_icc_profile(&j.cinfo, &j.icc, &j.iccLength);
    j.adobe = j.cinfo.saw_Adobe_marker;
    j.cinfo.scale_num = 1;
    j.cinfo.scale_denom = scaleDenominator(j.cinfo.image_width, j.cinfo.image_height, j.maxDim);
    j.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&j.cinfo);
    j.width = j.cinfo.output_width;
    j.height = j.cinfo.output_height;
    j.comps = j.cinfo.output_components;
    if (j.comps != 1 && j.comps != 3 && j.comps != 4) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    j.rowBytes = static_cast<std::size_t>(j.width) * static_cast<std::size_t>(j.comps);
    j.pixels = detail::allocatePixels(j.rowBytes * j.height);
    if (!j.pixels) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    while (j.cinfo.output_scanline < j.cinfo.output_height) {
        const JDIMENSION y = j.cinfo.output_scanline;
        const JDIMENSION n = std::min<JDIMENSION>(16, j.cinfo.output_height - y);
        for (JDIMENSION k = 0; k < n; ++k) j.rows[k] = j.pixels.get() + (y + k) * j.rowBytes;
        if (jpeg_read_scanlines(&j.cinfo, j.rows, n) == 0) {
            jpeg_destroy_decompress(&j.cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&j.cinfo);
    jpeg_destroy_decompress(&j.cinfo);
    return true;
}

ImageRef decodeJPEGReduced(const std::filesystem::path& path, int maxDim) {
    auto job = std::make_unique<JpegJob>();
    job->file = std::fopen(path.c_str(), "rb");
    if (!job->file) return nullptr;
    job->maxDim = maxDim;
    if (!decodeScaled(*job)) return nullptr;
    const ColorModel model =
        job->comps == 1 ? ColorModel::monochrome : job->comps == 3 ? ColorModel::rgb : ColorModel::cmyk;
    const std::size_t bytes = job->rowBytes * job->height;
    if (model == ColorModel::cmyk && job->adobe) {  // Adobe stores inverted inks
        std::uint8_t* p = job->pixels.get();
        for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
    std::span<const std::uint8_t> icc;
    if (job->icc) icc = std::span<const std::uint8_t>(job->icc, job->iccLength);
    const PixelFormat format{8, static_cast<std::size_t>(job->comps) * 8, AlphaInfo::none, ByteOrder::defaultOrder};
    const std::uint8_t* data = job->pixels.get();
    return Image::create(job->width, job->height, job->rowBytes, format, detail::spaceFor(icc, model), job->pixels,
                         data, bytes);
}

// ---------------------------------------------------------------- scaling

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
    const Kind kind = sniff(head, got);
    if (const char* t = typeIdentifier(kind)) out.type = t;
    if (kind == Kind::unknown) {
        out.status = -3;
        return out;
    }
    maxDim = std::max(maxDim, 1);
    try {
        ImageRef decoded = kind == Kind::jpeg ? decodeJPEGReduced(path, maxDim) : decodeImageFile(path);
        if (decoded) out.image = scaledDown(*decoded, maxDim);
    } catch (const std::bad_alloc&) {
        out.image = nullptr;
    }
    if (!out.image) out.status = -4;
    return out;
}

}  // namespace derodedo::gfx
