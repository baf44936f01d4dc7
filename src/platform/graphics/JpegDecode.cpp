// JPEG decoding with libjpeg(-turbo) from the file's bytes in memory. The
// library reports fatal errors through a jump back into decodeInto(); nothing
// with a destructor lives in that function's frame, and everything it
// allocates hangs off the job, which the caller owns.

#include "platform/graphics/DecodeInternal.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace derodedo::gfx::detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings are silent, except running out of data (the file ends, or the
// compressed data of a scan ends early): the library would fill the rest of
// the picture with gray, and a truncated file is not a picture.
void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        onError(cinfo);
}

void onOutput(j_common_ptr) {}

// A progressive file can hold any number of scans; real ones have a dozen.
void onProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 1000) onError(cinfo);
}

struct Job {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t maxPixels = 0;
    std::uint32_t minimumSize = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::size_t rowBytes = 0;
    std::uint32_t width = 0, height = 0;
    int comps = 0;
    bool adobe = false;
    std::vector<std::uint8_t> icc;
    JSAMPROW rows[16];
};

// The largest DCT scale divisor whose output (libjpeg rounds up) keeps the
// longer side at least `want`; 1 (full size) when no size is asked for.
unsigned int scaleDenominator(std::uint32_t width, std::uint32_t height, std::uint32_t want) {
    if (want == 0) return 1;
    const std::uint64_t longer = std::max(width, height);
    for (unsigned int d : {8u, 4u, 2u})
        if ((longer + d - 1) / d >= want) return d;
    return 1;
}

bool decodeInto(Job& j) {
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
    jpeg_mem_src(&j.cinfo, j.data, static_cast<unsigned long>(j.size));
    jpeg_save_markers(&j.cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&j.cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(j.cinfo.image_width) * j.cinfo.image_height;
    bool usable = pixels > 0 && pixels <= j.maxPixels && j.cinfo.data_precision == 8;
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
    JOCTET* icc = nullptr;
    unsigned int iccLen = 0;
    if (jpeg_read_icc_profile(&j.cinfo, &icc, &iccLen) && icc) {
        j.icc.assign(icc, icc + iccLen);
        std::free(icc);
    }
    j.adobe = j.cinfo.saw_Adobe_marker;
    j.cinfo.buffered_image = FALSE;
    j.cinfo.scale_num = 1;
    j.cinfo.scale_denom = scaleDenominator(j.cinfo.image_width, j.cinfo.image_height, j.minimumSize);
    j.cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&j.cinfo);
    j.width = j.cinfo.output_width;
    j.height = j.cinfo.output_height;
    j.comps = j.cinfo.output_components;
    if (j.comps != 1 && j.comps != 3 && j.comps != 4) {
        jpeg_destroy_decompress(&j.cinfo);
        return false;
    }
    j.rowBytes = static_cast<std::size_t>(j.width) * j.comps;
    j.pixels = allocatePixels(j.rowBytes * j.height);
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

}  // namespace

ImageRef decodeJPEG(const FileBytes& file, const DecodeOptions& options) {
    auto job = std::make_unique<Job>();
    job->data = file.begin();
    job->size = file.size;
    job->maxPixels = options.maxPixels;
    job->minimumSize = options.minimumSize;
    if (!decodeInto(*job)) return nullptr;
    ColorModel model = job->comps == 1 ? ColorModel::monochrome : job->comps == 3 ? ColorModel::rgb : ColorModel::cmyk;
    const std::size_t bytes = job->rowBytes * job->height;
    // Adobe's CMYK files store inverted ink values.
    if (model == ColorModel::cmyk && job->adobe) {
        std::uint8_t* p = job->pixels.get();
        for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
    }
    PixelFormat f{8, static_cast<std::size_t>(job->comps) * 8, AlphaInfo::none, ByteOrder::defaultOrder};
    const std::uint8_t* data = job->pixels.get();
    return Image::create(job->width, job->height, job->rowBytes, f, spaceFor(job->icc, model), job->pixels, data,
                         bytes);
}

}  // namespace derodedo::gfx::detail
