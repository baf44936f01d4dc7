// Thumbnails. A JPEG is decoded at the largest DCT scale (1/8, 1/4, 1/2) that
// still gives at least the wanted size (DecodeOptions::minimumSize), which
// skips most of the inverse transform and colour conversion, and the rest is
// scaled down by area averaging. TIFF and PNG are never decoded whole: their
// rows (from the smallest reduced-resolution copy a TIFF carries that still
// covers the thumbnail, else from the picture itself) are averaged into the
// thumbnail as they are decoded, by the same weights and colour conversion as
// a whole-picture draw. Large TIFFs are read in bands on several threads, each
// band with its own reader that starts where a strip or row of tiles starts.

#include "platform/graphics/ImageThumbnail.h"

#include "platform/Dispatch.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/DecodeInternal.h"
#include "platform/graphics/ImageFile.h"
#include "platform/graphics/RasterDraw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

namespace derodedo::gfx {

namespace detail {

Size2 thumbnailSize(std::size_t w, std::size_t h, int maxDim) {
    const std::size_t longer = std::max(w, h);
    std::size_t ow = w, oh = h;
    if (longer > static_cast<std::size_t>(std::max(maxDim, 1))) {
        const double s = static_cast<double>(std::max(maxDim, 1)) / static_cast<double>(longer);
        ow = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(w) * s)));
        oh = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(static_cast<double>(h) * s)));
    }
    return {ow, oh};
}

}  // namespace detail

namespace {

// Far beyond any scan; it bounds the averaging weights a side needs.
constexpr std::size_t kMaxSide = std::size_t{1} << 24;
// What the readers of one thumbnail may hold together (each about a strip or
// a row of tiles); fewer bands run at once when theirs are larger.
constexpr std::size_t kReaderBudget = std::size_t{256} << 20;
// Smaller pictures are read by one reader.
constexpr std::size_t kParallelPixels = std::size_t{1} << 20;

const char* formatName(detail::Kind k) {
    switch (k) {
    case detail::Kind::tiff: return "TIFF";
    case detail::Kind::jpeg: return "JPEG";
    case detail::Kind::png: return "PNG";
    case detail::Kind::unknown: break;
    }
    return nullptr;
}

// 8-bit premultiplied RGBA in the picture's RGB space, sRGB for any other.
std::unique_ptr<BitmapContext> thumbnailContext(detail::Size2 size, ColorSpaceRef space) {
    if (!space || space->model() != ColorModel::rgb) space = ColorSpace::sRGB();
    auto ctx = BitmapContext::create(size.width, size.height,
                                     PixelFormat{8, 32, AlphaInfo::premultipliedLast, ByteOrder::defaultOrder}, space);
    if (ctx) ctx->setInterpolation(Interpolation::low);
    return ctx;
}

ImageRef scaledDown(const Image& image, int maxDim) {
    const detail::Size2 size = detail::thumbnailSize(image.width(), image.height(), maxDim);
    auto ctx = thumbnailContext(size, image.colorSpace());
    if (!ctx) return nullptr;
    ctx->drawWhole(image, Rect{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)});
    return ctx->snapshot();
}

