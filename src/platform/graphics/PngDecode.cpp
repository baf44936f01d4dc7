// PNG decoding with libpng from the file's bytes in memory. libpng reports
// fatal errors through a jump back into decodeInto(); nothing with a
// destructor lives in that function's frame, and everything it allocates
// hangs off the job, which the caller owns.

#include "platform/graphics/DecodeInternal.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace derodedo::gfx::detail {
namespace {

struct Job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, pos = 0;
    std::uint64_t maxPixels = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::size_t rowBytes = 0;
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0;
    bool gray = false;
    std::vector<std::uint8_t> icc;
};

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, size_t n) {
    auto* j = static_cast<Job*>(png_get_io_ptr(png));
    if (n > j->size - j->pos) png_error(png, "truncated");
    std::memcpy(out, j->data + j->pos, n);
    j->pos += n;
}

bool decodeInto(Job& j) {
    j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j, onError, onWarning);
    if (!j.png) return false;
    j.info = png_create_info_struct(j.png);
    if (!j.info) {
        png_destroy_read_struct(&j.png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(j.png))) {
        png_destroy_read_struct(&j.png, &j.info, nullptr);
        return false;
    }
    png_set_read_fn(j.png, &j, onRead);
    // Sizes are checked against the caller's limit below; ancillary chunks
    // (profiles, text) stay small.
    png_set_user_limits(j.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(j.png, 16u << 20);
    png_read_info(j.png, j.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(j.png, j.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > j.maxPixels) {
        png_destroy_read_struct(&j.png, &j.info, nullptr);
        return false;
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(j.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(j.png);
    if (png_get_valid(j.png, j.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(j.png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(j.png);
    const int passes = png_set_interlace_handling(j.png);
    png_read_update_info(j.png, j.info);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(j.png, j.info, &name, &compression, &profile, &profileLen) && profile && profileLen > 0)
        j.icc.assign(profile, profile + profileLen);

    j.width = w;
    j.height = h;
    j.channels = png_get_channels(j.png, j.info);
    j.bitDepth = png_get_bit_depth(j.png, j.info);
    j.gray = (png_get_color_type(j.png, j.info) & PNG_COLOR_MASK_COLOR) == 0;
    j.rowBytes = png_get_rowbytes(j.png, j.info);
    if ((j.bitDepth != 8 && j.bitDepth != 16) || j.channels < 1 || j.channels > 4 ||
        j.rowBytes != static_cast<std::size_t>(w) * j.channels * (j.bitDepth / 8)) {
        png_destroy_read_struct(&j.png, &j.info, nullptr);
        return false;
    }
    j.pixels = allocatePixels(j.rowBytes * h);
    if (!j.pixels) {
        png_destroy_read_struct(&j.png, &j.info, nullptr);
        return false;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(j.png, j.pixels.get() + y * j.rowBytes, nullptr);
    png_read_end(j.png, nullptr);
    png_destroy_read_struct(&j.png, &j.info, nullptr);
    return true;
}

}  // namespace

ImageRef decodePNG(const FileBytes& file, const DecodeOptions& options) {
    auto job = std::make_unique<Job>();
    job->data = file.begin();
    job->size = file.size;
    job->maxPixels = options.maxPixels;
    if (!decodeInto(*job)) return nullptr;
    const bool alpha = job->channels == 2 || job->channels == 4;
    const ColorModel model = job->gray ? ColorModel::monochrome : ColorModel::rgb;
    PixelFormat f{static_cast<std::size_t>(job->bitDepth),
                  static_cast<std::size_t>(job->bitDepth * job->channels),
                  alpha ? AlphaInfo::last : AlphaInfo::none, ByteOrder::defaultOrder};
    const std::uint8_t* data = job->pixels.get();
    const std::size_t bytes = job->rowBytes * job->height;
    return Image::create(job->width, job->height, job->rowBytes, f, spaceFor(job->icc, model), job->pixels, data,
                         bytes);
}

}  // namespace derodedo::gfx::detail
