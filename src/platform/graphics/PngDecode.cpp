// PNG decoding with libpng from the file's bytes in memory, or in rows
// straight from the file. libpng reports fatal errors through a jump back into
// the function that set it (decodeInto(), begin(), readRows()); nothing with a
// destructor lives in those functions' frames, and everything they allocate
// hangs off the job, which the caller owns.

#include "platform/graphics/DecodeInternal.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace derodedo::gfx::detail {
namespace {

// One decode's state, also handed to libpng as its read pointer. pos counts the bytes consumed and
// stays at or below size. Once png and info exist, decodeInto() destroys them on each of its
// exits.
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

// libpng requires an error handler that does not return. The message is dropped, and the jump
// lands at the setjmp last armed on this png struct.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, size_t n) {
    auto* j = static_cast<Job*>(png_get_io_ptr(png));
    // Comparing n with what is left, rather than adding it to pos, cannot overflow. With size 100
    // and pos 90, a request for 11 bytes raises the error before anything is copied.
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
    // After a jump, locals changed since setjmp have indeterminate values, so the cleanup touches
    // just the job, whose fields live outside this frame. This must be armed before the first
    // read.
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
    // Both sides are below 2^31, so the 64-bit product cannot wrap. In 32 bits, 65536 × 65536
    // would come out as 0 and pass the limit.
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > j.maxPixels) {
        png_destroy_read_struct(&j.png, &j.info, nullptr);
        return false;
    }
    // These transforms reduce what a file may hold to 8- or 16-bit samples in 1 to 4 channels:
    // palettes become RGB, 1-, 2- and 4-bit gray becomes 8-bit, and tRNS transparency becomes an
    // alpha channel. They must be requested before png_read_update_info().
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(j.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(j.png);
    if (png_get_valid(j.png, j.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(j.png);
    // PNG stores 16-bit samples high byte first. Swapping on a little-endian host leaves
    // host-order values in memory on either kind of host, so decodePNG() can name one byte order
    // for both.
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(j.png);
    const int passes = png_set_interlace_handling(j.png);
    // From here on the info struct describes rows as delivered, not as stored, so channels, depth
    // and row size have to be read after this call.
    png_read_update_info(j.png, j.info);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    // The profile bytes belong to the info struct and go away with it, so they are copied.
    if (png_get_iCCP(j.png, j.info, &name, &compression, &profile, &profileLen) && profile && profileLen > 0)
        j.icc.assign(profile, profile + profileLen);

    j.width = w;
    j.height = h;
    j.channels = png_get_channels(j.png, j.info);
    j.bitDepth = png_get_bit_depth(j.png, j.info);
    j.gray = (png_get_color_type(j.png, j.info) & PNG_COLOR_MASK_COLOR) == 0;
    j.rowBytes = png_get_rowbytes(j.png, j.info);
    // Rows must be tightly packed: 100 pixels of 16-bit RGBA have to give 100 × 4 × 2 = 800 bytes.
    // The pixel format built in decodePNG() describes just such rows.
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
    // Each pass walks the same rows again and adds its own pixels to them, so what earlier passes
    // wrote must still be in place. Without interlacing there is one pass.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(j.png, j.pixels.get() + y * j.rowBytes, nullptr);
    // Reads on to the end chunk, so a file cut off after its last row fails too.
    png_read_end(j.png, nullptr);
    png_destroy_read_struct(&j.png, &j.info, nullptr);
    return true;
}

}  // namespace

// The image receives shared ownership of the pixels, so the job can go at the end of this call.
// Null means the data could not be decoded, exceeded the pixel limit or found no memory.
ImageRef decodePNG(const FileBytes& file, const DecodeOptions& options) {
    auto job = std::make_unique<Job>();
    job->data = file.begin();
    job->size = file.size;
    job->maxPixels = options.maxPixels;
    if (!decodeInto(*job)) return nullptr;
    // Two channels are gray with alpha, four are RGB with alpha. 16-bit RGBA gives 64 bits per
    // pixel below.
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

// ---------------------------------------------------------------------------
// Reading in rows.

namespace derodedo::gfx::detail {
namespace {

// State of one forward reader, kept from begin() through the later readRows() calls. libpng holds
// this object's address as its read pointer, so the object must not move: copying is off and it
// lives behind a unique_ptr.
struct StreamJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FileHandle file;
    std::uint64_t pos = 0;
    std::uint64_t maxPixels = 0;
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0, passes = 1;
    bool gray = false;
    std::size_t rowBytes = 0;
    std::vector<std::uint8_t> icc;
    // One row; the whole picture for an interlaced file, whose rows are only
    // complete after its last pass.
    std::unique_ptr<std::uint8_t[]> rows;
    bool whole = false;   // rows holds the decoded picture
    std::size_t next = 0; // the next row libpng hands out (not interlaced)

    StreamJob() = default;
    StreamJob(const StreamJob&) = delete;
    StreamJob& operator=(const StreamJob&) = delete;
    // Frees whatever begin() got as far as creating, which is why the failure paths there simply
    // return.
    ~StreamJob() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
    }
};

void onStreamRead(png_structp png, png_bytep out, size_t n) {
    auto* j = static_cast<StreamJob*>(png_get_io_ptr(png));
    // The offset is kept in the job and passed with each read, so each job tracks its own place in
    // the file. A short read counts as a truncated file.
    if (n > j->file.size - j->pos || readAt(j->file.fd, out, n, j->pos) != n) png_error(png, "truncated");
    j->pos += n;
}

// Reads the header and sets up the same transforms as decodeInto(); false
// when the file is not a picture it reads.
bool begin(StreamJob& j) {
    j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j, onError, onWarning);
    if (!j.png) return false;
    j.info = png_create_info_struct(j.png);
    if (!j.info) return false;
    if (setjmp(png_jmpbuf(j.png))) return false;
    png_set_read_fn(j.png, &j, onStreamRead);
    png_set_user_limits(j.png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(j.png, 16u << 20);
    png_read_info(j.png, j.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(j.png, j.info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > j.maxPixels) return false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(j.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(j.png);
    if (png_get_valid(j.png, j.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(j.png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(j.png);
    j.passes = png_set_interlace_handling(j.png);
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
    return (j.bitDepth == 8 || j.bitDepth == 16) && j.channels >= 1 && j.channels <= 4 &&
           j.rowBytes == static_cast<std::size_t>(w) * j.channels * (j.bitDepth / 8);
}

// Rows are read once, in order. The file's end is read with its last row, so
// damage after the pixels fails as a whole decode does.
bool readRows(StreamJob& j, std::size_t y0, std::size_t y1,
              const std::function<bool(std::size_t, const std::uint8_t*)>& row) {
    // The jump target set by begin() died when that function returned, so it has to be armed again
    // in each call before libpng can report an error.
    if (setjmp(png_jmpbuf(j.png))) return false;
    if (j.passes > 1) {
        // The first call decodes the whole picture, whichever rows were asked for. Later calls are
        // served from the buffer and may go back to earlier rows.
        if (!j.whole) {
            j.rows.reset(new (std::nothrow) std::uint8_t[j.rowBytes * j.height]);
            if (!j.rows) return false;
            for (int pass = 0; pass < j.passes; ++pass)
                for (png_uint_32 y = 0; y < j.height; ++y) png_read_row(j.png, j.rows.get() + y * j.rowBytes, nullptr);
            png_read_end(j.png, nullptr);
            j.whole = true;
        }
        for (std::size_t y = y0; y < y1; ++y)
            if (!row(y, j.rows.get() + y * j.rowBytes)) return false;
        return true;
    }
    // A streamed row cannot be had twice. After rows 0 to 15, next is 16: asking from row 8 fails,
    // while asking from row 20 decodes and drops rows 16 to 19 first.
    if (y0 < j.next) return false;
    if (!j.rows) j.rows.reset(new (std::nothrow) std::uint8_t[j.rowBytes]);
    if (!j.rows) return false;
    for (; j.next < y1; ++j.next) {
        png_read_row(j.png, j.rows.get(), nullptr);
        if (j.next + 1 == j.height) png_read_end(j.png, nullptr);
        // The same buffer takes the next row, so the callback must be done with the data when it
        // returns.
        if (j.next >= y0 && !row(j.next, j.rows.get())) return false;
    }
    return true;
}

class PngRowReader final : public RowReader {
public:
    explicit PngRowReader(std::unique_ptr<StreamJob> job) : job_(std::move(job)) {}
    bool read(std::size_t y0, std::size_t y1,
              const std::function<bool(std::size_t, const std::uint8_t*)>& row) override {
        // y1 may lie past the last row. A range left empty counts as success and reads nothing.
        y1 = std::min<std::size_t>(y1, job_->height);
        if (y0 >= y1) return true;
        return readRows(*job_, y0, y1, row);
    }

private:
    std::unique_ptr<StreamJob> job_;
};

std::unique_ptr<StreamJob> started(const FileHandle& file, std::uint64_t maxPixels) {
    auto job = std::make_unique<StreamJob>();
    job->file = file;
    job->maxPixels = maxPixels;
    if (!begin(*job)) return nullptr;
    return job;
}

}  // namespace

// The probe reads the header just to fill in the description and is dropped on return. Each open()
// starts a fresh job at the top of the file.
std::optional<RowPicture> rowsOfPNG(const FileHandle& file, const DecodeOptions& options) {
    auto probe = started(file, options.maxPixels);
    if (!probe) return std::nullopt;
    const StreamJob& j = *probe;
    RowPicture pic;
    pic.width = pic.fullWidth = j.width;
    pic.height = pic.fullHeight = j.height;
    const bool alpha = j.channels == 2 || j.channels == 4;
    pic.format = PixelFormat{static_cast<std::size_t>(j.bitDepth), static_cast<std::size_t>(j.bitDepth * j.channels),
                             alpha ? AlphaInfo::last : AlphaInfo::none, ByteOrder::defaultOrder};
    pic.space = spaceFor(j.icc, j.gray ? ColorModel::monochrome : ColorModel::rgb);
    // The rows come out of one compressed stream in order, so the picture is offered as a single
    // block of its full height.
    pic.parallel = false;
    pic.blockRows = j.height;
    // For 1000 × 500 pixels of 8-bit RGBA this is 4000 bytes when rows stream and 2,000,000 when
    // the file is interlaced.
    pic.readerBytes = j.passes > 1 ? j.rowBytes * j.height : j.rowBytes;
    // Each reader reads the header again: it is a few hundred bytes.
    const auto width = j.width, height = j.height;
    const auto rowBytes = j.rowBytes;
    const std::uint64_t maxPixels = options.maxPixels;
    pic.open = [file, maxPixels, width, height, rowBytes]() -> std::unique_ptr<RowReader> {
        auto job = started(file, maxPixels);
        // If the file changed since the probe, its rows may no longer have the size already
        // announced; such a reader is refused.
        if (!job || job->width != width || job->height != height || job->rowBytes != rowBytes) return nullptr;
        return std::make_unique<PngRowReader>(std::move(job));
    };
    return pic;
}

}  // namespace derodedo::gfx::detail