// The picture's rows averaged into its thumbnail as they are decoded.
ImageRef reducedFromRows(const detail::RowPicture& pic, int maxDim) {
    if (pic.width == 0 || pic.height == 0 || pic.blockRows == 0) return nullptr;
    if (std::max({pic.width, pic.height, pic.fullWidth, pic.fullHeight}) > kMaxSide) return nullptr;
    const detail::Size2 size = detail::thumbnailSize(pic.fullWidth, pic.fullHeight, maxDim);
    auto ctx = thumbnailContext(size, pic.space);
    if (!ctx) return nullptr;
    auto reducer = detail::RowReducer::create(detail::targetOf(*ctx), pic.width, pic.height, pic.format, pic.space);
    if (!reducer) return nullptr;

    const std::size_t rows = size.height;
    const std::size_t blocks = (pic.height + pic.blockRows - 1) / pic.blockRows;
    std::size_t tasks = 1;
    if (pic.parallel && pic.width * pic.height >= kParallelPixels) {
        tasks = std::min({dispatch::workerCount() + 1, blocks, rows});
        tasks = std::min(tasks, std::max<std::size_t>(1, kReaderBudget / std::max<std::size_t>(pic.readerBytes, 1)));
    }
    // Band t starts at the first thumbnail row drawn from block blocks·t/tasks
    // on, so its reader decodes little it does not use.
    std::vector<std::size_t> bounds(tasks + 1, rows);
    bounds[0] = 0;
    for (std::size_t t = 1, j = 0; t < tasks; ++t) {
        const std::size_t firstRow = blocks * t / tasks * pic.blockRows;
        while (j < rows && reducer->sourceRows(j, j + 1).first < firstRow) ++j;
        bounds[t] = j;
    }
    std::atomic<bool> ok{true};
    dispatch::concurrentPerform(tasks, [&](std::size_t t) {
        const std::size_t j0 = bounds[t], j1 = bounds[t + 1];
        if (j0 >= j1 || !ok.load()) return;
        auto band = reducer->band(j0, j1);
        auto reader = band ? pic.open() : nullptr;
        if (!reader) {
            ok = false;
            return;
        }
        const auto [s0, s1] = reducer->sourceRows(j0, j1);
        const bool read = reader->read(s0, s1, [&](std::size_t y, const std::uint8_t* row) {
            if (!ok.load(std::memory_order_relaxed)) return false;
            band->add(y, row);
            return true;
        });
        if (!read) ok = false;
    });
    if (!ok) return nullptr;
    return ctx->snapshot();
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ImageRef streamed(const Fd& fd, detail::Kind kind, int maxDim) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    const detail::FileHandle file{fd.get(), static_cast<std::uint64_t>(st.st_size)};
    const DecodeOptions options;
    if (kind == detail::Kind::png) {
        auto pic = detail::rowsOfPNG(file, options);
        return pic ? reducedFromRows(*pic, maxDim) : nullptr;
    }
    auto pic = detail::rowsOfTIFF(file, maxDim, true, options);
    if (!pic) return nullptr;
    if (auto image = reducedFromRows(*pic, maxDim)) return image;
    // A reduced copy that does not decode leaves the picture itself.
    if (!pic->reducedCopy) return nullptr;
    pic = detail::rowsOfTIFF(file, maxDim, false, options);
    return pic ? reducedFromRows(*pic, maxDim) : nullptr;
}

}  // namespace

ThumbnailOutcome makeThumbnail(const std::filesystem::path& path, int maxDim) {
    ThumbnailOutcome out;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return out;
    out.opened = true;
    std::uint8_t head[16] = {};
    const std::size_t got = detail::readAt(fd.get(), head, sizeof head, 0);
    const detail::Kind kind = detail::sniff(head, got);
    if (const char* f = formatName(kind)) out.format = f;
    if (kind == detail::Kind::unknown) {
        out.status = -3;
        return out;
    }
    maxDim = std::max(maxDim, 1);
    try {
        if (kind == detail::Kind::jpeg) {
            DecodeOptions options;
            options.minimumSize = static_cast<std::uint32_t>(maxDim);
            if (ImageRef decoded = decodeImageFile(path, options)) out.image = scaledDown(*decoded, maxDim);
        } else {
            out.image = streamed(fd, kind, maxDim);
        }
    } catch (const std::bad_alloc&) {
        out.image = nullptr;
    }
    if (!out.image) out.status = -4;
    return out;
}

std::string noThumbnailReason(const ThumbnailOutcome& outcome) {
    if (!outcome.opened) return "it could not be opened";
    if (!outcome.format) return "it is not a TIFF, JPEG or PNG picture";
    return "its " + *outcome.format + " data could not be decoded";
}

}  // namespace derodedo::gfx
